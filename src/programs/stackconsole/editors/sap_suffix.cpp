/*
 * Puts the suffix of one SAP record into a text field and a format choice, and takes it back out
 * again. A record goes in through show_suffix; after that filter_suffix_key judges each typed key,
 * change_suffix_format rewrites the text in the other notation, and read_suffix builds a new
 * record from the pair. The functions keep no state of their own: the text, the format and the
 * edit counter live in the controls and the window passed in. Key filtering and reading back both
 * measure against the same limit in octets, so a hex text may have twice as many characters.
 */
#include "programs/stackconsole/editors/sap_suffix.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <array>

#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"

namespace kesta::console::editors {
namespace {

// Only one-byte characters pass, so in the character format the byte count of the text equals its
// number of characters and of octets.
bool printable(char32_t c) {
    return c >= 0x20 && c <= 0x7e;
}

/// The space class of the C locale.
bool white_space(char32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Both cases are accepted while typing; change_suffix_format and read_suffix fold them before
// converting.
bool hex_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void set_format(toolkit::Choice& format, SuffixFormat value) {
    set_int(format, static_cast<int>(value));
    // A plain click chooses the other entry.
    format.set_default_choice(value == SuffixFormat::hex ? 1 : 0);
}

struct Description {
    int number;
    std::string_view text;
};

// Numbers 140 to 166 that mirror a CONS entry are absent here, because sap_description derives
// their text. Lookup is a linear search, so the ascending order is for the reader only.
constexpr std::array descriptions{
    Description{0, "Network SAP - CONS Network"},
    Description{1, "Network SAP - CONS IP/X25"},
    Description{8, "Low interface - LOOP"},
    Description{30, "Network SAP - CONS Transport"},
    Description{40, "Transport SAP - CONS Session"},
    Description{41, "Transport SAP - CONS Session"},
    Description{42, "Transport SAP - CONS Responder"},
    Description{43, "Transport SAP - CONS TPI"},
    Description{50, "Session SAP - CONS Presentation"},
    Description{51, "Session SAP - CONS Presentation"},
    Description{52, "Session SAP - CONS Responder"},
    Description{53, "Session SAP - CONS API"},
    Description{60, "ACSE SAP - CONS API"},
    Description{61, "ROSE SAP - CONS API"},
    Description{62, "ACSE SAP - CONS MTA"},
    Description{63, "ACSE SAP - CONS FTAM"},
    Description{64, "ACSE SAP - CONS FTR"},
    Description{65, "ROSE SAP - CONS OSIPI"},
    Description{66, "ACSE SAP - CONS VT"},
    Description{80, "Low interface - X25"},
    Description{90, "Low interface - TIMER"},
    Description{100, "Network SAP - CLNS Network"},
    Description{130, "Network SAP - CLNS Transport"},
    Description{180, "Low interface - DLPI"},
    Description{200, "Transport SAP - Session RFC1006"},
    Description{250, "Session SAP - RFC1006 Presentation"},
    Description{251, "Session SAP - RFC1006 Presentation"},
    Description{252, "Session SAP - RFC1006 Responder"},
    Description{253, "Session SAP - RFC1006 API"},
    Description{260, "ACSE SAP - RFC1006 QORM"},
    Description{261, "ROSE SAP - RFC1006 API"},
    Description{262, "ACSE SAP - RFC1006 MTA"},
    Description{263, "ACSE SAP - RFC1006 FTAM"},
    Description{264, "ACSE SAP - RFC1006 FTR"},
    Description{265, "ROSE SAP - RFC1006 OSIPI"},
    Description{266, "ACSE SAP - RFC1006 VT"},
    Description{280, "Low interface - RFC1006"},
};

/// The SAPs over CLNS that mirror those over CONS a hundred below them.
bool clns_mirror(int number) {
    // The ranges must stay such that subtracting 100 lands on an entry of the table that contains
    // "CONS" and is not itself a mirror. 140 gives 40 and 166 gives 66, and both qualify.
    return (number >= 140 && number <= 143) || (number >= 150 && number <= 153) || (number >= 160 && number <= 166);
}

}  // namespace

// The SAP windows tell results in the left-hand footer; "Modified" stands on the right, as in every editor.
void SuffixWindow::note(std::string_view text) const {
    if (frame) frame->set_left_footer(text);
}

void SuffixWindow::modified() const {
    if (frame) frame->set_right_footer(message("gen_modified"));
}

void SuffixWindow::unmodified() const {
    if (frame) frame->set_right_footer("");
}

void SuffixWindow::count_change() const {
    modified();
    // The counter is optional; a window without one still shows the "Modified" footer.
    if (changes) ++*changes;
}

const cmd::sap_record* current_record(const SapModel& saps, int number) {
    if (const auto* modified = saps.modified_record(number)) return modified;
    return saps.default_record(number);
}

void show_suffix(const SapView& view, const cmd::sap_record* record, const SuffixWindow& window) {
    // The footer is cleared ahead of the check for controls, so an old refusal disappears even
    // when there is no pair to fill.
    window.note("");
    if (!view.field || !view.format) return;
    // A null record is shown like a record with an empty suffix: no text, in the hex format.
    OctetSpan suffix = record ? selector_of(*record) : OctetSpan{};
    if (suffix.empty()) {
        set_str(*view.field, "");
        set_format(*view.format, SuffixFormat::hex);
    } else if (!is_printable(suffix)) {
        set_str(*view.field, as_text(suffix));
        set_format(*view.format, SuffixFormat::characters);
    } else {
        set_str(*view.field, hex_to_ascii(suffix));
        set_format(*view.format, SuffixFormat::hex);
    }
}

// Refuses a key or lets the toolkit's default handling have it. Only typed characters are checked
// against the format and the length; erasing and ending the entry pass through, though both can
// count as an edit.
toolkit::TextDirective filter_suffix_key(const SapView& view, const SuffixWindow& window, const toolkit::Event& event) {
    if (!view.field || !view.format) return toolkit::TextDirective::refuse;
    // When the window says no row is chosen, there is no SAP to check against, so the key gets the
    // default handling with no edit counted.
    if (window.has_row && !window.has_row()) return toolkit::default_text_directive(event);
    window.note("");
    const std::string text = view.field->value();
    switch (event.kind) {
    case toolkit::EventKind::end_of_entry:
        // Ending an entry counts as a change only if the text differs from the one last kept.
        // keep_str then makes it the new reference, so leaving the field a second time with the
        // same text adds nothing.
        if (previous_str(*view.field).value_or("") != text) {
            keep_str(*view.field, text);
            window.count_change();
        }
        return toolkit::default_text_directive(event);
    case toolkit::EventKind::erase: window.count_change(); return toolkit::default_text_directive(event);
    case toolkit::EventKind::character: break;
    case toolkit::EventKind::none:
    case toolkit::EventKind::press: return toolkit::default_text_directive(event);
    }
    char32_t key = event.character;
    int length = static_cast<int>(text.size());
    if (view.format->value() == static_cast<int>(SuffixFormat::characters)) {
        // White space is tested first because a blank lies inside the printable range and would
        // otherwise be accepted; it also gets a message of its own.
        if (white_space(key)) {
            window.note(message("sap_textcharerr3"));
            return toolkit::TextDirective::refuse;
        }
        if (!printable(key)) {
            window.note(message("sap_textcharerr2"));
            return toolkit::TextDirective::refuse;
        }
        // The text does not yet include the key being judged, hence the one added. With a limit of
        // 4, the fourth character makes 3 + 1 and passes, while the fifth makes 5 and is refused.
        if (length + 1 > view.most) {
            window.note(fmt::sprintf(message("sap_textcharerr1"), view.most));
            return toolkit::TextDirective::refuse;
        }
    } else {
        if (!hex_digit(key)) {
            window.note(message("sap_texthexerr2"));
            return toolkit::TextDirective::refuse;
        }
        // Two digits make one octet, so a limit of 4 octets allows 8 digits, and the message names
        // the limit in digits too.
        if (length + 1 > 2 * view.most) {
            window.note(fmt::sprintf(message("sap_texthexerr1"), 2 * view.most));
            return toolkit::TextDirective::refuse;
        }
    }
    window.count_change();
    return toolkit::default_text_directive(event);
}

// Switching notation rewrites the text but calls no count_change, since the format alone is not an
// edit of the suffix.
void change_suffix_format(const SapView& view, const SuffixWindow& window, int value) {
    if (!view.field || !view.format) return;
    if (window.has_row && !window.has_row()) return;
    window.note("");
    // Without this check, choosing Hex while already in Hex would encode the digits themselves:
    // "4142" would become "34313432".
    if (previous_int(*view.format) == value) return;
    if (value == static_cast<int>(SuffixFormat::hex)) {
        // Each character becomes the two digits of its octet, so "AB" turns into "4142".
        set_str(*view.field, hex_to_ascii(as_octets(view.field->value())));
        set_format(*view.format, SuffixFormat::hex);
        return;
    }
    auto octets = ascii_to_hex(fold_hex_digits(view.field->value()));
    if (!octets || is_printable(*octets)) {
        set_format(*view.format, SuffixFormat::hex);
        return;
    }
    set_str(*view.field, as_text(*octets));
    set_format(*view.format, SuffixFormat::characters);
}

std::optional<cmd::sap_record> read_suffix(const SapView& view, const cmd::sap_record& record,
                                           const SuffixWindow& window, bool notices) {
    if (!view.field || !view.format) return std::nullopt;
    // The edits go into a copy, so the caller's record is untouched when the pair is refused.
    cmd::sap_record copy = record;
    const std::string text = view.field->value();
    // Both kinds of refusal end here. The notice is shown first; afterwards the left footer is
    // emptied and "Modified" is put up, because the rejected text is still in the field. With
    // notices off, neither the footers nor the user is bothered.
    auto refuse_with_continue = [&](const std::string& notice) -> std::optional<cmd::sap_record> {
        if (notices) {
            ask(NoticePlace::over_frame(window.frame), notice, {"gen_continue"});
            window.note("");
            window.modified();
        }
        return std::nullopt;
    };
    if (view.format->value() == static_cast<int>(SuffixFormat::hex)) {
        // The digits A to F typed are the same digits as a to f.
        auto octets = ascii_to_hex(fold_hex_digits(text));
        if (!octets) return refuse_with_continue(message("gen_hexerr"));
        int count = static_cast<int>(octets->size());
        // The limit is checked again because text can also reach the field without passing the key
        // filter. The notice counts in digits: 6 octets against a limit of 4 are reported as 12
        // digits, 4 too many, 8 allowed.
        if (count > view.most)
            return refuse_with_continue(
                fmt::sprintf(message("sap_hexsufftoobig"), text, 2 * count, 2 * (count - view.most), 2 * view.most));
        set_selector(copy, *octets);
    } else {
        int count = static_cast<int>(text.size());
        if (count > view.most)
            return refuse_with_continue(
                fmt::sprintf(message("sap_charsufftoobig"), text, count, count - view.most, view.most));
        set_selector(copy, as_octets(text));
    }
    return copy;
}

std::string sap_description(int number) {
    if (clns_mirror(number)) {
        // The recursion is one level deep, as the reduced number is never a mirror. For 143 it
        // fetches "Transport SAP - CONS TPI" and returns "Transport SAP - CLNS TPI".
        std::string text = sap_description(number - 100);
        if (auto at = text.find("CONS"); at != std::string::npos) text.replace(at, 4, "CLNS");
        return text;
    }
    auto found = std::ranges::find(descriptions, number, &Description::number);
    return found == descriptions.end() ? std::string{} : std::string{found->text};
}

}  // namespace kesta::console::editors

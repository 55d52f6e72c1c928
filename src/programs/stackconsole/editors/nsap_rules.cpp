/*
 * Checks and builds NSAP addresses as hexadecimal text without any state of its own: results
 * depend on the arguments, the constant AFI table and the message catalogue. The table drives both
 * paths that take an AFI, the user-defined fields and the whole NSAP, since its row sets the IDI's
 * length and the DSP's syntax and limit. The field and address checks answer with an empty refusal
 * when the value passes, otherwise with the first refusal found. The compose functions check
 * nothing, so the checks have to come first.
 */
#include "programs/stackconsole/editors/nsap_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"

namespace kesta::console::editors {
namespace {

using enum DspSyntax;

/// ISO 8348 Addendum 2, table 3: AFIs 36 to 59.
constexpr std::array<AfiRow, 24> afi_table{{
    {36, 14, '0', decimal, 24},
    {37, 14, '0', binary, 9},
    {38, 3, std::nullopt, decimal, 35},
    {39, 3, std::nullopt, binary, 14},
    {40, 8, '0', decimal, 30},
    {41, 8, '0', binary, 12},
    {42, 12, '0', decimal, 26},
    {43, 12, '0', binary, 10},
    {44, 15, '0', decimal, 23},
    {45, 15, '0', binary, 9},
    {46, 4, std::nullopt, decimal, 34},
    {47, 4, std::nullopt, binary, 17},
    {48, 0, std::nullopt, decimal, 38},
    {49, 0, std::nullopt, binary, 15},
    {50, 0, std::nullopt, characters, 19},
    {51, 0, std::nullopt, characters, 7},
    {52, 14, '1', decimal, 24},
    {53, 14, '1', binary, 9},
    {54, 8, '1', decimal, 30},
    {55, 8, '1', binary, 12},
    {56, 12, '1', decimal, 26},
    {57, 12, '1', binary, 10},
    {58, 15, '1', decimal, 23},
    {59, 15, '1', binary, 9},
}};

constexpr std::size_t afi_digits = 2;
/// The digits of an AFI text that are read; more name no AFI of the table.
constexpr std::size_t most_afi_text = 4;
constexpr std::string_view left_out = "NULL";

bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}

/// The refusal of a DSP whose syntax the editor does not take.
std::optional<Refusal> abstract_syntax(const AfiRow& row) {
    // AFIs 50 and 51 stay in the table so that they get this refusal and not the one for an
    // unknown AFI.
    if (row.dsp == characters) return Refusal{"nsap_afi_char"};
    return std::nullopt;
}

}  // namespace

std::string Refusal::text() const {
    return value ? formatted_message(key, *value) : message(key);
}

// Reading stops at the first character that is no digit, so "36x" gives 36, and a text without
// leading digits gives 0, which no row has. The cap of four digits keeps the sum at 9999 or less,
// so a long text cannot overflow it; "368" is read as 368 and finds nothing.
std::optional<AfiRow> lookup_afi(std::string_view text) {
    int afi = 0;
    for (std::size_t at = 0; at < text.size() && is_decimal(text[at]) && at < most_afi_text; ++at)
        afi = afi * 10 + (text[at] - '0');
    auto found = std::ranges::find(afi_table, afi, &AfiRow::afi);
    if (found == afi_table.end()) return std::nullopt;
    return *found;
}

// An empty text passes all three kinds, so a caller that needs digits has to check the length as
// well.
bool check_syntax(std::string_view text, Syntax syntax) {
    switch (syntax) {
    case Syntax::decimal: return std::ranges::all_of(text, is_decimal);
    case Syntax::hexadecimal:
        // The cast is needed because isxdigit is undefined for negative values other than EOF,
        // which a plain char above 127 may be.
        return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    case Syntax::ascii: return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 128; });
    }
    return false;
}

std::optional<Refusal> check_field(const FamilyField& field, std::string_view value) {
    bool accepted = true;
    switch (field.rule) {
    case FieldRule::fixed: return std::nullopt;
    case FieldRule::exact: accepted = value.size() == static_cast<std::size_t>(field.length); break;
    case FieldRule::nbs_subnetwork: {
        constexpr std::size_t one_octet = 2, five_octets = 10;
        // Lengths count hexadecimal digits, two to an octet: "07" passes, "0012345678" is refused
        // for its leading 00.
        accepted = value.size() == one_octet || (value.size() == five_octets && !value.starts_with("00"));
        break;
    }
    case FieldRule::end_system: {
        constexpr std::size_t four_octets = 8;
        // With a field length of 16, texts of 8, 10, 12, 14 or 16 digits pass; 9 digits would
        // leave half an octet.
        accepted = value.size() >= four_octets && value.size() <= static_cast<std::size_t>(field.length) &&
                   !is_odd(static_cast<int>(value.size()));
        break;
    }
    }
    if (accepted) return std::nullopt;
    return Refusal{field.refusal};
}

UserDefinedPrefix check_user_defined_prefix(std::string_view afi, std::string_view idi) {
    UserDefinedPrefix result;
    if (afi.size() != afi_digits) return {Refusal{"nsap_udef_afi"}};
    auto row = lookup_afi(afi);
    if (!row) return {Refusal{"nsap_afi_ill"}};
    if (auto refusal = abstract_syntax(*row)) return {refusal};
    // The row is set from here on, even when the IDI is refused below; the refusals above leave it
    // zeroed.
    result.row = *row;
    auto digits = static_cast<std::size_t>(row->idi_digits);
    // Without a pad digit the IDI has to fill its length exactly: three digits for AFI 38, none at
    // all for AFI 49.
    if (!row->pad) {
        if (idi.size() != digits) result.refusal = Refusal{"nsap_idi_req", row->idi_digits};
        return result;
    }
    if (idi.size() > digits) {
        result.refusal = Refusal{"nsap_idi_maxl", row->idi_digits};
        return result;
    }
    // A leading pad digit could not be told from padding, so AFI 36 refuses an IDI that starts
    // with 0, and AFI 52, which pads with 1, one that starts with 1.
    if (!idi.empty() && idi.front() == *row->pad) {
        result.refusal = Refusal{*row->pad == '0' ? "nsap_idi_lea0" : "nsap_idi_lea1"};
        return result;
    }
    // AFI 36 with a ten-digit IDI gives 14 - 10 = 4. The length test above keeps the unsigned
    // difference from wrapping.
    result.pad_digits = static_cast<int>(digits - idi.size());
    return result;
}

std::optional<Refusal> check_user_defined_dsp(const AfiRow& row, std::string_view dsp) {
    auto length = static_cast<int>(dsp.size());
    if (row.dsp == decimal) {
        if (length > row.dsp_maximum) return Refusal{"nsap_dsp_maxd", row.dsp_maximum};
        if (!check_syntax(dsp, Syntax::decimal)) return Refusal{"nsap_dsp_dstx"};
        // Two digits fill an octet, so an odd count is refused even within the maximum: AFI 38
        // allows 35 digits, but 34 is the longest DSP that passes.
        if (is_odd(length)) return Refusal{"nsap_dsp_even"};
        return std::nullopt;
    }
    // The maximum counts octets and the text digits: AFI 37 allows 9 octets, so 18 digits. The
    // message is given the octets.
    if (length > 2 * row.dsp_maximum) return Refusal{"nsap_dsp_maxx", row.dsp_maximum};
    if (is_odd(length)) return Refusal{"nsap_dsp_ioct"};
    return std::nullopt;
}

std::optional<Refusal> check_public_nsap(std::string_view nsap) {
    // This test also keeps the later substr(2) from throwing on a shorter text, as the IDI length
    // test does for the DSP's substr.
    if (nsap.size() < afi_digits) return Refusal{"nsap_gen_len"};
    auto afi = nsap.substr(0, afi_digits);
    if (!check_syntax(afi, Syntax::decimal)) return Refusal{"nsap_afi_dstx"};
    auto row = lookup_afi(afi);
    if (!row) return Refusal{"nsap_afi_ill"};
    if (auto refusal = abstract_syntax(*row)) return refusal;
    auto rest = nsap.substr(afi_digits);
    auto idi_digits = static_cast<std::size_t>(row->idi_digits);
    if (rest.size() < idi_digits) return Refusal{"nsap_idi_len"};
    if (!check_syntax(rest.substr(0, idi_digits), Syntax::decimal)) return Refusal{"nsap_idi_dstx"};
    auto dsp = rest.substr(idi_digits);
    int most = row->dsp == decimal ? row->dsp_maximum : 2 * row->dsp_maximum;
    if (static_cast<int>(dsp.size()) > most) return Refusal{"nsap_dsp_len"};
    if (row->dsp == decimal && !check_syntax(dsp, Syntax::decimal)) return Refusal{"nsap_dsp_dstx"};
    return std::nullopt;
}

std::string compose_nsap(std::span<const std::string> parts) {
    std::string nsap;
    for (const auto& part : parts)
        if (part != left_out) nsap += part;
    if (nsap.size() > most_nsap_hex_digits) nsap.resize(most_nsap_hex_digits);
    return nsap;
}

std::string compose_user_defined(std::string_view afi, std::string_view padding, std::string_view idi,
                                 std::string_view dsp) {
    std::string initial_domain_part = std::string{afi} + std::string{padding} + std::string{idi};
    // AFI 38 with IDI 123 makes five digits, "38123", which become "38123f", so that the DSP
    // starts on a whole octet.
    if (is_odd(static_cast<int>(initial_domain_part.size()))) initial_domain_part += 'f';
    const std::string parts[] = {initial_domain_part, std::string{dsp}};
    return compose_nsap(parts);
}

std::string address_footer(int type, const AddressSlot& address) {
    constexpr std::array<std::string_view, 3> quoted{"nsap_clnp_string", "nsap_cons_string", "nsap_net_string"};
    constexpr std::array<std::string_view, 3> digits{"nsap_clnp_hex", "nsap_cons_hex", "nsap_net_hex"};
    auto kind = static_cast<std::size_t>(std::clamp(type, 0, 2));
    if (address.characters) return formatted_message(quoted[kind], address.text);
    auto octets = ascii_to_hex(address.text);
    // A text that does not convert to octets is shown as an empty quoted address.
    if (!octets) return formatted_message(quoted[kind], "");
    bool printable = std::ranges::all_of(*octets, [](std::uint8_t octet) { return std::isprint(octet) != 0; });
    if (printable) return formatted_message(quoted[kind], std::string(octets->begin(), octets->end()));
    return formatted_message(digits[kind], address.text);
}

}  // namespace kesta::console::editors

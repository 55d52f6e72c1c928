// A SAP's suffix (the presentation, session or transport selector of the applications above it) as a pair of
// controls: a "Hex"/"Char" format choice and a text field. Showing a record's suffix in the pair, filtering each
// key typed into the field, converting the text when the format changes, and reading the pair back into a record
// with its length checked are the same for the SAP List's pair and the Application Selectors' three.
#pragma once

#include <optional>
#include <string>

#include "lib/cmd/administration.h"
#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/model/saps.h"

namespace kesta::console::editors {

enum class SuffixFormat { hex = 0, characters = 1 };

/// `sap_view`: one pair bound to one SAP; its record is the SAP's current one in the model.
struct SapView {
    toolkit::TextField* field = nullptr;
    toolkit::Choice* format = nullptr;
    int number = -1;  ///< the SAP shown, -1 for none
    int most = 0;     ///< the longest suffix of the SAP, in octets
};

/// The window that holds a pair: its counter of edits and its footers.
struct SuffixWindow {
    int* changes = nullptr;  ///< `SAPchanged` or `SELchanged`
    std::function<bool()> has_row;
    toolkit::Frame* frame = nullptr;

    void note(std::string_view text) const;  ///< results and refusals, in the left footer
    void modified() const;                   ///< the right footer shows "Modified"
    void unmodified() const;                 ///< the right footer is cleared
    void count_change() const;
};

/// The current record of a SAP: its modified record, else its default.
const cmd::sap_record* current_record(const SapModel& saps, int number);

/// `sap_sufdisplay`: the record's suffix in the pair, in characters when every octet is printable.
void show_suffix(const SapView& view, const cmd::sap_record* record, const SuffixWindow& window);

/// `sap_text_proc`.
toolkit::TextDirective filter_suffix_key(const SapView& view, const SuffixWindow& window, const toolkit::Event& event);

/// `sap_format_proc`.
void change_suffix_format(const SapView& view, const SuffixWindow& window, int value);

/// `sap_getscreen`: the pair read back into a copy of `record`; nothing when it is refused. With `notices` the
/// refusal is told in a notice and the window stays "Modified"; without, it is a silent check.
std::optional<cmd::sap_record> read_suffix(const SapView& view, const cmd::sap_record& record,
                                           const SuffixWindow& window, bool notices);

/// The description of a SAP in the SAP List, empty for numbers without one.
std::string sap_description(int number);

}  // namespace kesta::console::editors

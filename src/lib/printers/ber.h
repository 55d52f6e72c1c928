// The BER walker of the presentation printer: it takes a block apart element by element (ISO 8825), names each
// element from the syntax tables, and prints primitive values by their type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/octets.h"
#include "lib/printers/syntax.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// How a level is printed: not at all (it is still walked, for a deeper level of another protocol), as generic BER,
/// or with the names of a protocol's tables.
enum class PrintMode : std::uint16_t { silent = 0, generic = 64, presentation = 256, acse = 512, cmip = 1024 };

PrintMode proto_to_print(const Display& display, Protocol protocol);

/// The output of one level of one protocol: its lines start with the protocol's column and two blanks a level.
class BerLines {
public:
    BerLines(Trace& trace, int level, PrintMode mode);

    template <class... Args>
    void print(std::string_view format, const Args&... args) {
        if (mode_ != PrintMode::silent) trace_.print(format, args...);
    }
    void print_text(std::string_view text) {
        if (mode_ != PrintMode::silent) trace_.print_text(text);
    }
    /// The line prefix of the level.
    void prefix();
    /// The prefix of a level further in.
    void prefix_at(int level);
    /// A new line, continued at this level.
    void new_line();

    Trace& trace() { return trace_; }
    int level() const { return level_; }
    PrintMode mode() const { return mode_; }

private:
    /// The time column, the protocol's column and the indent of a level.
    std::string head(int level) const;

    Trace& trace_;
    int level_;
    PrintMode mode_;
    std::string head_;  // of this level, made once for its lines
};

/// The generic name of a tag.
std::string tag2str(TagClass tag_class, bool constructed, int tag);

/// Prints one primitive value after its element's name; false after a line that says what is wrong with it.
bool value_print(BerLines& lines, TagClass tag_class, int tag, OctetSpan value, const NamedValueTable* bit_names);

/// Walks the elements of one level; the octets consumed (with the end of contents of an indefinite level), or
/// none after the line that says what was malformed.
std::optional<std::size_t> ber_print(Trace& trace, int level, OctetSpan octets, Protocol protocol, bool indefinite,
                                     const SyntaxElement* syntax);

}  // namespace kesta::printers

// How the BER printer shows primitive values (ISO 8825 clause 8), by their universal type.
#include <algorithm>

#include "lib/printers/ber.h"
#include "lib/printers/dumps.h"

namespace kesta::printers {

namespace {

using namespace universal_tag;

constexpr int boolean_tag = 1;
constexpr int octet_string_tag = 4;
constexpr int null_tag = 5;
constexpr int real_tag = 9;

char shown(std::uint8_t octet) {
    return printable(octet) ? static_cast<char>(octet) : '.';
}

/// Appends the octets as characters, a dot for each that is not printable.
void append_shown(std::string& text, OctetSpan octets) {
    auto start = text.size();
    text.resize(start + octets.size());
    std::ranges::transform(octets, text.begin() + static_cast<std::ptrdiff_t>(start), shown);
}

bool print_zero_length(BerLines& lines, OctetSpan value) {
    if (!value.empty()) return false;
    lines.print_text("(zero length)");
    return true;
}

bool hex_value_print(BerLines& lines, OctetSpan value) {
    lines.print_text(" ");
    if (print_zero_length(lines, value)) return true;
    constexpr std::size_t per_row = 16;
    if (value.size() >= 8) lines.new_line();
    std::string text;
    for (std::size_t start = 0; start < value.size(); start += per_row) {
        if (start > 0) lines.new_line();
        text.clear();
        append_hex_octets(text, value.subspan(start, std::min(per_row, value.size() - start)));
        lines.print_text(text);
    }
    return true;
}

bool octet_value_print(BerLines& lines, OctetSpan value) {
    lines.print_text(" = ");
    if (print_zero_length(lines, value)) return true;
    constexpr std::size_t per_row = 16;
    bool long_value = value.size() >= 8;
    if (long_value) lines.new_line();
    std::string text;
    for (std::size_t start = 0; start < value.size(); start += per_row) {
        if (start > 0) lines.new_line();
        auto row = value.subspan(start, std::min(per_row, value.size() - start));
        text.clear();
        append_hex_octets(text, row);
        // A long value's rows keep its character column in place.
        if (long_value) text.append(3 * (per_row - row.size()), ' ');
        text += '<';
        append_shown(text, row);
        text += '>';
        lines.print_text(text);
    }
    return true;
}

bool string_value_print(BerLines& lines, OctetSpan value) {
    lines.print_text(" = ");
    if (print_zero_length(lines, value)) return true;
    constexpr std::size_t per_row = 32;
    if (value.size() >= 16) lines.new_line();
    std::string text = "<";
    for (std::size_t start = 0; start < value.size(); start += per_row) {
        if (start > 0) {
            lines.print_text(text);
            text.clear();
            lines.new_line();
        }
        append_shown(text, value.subspan(start, std::min(per_row, value.size() - start)));
    }
    text += '>';
    lines.print_text(text);
    return true;
}

bool text_or_octets(BerLines& lines, OctetSpan value) {
    return all_printable(value) ? string_value_print(lines, value) : octet_value_print(lines, value);
}

/// One subidentifier in base 128 (ISO 8825 clause 8.19.2); none if the contents end inside it.
std::optional<std::uint32_t> read_arc(BerLines& lines, OctetSpan value, std::size_t& at) {
    constexpr std::uint32_t largest_unshifted = 0x1FFFFFF;
    std::uint32_t arc = 0;
    while (at < value.size()) {
        if (arc > largest_unshifted) {
            lines.new_line();
            lines.print("** OID component overflow - truncated");
        }
        auto octet = value[at++];
        arc = arc << 7 | (octet & 0x7F);
        if ((octet & 0x80) == 0) return arc;
    }
    lines.new_line();
    lines.print("** Too short OID encoding\n");
    return std::nullopt;
}

bool oid_value_print(BerLines& lines, OctetSpan value) {
    if (value.empty()) {
        lines.print(" Zero Length");
        return true;
    }
    auto name = find_oid_name(value);
    std::size_t at = 0;
    // The first subidentifier holds the first two arcs (ISO 8825 clause 8.19.4); it may take more than one octet.
    auto first = read_arc(lines, value, at);
    if (!first) return false;
    std::uint32_t top = std::min<std::uint32_t>(*first / 40, 2);
    lines.print(" = <%u.%u", top, *first - 40 * top);
    while (at < value.size()) {
        auto arc = read_arc(lines, value, at);
        if (!arc) return false;
        lines.print(".%u", *arc);
    }
    if (name.empty())
        lines.print(">");
    else
        lines.print(">  (%s)", std::string{name});
    return true;
}

bool bitstring_value_print(BerLines& lines, OctetSpan value, const NamedValueTable* bit_names) {
    if (value.empty()) {
        lines.new_line();
        lines.print("** Bad BitString: length = 0\n");
        return false;
    }
    unsigned unused = value[0];
    if (unused > 7) {
        lines.new_line();
        lines.print("** Bad initial octet in BitString: 0x%02x\n", unused);
        return false;
    }
    long bits = 8 * static_cast<long>(value.size() - 1) - unused;
    if (bits < 0) {
        lines.new_line();
        lines.print("** Bad length and initial octet in BitString: %d, 0x%02x\n", value.size(), unused);
        return false;
    }
    if (bit_names && static_cast<long>(bit_names->size()) != bits) bit_names = nullptr;
    auto bit = [&](long index) { return value[1 + index / 8] >> (7 - index % 8) & 1; };
    lines.print(bits == 1 ? " (1 bit) = " : " (%d bits) = ", bits);
    if (value.size() - 1 > 16) lines.new_line();
    lines.print("<");
    constexpr long per_row = 32;
    for (long index = 0; index < bits; ++index) {
        if (index > 0 && index % per_row == 0) lines.new_line();
        lines.print("%d ", bit(index));
    }
    lines.print(">");
    if (!bit_names) return true;
    lines.print("\n");
    lines.prefix_at(lines.level() + 1);
    lines.print("[ ");
    for (std::size_t index = 0; index < bit_names->size(); ++index) {
        if (index > 0) {
            lines.print("\n");
            lines.prefix_at(lines.level() + 2);
        }
        lines.print("%s %s", std::string{(*bit_names)[index].name}, bit(static_cast<long>(index)) ? "ON" : "OFF");
    }
    lines.print(" ]");
    return true;
}

/// A two's-complement INTEGER of at most four octets (ISO 8825 clause 8.3).
std::int32_t integer_value(OctetSpan value) {
    std::uint32_t number = value.empty() || value[0] < 0x80 ? 0 : 0xFFFFFFFF;
    for (auto octet : value) number = number << 8 | octet;
    return static_cast<std::int32_t>(number);
}

}  // namespace

bool value_print(BerLines& lines, TagClass tag_class, int tag, OctetSpan value, const NamedValueTable* bit_names) {
    if (tag_class != TagClass::universal) return text_or_octets(lines, value);
    switch (tag) {
    case boolean_tag:
        if (value.size() != 1) return hex_value_print(lines, value);
        lines.print(" = %s", value[0] ? "TRUE" : "FALSE");
        return true;
    case integer:
    case enumerated:  // an ENUMERATED is always primitive (ISO 8825 clause 8.4)
        if (value.size() > 4) return hex_value_print(lines, value);
        lines.print(" = %d", integer_value(value));
        return true;
    case bit_string: return bitstring_value_print(lines, value, bit_names);
    case octet_string_tag: return octet_value_print(lines, value);
    case null_tag:
        if (!value.empty()) return hex_value_print(lines, value);
        lines.print(" = NULL");
        return true;
    case oid: return oid_value_print(lines, value);
    case real_tag: lines.print(" TBD"); return hex_value_print(lines, value);
    case sequence:
    case set: lines.print(" ** Not Constructed **"); return text_or_octets(lines, value);
    default: return text_or_octets(lines, value);
    }
}

}  // namespace kesta::printers

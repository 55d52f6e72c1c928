// The primitive trace: the generic printer that shows a traced interaction by name with its parameters decoded.
//
// The layers describe the primitives of their interfaces in rows of interface trace tables and register one trace
// function per service in `tabitf`; the function picks the row for `GIP` and calls `itf_display`, which writes one
// report record (code 73) for the operator channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesta::kernel {

struct bcb;

/// Display kinds of a parameter field.
namespace display_kind {
inline constexpr int word32 = 0;
inline constexpr int word32_too = 1;
inline constexpr int word16 = 2;
inline constexpr int raw = 3;
inline constexpr int prefixed = 4;           ///< A length-prefixed octet string.
inline constexpr int transport_address = 5;  ///< A prefixed selector, then a network address.
inline constexpr int session_address = 6;    ///< A prefixed selector, then a transport address.
}  // namespace display_kind

/// A kind word: the field's size in octets in the high octet, its display kind in the low one.
constexpr std::int16_t kind_word(int size, int kind) {
    return static_cast<std::int16_t>((size << 8) | kind);
}
constexpr int field_size(std::int16_t kind_word) {
    return (kind_word >> 8) & 0xFF;
}
constexpr int field_kind(std::int16_t kind_word) {
    return kind_word & 0xFF;
}

/// One field of a primitive's parameter area. A field without a label is skipped but still moves the offset.
struct ParameterDescriptor {
    std::int16_t kind_word;
    const char* label;
    const ParameterDescriptor* next;
};

/// Bits of a row's flags: which parameter words of the buffers of each chain are shown.
namespace row_flag {
inline constexpr std::int16_t chain1_pri1 = 0x01;
inline constexpr std::int16_t chain1_pri2 = 0x02;
inline constexpr std::int16_t chain2_pri1 = 0x04;
inline constexpr std::int16_t chain2_pri2 = 0x08;
}  // namespace row_flag

/// One primitive of an interface.
struct itf_row {
    std::int16_t flags;
    const ParameterDescriptor* parameters;
    const char* name;
    const char* chain1_label;  ///< Null: chain 1 is not shown.
    const char* chain2_label;
};

/// A service's trace function: picks the row for `GIP` and calls `itf_display`.
using TraceFunction = void (*)();
inline constexpr std::size_t trace_function_count = 31;
/// By service number; null: the dispatch trace dumps the raw parameters.
extern std::array<TraceFunction, trace_function_count> tabitf;

/// The offset of the field that follows a field of kind word `kind` at `offset` in a parameter area, when the next
/// field has kind word `next_kind`: 32-bit words are 4-aligned, 16-bit words 2-aligned.
std::int16_t comp_off(std::int16_t offset, std::int16_t kind, std::int16_t next_kind);

/// Set while `osievtname` asks a printer for a name (`itf_mode`): `itf_display` then only keeps the name of the
/// row the printer chose, and the printers show nothing.
inline bool itf_mode = false;

/// Writes the record of `GIP` as `row` describes it, after keeping the row's name for `osievtname`.
void itf_display(const itf_row& row);

/// The printable name of an interaction code word on a SAP of `service`: the name of the row that service's printer
/// chooses for it, or the word in hexadecimal ("0x%x") where the service has no printer or the printer names none.
std::string osievtname(std::uint16_t code, std::uint8_t service);

/// The service whose printer runs: the one `osievtname` asks about, or else that of the current SAP `GSAP`.
std::uint8_t itf_service();
/// Writes the items of one buffer chain.
void itf_buf(int chain_number, const char* label, const bcb* first, int flags);
/// Writes the items of one parameter field.
void print_parm(std::int16_t kind_word, const std::uint8_t* field, const char* label);
/// The low-order `octets` (4 or 2) octets of the value, most significant first, as one octet item.
void print_4(std::uint32_t value, int octets);
/// The four octets of the value as one item.
void print_pri(std::uint32_t value);

}  // namespace kesta::kernel

// The binary report records `BMR`: the form of every answer, report and trace that the engine sends its operators.
//
// A report message is one or more records laid end to end in a buffer that the operator channel lends the writer.
// A record is an 8-octet header, items, and a zero octet that ends its items:
//
//     header  time (16 bits, first record and continuations only), engine id, reporter kind, reporter number,
//             class, code, flags (`RecordFlag`)
//     item    tag (16 bits), length (8 bits), value; or the group mark 0x40, which opens a further group of items
//
// A record that does not fit goes on in the first record of the next message (`continues` and `continued`).
// Integers are big-endian two's complement in the fewest octets that keep their sign.
//
// Every writer operation returns its first argument, so that calls nest, and none fails: lack of room opens a new
// message, and a value too long for a whole buffer is replaced by the empty item `unfittable_tag`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/octets.h"

namespace kesta::kernel {

/// Bits of a record's flags octet.
enum class RecordFlag : std::uint8_t {
    more_records = 0x80,  ///< `SEQmore`: another record follows in this message
    end_of_list = 0x40,   ///< `BMReols`: closes a list answer; it has no items
    continued = 0x02,     ///< `SEGcont`: continues the last record of the previous message
    continues = 0x01,     ///< `SEGmore`: goes on in the first record of the next message
};

/// The two top bits of a class octet say what a record is.
inline constexpr std::uint8_t text_answer_class = 0x80;
inline constexpr std::uint8_t binary_answer_class = 0x40;
inline constexpr std::uint8_t report_class = 0xC0;

/// The reporter kind and number of the engine kernel itself.
inline constexpr int kernel_reporter = 99;

/// Item octets with a meaning of their own.
inline constexpr std::uint8_t group_mark = 0x40;
inline constexpr std::uint8_t end_of_items = 0x00;
inline constexpr std::uint16_t unfittable_tag = 0x8200;

inline constexpr std::size_t record_header_size = 8;
/// A record is started in the open message only while more than this is free; a group mark likewise.
inline constexpr std::ptrdiff_t record_margin = 64;
/// The buffer the operator channel lends.
inline constexpr std::size_t report_buffer_size = 2048;

/// Where finished messages go: the operator channel's `binexit`, which sends the message and, before it returns,
/// lends the next buffer with `lend_report_buffer`.
using ReportExit = void (*)(OctetSpan message);

/// The writer's state, one for the whole engine. Positions count from the start of the lent buffer.
struct ReportWriter {
    /// `bmrbuf` and `bmrblg`: the lent buffer.
    MutableOctetSpan bmrbuf;
    /// `curbmr`: the header of the record being written.
    std::size_t curbmr = 0;
    /// `bmrtlv`: the next octet to write.
    std::size_t bmrtlv = 0;
    /// `bmrf`: free octets, not counting the one kept for the zero that ends the current record.
    std::ptrdiff_t bmrf = 0;
    /// `bmrnb`: records in the open message; 0 when none is open.
    int bmrnb = 0;
    /// `bmrmsk`: the class mask, `report_class` while no command executes.
    std::uint8_t bmrmsk = report_class;
    /// `binexit`: null until the operator channel starts; messages are dropped until then.
    ReportExit binexit = nullptr;
    /// Whether an operator takes spontaneous reports; the operator channel keeps it, and drops a report message that
    /// no operator takes.
    bool reports_taken = true;
    /// Used only while nothing (or a buffer too short for a record) has been lent.
    std::array<std::uint8_t, report_buffer_size> own_buffer{};
};

/// The writer of the engine.
extern ReportWriter bmr;

/// `kesta_id`: the engine identifier written into each message; nothing sets it.
extern std::uint8_t kesta_id;

/// `unsomode`: while non-zero, every record carries a report class, even during a command (the dispatch trace
/// raises it around what it writes).
extern int unsomode;

/// The operator channel lends the buffer the next message is written into.
void lend_report_buffer(MutableOctetSpan buffer);

/// Starts a record; each value is stored as one octet, the class by the class rule (`report_class_of`).
int osibhdr(int kind, int number, int record_class, int code);
/// Writes an end-of-list record.
int osibeols(int pass);
/// An integer item of 1 to 4 value octets.
int osibint(int tag, std::int32_t value);
/// Two integer items that always land in the same record.
int osi2bint(int tag1, std::int32_t value1, int tag2, std::int32_t value2);
/// An integer item of 1 to 8 value octets.
int osiblong(int tag, std::int64_t value);
/// An item of one character.
int osibchar(int tag, char value);
/// An item holding a text and its NUL; at most 254 characters.
int osibcstr(int tag, std::string_view text);
/// An item holding `octets` and a NUL; at most 254 octets.
int osibastr(int tag, OctetSpan octets);
/// An item holding `octets`; at most 255.
int osibbstr(int tag, OctetSpan octets);
/// A group mark.
int osibxhdr(int pass);
/// Closes the open message and hands it to `binexit`; nothing when no message is open.
int osibflush(int pass);

/// The octets of the shortest two's-complement form of `value`, 1 to 8 (`minsz`).
int minsz(std::int64_t value);

/// The class octet a record started with `record_class` gets under the current mask.
std::uint8_t report_class_of(int record_class);

/// Whether an operator command is executing (its answers are then collected into its messages).
inline bool command_executing() {
    return bmr.bmrmsk != report_class;
}

/// Whether a spontaneous report written now would reach anyone. It would not while no operator takes reports, no
/// command executes and no message is open: it would be a message of its own, which the operator channel drops.
/// A reporter may then leave the report unwritten.
inline bool report_reaches_anyone() {
    return bmr.reports_taken || command_executing() || bmr.bmrnb != 0 || unsomode != 0;
}

// The operator hooks of the writer.

/// `temp`: the shared work area that the hexadecimal conversion writes into.
extern std::array<char, 512> temp;

/// Writes the two lower-case hexadecimal digits of `value` into `output`.
void hconv(char* output, std::uint8_t value);
/// The octets as hexadecimal text in `temp`; 256 octets or more stop the engine with the length error.
const char* operconv(OctetSpan octets);
const char* ope2cur();
const char* opercur();

/// The operator exit, registered at operator-channel start and never called.
using OperatorExit = void (*)();
void exitoper();
OperatorExit operexit(OperatorExit exit);
int operupd(int value);
int osigmes(int value);
int opernok();

}  // namespace kesta::kernel

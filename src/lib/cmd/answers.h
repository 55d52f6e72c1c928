// The engine's answer to one text command: the messages received, and a reading position that walks their report
// records (`BMR`: an 8-octet header, then items of a type octet, an identifier octet, a length octet and the
// value) record by record and item by item, never past the end of a message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "lib/cmd/user_buffers.h"

namespace kesta::cmd {

/// Octets of a record's header.
namespace record_octet {
inline constexpr std::size_t layer = 3;
inline constexpr std::size_t entity = 4;
inline constexpr std::size_t record_class = 5;
inline constexpr std::size_t code = 6;
inline constexpr std::size_t flags = 7;
inline constexpr std::size_t header_size = 8;
}  // namespace record_octet

/// The flags of a record.
namespace record_flag {
inline constexpr std::uint8_t another_follows = 0x80;  ///< another record follows in the same message
inline constexpr std::uint8_t end_of_list = 0x40;
inline constexpr std::uint8_t continuation = 0x02;  ///< this record continues the previous one
inline constexpr std::uint8_t continued = 0x01;     ///< the record continues in the next segment
}  // namespace record_flag

/// The most messages an answer list holds.
inline constexpr std::size_t answer_slots = 50;

/// `bmr_list`: the answer of one text command and its reading position.
struct bmr_list {
    std::array<usrbufT*, answer_slots> buffers{};
    int count = 0;
    int current_buffer = -1;
    const std::uint8_t* record = nullptr;  ///< the header of the current record
    const std::uint8_t* item = nullptr;    ///< the next item to examine
    int transport = 1;
};

/// One item, with its value as the engine sent it; its conversions follow the type octet.
struct TlvItem {
    std::uint16_t tag = 0;  ///< type octet × 256 + identifier, bit 15 cleared
    OctetSpan value;

    std::uint8_t type() const { return static_cast<std::uint8_t>(tag >> 8 & 0x7F); }
    std::size_t length() const { return value.size(); }
    /// An odd type: the big-endian unsigned value, its low 32 bits.
    std::uint32_t number() const;
    /// `get_flag`: the number's low octet as a signed character.
    std::int8_t flag() const { return static_cast<std::int8_t>(number() & 0xFF); }
    /// The value converted by type into an area of the caller: type 2 the octets, type 6 a length octet and the
    /// octets, type 4 the first octet. Nothing when the area is too small or the type has no such form; else the
    /// octets stored.
    std::optional<std::size_t> store(MutableOctetSpan area) const;
};

/// The octets of one message of the answer.
OctetSpan buffer_octets(const usrbufT* buffer);

/// Makes the first record of the first message current.
void rewind_answer(bmr_list& answer);

/// 0 moved to the next record that is not a continuation, 1 no further record, 2 no further message; the
/// position is unchanged on failure.
int get_next_bmr(bmr_list& answer);
/// The next item with `tag` (bit 15 ignored) from the current item on, also in continuation segments; it is
/// consumed. 1 when the record ends without it, and the position stays.
int get_tlv(bmr_list& answer, std::uint16_t tag, TlvItem* item);
/// The next item whatever its tag: 0, 1 at the end of the record, 2 when a continuation segment is missing.
int get_next_tlv(bmr_list& answer, TlvItem* item);
/// `get_tlv` that leaves the position where it was.
int scan_tlv(bmr_list& answer, std::uint16_t tag, TlvItem* item);
/// The tag of the next item, without moving; 1 at the end of the record.
int next_tlv_id(bmr_list& answer, std::uint16_t* tag);

/// `get_int`, `get_flag`.
inline std::uint32_t get_int(const TlvItem& item) {
    return item.number();
}
inline std::int8_t get_flag(const TlvItem& item) {
    return item.flag();
}

/// `relosibuf`: releases every message and resets the position.
void relosibuf(bmr_list& answer);
/// `dup_buff_pos`: a copy of the list with its position, to try a walk on.
inline void dup_buff_pos(bmr_list& copy, const bmr_list& answer) {
    copy = answer;
}
/// `bmr_header`: the current record.
inline const std::uint8_t* bmr_header(const bmr_list& answer) {
    return answer.record;
}
/// `dump_bmr`: prints the current record on standard output.
void dump_bmr(const bmr_list& answer);

}  // namespace kesta::cmd

// The header `msghdr` that begins every message of the programming interface (OPI) on a multiplexer stream, in
// both directions, and the bits of its `Type`. The packet form adds the two context identifiers behind it.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::opi {

/// Bits of `Type`.
namespace message_type {
inline constexpr std::uint16_t MSG_OSIPI = 0x8000;  ///< Always set.
inline constexpr std::uint16_t MSG_PKT = 0x4000;    ///< Packet form: the two identifiers follow the header.
inline constexpr std::uint16_t MSG_ACK = 0x2000;    ///< Down: acknowledgement requested. Up: positive answer.
inline constexpr std::uint16_t MSG_NAK = 0x1000;    ///< Up: negative answer.
inline constexpr std::uint16_t MSG_EVENT = 0x0800;  ///< The first message of an interaction.
inline constexpr std::uint16_t MSG_DESTR = 0x0400;  ///< Discard what is pending on the addressed context.
inline constexpr std::uint16_t MSG_MORE = 0x0020;   ///< More messages of the interaction follow.
inline constexpr std::uint16_t MSG_BUF2 = 0x0010;   ///< The data belongs to buffer 2 (user data).
inline constexpr std::uint16_t MSG_FRAG = 0x0008;   ///< The data continues the last segment.
inline constexpr std::uint16_t option_mask = 0x0007;
}  // namespace message_type

struct MessageHeader {
    be16 Type;
    be16 Event;
    be16 Bln1;  ///< Up: data octets of buffer 1 not yet sent, this message's included.
    be16 Bln2;  ///< Up: the same for buffer 2.
    be16 Pi1;
    be16 Pi2;
};

/// The packet form's identifiers, right behind the header.
struct PacketIds {
    be32 destination;  ///< Down: the driver's identifier of the context. Up: the user's.
    be32 source;       ///< Down: the user's own identifier. Up: the driver's.
};

inline constexpr std::size_t basic_header_size = 12;
inline constexpr std::size_t packet_header_size = 20;
static_assert(sizeof(MessageHeader) == basic_header_size);
static_assert(sizeof(MessageHeader) + sizeof(PacketIds) == packet_header_size);

constexpr bool is_packet_form(std::uint16_t type) {
    return (type & message_type::MSG_PKT) != 0;
}
constexpr std::size_t header_size(std::uint16_t type) {
    return is_packet_form(type) ? packet_header_size : basic_header_size;
}

}  // namespace kesta::opi

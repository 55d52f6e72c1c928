// The programming interface of the multiplexer (OPI): the header that begins every message on an OPI stream, the
// two identifiers of the packet form, and the blocks of the management requests. Every field is big-endian.
// The numbers are those of <kesta/opi.h>, which programs include; this is the driver's and the modules' view.
#pragma once

#include <kesta/opi.h>

#include <cstdint>
#include <optional>

#include "base/endian.h"
#include "base/octet_reader.h"
#include "base/octets.h"

namespace kesta::opi {

/// A value of the `Event` field.
using EventCode = std::uint16_t;

/// The bits of the `Type` field.
namespace msg {
inline constexpr std::uint16_t osipi = OPI_MSG_OSIPI;
inline constexpr std::uint16_t packet = OPI_MSG_PKT;
inline constexpr std::uint16_t ack = OPI_MSG_ACK;
inline constexpr std::uint16_t nak = OPI_MSG_NAK;
inline constexpr std::uint16_t event = OPI_MSG_EVENT;
inline constexpr std::uint16_t destroy = OPI_MSG_DESTR;
inline constexpr std::uint16_t more = OPI_MSG_MORE;
inline constexpr std::uint16_t buffer2 = OPI_MSG_BUF2;
inline constexpr std::uint16_t fragment = OPI_MSG_FRAG;
inline constexpr std::uint16_t option = OPI_MSG_OPTION;
}  // namespace msg

/// The bits of an engine event code (ISO 8072, 8326 and 8822 primitives as the engine numbers them).
namespace event_bit {
inline constexpr EventCode connect = OPI_EVENT_CONNECT;
inline constexpr EventCode data_phase = OPI_EVENT_DATA_PHASE;
inline constexpr EventCode abort = OPI_EVENT_ABORT;
inline constexpr EventCode release = OPI_EVENT_RELEASE;
inline constexpr EventCode phases = 0x0F00;
inline constexpr EventCode ends = abort | release;
inline constexpr EventCode primitive = OPI_EVENT_PRIMITIVE;
inline constexpr EventCode flow_mark = OPI_EVENT_FLOW_MARK;
inline constexpr EventCode ignored_by_tables = 0x00C0;
/// Down: an engine request (0x2xxx); up: a positive answer bit of the management family.
inline constexpr EventCode engine_request = 0x2000;
inline constexpr EventCode management = 0x4000;
inline constexpr EventCode answer = 0x8000;
}  // namespace event_bit

/// `msghdr`: the 12 octets at the front of every message.
struct Header {
    be16 type;
    be16 event;
    be16 bln1;
    be16 bln2;
    be16 pi1;
    be16 pi2;
};
static_assert(sizeof(Header) == OPI_HEADER_SIZE);

/// The identifiers behind the header in the packet form.
struct PacketIds {
    be32 destination;
    be32 source;
};

/// The header and, in the packet form, the identifiers, as one record.
struct PacketHeader {
    Header header;
    PacketIds ids;
};
static_assert(sizeof(PacketHeader) == OPI_PACKET_HEADER_SIZE);

/// Where the parameter block starts in a message of that `Type`.
constexpr std::size_t parameter_offset(std::uint16_t type) {
    return (type & msg::packet) ? OPI_PACKET_HEADER_SIZE : OPI_HEADER_SIZE;
}

/// The header of a message's first block; none when the block is shorter.
inline std::optional<Header> read_header(OctetSpan block) {
    return read_record<Header>(block);
}

/// The identifiers of a packet-form message; none when the block is shorter than the packet header.
inline std::optional<PacketIds> read_packet_ids(OctetSpan block) {
    OctetReader in{block};
    if (!in.skip(sizeof(Header))) return std::nullopt;
    return in.record<PacketIds>();
}

/// `OpiRegistration`: the parameter block of a registration, followed by the selector.
struct Registration {
    be16 flags;
    be16 spare;
    sbe32 sap;
    sbe32 service;
    sbe32 maximum_incoming;
};
static_assert(sizeof(Registration) == OPI_REG_SELECTOR);

/// The give and get block, from octet 20 of a packet-form message.
struct GiveGet {
    be32 spare;
    be32 connection;
    be32 new_user_id;
    be32 user_id;
    be32 spare2;
    be64 stream;
};
static_assert(sizeof(GiveGet) == 28);

}  // namespace kesta::opi

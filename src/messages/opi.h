// The programming interface of the multiplexer (OPI) beyond its header (opi_header.h): the bits of the event codes,
// and the blocks of the management requests. Every field is big-endian. The numbers are those of <kesta/opi.h>,
// which programs include; this is the driver's and the modules' view.
#pragma once

#include <kesta/opi.h>

#include <cstdint>
#include <optional>

#include "base/endian.h"
#include "base/octet_reader.h"
#include "base/octets.h"
#include "messages/opi_header.h"

namespace kesta::opi {

/// A value of the `Event` field.
using EventCode = std::uint16_t;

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

/// The header of a message's first block; none when the block is shorter.
inline std::optional<MessageHeader> read_header(OctetSpan block) {
    return read_record<MessageHeader>(block);
}

/// The identifiers of a packet-form message; none when the block is shorter than the packet header.
inline std::optional<PacketIds> read_packet_ids(OctetSpan block) {
    OctetReader in{block};
    if (!in.skip(sizeof(MessageHeader))) return std::nullopt;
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

// The RFC 1006 trace multiplexer `rfcsnoop`, behind the clone node `/dev/rfcsn`. The daemon links a TCP stream
// under one of its streams and links that stream under the stack's multiplexer, where it stands for the TCP stream
// itself: TPI messages pass through unchanged both ways. A copy of each, headed by a `TraceRecordHeader`, goes to
// every stream that asked for tracing with `RFCSNOOP_TRACE`; the addresses and ports of the records are learnt
// from the TPI traffic and from T_ADDR_REQ, which the driver asks of TCP once a connection stands.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"
#include "platform/streams/registry.h"

namespace kesta::rfcsnoop {

/// The ioctl that makes a stream a trace reader.
inline constexpr std::uint32_t RFCSNOOP_TRACE = 'R' << 8 | 2;

/// The record type of a trace of RFC 1006 over TCP.
inline constexpr std::uint8_t rfc1006_record = 250;

/// What a trace record carries: the traced message was raw data, or a TPI primitive.
enum class TracedKind : std::uint8_t { data = 0, primitive = 1 };
/// Which way the traced message went.
enum class Direction : std::uint8_t { towards_tcp = 0, from_tcp = 1 };

/// The control part of every trace message; its data part is a copy of the traced message.
struct TraceRecordHeader {
    TracedKind kind;
    std::uint8_t record_type = rfc1006_record;
    std::uint8_t reserved1[2]{};
    be32 stream;  ///< The upper stream's number going down, the link's number coming up.
    Direction direction;
    std::uint8_t reserved2[3]{};
    be32 clock;  ///< `lbolt`, low 32 bits.
    be16 sequence;
    std::uint8_t reserved3[2]{};
    be32 offset;  ///< Octets sent (down) or received (up) on that stream before this message.
    std::uint8_t source_address[4]{};
    std::uint8_t destination_address[4]{};
    be16 source_port;
    be16 destination_port;
};
static_assert(WireRecord<TraceRecordHeader> && sizeof(TraceRecordHeader) == 36);

extern const streams::StreamTab rfcsnoopinfo;
extern const streams::ModuleLinkage rfcsnoop_linkage;

}  // namespace kesta::rfcsnoop

// The connectionless table queries: a module above a stream asks, with an M_CTL, for the CLNS MIB route table or
// net-to-media table (RFC 1238), and the multiplexer answers up the same stream from the network layer's ES-IS
// tables.
//
//     query    M_CTL of 12 octets: status 0, magic "STE\0" (route table) or "STE\1" (net-to-media), 4 octets unread
//     answer   M_CTL of 12 octets: status 0, the magic, the octets of the entries; then one block per entry
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "modules/stackmux/user_interfaces.h"

namespace kesta::stackmux {

/// `SteCtlMsg`.
struct SteCtlMsg {
    be32 status;
    be32 magic;
    be32 length;
};
static_assert(sizeof(SteCtlMsg) == 12);

namespace table_query {
inline constexpr std::uint32_t route_table = 0x53544500;
inline constexpr std::uint32_t net_to_media = 0x53544501;
}  // namespace table_query

/// `SteCtl`: answers a table query; any other M_CTL is freed.
void SteCtl(AdmCb& stream, streams::Queue* queue, streams::Message message);

/// Makes `SteCtl` the multiplexer's M_CTL handler.
void install_clns_table_queries();

}  // namespace kesta::stackmux

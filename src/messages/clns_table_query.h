// The connectionless table query: a module above a multiplexer stream asks, with an M_CTL, for the CLNS MIB route
// table or net-to-media table (RFC 1238), and the multiplexer answers up the same stream from the network layer's
// ES-IS tables.
//
//     query    M_CTL of 12 octets: status 0, magic "STE\0" (route table) or "STE\1" (net-to-media), 4 octets unread
//     answer   M_CTL of 12 octets: status 0, the magic, the octets of the entries; then one block per entry
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/endian.h"

namespace kesta::table_query {

/// `SteCtlMsg`.
struct SteCtlMsg {
    be32 status;
    be32 magic;
    be32 length;
};
static_assert(sizeof(SteCtlMsg) == 12);

inline constexpr std::uint32_t route_table = 0x53544500;
inline constexpr std::uint32_t net_to_media = 0x53544501;

/// The octets of one entry of each table: a clnpRouteEntry, whose first word is the length of the destination NSAP
/// behind it, and a clnpNetToMediaEntry.
inline constexpr std::size_t route_entry_size = 92;
inline constexpr std::size_t net_to_media_entry_size = 76;
/// The longest NSAP an entry holds.
inline constexpr std::size_t longest_entry_nsap = 20;

}  // namespace kesta::table_query

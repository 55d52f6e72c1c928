// The multiplexer's side of the connectionless table queries (messages/clns_table_query.h): the answer, built from
// the network layer's ES-IS tables.
#pragma once

#include <cstdint>

#include "messages/clns_table_query.h"
#include "modules/stackmux/user_interfaces.h"

namespace kesta::stackmux {

using table_query::SteCtlMsg;

/// The table queries trace under the datagram module's id, not the multiplexer's.
inline constexpr std::uint16_t table_query_log = 18;

/// `SteCtl`: answers a table query; any other M_CTL is freed.
void SteCtl(AdmCb& stream, streams::Queue* queue, streams::Message message);

/// Makes `SteCtl` the multiplexer's M_CTL handler.
void install_clns_table_queries();

}  // namespace kesta::stackmux

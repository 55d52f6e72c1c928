// The connection-mode requests of a TPI user: T_CONN_REQ, T_CONN_RES (and O_T_CONN_RES) and T_DISCON_REQ, turned
// into the T-CONNECT request and response and the T-DISCONNECT request of the transport service.
//
// On a SAP with long selectors, TSEL octets past the sixteenth travel as a prefix of the user data: for T-CONNECT
// the remote TSEL's rest and the local TSEL's rest, each length-prefixed, then two zero octets; for the response
// three zero octets.
#pragma once

#include "modules/stackmux/tpi/management.h"

namespace kesta::stackmux::tpi {

/// The most user data a connect request or response carries, and a disconnect request.
inline constexpr std::size_t connect_data_limit = 32;
inline constexpr std::size_t disconnect_data_limit = 64;

/// The TSEL octets that the parameter areas carry; the rest goes in the prefix on a long-selector SAP.
inline constexpr std::size_t short_tsel = 16;

/// The length of the connect response's and confirmation's prefix on a long-selector SAP.
inline constexpr std::size_t accept_prefix_size = 3;

/// `OsiTpiConnReq`, `OsiTpiConnRes`, `OsiTpiDisconReq`.
bool OsiTpiConnReq(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);
bool OsiTpiConnRes(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);
bool OsiTpiDisconReq(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);

/// The slot of an outstanding indication with that sequence number, or null (also for -1).
IndicationSlot* slot_of(TpiRecord& record, std::int32_t sequence);
/// Frees a listener's slot; the listener is idle again once none is left.
void release_slot(AdmCb& listener, IndicationSlot& slot);

}  // namespace kesta::stackmux::tpi

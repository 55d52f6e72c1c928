// The LAN access method (LAM 7) in the multiplexer: CLNP, ES-IS and inactive-subset PDUs over LLC type 1 on the
// DLPI streams the daemon links with link type 7. Each stream serves one or two local attachments of the LAN
// subnetwork SAP, the full protocol's and the inactive subset's; N-UNITDATA requests leave as DL_UNITDATA_REQ on
// the stream of their attachment, and DL_UNITDATA_IND come in as N-UNITDATA indications for it.
//
// A stream that does not take frames holds them in a bounded queue of its own, which drains when the stream
// accepts again; a frame beyond the bound is dropped.
#pragma once

#include "modules/stackmux/access_methods.h"

namespace kesta::stackmux {

/// The descriptor "LAM_LLC".
extern const AccessMethodDesc dscLLC;

/// Puts the method in place exactly when the SAP table gives it a SAP to serve, ready for a new start.
void install_lan_if_configured();

/// Frames a LAN stream holds while it does not accept, at most; more are dropped.
inline constexpr std::size_t held_frame_limit = 128;

/// `OsiLLIProto` and `OsiLLIPCProto`: one message of a LAN stream's read side, ordinary or high priority.
void OsiLLIProto(Lctx& stream, streams::Message message);
void OsiLLIPCProto(streams::Message message);

}  // namespace kesta::stackmux

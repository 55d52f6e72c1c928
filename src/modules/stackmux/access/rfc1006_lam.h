// The RFC 1006 access method (LAM 10) in the multiplexer: each TCP stream the daemon links with link type 10 is one
// lower context, whose method record holds the stream's RFC 1006 connection context.
#pragma once

#include "modules/stackmux/access_methods.h"

namespace kesta::stackmux {

/// The descriptor "LAM_RK6".
extern const AccessMethodDesc dscRK6;

/// The start-time check of the SAP table (`OsiInitAndCheck`), with the method in place exactly when the SAP tree
/// gives it a SAP to serve: a stack configured without RFC 1006 does not have it.
int check_with_rfc1006();

/// The engine frees the channel of an RFC 1006 connection (`CloseRK6Chn`).
void CloseRK6Chn(kernel::xcb* connection);

/// Takes the method away and forgets every connection context (module unload).
void forget_rfc1006_contexts();

}  // namespace kesta::stackmux

// The X.25 access method (LAM 12) in the multiplexer: each X.25 stream the daemon links with link type 12, with the
// NPI mapping module on it, is one lower context, whose method record holds the stream's circuit.
#pragma once

#include "modules/stackmux/access/x25/x25_method.h"
#include "modules/stackmux/access_methods.h"

namespace kesta::stackmux {

/// The descriptor "LAM_X25".
extern const AccessMethodDesc dscX25;

/// The method the descriptor serves.
x25::X25Method& x25_method();

/// Puts a fresh method in place exactly when the SAP table gives it a SAP to serve.
void install_x25_if_configured();

}  // namespace kesta::stackmux

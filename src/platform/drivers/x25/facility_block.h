// The facilities of a call as the driver's users give and take them (the X.25 part of the call and accept
// messages, and their QOS bytes) against the facility field of a call or call accepted packet (ITU-T X.25
// clause 7).
#pragma once

#include "base/octets.h"
#include "messages/x25_driver.h"

namespace kesta::xot {

/// The facility field of a call packet: the user's packet and window sizes count when they are not 0, whatever
/// their presence bits; throughput classes and transit delay come from the call's QOS bytes.
Octets call_facilities(const x25_driver::Call& call);
/// The same for an acceptance.
Octets accept_facilities(const x25_driver::Accept& accept);

/// The facility field of a received call, into the call message for the listener: sizes and windows with their
/// presence bits, throughput classes and transit delay in the QOS bytes, the DTE facilities verbatim. A facility
/// that does not fit its field is left out.
///
/// Upward the two throughput classes stand the other way round than downward. The mapping module takes an incoming
/// call's QOS from the called user's side (its destination from byte 85, its source from byte 86) and the
/// acceptance's from the caller's (its source from byte 49), and its user reads the source of both as the
/// calling-to-called throughput: so the class of that direction goes up in byte 86 of a call and byte 49 of an
/// acceptance, where downward it comes in bytes 85 and 50.
void take_call_facilities(OctetSpan facilities, x25_driver::Call& call);
void take_accept_facilities(OctetSpan facilities, x25_driver::Accept& accept);

}  // namespace kesta::xot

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
void take_call_facilities(OctetSpan facilities, x25_driver::Call& call);
void take_accept_facilities(OctetSpan facilities, x25_driver::Accept& accept);

}  // namespace kesta::xot

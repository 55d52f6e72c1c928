// The X.25 facilities of a call (ITU-T X.25 clause 7) in their two forms: the facility field that the engine's
// SN-CONNECT primitives carry, coded as in a call packet, and the QOS records of the NPI connect primitives.
//
// The engine codes packet and window sizes, protection and priority its own way; the two directions agree with
// each other rather than with the recommendation: the throughput classes follow the DTE marker on the way out,
// and priority and protection facilities are refused on the way in.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "messages/npi_x25.h"
#include "modules/stackmux/access/x25/npi_address.h"

namespace kesta::x25 {

/// Which QOS record: the range form of a call, the selection form of its acceptance.
enum class QosForm { range = 1, selection = 2 };

/// `NpiThroughput`: bit/s of the throughput classes 0 to 15 (ITU-T X.25 Table G-3); 0 for the classes without.
inline constexpr std::int32_t npi_throughput[16] = {0,    0,    0,    75,    150,   300,   600, 1200,
                                                    2400, 4800, 9600, 19200, 48000, 64000, 0,   0};
/// `npidcthru`: the class of a rate; 0 when no class has it.
std::uint8_t npidcthru(std::int32_t rate);

enum class FacilityDecoding {
    decoded,
    too_long,   ///< 110 octets or more with the length octet.
    malformed,  ///< A facility that is cut short, unknown in its place, or does not fit its field.
};

/// The facility field decoded into a QOS record.
struct DecodedQos {
    FacilityDecoding result = FacilityDecoding::decoded;
    Octets record;  ///< Empty without a facility field: the primitive then carries no QOS.
};

/// `npicdqos`: the QOS record of a facility field ({length, facilities}; null for none). A malformed field keeps
/// what was decoded before the fault.
DecodedQos npicdqos(const OctetSpan* field, QosForm form);

/// `npidcqos`: the facility field ({length, facilities}) of a QOS record, with the address extensions of the
/// calling and called addresses; empty when there is nothing to code. A record too short for its form gives none.
Octets npidcqos(OctetSpan record, QosForm form, const AddressExtension* calling, const AddressExtension* called);

}  // namespace kesta::x25

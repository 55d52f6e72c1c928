// The A-RELEASE and A-ABORT services of the ACSE (ISO 8650 clauses 7.2 to 7.4): RLRQ and RLRE in the user data of
// the session release, ABRT in the user data of an ARU, and the ARU that ends an association after an error.
#pragma once

#include <cstdint>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/interaction.h"
#include "engine/presentation/connection.h"

namespace kesta::presentation {

/// ISO 8650 ABRT-source.
namespace abort_source {
inline constexpr std::uint8_t service_user = 0;
inline constexpr std::uint8_t service_provider = 1;
}  // namespace abort_source

/// A reason of RLRQ or RLRE that is absent from the APDU.
inline constexpr std::uint8_t absent_release_reason = 255;

/// Marks an ACSE APDU as the presentation data value it travels as: single-ASN1-type of the ACSE context when more
/// than one context is in force, or one with context management; else simply encoded data.
void mark_acse_value(const PstConnection& connection, kernel::bcb& apdu);

/// The ARU that aborts an association: its identifier list names `context` with the basic encoding rules, and
/// where ABRT APDUs are exchanged (`with_abrt`) an ABRT of `source` is its user data. Empty when buffers are short.
BufferChain acssdab(PstConnection& connection, std::uint8_t source, std::uint16_t context, bool with_abrt);

/// A-RELEASE request and response: the user data of chain 1 and the reason of parameter octet 0 become the RLRQ
/// (RLRE) in chain 2. False when the user information cannot be coded; `abort` then holds the ARU.
bool arlrq(PstConnection& connection, kernel::intcb& request, BufferChain& abort);
bool arlrs(PstConnection& connection, kernel::intcb& response, BufferChain& abort);

/// The RLRQ (RLRE) among the values of a received S-RELEASE indication (confirmation): `user_data` becomes its user
/// information, `reason` its reason. False, everything released, when it is not there or does not decode.
bool arlid(PstConnection& connection, BufferChain& user_data, std::uint8_t& reason);
bool arlcf(PstConnection& connection, BufferChain& user_data, std::uint8_t& reason);

/// Completes a user's A-ABORT request before the ARU is coded: the ABRT with the user data (chain 2) where ABRT
/// APDUs are exchanged, and the ACSE context in the identifier list (chain 1).
void aabrq(PstConnection& connection, kernel::intcb& request);

/// The ABRT of a received ARU, from its user data and the user's identifier list. True with the abort source; false,
/// everything released, with the P-P-ABORT reason in `source` (242 the ACSE context is missing, 251 the ABRT does
/// not decode).
bool aabid(PstConnection& connection, OctetSpan identifiers, BufferChain& user_data, std::uint8_t& source);

}  // namespace kesta::presentation

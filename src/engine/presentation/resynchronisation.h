// P-RESYNCHRONIZE (ISO 8823 clause 7.11 and 8.3.6): the RS and RSA PPDUs carried by the session resynchronisation
// that shares its primitive with the activity resume, which put the defined context set back to the one they name
// under context management.
#pragma once

#include <cstdint>

#include "engine/kernel/interaction.h"
#include "engine/presentation/connection.h"

namespace kesta::presentation {

/// Octet 1 of the shared parameter area: 0 an activity resume, else the resynchronisation's type.
namespace resynchronize_type {
inline constexpr std::uint8_t restart = 0x80;
inline constexpr std::uint8_t abandon = 0x81;
inline constexpr std::uint8_t set = 0x82;
inline constexpr std::uint8_t response = 0x83;  ///< Response and confirmation: the RSA.
inline constexpr std::uint8_t resynchronise_bit = 0x80;
}  // namespace resynchronize_type

/// The PPDUs of a resynchronisation request or response, as the session primitive carries them.
struct CodedResynchronisation {
    BufferChain ppdu;          ///< The RS or RSA.
    BufferChain second_field;  ///< Of the response: the second user-data field, encoded.
};

/// Codes the RS of a request (types 0x80 to 0x82) or the RSA of a response (0x83) (`pacrrq`); none when refused,
/// with what the request carried released.
std::optional<CodedResynchronisation> code_resynchronisation(PstConnection& connection, kernel::intcb& request,
                                                             std::uint8_t type);

/// What a received RS or RSA gives the user (`pacrid`).
struct ReceivedResynchronisation {
    BufferChain list;          ///< The user's context identifier list, if the PPDU had one.
    BufferChain user_data;     ///< Decoded.
    BufferChain second_field;  ///< Of the confirmation.
};

/// Decodes the RS of an indication or the RSA of a confirmation in the second chain of the current interaction;
/// `reset_state` is the connection state before the resynchronisation reset it. None when the connection has been
/// aborted for it.
std::optional<ReceivedResynchronisation> decode_resynchronisation(PstConnection& connection, kernel::intcb& indication,
                                                                  std::uint8_t type, std::uint32_t reset_state);

}  // namespace kesta::presentation

// The remote-operation requests of a ROSE connection (CCITT X.229): RO-INVOKE, RO-RESULT, RO-ERROR and RO-REJECT
// each become one ROSE APDU, the single presentation data value of a P-DATA request; a long argument, result or
// error parameter goes in pieces, the APDU coded with indefinite lengths and closed by the last RO-Data request.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "engine/kernel/interaction.h"

namespace kesta::presentation {

namespace rose_code {
inline constexpr kernel::CodeWord invoke_request = 0x22A1;
inline constexpr kernel::CodeWord result_request = 0x22A2;
inline constexpr kernel::CodeWord error_request = 0x22A3;
inline constexpr kernel::CodeWord reject_request = 0x22A4;
inline constexpr kernel::CodeWord data_request = 0x2202;  ///< Also RO-Data on a ROSE connection.
}  // namespace rose_code

/// The RO-INVOKE request's parameters ("Token", class, "Prior", "Pres of lkid", "Linked id", "Invoke id",
/// "Local value", "Ps cxid", "Data Ind").
struct InvokeRequest {
    std::uint8_t token = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t priority = 0;
    std::uint8_t linked_present = 0;
    sbe32 linked_id;
    sbe32 invoke_id;
    sbe32 local_value;
    be32 context;
    be32 data_indication;  ///< Bit 0x20: the argument is complete in this request.
};
static_assert(sizeof(InvokeRequest) == 24);

/// The RO-RESULT and RO-ERROR requests' parameters; the local value is the operation's or the error's.
struct ResultRequest {
    std::uint8_t token = 0;
    std::uint8_t priority = 0;
    std::array<std::uint8_t, 2> reserved{};
    sbe32 invoke_id;
    sbe32 local_value;
    be32 context;
    be32 data_indication;
};
static_assert(sizeof(ResultRequest) == 20);

/// The RO-REJECT request's parameters: the problem kind in bits 7-4 of its octet, the code in bits 3-0.
struct RejectRequest {
    std::uint8_t token = 0;
    std::uint8_t reserved = 0;
    std::uint8_t priority = 0;
    std::uint8_t problem = 0;
    std::array<std::uint8_t, 4> reserved_words{};
    sbe32 invoke_id;
    be32 context;
};
static_assert(sizeof(RejectRequest) == 16);

/// What the sending side of a ROSE connection keeps.
struct RoseSending {
    /// The `PdvDescriptor` of the last user data sent; bit 0x20 set when no APDU is open.
    std::uint16_t last_sent = 0x20;
    /// End-of-contents octets that the last piece of the open APDU closes it with.
    std::uint8_t owed_end_octets = 0;
    bool apdu_open() const { return (last_sent & 0x20) == 0; }
};

/// Turns an RO-INVOKE, RO-RESULT, RO-ERROR or RO-REJECT request into a P-DATA request that carries its APDU. False
/// when an APDU is still open, the reject's problem is unknown, or buffers are short: the request is then left to
/// the caller's fault path.
bool code_rose_request(kernel::intcb& request, RoseSending& sending);

/// Turns an RO-Data request into the P-DATA request of its piece; the last piece closes the APDU. False when no
/// APDU is open or the request carries no piece.
bool code_rose_data(kernel::intcb& request, const RoseSending& sending);

}  // namespace kesta::presentation

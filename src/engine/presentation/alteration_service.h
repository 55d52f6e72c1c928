// P-ALTER-CONTEXT (ISO 8823 clause 7.5 and 8.3.7): the AC and ACA PPDUs that add contexts to the defined context
// set and delete contexts from it during the data phase, carried as typed data. Allowed only with the context
// management functional unit.
#pragma once

#include "engine/kernel/interaction.h"
#include "engine/presentation/connection.h"

namespace kesta::presentation {

/// Parameter octet 4 of the request and the response: which lists the first chain holds, in this order.
namespace alteration_lists {
inline constexpr std::size_t flags_offset = 4;
inline constexpr std::uint8_t additions = 0x02;
inline constexpr std::uint8_t deletions = 0x01;
}  // namespace alteration_lists

/// Codes the AC of a P-ALTER-CONTEXT request into `pdu`, keeping the proposals for the ACA. False when the
/// request is refused; what it carried is then released.
bool code_alteration_request(PstConnection& connection, kernel::intcb& request, BufferChain& pdu);

/// Codes the ACA of a P-ALTER-CONTEXT response into `pdu`; the defined context set takes the response's count.
/// False when the response is refused.
bool code_alteration_response(PstConnection& connection, kernel::intcb& response, BufferChain& pdu);

/// What the data of an S-TYPED-DATA indication turned out to be.
enum class TypedDataKind : std::uint8_t {
    aborted,      ///< A protocol error: the connection is aborted and gone.
    user_data,    ///< Plain typed data, `data` holding it for the data decoder.
    more_parts,   ///< A part of an AC or ACA; more are to come.
    alteration,   ///< A complete AC: the indication's lists and user data are in hand.
    confirmation  ///< A complete ACA: the confirmation's result lists are in hand.
};

struct ReceivedTypedData {
    TypedDataKind kind = TypedDataKind::aborted;
    BufferChain data;       ///< Plain typed data; an AC's user data.
    BufferChain additions;  ///< `CodedContextList`, or for an ACA the `CodedResultList`.
    BufferChain deletions;  ///< Two octets per identifier, or for an ACA three per result.
};

/// Sorts the data of an S-TYPED-DATA indication (`last` when it ends the session data unit) and decodes a
/// complete AC or ACA; a protocol error aborts the connection (event 5, 6 or 8 of ISO 8823 clause 8.4.3).
ReceivedTypedData receive_typed_data(PstConnection& connection, BufferChain data, bool last);

}  // namespace kesta::presentation

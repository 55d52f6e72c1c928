// Presentation connection establishment (ISO 8823 clauses 6.2 and 8.3.1 to 8.3.3, kernel functional unit, normal
// mode): the CP of the initiator and its answer, CPA or CPR, on the session's S-CONNECT; on the responder's side the
// CP read and offered to the user of the called PSAP, and the user's answer turned into the CPA or CPR. For SAPs of
// the ACSE and ROSE services the AARQ and AARE travel inside (acse_association.h).
//
// The parameter area of a request or response is the user's association block (`AssociationBlock`, or for a
// refusal `RefusalBlock`), whose first 76 octets are those of the session's S-CONNECT. After the ACSE has taken its
// segments, octet 96 (octet 19 of a refusal) holds `setup_segment` bits: the coded context list first in chain 1,
// a session connection identifier after it; chain 2 holds the user data.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/octets.h"
#include "engine/asn1/coder_call.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/interaction.h"
#include "engine/presentation/connection.h"
#include "engine/presentation/upward_builders.h"

namespace kesta::presentation {

/// The segments of chain 1 of a request or response once the ACSE has taken its own.
namespace setup_segment {
inline constexpr std::uint8_t connection_id = 0x01;
inline constexpr std::uint8_t context_list = 0x02;
}  // namespace setup_segment

/// Presentation requirements (ISO 8823 Presentation-requirements, as octet 95 of the block carries them).
namespace presentation_requirement {
inline constexpr std::uint8_t context_management = 0x80;
inline constexpr std::uint8_t restoration = 0x40;
}  // namespace presentation_requirement

/// Bits of the session requirements (octet 15 of the block) that set-up reads.
namespace session_requirement {
inline constexpr std::uint8_t version2 = 0x80;
inline constexpr std::uint8_t typed_data = 0x04;
}  // namespace session_requirement

/// The A-ASSOCIATE refusal values of the refusal block: ISO 8650 Associate-result, and who refused.
namespace refusal_result {
inline constexpr std::uint8_t rejected_permanent = 1;
inline constexpr std::uint8_t rejected_transient = 2;
}  // namespace refusal_result
namespace refusal_source {
inline constexpr std::uint8_t acse_service_user = 0;
inline constexpr std::uint8_t acse_service_provider = 1;
inline constexpr std::uint8_t presentation = 2;
}  // namespace refusal_source

/// The descriptors of simply encoded set-up user data handed up as it came: first and last part, and with or
/// without contexts as simple encoding would serve the data phase.
inline constexpr std::uint16_t simple_without_contexts = 0x30;
inline constexpr std::uint16_t simple_with_contexts = 0x31;

/// The version-1 bit of ISO 8823's and ISO 8650's Protocol-version, as the first octet of the BIT STRING.
inline constexpr std::uint8_t version1 = 0x80;
inline constexpr std::uint32_t version1_unused_bits = 7;
/// Default-context-result left out of a CPR, and the presentation provider reason that is not there.
inline constexpr std::uint8_t absent_context_result = 15;

/// A parameter block as it stands in the interaction's parameter area, and its writing back.
template <class Block>
Block block_of(const kernel::intcb& interaction) {
    static_assert(sizeof(Block) <= kernel::parameter_area_size);
    Block block;
    std::memcpy(&block, interaction.parameters.data(), sizeof block);
    return block;
}
template <class Block>
void store_block(kernel::intcb& interaction, const Block& block) {
    std::memcpy(interaction.parameters.data(), &block, sizeof block);
}

/// The octet with its bits in the other order: bit 7 becomes bit 0 (ISO 8823 puts functional unit 0 first in the
/// bit string where the session parameters put it last).
constexpr std::uint8_t reverse_bits(std::uint8_t octet) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if ((octet & (1u << bit)) != 0) reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
    return reversed;
}

/// Stores the remote address of a connection being set up: the presentation selector `selector` (length-prefixed)
/// and the session address of octet 17 of `parameters`; on a SAP with long selectors a length-prefixed extension
/// of the transport selector is taken off the front of `extension`. False when a part exceeds what ISO 8327 and the
/// address field carry; nothing is stored then.
enum class RemoteSelector : bool { calling, called };
bool saveadd(PstConnection& connection, OctetSpan parameters, OctetSpan selector, RemoteSelector remote, int sap_index,
             BufferChain& extension);

/// The selector of a SAP without its length octet; empty when the index names none.
OctetSpan local_selector(int sap_index);
/// The association block of an upward connect primitive, from the session's S-CONNECT parameters.
AssociationBlock association_block_up(const kernel::intcb& session_primitive);
/// The Protocol-version of every PPDU and APDU built here: version-1.
asn1::BitString protocol_version1();
/// Whether a decoded Protocol-version holds version-1; an empty one does not.
bool has_version1(const asn1::BitStringValue<1>& version);
/// The session functional units that received User-session-requirements name, in the order of octets 15 and 16 of
/// the session parameters; bits past the string's end, and missing octets, read as 0.
std::array<std::uint8_t, 2> session_units_of(const asn1::BitStringValue<2>& bits);
/// The presentation requirements of a received PPDU: context management and restoration, unused bits cleared.
std::uint8_t received_requirements(const asn1::BitStringValue<1>& requirements);

// ---- Initiator

/// The P-CONNECT or A-ASSOCIATE request `GIP` of a user of SAP `GSAP`: a connection is taken, the CP built and the
/// S-CONNECT request sent, or the request is refused upward.
void connect_request(bool x410);

/// What `pconrq` made of a request.
enum class ConnectRequestResult : int {
    refused = 0,          ///< A list, a default context or the user data cannot be coded.
    built = 1,            ///< The CP is in `cp`.
    context_refused = 2,  ///< The ACSE found no usable ACSE context in the list.
};
/// Builds the CP of a request; the parameter area is left as the S-CONNECT request takes it.
ConnectRequestResult pconrq(PstConnection& connection, kernel::intcb& request, BufferChain& cp);

/// S-CONNECT confirmation, accepting (0x1201) and refusing (0x1804).
void connect_confirmed(PstConnection& connection);
void connect_refused(PstConnection& connection);

// ---- Responder

/// The S-CONNECT indication `GIP` of the session entity on channel `GCP`.
void connect_indication();

/// What a response handler made: 1 the PPDU is in `pdu`; 0 a failure; -1 a failure with the abort in `pdu`.
inline constexpr int response_built = 1;
inline constexpr int response_failed = 0;
inline constexpr int response_aborted = -1;
/// The CPA of an accepting response.
int pconrs(PstConnection& connection, kernel::intcb& response, BufferChain& cpa);
/// The CPR of a refusing response.
int prefrs(PstConnection& connection, kernel::intcb& response, BufferChain& cpr);

/// A `CodedResultList` that answers each context of a `CodedContextList` with the entity's own rejection.
Octets bunucdrl(OctetSpan list);

}  // namespace kesta::presentation

// The receiving side of a ROSE connection (CCITT X.229): each S-DATA indication carries one piece of a ROSE APDU as
// the single presentation data value of its user data. A complete APDU, or the first piece of one, becomes an
// RO-INVOKE, RO-RESULT, RO-ERROR or RO-REJECT indication; the rest of an APDU sent in pieces follows in RO-Data
// indications, each one piece late so that the last two can be joined before the end-of-contents octets of the
// indefinite lengths are cut off.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/interaction.h"
#include "engine/presentation/connection.h"

namespace kesta::presentation {

namespace rose_code {
inline constexpr kernel::CodeWord invoke_indication = 0x1221;
inline constexpr kernel::CodeWord result_indication = 0x1222;
inline constexpr kernel::CodeWord error_indication = 0x1223;
inline constexpr kernel::CodeWord reject_indication = 0x1224;
inline constexpr kernel::CodeWord data_indication = 0x1202;  ///< Also RO-Data on a ROSE connection.
}  // namespace rose_code

/// The RO-INVOKE indication's parameters; the local value is 0 when the operation value is global (chain 1).
struct InvokeIndication {
    std::uint8_t token = 0;
    std::array<std::uint8_t, 2> reserved{};
    std::uint8_t linked_present = 0;
    sbe32 linked_id;
    sbe32 invoke_id;
    sbe32 local_value;
    be32 context;
    be32 data_indication;  ///< The `PdvDescriptor` of the piece; bit 0x20 clear: RO-Data indications follow.
};
static_assert(sizeof(InvokeIndication) == 24);

/// The RO-RESULT and RO-ERROR indications' parameters.
struct ResultIndication {
    std::uint8_t token = 0;
    std::array<std::uint8_t, 3> reserved{};
    sbe32 invoke_id;
    sbe32 local_value;
    be32 context;
    be32 data_indication;
};
static_assert(sizeof(ResultIndication) == 20);

/// The RO-REJECT indication's parameters, for a reject from the peer and for one this entity makes of an APDU it
/// does not accept ("Peer error" 1).
struct RejectIndication {
    std::uint8_t token = 0;
    std::uint8_t generated_here = 0;
    std::uint8_t reserved = 0;
    std::uint8_t problem = 0;  ///< Kind in bits 7-4, code in bits 3-0.
    std::uint8_t invoke_id_absent = 0;
    std::array<std::uint8_t, 3> reserved_octets{};
    sbe32 invoke_id;
    be32 context;
    be32 data_indication;
};
static_assert(sizeof(RejectIndication) == 20);

/// The problems of the rejects this entity makes itself (X.229 GeneralProblem, in the kind-and-code octet).
namespace local_reject {
inline constexpr std::uint8_t unrecognised_apdu = 0x10;
inline constexpr std::uint8_t badly_structured_apdu = 0x12;
}  // namespace local_reject

/// What became of the user data of an S-DATA indication on a ROSE connection.
enum class RoseReceipt : std::uint8_t {
    deliver,  ///< The interaction, rewritten, goes up.
    discard,  ///< The rest of an APDU whose first piece was refused: nothing goes up.
    abort,    ///< A protocol error: the association is aborted.
};

/// Turns the decoded user data in the second chain of an S-DATA indication into the ROSE indication it carries.
RoseReceipt receive_rose_data(PstConnection& connection, kernel::intcb& indication);

/// Answers the ROSE decoder exits: the stop after an operation or error value while an APDU is incomplete, and the
/// look at the result of an RO-RESULT sent in pieces. Other codes are left alone; the answer is in the block.
void rose_exit(int code, asn1::AsnSpecBlock* block);

/// The spec codes of the ROSE exits.
namespace rose_exit_code {
inline constexpr int operation_value = asn1::memory_request + 1;
inline constexpr int error_value = asn1::memory_request + 2;
inline constexpr int result_invoke_id = asn1::memory_request + 3;
}  // namespace rose_exit_code

}  // namespace kesta::presentation

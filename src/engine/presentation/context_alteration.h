// The deletion lists of context alteration (ISO 8823 clause 8.3.7: AC-PPDU presentation-context-deletion-list and
// ACA-PPDU presentation-context-deletion-result-list, both SEQUENCE OF INTEGER) between the users' byte forms and
// their encodings, and the gathering of an AC or ACA that typed data brings in several parts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/context_lists.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// The result of one deletion (ISO 8823 Presentation-context-deletion-result-list).
enum class DeletionResult : std::uint8_t { acceptance = 0, user_rejection = 1 };

/// Encodes a user's deletion list (two octets per context identifier) as INTEGERs, one after the other; none
/// when its length is odd.
std::optional<Octets> code_deletion_list(OctetSpan identifiers);

/// Encodes a user's deletion result list (three octets per context, the third its result) as INTEGERs; none when
/// its length is not a multiple of three or a result is neither acceptance nor user rejection.
std::optional<Octets> code_deletion_results(OctetSpan results);

/// The user's deletion list (two octets per identifier) from the contents of a received one; the reason when an
/// item is not an INTEGER of a context identifier.
struct DecodedDeletions {
    std::optional<Octets> list;
    AbortReason reason = AbortReason::invalid_ppdu_parameter_value;
};
DecodedDeletions decode_deletion_list(OctetSpan contents);

/// The user's deletion result list ([identifier high][low][result] per context) from the contents of a received
/// one, matched in order with the identifiers this side proposed (two octets each); none when an item is not an
/// INTEGER 0 or 1, or results are fewer than the proposals.
std::optional<Octets> decode_deletion_results(OctetSpan contents, OctetSpan proposed);

/// The kinds of typed data: an AC or ACA (ISO 8823 Typed-data-type), or user data.
enum class TypedData : std::uint8_t { alter_context = 0xA0, alter_context_acknowledge = 0xA1, user_data = 0 };

/// Gathers the parts of an AC or ACA that arrives in several typed-data indications, up to a bound.
class AlterationAssembly {
public:
    enum class Outcome : std::uint8_t {
        complete,  ///< `whole` holds the PPDU.
        more,      ///< More parts are awaited.
        too_long,  ///< Over the bound: abort with reason 0 (reason not specified), event 8.
        not_one,   ///< Not an AC or ACA: the caller decides.
    };
    /// Takes one indication's data; `last` when it ends the session data unit. What is gathered from parts may
    /// not exceed `most_octets`.
    Outcome take(BufferChain data, bool last, std::size_t most_octets, BufferChain& whole);
    /// The kind of the PPDU being gathered, if any.
    std::optional<TypedData> pending() const { return pending_; }
    void reset();

private:
    std::optional<TypedData> pending_;
    BufferChain parts_;
    std::size_t length_ = 0;
};

}  // namespace kesta::presentation

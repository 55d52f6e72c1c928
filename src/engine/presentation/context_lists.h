// Presentation context definition lists, result lists and context identifier lists (ISO 8823 clauses 8.2 and
// 8.3) in the three compact byte forms that cross the boundary between the presentation entity and its users, and
// the conversions between those forms and the PPDU elements.
//
// `CodedContextList`: items of [L][abstract-syntax index][identifier, 2 octets][form][syntaxes], L counting the
// octets after itself. Form 0x00: the syntaxes are transfer-syntax indexes into the registry. Form 0x80: the abstract
// syntax name inline (length octet, contents octets), then per transfer syntax 0x00, length, contents (from a user,
// also a lone non-zero registry index). In lists handed to the user, 0x20 + provider reason marks a context that
// the entity itself rejects.
//
// `CodedResultList`: items of [L][index][identifier][result octet][...] in the order of the proposal: result octet
// 0x80 inline form, bits 6-4 the result, bits 3-0 the provider reason; then the accepted transfer syntax by index
// (registry form) or as abstract-name length, 0x00 or an index, length and name (inline form).
//
// `CodedIdentifierList`: items of [identifier][transfer-syntax index], or with inline names
// [L][identifier][index or 0][length][name].
//
// Every list is read through one bounds-checked reader; an item that leaves the list is refused.
#pragma once

#include <cstdint>

#include "base/octet_reader.h"
#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// ISO 8823 abort reasons (Abort-reason) that list conversions hand back.
enum class AbortReason : std::uint8_t {
    unrecognized_ppdu_parameter = 4,
    unexpected_ppdu_parameter = 5,
    invalid_ppdu_parameter_value = 6,
};

/// ISO 8823 Provider-reason of a result-list item and of a refusal.
enum class ProviderReason : std::uint8_t {
    not_specified = 0,
    abstract_syntax_not_supported = 1,
    transfer_syntaxes_not_supported = 2,
    local_limit_exceeded = 3,
};

/// The context identifier of the item that carries the peer's default context at the head of a user's list; the
/// CP names that context apart from its list, so no result answers it (ISO 8823 clause 8.2.2).
inline constexpr std::uint16_t default_context_identifier = 0;

namespace context_form {
inline constexpr std::uint8_t registry = 0x00;
inline constexpr std::uint8_t inline_names = 0x80;
inline constexpr std::uint8_t rejected = 0x20;  ///< Plus the provider reason: the entity rejects the context.
}  // namespace context_form

namespace result_octet {
inline constexpr std::uint8_t inline_names = 0x80;
inline constexpr std::uint8_t result_mask = 0x70;
inline constexpr int result_shift = 4;
inline constexpr std::uint8_t provider_reason_present = 0x20;
inline constexpr std::uint8_t reason_mask = 0x0F;
}  // namespace result_octet

/// ISO 8823 Provider-reason of a refused connection (CPR-PPDU).
enum class RefusalReason : std::uint8_t {
    not_specified = 0,
    temporary_congestion = 1,
    local_limit_exceeded = 2,
    called_address_unknown = 3,
    protocol_version_not_supported = 4,
    default_context_not_supported = 5,
    user_data_not_readable = 6,
    no_psap_available = 7,
};

/// Result of a context definition (ISO 8823 Result).
enum class ContextResult : std::uint8_t { acceptance = 0, user_rejection = 1, provider_rejection = 2 };

/// Whether the identifiers of a list must be odd (proposed by the initiator) or even (by the responder).
enum class IdentifierParity : std::uint8_t { even = 0, odd = 1 };

/// What the conversions read of the entity and the connection.
struct ListSettings {
    ObjectIdRegistry& registry;
    ConnectionRows& rows;                         ///< What the connection holds of the registry.
    bool entity_full_object_identifiers = false;  ///< Names unknown to the registry may be carried inline.
    bool sap_full_object_identifiers = false;     ///< Names are always carried inline.
    bool learning = false;                        ///< Unknown names are added to the registry.

    bool full_object_identifiers() const { return entity_full_object_identifiers || sap_full_object_identifiers; }
};

/// Codes a user's `CodedContextList` (the first buffer of `list`) into Context-list elements, one after the other.
/// Each context is counted. False, with `elements` empty, when an item is malformed, names a syntax the registry
/// does not hold with that kind, carries names inline without the option, or has an identifier of the wrong parity.
bool pckcdl(const BufferChain& list, BufferChain& elements, int& count, IdentifierParity parity,
            const ListSettings& settings);

/// What came of converting a received Context-list.
enum class ReceivedList : std::uint8_t {
    converted = 0,
    out_of_resources = 1,  ///< Refuse the connection or alteration with `refusal_reason`.
    invalid = 2,           ///< Abort with `abort_reason`.
};
struct ReceivedListVerdict {
    ReceivedList result = ReceivedList::converted;
    AbortReason abort_reason = AbortReason::unrecognized_ppdu_parameter;
    RefusalReason refusal_reason = RefusalReason::not_specified;
    int count = 0;  ///< Contexts in the list.
};

/// Turns the decoded contents of a received Context-list into the `CodedContextList` for the user, with the
/// entity's own verdicts on each context. `parity` odd checks that the identifiers are odd; even checks nothing.
ReceivedListVerdict psdcdl(BufferChain elements, BufferChain& list, IdentifierParity parity,
                           const ListSettings& settings);

/// Codes a user's `CodedResultList` (the first buffer of `list`) into Result-list elements; each acceptance is
/// counted. An empty list gives no elements. False, with `elements` empty, when an item is malformed or too long,
/// or names a transfer syntax the registry does not hold.
bool pckcdrl(const BufferChain& list, BufferChain& elements, int& accepted, const ListSettings& settings);

/// A user's answer to a connect indication without the result it gives the default context: the leading item of
/// identifier 0 of a `CodedResultList` that holds one item more than the `proposed` contexts. Anything else is left
/// as it is; false only when no buffer can be had for the shorter list.
bool drop_default_context_result(BufferChain& results, int proposed);

/// What came of converting a received Result-list.
struct ReceivedResults {
    bool converted = false;
    AbortReason abort_reason = AbortReason::unrecognized_ppdu_parameter;
};

/// Turns the decoded contents of a received Result-list into the `CodedResultList` for the user, item by item
/// against the proposal the connection kept (read from `proposal` onward): `remaining` proposed contexts are
/// answered, each acceptance counted in `accepted`.
ReceivedResults psdcdrl(BufferChain elements, OctetReader& proposal, BufferChain& list, int& accepted, int& remaining,
                        const ListSettings& settings);

/// Codes a `CodedIdentifierList` into Presentation-context-identifier-list elements; `count` is set to their
/// number. False, with `elements` empty, when an item is malformed or names no transfer syntax.
bool codcil(OctetSpan list, BufferChain& elements, int& count, const ListSettings& settings);

/// What `psascan` found of an abstract syntax in a `CodedContextList`.
enum class ScanResult : std::uint8_t { one = 0, several = 1, none = 15 };

/// Looks for the items that carry an abstract syntax, by registry index (`key` non-zero) or by inline name (`key`
/// 0, `name` a length octet and the contents). The first match is copied to `found`; a second match gets 1 in its
/// form octet, in `list` itself. A malformed list finds nothing.
ScanResult psascan(MutableOctetSpan list, std::uint8_t key, OctetSpan name, Octets& found);

}  // namespace kesta::presentation

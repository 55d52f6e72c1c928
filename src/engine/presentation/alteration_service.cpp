/*
 * Builds and reads the PPDUs that alter the defined context set, sitting between the user's
 * request and response interactions and the session's typed data. Coding a request leaves the
 * proposed lists and their counts in the connection, and decoding the acknowledgement measures the
 * peer's results against them, so a request must be coded before its acknowledgement can be
 * accepted. Incoming typed data is first sorted into user data or alteration parts; parts are
 * gathered until the PPDU is complete and then decoded by its leading octet. A refused request or
 * response is reported by false, whereas a received PPDU that breaks the protocol aborts the
 * connection.
 */
#include "engine/presentation/alteration_service.h"

#include <cstring>

#include "base/endian.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/context_alteration.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/requests_from_above.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

using kernel::intcb;

/// The first user word of a PPDU buffer that ends the session data unit.
constexpr std::int32_t ends_data_unit = 1;
// The two slots index both `alteration_words` and `alteration_chains`, so the count and the list
// of one proposal sit at the same position.
constexpr std::size_t addition_slot = 0;
constexpr std::size_t deletion_slot = 1;
// Octets per context identifier in a deletion list.
constexpr std::size_t deletion_item = 2;

/// ISO 8823 Abort-reason and Event-identifier values of this service (clause 8.4.3).
namespace reason {
constexpr std::uint8_t not_specified = 0;
constexpr std::uint8_t unrecognized_ppdu = 1;
constexpr std::uint8_t unexpected_ppdu = 2;
constexpr std::uint8_t unexpected_ppdu_parameter = 5;
constexpr std::uint8_t invalid_ppdu_parameter_value = 6;
}  // namespace reason
namespace event {
constexpr std::uint8_t ac = 5;
constexpr std::uint8_t aca = 6;
constexpr std::uint8_t typed_data = 8;
}  // namespace event

/// The lists of a request or response in its first chain, in the order of their flags; none where a flag is set
/// and its buffer is missing.
struct GivenLists {
    BufferChain first;  ///< The addition list or the addition result list.
    BufferChain rest;   ///< The deletion list or the deletion result list: all that follows.
    bool complete = true;
};
// Splits the first chain by position: with both flags set and three buffers, `first` gets buffer 0
// and `rest` gets buffers 1 and 2 linked again. Without the additions flag nothing is taken off
// the front, so every buffer falls to `rest`.
GivenLists given_lists(intcb& interaction, bool deletions_flagged) {
    // A request flags its deletion list; a response's deletion results are whatever follows the addition results.
    const std::uint8_t flags = interaction.parameters[alteration_lists::flags_offset];
    GivenLists lists;
    std::vector<BufferChain> buffers = take_apart(std::move(interaction.chain1));
    std::size_t next = 0;
    if ((flags & alteration_lists::additions) != 0) {
        if (buffers.empty())
            lists.complete = false;
        else
            lists.first = std::move(buffers[next++]);
    }
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(next));
    lists.rest = put_together(std::move(buffers));
    // For a request the flag decides: buffers that follow without the deletion flag are dropped,
    // and a flag without buffers makes the lists incomplete. A response skips this, so its
    // deletion results count as present whenever something follows.
    if (deletions_flagged) {
        if ((flags & alteration_lists::deletions) == 0)
            lists.rest.reset();
        else if (!lists.rest)
            lists.complete = false;
    }
    return lists;
}

/// All the octets of a chain, buffer after buffer.
Octets octets_of_chain(const BufferChain& chain) {
    Octets octets;
    for (const kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
        append(octets, buffer_octets(*buffer));
    return octets;
}

// An empty list still becomes a real buffer of length 0. `make_buffer` would leave a null chain
// for it, which the callers' pointer tests would take for an absent list. No value means that no
// buffer could be had.
std::optional<BufferChain> chain_of(const Octets& octets) {
    BufferChain chain;
    if (octets.empty() ? make_empty_buffer(chain) != BufferStatus::done
                       : make_buffer(chain, octets) != BufferStatus::done)
        return std::nullopt;
    return chain;
}

// The initiator proposes odd context identifiers and the responder even ones, so both sides can
// add contexts at the same time without choosing the same identifier.
IdentifierParity own_parity(const PstConnection& connection) {
    return connection.initiator ? IdentifierParity::odd : IdentifierParity::even;
}

/// The user data of an AC or ACA as it goes into the PPDU; false when it is refused.
bool encode_alteration_data(PstConnection& connection, intcb& interaction, std::optional<BufferChain>& out) {
    BufferChain user_data = std::move(interaction.chain2);
    // Absent user data is no failure: `out` stays without a value and the PPDU is coded without
    // the field.
    if (!user_data) return true;
    if (!encode_service_data(connection, user_data)) return false;
    out = std::move(user_data);
    return true;
}

// Chains and counts are cleared together, because a count that is not zero is what tells
// `decode_acknowledgement` that a list was proposed and must be answered.
void release_proposals(PstConnection& connection) {
    for (BufferChain& chain : connection.alteration_chains) chain.reset();
    connection.alteration_words = {};
}

// ---- Receiving

/// An AC or ACA that fails: everything it brought is released and the connection is aborted.
ReceivedTypedData abort_alteration(PstConnection& connection, std::uint8_t why, std::uint8_t event_identifier) {
    // This must come before the abort, since the connection may no longer be touched after it. The
    // empty result returned below has the kind `aborted`, which tells the caller the same.
    release_proposals(connection);
    abort_for_protocol_error(connection, why, event_identifier);
    return {};
}

/// Why a PPDU did not decode: a value over its size bound has no reason of its own.
std::uint8_t decoding_reason(const Decoded& decoded) {
    return decoded.error == asn1::AsnError::asneMAX_IMPL ? reason::not_specified : reason::unrecognized_ppdu;
}

/// The user data of an AC as it goes up: under simple encoding marked as it came, else decoded.
bool decode_alteration_data(PstConnection& connection, BufferChain& user_data) {
    if (!user_data) return true;
    if (simple_encoding_option(connection) && connection.service == personality::presentation) {
        // Nothing is decoded on this path, so the marks for the beginning and the end of the value
        // are set here by hand.
        constexpr std::uint16_t whole = pdv::user_data_begins | pdv::user_data_ends;
        user_data->pri1 = connection.context_count != 0 ? whole | 1 : whole;
        return true;
    }
    return psdusd(user_data, received_settings(connection));
}

/// `palcid`: an AC from the peer.
ReceivedTypedData decode_alteration(PstConnection& connection, BufferChain ppdu) {
    if (!connection.context_management) return abort_alteration(connection, reason::unrecognized_ppdu, event::ac);
    AlterationDecoded ac;
    const Decoded decoded = DacPPDU_TyDT(ppdu, ac);
    // Octets left over after a successful decode also fail the PPDU, so nothing can trail behind a
    // well-formed one.
    if (!decoded || complen(ppdu) != 0) return abort_alteration(connection, decoding_reason(decoded), event::ac);
    ReceivedTypedData received{.kind = TypedDataKind::alteration};
    if (ac.additions_present != 0) {
        // The peer proposed these contexts, so the parity is the opposite of `own_parity`: an
        // initiator accepts only even identifiers here.
        const IdentifierParity parity = connection.initiator ? IdentifierParity::even : IdentifierParity::odd;
        const ReceivedListVerdict verdict =
            psdcdl(std::move(ac.additions), received.additions, parity, list_settings(connection));
        if (verdict.result == ReceivedList::invalid)
            return abort_alteration(connection, static_cast<std::uint8_t>(verdict.abort_reason), event::ac);
    }
    if (ac.deletions_present != 0) {
        // The list may be spread over several buffers, so it is copied into one run of octets
        // before decoding.
        DecodedDeletions deletions = decode_deletion_list(octets_of_chain(ac.deletions));
        auto list = deletions.list ? chain_of(*deletions.list) : std::nullopt;
        if (!list) return abort_alteration(connection, static_cast<std::uint8_t>(deletions.reason), event::ac);
        received.deletions = std::move(*list);
    }
    if (ac.user_data_present != 0) {
        received.data = std::move(ac.user_data);
        if (!decode_alteration_data(connection, received.data))
            return abort_alteration(connection, reason::unexpected_ppdu_parameter, event::ac);
    }
    return received;
}

/// `palccf`: the ACA answering this side's AC; its user data waits for the user's P-READY-ALTER.
ReceivedTypedData decode_acknowledgement(PstConnection& connection, BufferChain ppdu) {
    constexpr std::uint32_t awaiting_aca =
        connection_state::alter_requested | connection_state::alter_crossed | connection_state::alter_answered_crossed;
    // An acknowledgement is welcome only while an AC of this side is unanswered, whether it went
    // out alone, crossed the peer's AC, or crossed it and the peer's has been answered already. In
    // another state there is no proposal to compare it with.
    if (!connection.context_management || (connection.state & awaiting_aca) == 0)
        return abort_alteration(connection, reason::unexpected_ppdu, event::aca);
    AlterationDecoded aca;
    const Decoded decoded = DacaPPDU_TyDT(ppdu, aca);
    if (!decoded || complen(ppdu) != 0) return abort_alteration(connection, decoding_reason(decoded), event::aca);
    // The result lists must match the proposal list by list. After a request with two additions
    // and no deletions, an ACA that lacks addition results, or that carries deletion results,
    // aborts the connection.
    const bool added = connection.alteration_words[addition_slot] != 0;
    const bool deleted = connection.alteration_words[deletion_slot] != 0;
    if ((aca.additions_present != 0) != added || (aca.deletions_present != 0) != deleted)
        return abort_alteration(connection, reason::unexpected_ppdu_parameter, event::aca);
    ReceivedTypedData received{.kind = TypedDataKind::confirmation};
    if (added) {
        // The reader works on this copy, which therefore has to outlive the conversion. Results
        // carry no meaning by themselves; they are matched in order with the proposed contexts,
        // and `remaining` starts at the number proposed.
        const Octets proposal = first_buffer_octets(connection.alteration_chains[addition_slot]);
        OctetReader reader{proposal};
        int accepted = 0;
        int remaining = connection.alteration_words[addition_slot];
        const ReceivedResults results = psdcdrl(std::move(aca.additions), reader, received.additions, accepted,
                                                remaining, list_settings(connection));
        if (!results.converted)
            return abort_alteration(connection, static_cast<std::uint8_t>(results.abort_reason), event::aca);
    }
    if (deleted) {
        const Octets proposed = first_buffer_octets(connection.alteration_chains[deletion_slot]);
        const auto results = decode_deletion_results(octets_of_chain(aca.deletions), proposed);
        auto list = results ? chain_of(*results) : std::nullopt;
        if (!list) return abort_alteration(connection, reason::invalid_ppdu_parameter_value, event::aca);
        received.deletions = std::move(*list);
    }
    // Only now are the proposals done with, since both conversions above read them. Failures
    // before this point release them through `abort_alteration`.
    release_proposals(connection);
    // Assigning an empty chain when there is no user data also drops whatever was held before.
    connection.held_back = aca.user_data_present != 0 ? std::move(aca.user_data) : BufferChain{};
    return received;
}

/// Whether typed data that is no AC or ACA is user data: a value is still open, or it begins as user data does.
bool is_user_data(const PstConnection& connection, const BufferChain& data) {
    // While a value is open, the next octets continue it and may start with anything, so the first
    // octet is not looked at.
    if (!connection.decoder.idle()) return true;
    const Octets first = buffer_octets(*data, 1);
    if (first.empty()) return false;
    constexpr std::uint8_t simply_encoded = 0x40;  ///< [APPLICATION 0] IMPLICIT OCTET STRING, primitive
    return first[0] == simply_encoded || first[0] == (simply_encoded | ber::tag::constructed) ||
           first[0] == ber::tag::fully_encoded_data;
}

}  // namespace

// Nothing of the proposal may outlive a refusal: a count left behind would make a later ACA be
// checked against an AC that was never sent.
bool code_alteration_request(PstConnection& connection, intcb& request, BufferChain& pdu) {
    if (!connection.context_management || (!request.chain1 && !request.chain2)) return false;
    GivenLists lists = given_lists(request, true);
    if (!lists.complete) return false;
    AlterationParameters ac;
    // Clears the earlier proposal even for a list this request does not carry, so that its count
    // is 0 when the ACA is checked.
    release_proposals(connection);
    if (lists.first) {
        BufferChain elements;
        int count = 0;
        if (!pckcdl(lists.first, elements, count, own_parity(connection), list_settings(connection))) return false;
        ac.additions = std::move(elements);
        connection.alteration_words[addition_slot] = count;
        connection.alteration_chains[addition_slot] = std::move(lists.first);
    }
    if (lists.rest) {
        const Octets identifiers = octets_of_chain(lists.rest);
        const auto coded = code_deletion_list(identifiers);
        auto elements = coded ? chain_of(*coded) : std::nullopt;
        // The identifiers are kept in one new buffer, however many the user gave, because
        // `decode_acknowledgement` reads only the first buffer of the kept chain.
        auto kept = chain_of(identifiers);
        if (!elements || !kept) {
            release_proposals(connection);
            return false;
        }
        ac.deletions = std::move(*elements);
        // Six octets of identifiers, for example, are three deletions.
        connection.alteration_words[deletion_slot] = static_cast<std::int32_t>(identifiers.size() / deletion_item);
        connection.alteration_chains[deletion_slot] = std::move(*kept);
    }
    // The user data has to be encoded first, because the coder then takes the whole parameter set
    // over.
    if (!encode_alteration_data(connection, request, ac.user_data) || !CacPPDU_TyDT(std::move(ac), pdu)) {
        release_proposals(connection);
        return false;
    }
    pdu->pri1 = ends_data_unit;
    return true;
}

// Leaves this side's own proposals alone: when the ACs crossed, the peer's ACA to them may still
// be due.
bool code_alteration_response(PstConnection& connection, intcb& response, BufferChain& pdu) {
    GivenLists lists = given_lists(response, false);
    if (!lists.complete) return false;
    AlterationParameters aca;
    if (lists.first) {
        BufferChain elements;
        int accepted = 0;
        if (!pckcdrl(lists.first, elements, accepted, list_settings(connection))) return false;
        aca.additions = std::move(elements);
    }
    if (lists.rest) {
        const auto coded = code_deletion_results(octets_of_chain(lists.rest));
        auto elements = coded ? chain_of(*coded) : std::nullopt;
        if (!elements) return false;
        aca.deletions = std::move(*elements);
    }
    // Octets 0 to 3 of the parameters hold the count in big-endian order, just ahead of the flags
    // in octet 4: 00 00 00 03 gives 3. It is stored before the user data is encoded, so the
    // encoding works with the new count.
    be32 contexts;
    std::memcpy(&contexts, response.parameters.data(), sizeof contexts);
    connection.context_count = static_cast<std::int32_t>(contexts.value());
    if (!encode_alteration_data(connection, response, aca.user_data) || !CacaPPDU_TyDT(std::move(aca), pdu))
        return false;
    pdu->pri1 = ends_data_unit;
    return true;
}

ReceivedTypedData receive_typed_data(PstConnection& connection, BufferChain data, bool last) {
    if (!data) {
        abort_for_protocol_error(connection, reason::unrecognized_ppdu, event::typed_data);
        return {};
    }
    // A pending assembly is asked about first, because a later part of an AC or ACA can begin with
    // any octet, including one that looks like the start of user data.
    if (!connection.alteration_parts.pending() && is_user_data(connection, data))
        return {.kind = TypedDataKind::user_data, .data = std::move(data)};
    BufferChain whole;
    // With the shipped parameter value of 12 this is 4096 octets.
    const auto bound = static_cast<std::size_t>(CD_60.largest_alteration());
    switch (connection.alteration_parts.take(std::move(data), last, bound, whole)) {
    case AlterationAssembly::Outcome::more: return {.kind = TypedDataKind::more_parts};
    case AlterationAssembly::Outcome::too_long:
        return abort_alteration(connection, reason::not_specified, event::typed_data);
    case AlterationAssembly::Outcome::not_one:
        return abort_alteration(connection, reason::unexpected_ppdu, event::typed_data);
    case AlterationAssembly::Outcome::complete: break;
    }
    // The tag is read from the assembled PPDU, as only its first part carried it. Whatever does
    // not start with the AC tag is decoded as an ACA.
    const Octets first = buffer_octets(*whole, 1);
    if (!first.empty() && first[0] == static_cast<std::uint8_t>(TypedData::alter_context))
        return decode_alteration(connection, std::move(whole));
    return decode_acknowledgement(connection, std::move(whole));
}

}  // namespace kesta::presentation

/*
 * Turns the association parameters of the user's primitives into AARQ and AARE APDUs, and received
 * APDUs back into such parameters. On the sending side aasrq, aasrs and arfrs take the two user
 * chains apart by their segment maps, encode the APDU and leave it in chain 2, with the context
 * list and connection identifier in chain 1. On the receiving side aasid, aascf and arfcf test the
 * first value of the user data, decode it, check it and link its fields into a chain with a new
 * map. Both sides share the PstConnection: aasrq or aasid stores the ACSE context, its position
 * and the abort flag, and the functions that send or receive the answer rely on them, so one of
 * those two has to come first.
 */
#include "engine/presentation/acse_association.h"

#include <array>
#include <optional>
#include <utility>

#include "engine/asn1/decoder.h"
#include "engine/presentation/acse/acse_coders.h"
#include "engine/presentation/acse_context_checks.h"
#include "engine/presentation/acse_release.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/pdv_descriptor.h"

namespace kesta::presentation {
namespace {

using kernel::intcb;

/// The segment maps of the user's chains (the library's numbering).
namespace segment {
// The first two bits belong to the map of chain 1, the rest to that of chain 2, which is why 0x01
// and 0x02 occur twice. A chain 2 map of 0x05 means a context name followed by an AE qualifier,
// with no AP title between them.
inline constexpr std::uint8_t context_list = 0x01;
inline constexpr std::uint8_t connection_id = 0x02;
inline constexpr std::uint8_t context_name = 0x01;
inline constexpr std::uint8_t ap_title = 0x02;  ///< Calling or responding.
inline constexpr std::uint8_t ae_qualifier = 0x04;
inline constexpr std::uint8_t called_ap_title = 0x08;
inline constexpr std::uint8_t called_ae_qualifier = 0x10;
}  // namespace segment

/// ISO 8650 Associate-result and the diagnostics of the ACSE service provider.
namespace associate_result {
inline constexpr std::int32_t accepted = 0;
inline constexpr std::int32_t rejected_permanent = 1;
}  // namespace associate_result
namespace provider_diagnostic {
inline constexpr std::int32_t no_reason_given = 1;
inline constexpr std::int32_t no_common_acse_version = 2;
}  // namespace provider_diagnostic

// Stored as the reason when the refusal travels as an AARE in the user data, so that no
// presentation provider reason is given beside it.
constexpr std::uint8_t refused_without_aare = absent_reason;
/// ISO 8823 Provider-reason of a CP whose user data is not an AARQ of the ACSE context.
constexpr std::uint8_t user_data_not_readable = static_cast<std::uint8_t>(RefusalReason::user_data_not_readable);

/// The basic encoding rules with their length octet, as an inline transfer-syntax name leads a value.
constexpr std::array<std::uint8_t, 3> ber_name{0x02, 0x51, 0x01};

BitString protocol_version() {
    return protocol_version1();
}

// Turns the sentinel of the user's block into a field left out of the APDU; invocation_of does the
// reverse on receipt. An identifier equal to absent_invocation can therefore not be sent.
std::optional<std::int32_t> invocation(std::int32_t value) {
    if (value == absent_invocation) return std::nullopt;
    return value;
}

// An empty chain becomes an omitted optional field, not a field with empty contents.
std::optional<BufferChain> present(BufferChain chain) {
    if (!chain) return std::nullopt;
    return chain;
}

/// Chain 1 as the presentation set-up takes it after the ACSE: the context list, then the connection identifier.
BufferChain setup_chain(BufferChain list, BufferChain connection_id, std::uint8_t& map) {
    // The map has to be worked out before the two chains are moved away below. It uses the
    // setup_segment bits, not those of the user's maps, and is 0 when both chains are empty.
    map = static_cast<std::uint8_t>((list ? setup_segment::context_list : 0) |
                                    (connection_id ? setup_segment::connection_id : 0));
    std::vector<BufferChain> segments;
    if (list) segments.push_back(std::move(list));
    if (connection_id) segments.push_back(std::move(connection_id));
    return put_together(std::move(segments));
}

AcseContext acse_context_of(const PstConnection& connection) {
    return {connection.acse_context, connection.acse_position};
}

/// Which values a received set-up PPDU may carry its ACSE APDU in.
enum class AcseValue {
    /// The AARQ of a CP: in the ACSE context, or after the name of the basic encoding rules; never simply
    /// encoded, for the contexts are still to be agreed and the AARQ must be seen to be in the ACSE one.
    association_request,
    /// The AARE of a CPA: simply encoded or in the ACSE context, an inline name of the basic encoding rules aside.
    association_response,
    /// The AARE of a CPR: simply encoded or in the ACSE context, without an inline name.
    refusal,
};

/// Whether the first value of a received user data may be an ACSE APDU; an inline transfer-syntax name must be that
/// of the basic encoding rules, and is taken off.
bool take_acse_value(const PstConnection& connection, BufferChain& value, AcseValue kind) {
    if (!value) return false;
    // The descriptor gives the PDV choice in its low seven bits and the transfer-syntax index
    // above pdv::index_shift. It is read before a leading name is removed from the value.
    const PdvDescriptor descriptor = descriptor_of(*value);
    const std::uint16_t context = context_identifier_of(*value);
    if ((descriptor & pdv::inline_name) != 0) {
        if (kind == AcseValue::refusal) return false;
        const Octets head = buffer_octets(*value, ber_name.size());
        if (!same_octets(head, ber_name)) return false;
        // The removal changes the caller's chain, so the decoder that runs next starts at the APDU
        // itself and not at the three octets of the name.
        kernel::osiremb(value, static_cast<std::int32_t>(ber_name.size()));
        // A value named so is taken as the AARQ, whatever its descriptor says; what is left must decode as one.
        if (kind == AcseValue::association_request) return true;
    }
    const int choice = descriptor & 0x7F;
    const int index = descriptor >> pdv::index_shift;
    if (choice == static_cast<int>(PdvChoice::simply_encoded)) return kind != AcseValue::association_request;
    // The comparison is with the context stored in the connection, so the caller must have set
    // acse_context before. A value in that context passes with index 0 or with the row of the
    // basic encoding rules; any other index is turned down.
    return choice == static_cast<int>(PdvChoice::single_asn1_type) && context == connection.acse_context &&
           (index == 0 || index == basic_encoding_row);
}

std::int32_t invocation_of(std::int32_t present_flag, std::int32_t value) {
    return present_flag != 0 ? value : absent_invocation;
}

/// The AARE of an acceptance or of the user's refusal.
struct AareFields {
    // The defaults describe an acceptance, so aasrs fills in just the invocation identifiers and
    // context management, while arfrs also sets result and diagnostic.
    std::int32_t result = associate_result::accepted;
    DiagnosticSource source = DiagnosticSource::service_user;
    std::int32_t diagnostic = 0;
    std::int32_t ap_invocation = absent_invocation;
    std::int32_t ae_invocation = absent_invocation;
    /// Context management as the answer leaves it: without it one accepted context lets the AARE go simply encoded.
    bool context_management = false;
};

/// The AARE of a response; `done` when it is in chain 2 and chain 1 is in the entity's order.
AcseResult code_response(PstConnection& connection, intcb& response, std::uint8_t map1, std::uint8_t map2,
                         const AareFields& fields, BufferChain& abort, std::uint8_t& rewritten_map1) {
    // The takes must follow the order of the segments in the chain, because each one removes the
    // head when its map bit is set and yields nothing otherwise. What remains after the list and
    // the connection identifier is the user data, which has no bit of its own. On failure the
    // chains are not put back into the response.
    Segments first{std::move(response.chain1)};
    BufferChain results = first.take((map1 & segment::context_list) != 0);
    BufferChain connection_id = first.take((map1 & segment::connection_id) != 0);
    BufferChain user_data = first.rest();
    Segments second{std::move(response.chain2)};
    BufferChain context_name = second.take((map2 & segment::context_name) != 0);
    const UserInformationSettings settings = user_information_settings(connection);
    // The order of the tests matters: results must exist before its octets are viewed, and the
    // default context result is dealt with before acsCxidCk looks at the list. User data is
    // optional, but if present it must pass acscusi.
    const bool usable = context_name && results && drop_default_context_result(results, connection.context_count) &&
                        acsCxidCk(FirstBufferOctets{results}, acse_context_of(connection), CD_60.registry) &&
                        (!user_data || acscusi(user_data, DirectReference::left_out, settings));
    // Shared exit for bad parameters and for an APDU that can't be encoded. The abort is built
    // from the stored context and the abort flag, so callers must have narrowed that flag already.
    const auto failed = [&] {
        abort =
            acssdab(connection, abort_source::service_provider, connection.acse_context, connection.abort_flag != 0);
        return AcseResult::failed;
    };
    if (!usable) return failed();
    AareParameters aare;
    aare.protocol_version = protocol_version();
    aare.application_context_name = std::move(context_name);
    aare.result = fields.result;
    aare.diagnostic_source = fields.source;
    aare.diagnostic = fields.diagnostic;
    aare.responding = {present(second.take((map2 & segment::ap_title) != 0)),
                       present(second.take((map2 & segment::ae_qualifier) != 0)), invocation(fields.ap_invocation),
                       invocation(fields.ae_invocation)};
    aare.user_information = present(std::move(user_data));
    // Counted while results is still held, since the list is moved into chain 1 below. With one
    // accepted context and no context management both pri fields become 0, which means simply
    // encoded; with two accepted contexts pri1 holds single_asn1_type and pri2 the ACSE context
    // identifier.
    const bool single_context = valctx(FirstBufferOctets{results}) == 1 && !fields.context_management;
    BufferChain apdu;
    if (!CAARE(std::move(aare), apdu)) return failed();
    apdu->pri1 = single_context ? 0 : static_cast<std::uint8_t>(PdvChoice::single_asn1_type);
    apdu->pri2 = single_context ? 0 : connection.acse_context;
    response.chain1 = setup_chain(std::move(results), std::move(connection_id), rewritten_map1);
    response.chain2 = std::move(apdu);
    return AcseResult::done;
}

/// The AARE with which the entity itself refuses an AARQ: the application context name echoed, nothing else.
BufferChain provider_refusal(const PstConnection& connection, BufferChain context_name, std::int32_t diagnostic) {
    // Unlike code_response, this picks the encoding from the connection's context management
    // alone, without counting accepted contexts. An empty chain comes back if the encoding fails.
    AareParameters aare;
    aare.application_context_name = std::move(context_name);
    aare.result = associate_result::rejected_permanent;
    aare.diagnostic_source = DiagnosticSource::service_provider;
    aare.diagnostic = diagnostic;
    BufferChain apdu;
    if (!CAARE(std::move(aare), apdu)) return {};
    apdu->pri1 = connection.context_management ? static_cast<std::uint8_t>(PdvChoice::single_asn1_type) : 0;
    apdu->pri2 = connection.context_management ? connection.acse_context : 0;
    return apdu;
}

/// Replaces a definition list by a result list given as octets.
void replace_list(BufferChain& list, const Octets& results) {
    // The old list is given up first, so an empty result or a failed allocation leaves the chain
    // empty and never the old definitions.
    list.reset();
    if (!results.empty() && make_buffer(list, results) != BufferStatus::done) list.reset();
}

}  // namespace

// Gives the coding and the reading of user information the same settings. Simple encoding needs
// both the acse personality and the option on the connection; one without the other leaves it off.
UserInformationSettings user_information_settings(PstConnection& connection) {
    const ListSettings lists = list_settings(connection);
    return {.registry = CD_60.registry,
            .rows = connection.rows,
            .learning = lists.learning,
            .simple_encoding = connection.service == personality::acse && simple_encoding_option(connection),
            .full_object_identifiers = lists.full_object_identifiers()};
}

// Three outcomes are possible: done leaves the AARQ in chain 2, failed means unusable parameters,
// and refused means that no ACSE context was found in the definition list or that there was no
// list.
AcseResult aasrq(PstConnection& connection, intcb& request) {
    AssociationBlock block = block_of<AssociationBlock>(request);
    // Tested before anything is moved, so this exit leaves the chains alone and the first take
    // below can be unconditional.
    if ((block.chain2_map & segment::context_name) == 0 || !request.chain2) return AcseResult::failed;
    Segments second{std::move(request.chain2)};
    BufferChain context_name = second.take(true);
    Segments first{std::move(request.chain1)};
    BufferChain list = first.take((block.chain1_map & segment::context_list) != 0);
    const auto acse = list ? acsCDLCk(FirstBufferOctets{list}) : std::nullopt;
    if (!acse) {
        // For the refusal, chain 1 goes back without its context list and chain 2 is cut down to
        // the context name; the titles and qualifiers are dropped.
        request.chain1 = first.rest();
        request.chain2 = std::move(context_name);
        return AcseResult::refused;
    }
    BufferChain connection_id = first.take((block.chain1_map & segment::connection_id) != 0);
    BufferChain user_data = first.rest();
    if (user_data && !acscusi(user_data, DirectReference::given, user_information_settings(connection)))
        return AcseResult::failed;
    // Stored for the answer: aascf and arfcf check the result list and the received AARE against
    // this context and position. The abort flag keeps just the version 2 bit of the proposed
    // units.
    connection.acse_context = acse->identifier;
    connection.acse_position = static_cast<std::uint8_t>(acse->position);
    connection.abort_flag = block.functional_units[0] & session_requirement::version2;

    AarqParameters aarq;
    aarq.protocol_version = protocol_version();
    aarq.application_context_name = std::move(context_name);
    // Taken in chain order, calling before called, as separate statements because aarq.called is
    // filled first below. With map 0x1B the takes yield the calling AP title, nothing for the AE
    // qualifier, then the called AP title and AE qualifier.
    BufferChain calling_ap = second.take((block.chain2_map & segment::ap_title) != 0);
    BufferChain calling_ae = second.take((block.chain2_map & segment::ae_qualifier) != 0);
    BufferChain called_ap = second.take((block.chain2_map & segment::called_ap_title) != 0);
    BufferChain called_ae = second.take((block.chain2_map & segment::called_ae_qualifier) != 0);
    aarq.called = {present(std::move(called_ap)), present(std::move(called_ae)), invocation(block.called_ap_invocation),
                   invocation(block.called_ae_invocation)};
    aarq.calling = {present(std::move(calling_ap)), present(std::move(calling_ae)), invocation(block.ap_invocation),
                    invocation(block.ae_invocation)};
    aarq.user_information = present(std::move(user_data));
    BufferChain apdu;
    if (!CAARQ(std::move(aarq), apdu)) return AcseResult::failed;
    // The AARQ always names the ACSE context, whatever the number of contexts (ISO 8650 clause 7.1.5.1).
    apdu->pri1 = static_cast<std::uint8_t>(PdvChoice::single_asn1_type);
    apdu->pri2 = connection.acse_context;
    // The user data is inside the AARQ by now, so chain 1 keeps only the list and the connection
    // identifier, and its map is rewritten to match.
    request.chain1 = setup_chain(std::move(list), std::move(connection_id), block.chain1_map);
    request.chain2 = std::move(apdu);
    // The block is a local copy; without this call the request would keep the old chain 1 map.
    store_block(request, block);
    return AcseResult::done;
}

AcseResult aasrs(PstConnection& connection, intcb& response, BufferChain& abort) {
    AssociationBlock block = block_of<AssociationBlock>(response);
    // The flag survives only if the indication and the response both have the version 2 bit. This
    // comes before code_response because an abort made there already uses the narrowed flag.
    connection.abort_flag &= block.functional_units[0] & session_requirement::version2;
    // The response may give up the context management the indication offered, never add it.
    const bool context_management =
        connection.context_management && (block.requirements & presentation_requirement::context_management) != 0;
    const AareFields fields{.ap_invocation = block.ap_invocation,
                            .ae_invocation = block.ae_invocation,
                            .context_management = context_management};
    // The chain 1 map is passed twice, by value for reading and by reference for the new one, so
    // rewriting it can't disturb the parsing. If the coding fails, the map stays as it was.
    const AcseResult result =
        code_response(connection, response, block.chain1_map, block.chain2_map, fields, abort, block.chain1_map);
    store_block(response, block);
    return result;
}

AcseResult arfrs(PstConnection& connection, intcb& response, BufferChain& abort) {
    RefusalBlock block = block_of<RefusalBlock>(response);
    // Result and diagnostic come from the user's block, and context management is taken as the
    // connection has it, with no narrowing by the response as in aasrs.
    const AareFields fields{.result = block.acse_result,
                            .source = DiagnosticSource::service_user,
                            .diagnostic = block.acse_diagnostic,
                            .ap_invocation = block.ap_invocation,
                            .ae_invocation = block.ae_invocation,
                            .context_management = connection.context_management};
    const AcseResult result =
        code_response(connection, response, block.chain1_map, block.chain2_map, fields, abort, block.chain1_map);
    // The refusal goes as the AARE the CPR carries, not as a presentation provider reason.
    block.provider_reason = absent_reason;
    store_block(response, block);
    return result;
}

// On done, user_data holds the user information and items the remaining parameters. On refused,
// list has become a result list, reason is set, and user_data is either empty or holds an AARE. On
// failed, both chains are empty and abort holds the APDU to send. The reason is written only when
// refusing.
AcseResult aasid(PstConnection& connection, std::uint8_t session_units, BufferChain& list, BufferChain& user_data,
                 AcseItems& items, std::uint8_t& reason, BufferChain& abort) {
    const Octets definitions = first_buffer_octets(list);
    const auto acse = acsCDLCk(definitions);
    // For user data that can't be recognised as an AARQ, or a list without an ACSE context. No
    // AARE answers it, since there is no application context name to echo; the presentation reason
    // alone tells the peer.
    const auto refuse_unreadable = [&] {
        user_data.reset();
        replace_list(list, bunucdrl(definitions));
        reason = user_data_not_readable;
        return AcseResult::refused;
    };
    if (!acse) return refuse_unreadable();
    const std::uint8_t abort_flag = session_units & session_requirement::version2;
    // Dereferences acse, so it may be called only after the test above has passed.
    const auto aborted = [&] {
        user_data.reset();
        list.reset();
        abort = acssdab(connection, abort_source::service_provider, acse->identifier, abort_flag != 0);
        return AcseResult::failed;
    };
    // Must precede take_acse_value, which compares the context of the received value with the
    // stored one.
    connection.acse_context = acse->identifier;
    connection.acse_position = static_cast<std::uint8_t>(acse->position);
    connection.abort_flag = abort_flag;
    // Missing user data leads to an abort, while user data that is there but is not in the ACSE
    // context leads to a refusal.
    if (!user_data) return aborted();
    // The exchange leaves user_data empty for whichever outcome follows. Only the first value is
    // read as the AARQ; further ones are dropped with the vector.
    std::vector<BufferChain> values = take_apart(std::exchange(user_data, BufferChain{}));
    BufferChain value = std::move(values.front());
    if (!take_acse_value(connection, value, AcseValue::association_request)) return refuse_unreadable();

    AarqDecoded aarq;
    const asn1::Decoded decoded = DAARQ(value, aarq);
    const auto refuse_with_aare = [&](std::int32_t diagnostic) {
        // The AARE echoes the AARQ's application context name; a decoding that ended before it leaves none.
        if (!aarq.application_context_name) return aborted();
        replace_list(list, buonecdrl(definitions, acse->position));
        user_data = provider_refusal(connection, std::move(aarq.application_context_name), diagnostic);
        reason = refused_without_aare;
        return AcseResult::refused;
    };
    // The decoder consumes the value, so octets left over mean trailing data, and that ends in an
    // abort even after a good decoding. Of the decoding errors, asneMAX_IMPL alone is answered
    // with an AARE, with diagnostic 1.
    if (!decoded || complen(value) != 0) {
        if (!decoded && decoded.error == asn1::AsnError::asneMAX_IMPL)
            return refuse_with_aare(provider_diagnostic::no_reason_given);
        return aborted();
    }
    aarq.implementation_information.reset();
    if (!aarq.application_context_name) return aborted();
    // Checked after the name, because the refusing AARE has to echo it. The diagnostic is then 2.
    if (!has_version1(aarq.protocol_version)) return refuse_with_aare(provider_diagnostic::no_common_acse_version);
    BufferChain information;
    if (aarq.user_information_present != 0) {
        information = std::move(aarq.user_information);
        // No result list exists yet, so the user information is read against the proposed
        // definitions; the confirm side passes no list.
        if (!acsdusi(information, OctetSpan{definitions}, user_information_settings(connection))) return aborted();
    }
    // Reached only when every check has passed, so a refused or aborted indication leaves this
    // field alone.
    connection.initiator = false;
    // The order is the one in which aasrq takes the segments. A context name with just a calling
    // AE qualifier gives map 0x01 + 0x04 = 0x05.
    items.items = link_segments({{&aarq.application_context_name, segment::context_name},
                                 {&aarq.calling.ap_title, segment::ap_title},
                                 {&aarq.calling.ae_qualifier, segment::ae_qualifier},
                                 {&aarq.called.ap_title, segment::called_ap_title},
                                 {&aarq.called.ae_qualifier, segment::called_ae_qualifier}},
                                items.map);
    // The positions are fixed: calling AP, calling AE, called AP, called AE. An identifier that
    // did not arrive is stored as absent_invocation, so it can be told from a received 0.
    items.invocations = {
        invocation_of(aarq.calling.ap_invocation_identifier_present, aarq.calling.ap_invocation_identifier),
        invocation_of(aarq.calling.ae_invocation_identifier_present, aarq.calling.ae_invocation_identifier),
        invocation_of(aarq.called.ap_invocation_identifier_present, aarq.called.ap_invocation_identifier),
        invocation_of(aarq.called.ae_invocation_identifier_present, aarq.called.ae_invocation_identifier)};
    user_data = std::move(information);
    return AcseResult::done;
}

// Returns true with the user information in user_data and the parameters in items; on false
// user_data is empty and abort holds the APDU to send.
bool aascf(PstConnection& connection, std::uint8_t session_units, const BufferChain& results, BufferChain& user_data,
           AcseItems& items, BufferChain& abort) {
    // Narrowed before any check, so that an abort from a failure below already follows what both
    // sides support.
    connection.abort_flag &= session_units & session_requirement::version2;
    const auto failed = [&] {
        user_data.reset();
        abort =
            acssdab(connection, abort_source::service_provider, connection.acse_context, connection.abort_flag != 0);
        return false;
    };
    // The result list is checked first, for an AARE has no standing unless the ACSE context itself
    // was accepted.
    if (!results || !acsCxidCk(FirstBufferOctets{results}, acse_context_of(connection), CD_60.registry) || !user_data)
        return failed();
    std::vector<BufferChain> values = take_apart(std::move(user_data));
    BufferChain value = std::move(values.front());
    if (!take_acse_value(connection, value, AcseValue::association_response)) return failed();
    AareDecoded aare;
    if (!DAARE(value, aare) || complen(value) != 0) return failed();
    aare.implementation_information.reset();
    // An AARE that carries a rejection inside an acceptance contradicts the PPDU around it and is
    // handled as a failure.
    if (!aare.application_context_name || aare.result != associate_result::accepted ||
        !has_version1(aare.protocol_version))
        return failed();
    if (aare.user_information_present != 0) {
        user_data = std::move(aare.user_information);
        if (!acsdusi(user_data, std::nullopt, user_information_settings(connection))) return failed();
    }
    items.items = link_segments({{&aare.application_context_name, segment::context_name},
                                 {&aare.responding.ap_title, segment::ap_title},
                                 {&aare.responding.ae_qualifier, segment::ae_qualifier}},
                                items.map);
    // Only the responding pair is written; the entries that aasid uses for the called side keep
    // what the caller had in them.
    items.invocations[0] =
        invocation_of(aare.responding.ap_invocation_identifier_present, aare.responding.ap_invocation_identifier);
    items.invocations[1] =
        invocation_of(aare.responding.ae_invocation_identifier_present, aare.responding.ae_invocation_identifier);
    return true;
}

// True means the user can be told of the refusal from block, items and user_data. False means the
// answer was not usable; unlike aascf, this function builds no abort.
bool arfcf(PstConnection& connection, std::uint8_t reason, const BufferChain& results, BufferChain& user_data,
           RefusalBlock& block, BufferChain& items) {
    // Set before the first exit, so that a refusal without an AARE reports no chain 2 segments and
    // no invocation identifiers.
    block.chain2_map = 0;
    block.ap_invocation = block.ae_invocation = absent_invocation;
    // With no AARE to read, the provider reason must explain the refusal; if that is absent too,
    // the answer is rejected.
    if (!user_data) {
        // A refusal at the presentation level: whatever the result list, the user learns of it.
        if (reason == absent_reason) return false;
        block.acse_result = 0;
        block.acse_source = refusal_source::presentation;
        block.acse_diagnostic = 0;
        return true;
    }
    const auto failed = [&] {
        user_data.reset();
        return false;
    };
    if (!results || !acsCxidCk(FirstBufferOctets{results}, acse_context_of(connection), CD_60.registry))
        return failed();
    std::vector<BufferChain> values = take_apart(std::move(user_data));
    BufferChain value = std::move(values.front());
    if (!take_acse_value(connection, value, AcseValue::refusal)) return failed();
    AareDecoded aare;
    if (!DAARE(value, aare) || complen(value) != 0) return failed();
    aare.implementation_information.reset();
    // The reverse of the test in aascf: here an accepted result is the contradiction. The protocol
    // version is not examined, and provider_refusal sets none in its AARE.
    if (!aare.application_context_name || aare.result == associate_result::accepted) return failed();
    if (aare.user_information_present != 0) {
        user_data = std::move(aare.user_information);
        if (!acsdusi(user_data, std::nullopt, user_information_settings(connection))) return failed();
    }
    items = link_segments({{&aare.application_context_name, segment::context_name},
                           {&aare.responding.ap_title, segment::ap_title},
                           {&aare.responding.ae_qualifier, segment::ae_qualifier}},
                          block.chain2_map);
    block.ap_invocation =
        invocation_of(aare.responding.ap_invocation_identifier_present, aare.responding.ap_invocation_identifier);
    block.ae_invocation =
        invocation_of(aare.responding.ae_invocation_identifier_present, aare.responding.ae_invocation_identifier);
    block.acse_result = static_cast<std::uint8_t>(aare.result);
    // The block counts sources from one lower than the APDU does: a received 1 is stored as 0, and
    // 2 as 1.
    block.acse_source = static_cast<std::uint8_t>(aare.diagnostic_source - 1);
    // The decoder keeps the two diagnostics in separate fields, so the source decides which is
    // read; any source other than service_user takes the provider's.
    block.acse_diagnostic =
        static_cast<std::uint8_t>(aare.diagnostic_source == static_cast<std::int32_t>(DiagnosticSource::service_user)
                                      ? aare.service_user_diagnostic
                                      : aare.service_provider_diagnostic);
    return true;
}

}  // namespace kesta::presentation

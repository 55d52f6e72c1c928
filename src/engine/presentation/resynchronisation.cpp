#include "engine/presentation/resynchronisation.h"

#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/requests_from_above.h"
#include "engine/presentation/user_data_decoding.h"

namespace kesta::presentation {
namespace {

using kernel::intcb;

/// Parameter octet 32 of the response: the first chain begins with the context identifier list.
constexpr std::size_t response_flags_offset = 32;
constexpr std::uint8_t response_has_list = 0x02;
/// The states in which a resynchronisation confirms or redefines the context set: data transfer and the
/// alteration exchanges (ISO 8823 clause 7.11.4.2).
constexpr std::uint32_t answerable_states = connection_state::data_transfer | connection_state::alter_requested |
                                            connection_state::alter_answered_crossed | connection_state::alter_crossed;
constexpr std::uint32_t redefining_states =
    connection_state::alter_requested | connection_state::alter_answered_crossed | connection_state::alter_crossed;

/// ISO 8823 Abort-reason and Event-identifier values of a received RS or RSA (clause 8.4.3).
constexpr std::uint8_t unrecognized_ppdu = 1;
constexpr std::uint8_t unexpected_ppdu = 2;
constexpr std::uint8_t unrecognized_ppdu_parameter = 4;
constexpr std::uint8_t unexpected_ppdu_parameter = 5;
constexpr std::uint8_t invalid_ppdu_parameter_value = 6;
constexpr std::uint8_t event_rs = 12;
constexpr std::uint8_t event_rsa = 13;

/// The simply encoded descriptors of user data passed through, with no context in force or with some.
constexpr PdvDescriptor simple_without_contexts = 0x30;
constexpr PdvDescriptor simple_with_contexts = 0x31;

/// The user data of an RS or RSA: simply encoded data only with at most one context, full encoding only with one
/// at least; under the simple-encoding option it goes as given.
bool encode_user_data(PstConnection& connection, BufferChain& user_data, int contexts) {
    if (!user_data || simple_encoding_option(connection)) return true;
    const bool simply_encoded = choice_of(descriptor_of(*user_data)) == PdvChoice::simply_encoded;
    if ((simply_encoded && contexts > 1) || (!simply_encoded && contexts == 0)) {
        user_data.reset();
        return false;
    }
    return pscusd(user_data, user_data_settings(connection));
}

/// Codes the user's context identifier list; its count of contexts in `count`.
bool code_list(PstConnection& connection, BufferChain list, BufferChain& elements, int& count) {
    if (!connection.context_management) return false;
    const Octets octets = first_buffer_octets(list);
    return codcil(octets, elements, count, list_settings(connection));
}

std::optional<CodedResynchronisation> code_request(PstConnection& connection, intcb& request) {
    IdentifierListParameters rs;
    BufferChain list = std::move(request.chain1);
    // Under context management the RS names the contexts to go back to (ISO 8823 clause 8.3.6.1); without the
    // user's list it goes with an empty one, which is right only while no context is defined.
    if (connection.context_management && !list) {
        if (connection.context_count != 0) return std::nullopt;
        rs.context_identifiers = BufferChain{};
    }
    if (list) {
        BufferChain elements;
        int count = 0;
        if (!code_list(connection, std::move(list), elements, count) || count != connection.context_count)
            return std::nullopt;
        rs.context_identifiers = std::move(elements);
    }
    BufferChain user_data = std::move(request.chain2);
    if (!encode_user_data(connection, user_data, connection.context_count)) return std::nullopt;
    if (user_data) rs.user_data = std::move(user_data);
    CodedResynchronisation coded;
    if (!CRS(std::move(rs), coded.ppdu)) return std::nullopt;
    return coded;
}

std::optional<CodedResynchronisation> code_response(PstConnection& connection, intcb& response) {
    if ((connection.state & answerable_states) == 0) return std::nullopt;
    std::vector<BufferChain> buffers = take_apart(std::move(response.chain1));
    IdentifierListParameters rsa;
    std::size_t next = 0;
    if ((response.parameters[response_flags_offset] & response_has_list) != 0) {
        if (buffers.empty()) return std::nullopt;
        BufferChain elements;
        int count = 0;
        if (!code_list(connection, std::move(buffers[next++]), elements, count)) return std::nullopt;
        connection.context_count = count;
        rsa.context_identifiers = std::move(elements);
    }
    if (connection.context_management && !rsa.context_identifiers) {
        if (connection.context_count != 0) return std::nullopt;
        rsa.context_identifiers = BufferChain{};
    }
    BufferChain user_data = std::move(response.chain2);
    if (!encode_user_data(connection, user_data, connection.context_count)) return std::nullopt;
    if (user_data) rsa.user_data = std::move(user_data);
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(next));
    CodedResynchronisation coded;
    coded.second_field = put_together(std::move(buffers));
    if (!encode_service_data(connection, coded.second_field)) return std::nullopt;
    if (!CRSA(std::move(rsa), coded.ppdu)) return std::nullopt;
    return coded;
}

/// The user data of a received RS or RSA: passed through under simple encoding on a plain presentation
/// connection, else decoded against `contexts`.
bool decode_user_data(PstConnection& connection, BufferChain& user_data, int contexts) {
    if (!user_data) return true;
    if (simple_encoding_option(connection) && connection.service == personality::presentation) {
        const bool without = contexts == 0 || (contexts == 1 && !connection.context_management);
        user_data->pri1 = without ? simple_without_contexts : simple_with_contexts;
        return true;
    }
    ReceivedUserData settings = received_settings(connection);
    settings.contexts = contexts;
    return psdusd(user_data, settings);
}

}  // namespace

std::optional<CodedResynchronisation> code_resynchronisation(PstConnection& connection, intcb& request,
                                                             std::uint8_t type) {
    std::optional<CodedResynchronisation> coded;
    if (type == resynchronize_type::response) {
        coded = code_response(connection, request);
    } else if (type >= resynchronize_type::restart && type <= resynchronize_type::set) {
        coded = code_request(connection, request);
    }
    request.chain1.reset();
    request.chain2.reset();
    return coded;
}

std::optional<ReceivedResynchronisation> decode_resynchronisation(PstConnection& connection, intcb& indication,
                                                                  std::uint8_t type, std::uint32_t reset_state) {
    const bool confirm = type == resynchronize_type::response;
    const std::uint8_t event = confirm ? event_rsa : event_rs;
    ReceivedResynchronisation received;
    BufferChain second_field = confirm ? std::move(indication.chain1) : BufferChain{};
    indication.chain1.reset();
    const auto fail = [&](std::uint8_t reason) -> std::optional<ReceivedResynchronisation> {
        abort_for_protocol_error(connection, reason, event);
        return std::nullopt;
    };
    BufferChain ppdu = std::move(indication.chain2);
    if (!ppdu) return fail(unrecognized_ppdu);
    IdentifierListDecoded decoded;
    const bool whole = confirm ? static_cast<bool>(DRSA(ppdu, decoded)) : static_cast<bool>(DRS(ppdu, decoded));
    if (!whole || complen(ppdu) != 0) return fail(unrecognized_ppdu);
    int contexts = connection.context_count;
    // Under context management the RSA's list, empty when absent, must name as many contexts as are in force.
    if (confirm && connection.context_management && decoded.context_identifiers_present == 0 &&
        connection.context_count != 0)
        return fail(unexpected_ppdu);
    if (decoded.context_identifiers_present != 0) {
        if (!connection.context_management) return fail(unexpected_ppdu_parameter);
        ReceivedIdentifiers identifiers =
            received_identifier_list(std::move(decoded.context_identifiers), list_settings(connection));
        if (!identifiers.list) return fail(unrecognized_ppdu_parameter);
        if (identifiers.unregistered) return fail(invalid_ppdu_parameter_value);
        if (make_buffer(received.list, *identifiers.list) != BufferStatus::done) return fail(unrecognized_ppdu);
        if (confirm && identifiers.count != connection.context_count) return fail(unexpected_ppdu);
        if (!confirm) {
            contexts = identifiers.count;
            if ((reset_state & redefining_states) != 0) connection.context_count = identifiers.count;
        }
    }
    received.user_data = decoded.user_data_present != 0 ? std::move(decoded.user_data) : BufferChain{};
    if (!decode_user_data(connection, received.user_data, contexts)) return fail(unexpected_ppdu_parameter);
    if (!decode_user_data(connection, second_field, contexts)) return fail(unexpected_ppdu_parameter);
    received.second_field = std::move(second_field);
    return received;
}

}  // namespace kesta::presentation

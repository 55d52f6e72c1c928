#include "engine/presentation/requests_from_above.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/endian.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/acse_release.h"
#include "engine/presentation/alteration_service.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/registry_commands.h"
#include "engine/presentation/resynchronisation.h"
#include "engine/presentation/simple_framing.h"
#include "engine/presentation/upward_builders.h"
#include "engine/presentation/user_data_encoding.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace sr = kesta::service::session_request;

/// The P-READY-ALTER indication that hands the user the held-back user data of an ACA.
constexpr CodeWord ready_alter_indication = 0x1220;
/// An ARU of normal mode without parameters (ISO 8823 clause 8.3.3).
constexpr std::array<std::uint8_t, 2> empty_aru{0xA0, 0x00};
/// The session service octet of an S-CONNECT response: presentation as its user, no TC reuse bit.
constexpr std::uint8_t session_user_presentation = 0x40;
constexpr std::uint8_t session_service_kept = 0xFE;
/// The session refusal reason of a CPR (ISO 8327 Reason Code 2: rejected by the session user, with user data).
constexpr std::uint8_t refused_by_session_user = 2;

/// What a handler made of a request.
enum class Outcome : std::uint8_t {
    sent,               ///< The session primitive went down.
    fault,              ///< The connection is aborted both ways.
    fault_keeping_pdu,  ///< The same, the abort PDU the handler prepared going down.
};

/// One request being handled.
struct Request {
    PstConnection& connection;
    intcb& interaction;
    CodeWord code;  ///< Without `x410_mode_bit`.
    int number;
    bool x410;
    BufferChain pdu;  ///< The PDU being built.

    std::uint8_t parameter(std::size_t index) const { return interaction.parameters[index]; }
    chcb* down() const { return connection.session_channel; }
};

void release_chains(intcb& interaction) {
    interaction.chain1.reset();
    interaction.chain2.reset();
}

/// Whether a data-phase request may not go now: the connection is being set up or waits for P-READY-ALTER.
bool data_held_back(const PstConnection& connection) {
    return (connection.state & connection_state::holds_data_back) != 0;
}

/// P-DATA and S-TYPED-DATA: the user's values in the second chain are encoded PDV by PDV, or sent as they are
/// under simple encoding, and go down as S-DATA or S-TYPED-DATA.
Outcome data(Request& request) {
    PstConnection& connection = request.connection;
    if (request.number >= request::rose_invoke && connection.service != personality::rose) return Outcome::fault;
    if (data_held_back(connection)) return Outcome::fault;
    if (connection.service == personality::rose && request.number != request::typed_data) {
        const bool coded = request.number >= request::rose_invoke
                               ? code_rose_request(request.interaction, connection.sending)
                               : code_rose_data(request.interaction, connection.sending);
        if (!coded) {
            // A remote operation that cannot go ends the association; the abort carries the ROSE user's ABRT.
            request.pdu =
                acssdab(connection, abort_source::service_user, connection.acse_context, connection.abort_flag != 0);
            return Outcome::fault_keeping_pdu;
        }
        request.code = request.interaction.code_word();
    }
    request.pdu = std::move(request.interaction.chain2);
    if (!request.pdu) return Outcome::fault;
    count_data(&connection, counter::octets_sent, complen(request.pdu));
    if (simple_encoding_in_force(connection)) {
        request.pdu->pri1 &= pdv::user_data_ends;
        // Typed data keeps its Simply-encoded-data tag: it is what tells it from an AC or ACA on the way.
        if (request.number != request::typed_data && frames_simply(connection) &&
            !cuthead(request.pdu, simply_encoded_head[0]))
            return Outcome::fault;
    } else if (!pscdta(request.pdu, connection.sending.last_sent)) {
        return Outcome::fault;
    }
    const CodeWord session_code = request.number == request::typed_data ? sr::typed_data : sr::data;
    xferb(request.down(), {}, std::move(request.pdu), request.number == request::typed_data ? 0 : request.parameter(0),
          static_cast<CodeWord>(session_code | (request.code & ready_wanted_bit)));
    return Outcome::sent;
}

/// The session primitives without user data that a data phase passes on as they are.
Outcome flow(Request& request) {
    if (data_held_back(request.connection)) return Outcome::fault;
    const CodeWord session_code = request.number == request::ready                   ? sr::ready
                                  : request.number == request::give_control_response ? sr::give_control_response
                                                                                     : sr::expedited_ready;
    release_chains(request.interaction);
    xfer(request.down(), 0, session_code);
    return Outcome::sent;
}

/// S-EXPEDITED-DATA: one value of at most the session's expedited size, always simply encoded.
Outcome expedited(Request& request) {
    if ((request.connection.state & connection_state::setting_up) != 0) return Outcome::fault;
    BufferChain& value = request.interaction.chain2;
    if (!value || value->next != nullptr) return Outcome::fault;
    const PdvDescriptor descriptor = descriptor_of(*value);
    if (choice_of(descriptor) != PdvChoice::simply_encoded || (descriptor & pdv::user_data_ends) == 0)
        return Outcome::fault;
    if (simple_encoding_in_force(request.connection)) (void)cuthead(value, simply_encoded_head[0]);
    xferb(request.down(), {}, std::move(value), 0, sr::expedited_data);
    return Outcome::sent;
}

/// P-U-ABORT: the ARU (or, for X.410 users, their own data) goes down in an S-U-ABORT and the connection ends.
Outcome user_abort(Request& request) {
    PstConnection& connection = request.connection;
    if (request.x410) {
        request.pdu = std::move(request.interaction.chain2);
    } else {
        if (connection.is_acse_or_rose()) aabrq(connection, request.interaction);
        const ListSettings lists = list_settings(connection);
        const UserDataSettings encoding = user_data_settings(connection);
        request.pdu = pabrq(std::move(request.interaction.chain1), std::move(request.interaction.chain2),
                            abort_settings(connection, lists, encoding));
    }
    count_event(&connection, counter::aborted);
    report_aborted(GLP->kind, connection_identity(connection), {0, absent_reason, absent_reason});
    // A version-1 session carries at most nine octets of abort data; a longer PDU gives way to an empty ARU.
    abort_session(connection, std::move(request.pdu), empty_aru, connection.version != 0);
    connection.user_channel = nullptr;
    release_chains(request.interaction);
    pspurge(&connection);
    return Outcome::sent;
}

/// Takes off the Simply-encoded-data frame that the user puts around data sent without presentation encoding.
bool unframe(const PstConnection& connection, BufferChain& user_data) {
    return !user_data || !frames_simply(connection) || cuthead(user_data, simply_encoded_head[0]);
}

/// The type octet of P-ACTIVITY-RESUME, which shares its primitive with P-RESYNCHRONIZE (types 0x80 to 0x83).
constexpr std::uint8_t activity_resume_type = 0;
/// Where P-ACTIVITY-RESUME carries the serial number to resume at.
constexpr std::size_t resumed_serial_offset = 28;

/// What the session services of the data phase read of the request's parameter area.
std::uint32_t serial_number(const Request& request) {
    be32 serial;
    std::memcpy(&serial, request.interaction.parameters.data() + 4, sizeof serial);
    return serial;
}

/// The token, exception and activity services with one user-data field.
Outcome one_field(Request& request) {
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    const int number = request.number;
    if (number == request::activity_interrupt_response || number == request::activity_discard_response) {
        connection.pending_resynchronisation = 0;
        if (connection.state != connection_state::data_transfer) return Outcome::fault;
        connection.reset_data_phase();
        request.pdu = std::move(interaction.chain1);
        interaction.chain2.reset();
    } else {
        if (number == request::activity_interrupt && connection.pending_resynchronisation == 0)
            connection.pending_resynchronisation = pending::activity_interrupt;
        if (number == request::activity_interrupt || number == request::activity_discard) {
            if (connection.pending_resynchronisation == 0)
                connection.pending_resynchronisation = pending::activity_discard;
            connection.state = connection_state::data_transfer;
        }
        if (number == request::give_tokens || number == request::activity_interrupt ||
            number == request::activity_discard)
            connection.pending_resynchronisation &= static_cast<std::uint8_t>(~pending::exception_report);
        // These carry their user data in the first chain, which the session primitive takes as its own.
        if (number == request::give_tokens || number == request::please_tokens || number == request::give_control ||
            number == request::activity_interrupt || number == request::activity_discard)
            interaction.chain2 = std::move(interaction.chain1);
        if (data_held_back(connection)) return Outcome::fault;
        request.pdu = std::move(interaction.chain2);
        interaction.chain1.reset();
    }
    if (!encode_service_data(connection, request.pdu) || !unframe(connection, request.pdu)) return Outcome::fault;
    chcb* down = request.down();
    const std::uint8_t first = request.parameter(0);
    const auto with_ready = [&](CodeWord code) {
        return static_cast<CodeWord>(code | (request.code & ready_wanted_bit));
    };
    switch (number) {
    case request::give_tokens: xferb(down, std::move(request.pdu), {}, first, sr::give_tokens); break;
    case request::please_tokens: xferb(down, std::move(request.pdu), {}, first, with_ready(sr::please_tokens)); break;
    case request::give_control: xferb(down, std::move(request.pdu), {}, 0, sr::give_control); break;
    case request::capability_data:
        kesta::service::xscdt(down, 0, 0, {0, 0}, {}, {}, std::move(request.pdu), sr::capability_data);
        break;
    case request::sync_major:
        kesta::service::xsmin(down, first, serial_number(request), {}, std::move(request.pdu), sr::sync_major);
        break;
    case request::activity_interrupt:
    case request::activity_discard:
        kesta::service::xsacd(down, 0, request.parameter(1), std::move(request.pdu),
                              number == request::activity_interrupt ? sr::activity_interrupt : sr::activity_discard);
        break;
    default:
        kesta::service::xsacd(down, first, 0, std::move(request.pdu),
                              number == request::activity_interrupt_response ? sr::activity_interrupt_response
                                                                             : sr::activity_discard_response);
        break;
    }
    return Outcome::sent;
}

/// The services with two user-data fields (`twopsc`): each chain is encoded on its own and goes down in its place.
Outcome two_fields(Request& request) {
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    if (request.number == request::exception_report) {
        if (connection.pending_resynchronisation == 0) connection.pending_resynchronisation = pending::exception_report;
        connection.state = connection_state::data_transfer;
    }
    if (data_held_back(connection)) return Outcome::fault;
    BufferChain user_data = std::move(interaction.chain2);
    BufferChain other_field = std::move(interaction.chain1);
    if (!encode_service_data(connection, user_data) || !unframe(connection, user_data) ||
        !encode_service_data(connection, other_field) || !unframe(connection, other_field))
        return Outcome::fault;
    chcb* down = request.down();
    const std::uint8_t first = request.parameter(0);
    switch (request.number) {
    case request::capability_data_response:
        kesta::service::xscdt(down, first, 0, {0, 0}, {}, std::move(other_field), std::move(user_data),
                              sr::capability_data_response);
        break;
    case request::exception_report:
        kesta::service::xsuer(down, first, request.parameter(1), std::move(other_field), std::move(user_data),
                              sr::exception_report);
        break;
    case request::sync_major_response:
        kesta::service::xsmin(down, first, serial_number(request), std::move(other_field), std::move(user_data),
                              sr::sync_major_response);
        break;
    default: {
        const CodeWord code = request.number == request::sync_minor ? sr::sync_minor : sr::sync_minor_response;
        kesta::service::xsmin(down, first, serial_number(request), std::move(other_field), std::move(user_data),
                              static_cast<CodeWord>(code | (request.code & ready_wanted_bit)));
        break;
    }
    }
    return Outcome::sent;
}

/// The activity identifier of an activity start or resume: length-prefixed at octet 3 of the parameter area, at most
/// the six octets of ISO 8327's Activity Identifier.
std::optional<OctetSpan> activity_identifier(const Request& request) {
    constexpr std::size_t offset = 3;
    constexpr std::size_t longest = 6;
    const std::uint8_t length = request.parameter(offset);
    if (length > longest) return std::nullopt;
    return OctetSpan{request.interaction.parameters}.subspan(offset + 1, length);
}

/// P-RESYNCHRONIZE request and response: the RS or RSA in the session resynchronisation.
Outcome resynchronise(Request& request) {
    namespace type_of = resynchronize_type;
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    const std::uint8_t type = request.parameter(1);
    constexpr std::array<std::uint8_t, 3> pending_of{pending::resynchronize_restart, pending::resynchronize_abandon,
                                                     pending::resynchronize_set};
    std::uint8_t& pending_byte = connection.pending_resynchronisation;
    if (pending_byte == 0 && type >= type_of::restart && type <= type_of::set)
        pending_byte = pending_of[type - type_of::restart];
    else if (pending_byte != 0 && type == type_of::response)
        pending_byte = 0;
    if (!connection.past_set_up()) return Outcome::fault;
    auto coded = code_resynchronisation(connection, interaction, type);
    if (!coded) return Outcome::fault;
    connection.state = connection_state::data_transfer;
    be32 serial;
    std::memcpy(&serial, interaction.parameters.data() + resumed_serial_offset, sizeof serial);
    kesta::service::SessionActivityFields fields{.tokens = 0,
                                                 .type = type,
                                                 .document_type = request.parameter(2),
                                                 .serial = type == type_of::abandon ? 0u : serial.value()};
    if (type == type_of::response) {
        fields.tokens = request.parameter(0);
        kesta::service::xsacr(request.down(), fields, std::move(coded->second_field), std::move(coded->ppdu),
                              sr::activity_resume_or_resynchronize);
    } else {
        kesta::service::xsacr(request.down(), fields, {}, std::move(coded->ppdu), sr::activity_resume_or_resynchronize);
    }
    return Outcome::sent;
}

/// P-ACTIVITY-START and P-ACTIVITY-RESUME; a resume carries the resumed activity's connection in the first chain.
Outcome activity(Request& request) {
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    const bool start = request.number == request::activity_start;
    if (!start && (request.parameter(1) & resynchronize_type::resynchronise_bit) != 0) return resynchronise(request);
    if (!start && request.parameter(1) != activity_resume_type) return Outcome::fault;
    const std::uint32_t setting_up = start ? connection_state::holds_data_back : connection_state::setting_up;
    if ((connection.state & setting_up) != 0) return Outcome::fault;
    const auto identifier = activity_identifier(request);
    if (!identifier) return Outcome::fault;
    request.pdu = std::move(interaction.chain2);
    BufferChain resumed = std::move(interaction.chain1);
    // A resume shares its session primitive with the resynchronisations, whose user data goes as the user gives it.
    if (!encode_service_data(connection, request.pdu) || (start && !unframe(connection, request.pdu)))
        return Outcome::fault;
    be32 serial;
    std::memcpy(&serial, interaction.parameters.data() + resumed_serial_offset, sizeof serial);
    const kesta::service::SessionActivityFields fields{
        .tokens = request.parameter(0), .activity_id = *identifier, .serial = start ? 0u : serial.value()};
    if (start) {
        kesta::service::xsacr(request.down(), fields, {}, std::move(request.pdu), sr::activity_start);
    } else {
        kesta::service::xsacr(request.down(), fields, std::move(resumed), std::move(request.pdu),
                              sr::activity_resume_or_resynchronize);
    }
    return Outcome::sent;
}

/// The orderly release (ISO 8823 clause 7.4, ISO 8650 clause 7.2): S-RELEASE with the user data encoded; for the
/// ACSE and ROSE personalities the user data is the RLRQ or RLRE carrying the user's.
Outcome release(Request& request) {
    PstConnection& connection = request.connection;
    if (!connection.past_set_up()) return Outcome::fault;
    intcb& interaction = request.interaction;
    if (request.x410 && request.number == request::release_response) {
        request.pdu = std::move(interaction.chain1);
    } else if (connection.is_acse_or_rose()) {
        const bool coded = request.number == request::release ? arlrq(connection, interaction, request.pdu)
                                                              : arlrs(connection, interaction, request.pdu);
        if (!coded) return Outcome::fault_keeping_pdu;
        request.pdu = std::move(interaction.chain2);
        if (request.pdu && !pscusd(request.pdu, user_data_settings(connection))) return Outcome::fault;
        if (!unframe(connection, request.pdu)) return Outcome::fault;
    } else {
        request.pdu = std::move(interaction.chain2);
        if (!encode_service_data(connection, request.pdu) || !unframe(connection, request.pdu)) return Outcome::fault;
    }
    interaction.chain1.reset();
    switch (request.number) {
    case request::release: xferb(request.down(), {}, std::move(request.pdu), 0, sr::release); break;
    case request::release_response:
        count_event(&connection, counter::released);
        report_released(GLP->kind, connection_identity(connection));
        xferb(let_go_of_session(connection), {}, std::move(request.pdu), 0, sr::release_response);
        connection.user_channel = nullptr;
        pspurge(&connection);
        break;
    default:
        if (!connection.negotiated_release()) connection.state = connection_state::data_transfer;
        xferb(request.down(), {}, std::move(request.pdu), 0, sr::release_refuse);
        break;
    }
    return Outcome::sent;
}

/// The user's answer to a connect indication, accepting: the CPA in the S-CONNECT response.
Outcome accept(Request& request) {
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    const AssociationBlock block = block_of<AssociationBlock>(interaction);
    if (connection.state != connection_state::connect_indicated) {
        connection.version &= block.functional_units[0] & session_requirement::version2;
        connection.response_units = block.functional_units;
        return Outcome::fault;
    }
    connection.state = connection_state::data_transfer;
    connection.session_service = block.session_service;
    switch (pconrs(connection, interaction, request.pdu)) {
    case response_aborted: return Outcome::fault_keeping_pdu;
    case response_failed: return Outcome::fault;
    default: break;
    }
    count_event(&connection, counter::established);
    report_established(GLP->kind, connection_identity(connection));
    const AssociationBlock sent = block_of<AssociationBlock>(interaction);
    const kesta::service::SessionConnectFields fields{
        .sap = 0,
        .size_or_mode = 0,
        .initial_serial = static_cast<std::int32_t>(sent.initial_serial_number.value()),
        .token_setting = sent.initial_tokens,
        .srv = static_cast<std::uint8_t>((sent.session_service | session_user_presentation) & session_service_kept),
        .please_tokens = sent.please_tokens,
        .functional_units = {sent.functional_units[0], sent.functional_units[1]},
        .address = nullptr,
        .capability = {}};
    kesta::service::xscon(request.down(), fields, std::move(interaction.chain1), std::move(request.pdu),
                          sr::connect_accept);
    return Outcome::sent;
}

/// The user's answer to a connect indication, refusing: the CPR in a negative S-CONNECT response, or in X.410-1984
/// mode the user's own session user data.
Outcome refuse(Request& request) {
    PstConnection& connection = request.connection;
    intcb& interaction = request.interaction;
    ReportCause cause{0, absent_reason, absent_reason};
    if (request.x410) {
        request.pdu = std::move(interaction.chain2);
    } else {
        if (connection.state != connection_state::connect_indicated) return Outcome::fault;
        switch (prefrs(connection, interaction, request.pdu)) {
        case response_aborted: return Outcome::fault_keeping_pdu;
        case response_failed: return Outcome::fault;
        default: break;
        }
        const std::uint8_t result = block_of<RefusalBlock>(interaction).default_context_result;
        cause = {0, result, result};
    }
    count_event(&connection, counter::refused);
    report_refused(GLP->kind, connection_identity(connection), cause);
    kesta::service::xsref(let_go_of_session(connection), 0, refused_by_session_user, {}, std::move(interaction.chain1),
                          std::move(request.pdu), sr::connect_refuse);
    connection.user_channel = nullptr;
    interaction.chain2.reset();
    pspurge(&connection);
    return Outcome::sent;
}

/// P-P-ABORT request of the user: an ARP with the user's reason and event goes down, and the connection ends.
Outcome provider_abort(Request& request) {
    PstConnection& connection = request.connection;
    const std::uint8_t reason = request.parameter(0);
    BufferChain arp;
    if (!code_arp(reason, request.parameter(1), arp)) arp.reset();
    abort_session(connection, std::move(arp), {}, connection.version != 0);
    count_entity_event(counter::aborted);
    report_unexpected_from_above(GLP->kind, GLP->entity_number, connection.number, connection.entity_word_private,
                                 request.code);
    report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, reason});
    connection.user_channel = nullptr;
    release_chains(request.interaction);
    pspurge(&connection);
    return Outcome::sent;
}

/// P-ALTER-CONTEXT request and response: the AC or ACA goes down as typed data.
Outcome alter_context(Request& request) {
    namespace cs = connection_state;
    PstConnection& connection = request.connection;
    const std::uint32_t state = connection.state;
    bool coded = false;
    if (request.number == request::alter_context) {
        if (state != cs::data_transfer && state != cs::alter_indicated &&
            state != (cs::alter_indicated | cs::data_transfer))
            return Outcome::fault;
        coded = code_alteration_request(connection, request.interaction, request.pdu);
        if (coded) connection.state = state == cs::data_transfer ? cs::alter_requested : cs::alter_crossed;
    } else {
        constexpr std::array answering{cs::alter_crossed,       cs::alter_crossed | cs::data_transfer,
                                       cs::alter_indicated,     cs::alter_indicated | cs::data_transfer,
                                       cs::ready_alter_crossed, cs::ready_alter_crossed | cs::data_transfer};
        if (std::ranges::find(answering, state) == answering.end()) return Outcome::fault;
        coded = code_alteration_response(connection, request.interaction, request.pdu);
        if (coded) connection.state = (state & cs::alter_crossed) != 0 ? cs::alter_answered_crossed : cs::data_transfer;
    }
    if (!coded) return Outcome::fault;
    xferb(request.down(), {}, std::move(request.pdu), 0, sr::typed_data);
    return Outcome::sent;
}

/// P-READY-ALTER: after the ACA the user names the new defined context set; the ACA's user data, held back until
/// then, goes up decoded for it, and the session may deliver again.
Outcome ready_alter(Request& request) {
    namespace cs = connection_state;
    PstConnection& connection = request.connection;
    if ((connection.state & cs::ready_alter_awaited) == 0) return Outcome::fault;
    be32 contexts;
    std::memcpy(&contexts, request.interaction.parameters.data(), sizeof contexts);
    connection.context_count = static_cast<std::int32_t>(contexts.value());
    release_chains(request.interaction);
    request.pdu = std::move(connection.held_back);
    if (request.pdu) {
        if (simple_encoding_in_force(connection)) {
            constexpr std::uint16_t whole = pdv::user_data_begins | pdv::user_data_ends;
            request.pdu->pri1 = connection.context_count != 0 ? whole | 1 : whole;
        } else if (!psdusd(request.pdu, received_settings(connection))) {
            return Outcome::fault;
        }
    }
    connection.state = connection.state == cs::ready_alter_awaited ? cs::data_transfer : cs::ready_alter_crossed;
    xfer(request.down(), 0, sr::ready);
    xferb(connection.user_channel, {}, std::move(request.pdu), 0, ready_alter_indication);
    return Outcome::sent;
}

using Handler = Outcome (*)(Request&);

/// The handlers of the connection's requests, by primitive number.
constexpr std::array<Handler, request::last_connection_primitive + 1> handlers = [] {
    std::array<Handler, request::last_connection_primitive + 1> table{};
    table[request::data] = data;
    table[request::typed_data] = data;
    for (int number = request::rose_invoke; number <= request::rose_reject; ++number)
        table[static_cast<std::size_t>(number)] = data;
    table[request::user_abort] = user_abort;
    table[request::ready] = flow;
    table[request::give_control_response] = flow;
    table[request::expedited_ready] = flow;
    table[request::expedited] = expedited;
    for (const int number :
         {request::give_tokens, request::please_tokens, request::give_control, request::capability_data,
          request::sync_major, request::activity_interrupt, request::activity_discard,
          request::activity_interrupt_response, request::activity_discard_response})
        table[static_cast<std::size_t>(number)] = one_field;
    for (const int number : {request::capability_data_response, request::exception_report, request::sync_minor,
                             request::sync_minor_response, request::sync_major_response})
        table[static_cast<std::size_t>(number)] = two_fields;
    table[request::activity_start] = activity;
    table[request::release] = release;
    table[request::release_response] = release;
    table[request::release_not_terminated] = release;
    table[request::activity_resume] = activity;
    table[request::connect_accept] = accept;
    table[request::connect_refuse] = refuse;
    table[request::provider_abort] = provider_abort;
    table[request::alter_context] = alter_context;
    table[request::alter_context_response] = alter_context;
    table[request::ready_alter] = ready_alter;
    return table;
}();

/// The abort that the fault exit sends down: the PDU a handler prepared, for a presentation user an empty ARU.
void abort_down(PstConnection& connection, BufferChain pdu) {
    if (connection.is_acse_or_rose())
        return abort_session(connection, std::move(pdu), short_abrt(connection), long_abort_data(connection));
    pdu.reset();
    if (make_buffer(pdu, empty_aru) != BufferStatus::done) pdu.reset();
    abort_session(connection, std::move(pdu), empty_aru, long_abort_data(connection));
}

}  // namespace

bool encode_service_data(PstConnection& connection, BufferChain& user_data) {
    if (!user_data) return true;
    if (simple_encoding_in_force(connection)) return true;
    const bool simply_encoded = choice_of(descriptor_of(*user_data)) == PdvChoice::simply_encoded;
    if (simply_encoded == connection.full_encoding()) {
        user_data.reset();
        return false;
    }
    return pscusd(user_data, user_data_settings(connection));
}

void abort_both_ways(PstConnection& connection, BufferChain pdu, CodeWord code) {
    if ((code & kernel::code::ends) == 0) {
        if (chcb* up = let_go_of_user(connection); up != nullptr)
            xppabi(up, absent_reason, absent_reason, abort_code::provider_abort_indication);
    } else {
        connection.user_channel = nullptr;
    }
    abort_down(connection, std::move(pdu));
    count_entity_event(counter::aborted);
    report_unexpected_from_above(GLP->kind, GLP->entity_number, connection.number, connection.entity_word_private,
                                 code);
    report_aborted(GLP->kind, connection_identity(connection), {0, absent_reason, absent_reason});
    pspurge(&connection);
}

void request_from_above() {
    intcb& interaction = *GIP;
    // A buffer left from an earlier call must never be sent with this one.
    GBP = nullptr;
    const CodeWord code = interaction.code_word();
    if (code == registry_code::insert_request || code == registry_code::delete_request ||
        code == registry_code::read_request) {
        (void)answer_registry_command(CD_60.registry, interaction, GSAP);
        return;
    }
    const bool x410 = (code & x410_mode_bit) != 0;
    const auto plain = static_cast<CodeWord>(code & ~x410_mode_bit);
    // What is relayed as it came, an X.410-1984 connect request above all, reaches the session with its own code.
    interaction.code_word() = plain;
    const int number = primitive_of(plain);
    PstConnection* connection = current_connection<PstConnection>();
    if (connection == nullptr && number == request::connect) return connect_request(x410);
    if (number != request::connect && number != request::ready && number != request::expedited_ready)
        count_data(connection, counter::from_above, 1);
    if (connection == nullptr) {
        // A request that follows the end of its connection finds none and is dropped with its data.
        release_chains(interaction);
        return;
    }
    Handler handler =
        number <= request::last_connection_primitive ? handlers[static_cast<std::size_t>(number)] : nullptr;
    Request request{*connection, interaction, plain, number, x410, {}};
    const Outcome outcome = handler != nullptr ? handler(request) : Outcome::fault;
    if (outcome == Outcome::sent) return;
    if (outcome == Outcome::fault) request.pdu.reset();
    release_chains(interaction);
    abort_both_ways(*connection, std::move(request.pdu), plain);
}

}  // namespace kesta::presentation

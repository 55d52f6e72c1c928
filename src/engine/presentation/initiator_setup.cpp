// The initiator's half of connection establishment: the CP of a P-CONNECT or A-ASSOCIATE request, and the CPA or
// CPR that answers it (ISO 8823 clauses 6.2.2 and 8.3.1 to 8.3.3).
#include <array>

#include "base/octet_reader.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/acse_association.h"
#include "engine/presentation/acse_release.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace sr = kesta::service::session_request;
namespace si = kesta::service::session_indication;

/// Reasons of a connect request that the entity cannot take.
constexpr std::uint8_t no_resources = 254;  ///< No context, or the session SAP is not usable.
constexpr std::uint8_t address_too_long = 255;
/// The session service octet that goes down with the S-CONNECT: presentation as its user, no TC reuse bit.
constexpr std::uint8_t session_user_presentation = 0x40;
constexpr std::uint8_t session_service_kept = 0xFE;
/// The X.410-1984 refusal of a request the entity cannot take.
constexpr CodeWord x410_refusal = 0x1804 | x410_mode_bit;
/// The diagnostic of a request refused for its contexts.
constexpr std::uint8_t refused_locally = 251;

/// ISO 8823 Event-identifier of the CPA.
constexpr std::uint8_t event_cpa = 1;
constexpr std::uint8_t unrecognized_ppdu = 1;
constexpr std::uint8_t unexpected_ppdu_parameter = 5;

/// The longest inline name of the default context.
constexpr std::size_t longest_default_name = longest_registered_name;

std::uint16_t simple_descriptor(const PstConnection& connection) {
    const bool single =
        connection.context_count == 0 || (connection.context_count == 1 && !connection.context_management);
    return single ? simple_without_contexts : simple_with_contexts;
}

/// The answer to a request the entity cannot take: a refusal confirmation on the user's channel.
void refuse_request(std::uint8_t service, bool x410, std::uint8_t session_service, std::uint8_t reason) {
    if (x410) {
        kesta::service::send(GCP, kesta::service::build(x410_refusal, kesta::service::SessionRefuse{0, reason, {}}));
        return;
    }
    RefusalBlock block;
    if (service == personality::acse || service == personality::rose) {
        block.acse_result = refusal_result::rejected_transient;
        block.acse_source = refusal_source::acse_service_provider;
        block.acse_diagnostic = reason;
        xcref(GCP, block, {}, {}, si::connect_refused);
        return;
    }
    block.session_service = session_service;
    block.default_context_result = absent_context_result;
    block.provider_reason = reason;
    xpref(GCP, block, {}, {}, {}, si::connect_refused);
}

/// The default context of a request: its abstract and transfer syntax names, given by registry rows or as the
/// first item of the list with the identifier 0.
struct DefaultContext {
    Octets abstract_syntax;
    Octets transfer_syntax;
};

/// The default context named by registry rows; none and `refused` when a row does not fit.
std::optional<DefaultContext> default_by_rows(const AssociationBlock& block, bool& refused) {
    const ObjectIdRegistry& registry = CD_60.registry;
    const int abstract = block.default_abstract_syntax;
    const int transfer = block.default_transfer_syntax;
    refused = abstract >= registry_rows || !registry.is_abstract_syntax(abstract) || transfer >= registry_rows ||
              (transfer != 0 && !registry.is_transfer_syntax(transfer));
    if (refused) return std::nullopt;
    return DefaultContext{to_octets(registry.contents(abstract)), to_octets(registry.contents(transfer))};
}

/// The transfer syntax of an inline item: 0x00 and the name, or the lone registry row of a transfer syntax.
std::optional<OctetSpan> inline_transfer_syntax(OctetReader& item) {
    const auto marker = item.u8();
    if (!marker) return std::nullopt;
    if (*marker == 0) return item.length_prefixed();
    const ObjectIdRegistry& registry = CD_60.registry;
    if (*marker >= registry_rows || !registry.is_transfer_syntax(*marker)) return std::nullopt;
    return registry.contents(*marker);
}

/// The default context as the first item of the list, which then leaves the list; none when that item has another
/// identifier, `refused` when it is malformed or a name is longer than the registry's.
std::optional<DefaultContext> default_from_list(BufferChain& list, bool& refused) {
    const Octets octets = first_buffer_octets(list);
    OctetReader reader{octets};
    const auto body = reader.length_prefixed();
    if (!body) return std::nullopt;
    OctetReader item{*body};
    const auto index = item.u8();
    const auto identifier = item.u16();
    const auto form = item.u8();
    if (!index || !identifier || !form || *identifier != 0) return std::nullopt;
    const auto abstract = item.length_prefixed();
    const auto transfer = abstract ? inline_transfer_syntax(item) : std::nullopt;
    if (!abstract || !transfer || abstract->size() > longest_default_name || transfer->size() > longest_default_name) {
        refused = true;
        return std::nullopt;
    }
    DefaultContext found{to_octets(*abstract), to_octets(*transfer)};
    list.reset();
    if (!reader.empty() && make_buffer(list, reader.rest()) != BufferStatus::done) {
        refused = true;
        return std::nullopt;
    }
    return found;
}

/// Sends the CP of a request in the S-CONNECT request on a new channel to the session SAP.
void send_connect(PstConnection& connection, intcb& request, BufferChain cp) {
    const auto block = block_of<AssociationBlock>(request);
    chcb* down = getchcb(SapSide::user, connection.session_sap);
    down->user.context = &connection;
    connection.session_channel = down;
    kesta::service::SessionAddressField address;
    std::copy(block.session_address.begin(), block.session_address.end(), std::begin(address.octets));
    kesta::service::SessionConnectFields fields{
        .sap = static_cast<std::uint32_t>(connection.session_sap),
        .size_or_mode = 0,
        .initial_serial = static_cast<std::int32_t>(block.initial_serial_number.value()),
        .token_setting = block.initial_tokens,
        .srv = static_cast<std::uint8_t>((block.session_service | session_user_presentation) & session_service_kept),
        .please_tokens = 0,
        .functional_units = {block.functional_units[0], block.functional_units[1]},
        .address = &address,
        .capability = {}};
    kesta::service::xscon(down, fields, std::move(request.chain1), std::move(cp), sr::connect);
}

/// A request whose CP cannot be built is answered upward; `context_refused` keeps the application context name.
void refuse_built_request(PstConnection& connection, intcb& request, ConnectRequestResult result) {
    chcb* up = let_go_of_user(connection);
    if (connection.is_acse_or_rose()) {
        if (result == ConnectRequestResult::context_refused) {
            RefusalBlock block;
            block.acse_result = refusal_result::rejected_permanent;
            block.acse_source = refusal_source::presentation;
            block.acse_diagnostic = refused_locally;
            block.chain2_map = 0x01;
            xcref(up, block, {}, std::move(request.chain2), si::connect_refused);
        } else {
            xfer(up, absent_reason, abort_code::provider_abort_indication);
        }
    } else {
        xppabi(up, absent_reason, absent_reason, abort_code::provider_abort_indication);
    }
    request.chain1.reset();
    request.chain2.reset();
    pspurge(&connection);
}

}  // namespace

void connect_request(bool x410) {
    intcb& request = *GIP;
    const int sap_index = GSAP;
    const SapEntry* sap = sap_at(sap_index);
    const std::uint8_t service = sap != nullptr ? sap->service : 0;
    const int session_sap = sap != nullptr ? kestaap(sap_index) : -1;
    const AssociationBlock block = block_of<AssociationBlock>(request);

    PstConnection* connection = nullptr;
    std::uint8_t reason = no_resources;
    if (ositxcb() == 0) {
        connection = static_cast<PstConnection*>(osigxcb());
        connection->x410_mode = x410 ? PstConnection::x410_transparent : 0;
        connection->presentation_sap = sap_index;
        if (session_sap >= 0 && xtstsap(0, SapSide::user, session_sap) == 0) {
            const std::size_t length = std::min<std::size_t>(block.remote_selector[0], longest_selector);
            Octets called{static_cast<std::uint8_t>(x410 ? 0 : length)};
            if (!x410) append(called, OctetSpan{block.remote_selector}.subspan(1, length));
            BufferChain no_extension;
            if (saveadd(*connection, request.parameters, called, RemoteSelector::called, sap_index, no_extension))
                reason = 0;
            else
                reason = address_too_long;
        }
    }
    if (reason != 0) {
        request.chain1.reset();
        request.chain2.reset();
        refuse_request(service, x410, block.session_service, reason);
        if (connection != nullptr) pspurge(connection);
        return;
    }

    osigxxcb(connection);
    count_data(connection, counter::from_above, 1);
    connection->session_sap = session_sap;
    connection->session_service = block.session_service;
    connection->service = service;
    connection->user_channel = GCP;
    GCP->provider.context = connection;
    GCCP = static_cast<xcb*>(connection);
    if (x410) {
        connection->version = block.functional_units[0] & session_requirement::version2;
        connection->request_units = block.functional_units;
        const be32 session{static_cast<std::uint32_t>(session_sap)};
        std::memcpy(request.parameters.data(), &session, sizeof session);
        chcb* down = getchcb(SapSide::user, session_sap);
        down->user.context = connection;
        connection->session_channel = down;
        osixfer(std::exchange(GIP, nullptr), down);
        return;
    }
    BufferChain cp;
    const ConnectRequestResult result = pconrq(*connection, request, cp);
    if (result != ConnectRequestResult::built) return refuse_built_request(*connection, request, result);
    connection->initiator = true;
    connection->state = connection_state::connect_requested;
    send_connect(*connection, request, std::move(cp));
}

ConnectRequestResult pconrq(PstConnection& connection, intcb& request, BufferChain& cp) {
    if (connection.is_acse_or_rose()) {
        const AcseResult acse = aasrq(connection, request);
        if (acse != AcseResult::done) {
            return acse == AcseResult::refused ? ConnectRequestResult::context_refused : ConnectRequestResult::refused;
        }
    }
    AssociationBlock block = block_of<AssociationBlock>(request);
    connection.decoder.reset();
    connection.context_count = 0;
    connection.sending.last_sent = pdv::user_data_ends;

    const bool with_list = (block.chain1_map & setup_segment::context_list) != 0;
    BufferChain list;
    if (with_list) {
        // A list announced without its buffer fails the request.
        if (!request.chain1) return ConnectRequestResult::refused;
        std::vector<BufferChain> segments = take_apart(std::move(request.chain1));
        list = std::move(segments.front());
        segments.erase(segments.begin());
        request.chain1 = put_together(std::move(segments));
    }
    ListSettings lists = list_settings(connection);
    bool refused = false;
    std::optional<DefaultContext> default_context;
    if (block.default_abstract_syntax != 0) {
        default_context = default_by_rows(block, refused);
    } else if (list && lists.full_object_identifiers()) {
        default_context = default_from_list(list, refused);
    }
    if (refused) return ConnectRequestResult::refused;

    BufferChain elements;
    if (list && !pckcdl(list, elements, connection.context_count, IdentifierParity::odd, lists))
        return ConnectRequestResult::refused;
    BufferChain user_data = std::move(request.chain2);
    if (user_data && !simple_setup_data(connection) && !pscusd(user_data, user_data_settings(connection)))
        return ConnectRequestResult::refused;

    // ISO 8823 User-session-requirements is a bit string with functional unit 0 first.
    const std::array<std::uint8_t, 2> user_requirements{reverse_bits(block.functional_units[1]),
                                                        reverse_bits(block.functional_units[0])};
    constexpr std::uint8_t typed_data_in_bit_string = 0x20;
    block.requirements &= static_cast<std::uint8_t>(~presentation_requirement::restoration);
    const bool context_management = (block.requirements & presentation_requirement::context_management) != 0;
    if (context_management) block.functional_units[0] |= session_requirement::typed_data;
    connection.version = block.functional_units[0] & session_requirement::version2;
    connection.request_units = block.functional_units;

    const std::uint8_t version = version1;
    const std::uint8_t requirements = block.requirements;
    const std::size_t called_length = std::min<std::size_t>(block.remote_selector[0], longest_selector);
    CpNormalMode normal;
    normal.protocol_version = BitString{version1_unused_bits, OctetSpan{&version, 1}};
    normal.calling_selector = local_selector(connection.presentation_sap);
    normal.called_selector = OctetSpan{block.remote_selector}.subspan(1, called_length);
    if (with_list) normal.definition_list = std::move(elements);
    if (default_context)
        normal.default_context_name =
            CpNormalMode::DefaultContextName{default_context->abstract_syntax, default_context->transfer_syntax};
    normal.presentation_requirements = BitString{6, OctetSpan{&requirements, 1}};
    if (context_management && (user_requirements[1] & typed_data_in_bit_string) == 0)
        normal.user_session_requirements = BitString{5, OctetSpan{user_requirements}};
    if (user_data) normal.user_data = std::move(user_data);
    CpParameters parameters;
    parameters.normal_mode = std::move(normal);
    if (!CCP(std::move(parameters), cp)) return ConnectRequestResult::refused;

    connection.setup_chain = std::move(list);
    connection.context_management = context_management;
    connection.restoration = false;
    store_block(request, block);
    return ConnectRequestResult::built;
}

namespace {

/// What an accepted CPA gives the confirmation.
struct Confirmation {
    Selector responding_selector;
    BufferChain results;
    std::uint8_t requirements = 0;
    std::optional<std::array<std::uint8_t, 2>> session_requirements;
    BufferChain user_data;
    AcseItems acse;
};

/// The user data of a CPA or CPR, decoded against the proposal, or marked as it came under simple encoding.
bool decode_answer_data(PstConnection& connection, BufferChain& user_data) {
    if (!user_data) return true;
    if (simple_setup_data(connection)) {
        user_data->pri1 = simple_descriptor(connection);
        return true;
    }
    const Octets proposal = first_buffer_octets(connection.setup_chain);
    return psdusd(user_data, {.contexts = connection.context_count,
                              .context_management = connection.context_management,
                              .context_list = OctetSpan{proposal},
                              .registry = &CD_60.registry,
                              .rows = &connection.rows,
                              .learning = (CD_60.flag_byte() & entity_flag::learning) != 0});
}

/// The results of a received result list against the proposal kept; the accepted contexts are counted.
bool read_results(PstConnection& connection, BufferChain elements, BufferChain& results) {
    const Octets proposal = first_buffer_octets(connection.setup_chain);
    OctetReader reader{proposal};
    int remaining = connection.context_count;
    int accepted = 0;
    const ReceivedResults read =
        psdcdrl(std::move(elements), reader, results, accepted, remaining, list_settings(connection));
    connection.context_count = accepted;
    return read.converted;
}

/// `pconcf`: the CPA of an accepting S-CONNECT confirmation. False once the connection has been aborted.
bool pconcf(PstConnection& connection, intcb& confirmation, Confirmation& confirmed) {
    const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(confirmation);
    const auto fail = [&](std::uint8_t reason) {
        confirmation.chain1.reset();
        abort_for_protocol_error(connection, reason, event_cpa);
        return false;
    };
    connection.version &= session.functional_units[0] & session_requirement::version2;
    connection.response_units = {session.functional_units[0], session.functional_units[1]};
    BufferChain input = std::move(confirmation.chain2);
    CpaDecoded cpa;
    if (!DCPA(input, cpa) || complen(input) != 0) return fail(unrecognized_ppdu);
    if (cpa.mode_value != 1 || cpa.x410_parameters || !has_version1(cpa.protocol_version))
        return fail(unexpected_ppdu_parameter);
    confirmed.responding_selector = cpa.responding_selector;
    confirmed.requirements = received_requirements(cpa.presentation_requirements);
    connection.context_management =
        connection.context_management && (confirmed.requirements & presentation_requirement::context_management) != 0;
    connection.restoration =
        connection.restoration && (confirmed.requirements & presentation_requirement::restoration) != 0;
    if (cpa.user_session_requirements_present == 0) {
        connection.typed_data = session.functional_units[0] & session_requirement::typed_data;
        connection.session_requirements = {session.functional_units[0], session.functional_units[1]};
    } else {
        const auto units = session_units_of(cpa.user_session_requirements);
        confirmed.session_requirements = units;
        connection.typed_data = units[0] & session_requirement::typed_data;
        connection.session_requirements = units;
    }
    if (cpa.result_list_present == 0) {
        if (connection.context_count != 0) return fail(unexpected_ppdu_parameter);
    } else {
        if (connection.context_count == 0) return fail(unexpected_ppdu_parameter);
        if (!read_results(connection, std::move(cpa.result_list), confirmed.results)) return fail(unrecognized_ppdu);
    }
    if (cpa.user_data_present != 0) {
        confirmed.user_data = std::move(cpa.user_data);
        if (!decode_answer_data(connection, confirmed.user_data)) return fail(unexpected_ppdu_parameter);
    }
    if (!connection.is_acse_or_rose()) return true;
    BufferChain abort;
    if (aascf(connection, session.functional_units[0], confirmed.results, confirmed.user_data, confirmed.acse, abort))
        return true;
    confirmation.chain1.reset();
    if (chcb* up = let_go_of_user(connection)) xfer(up, local_provider_abort, abort_code::provider_abort_indication);
    abort_session(connection, std::move(abort), short_abrt(connection), long_abort_data(connection));
    count_entity_event(counter::aborted);
    pspurge(&connection);
    return false;
}

/// The refusal reason of a session refusal as the user learns it (ISO 8823 mapping of the S-CONNECT results).
std::optional<std::uint8_t> refusal_reason_of(std::uint8_t session_reason) {
    switch (session_reason) {
    case 0x00:
    case 0x82:
    case 0x83:
    case 0xFD: return 0xF7;
    case 0x01: return 0xF8;
    case 0x81:
    case 0x84: return 0xF4;
    default: return std::nullopt;
    }
}
constexpr std::uint8_t refused_with_user_data = 2;

/// What a refusal gives the refusal confirmation.
struct Refusal {
    std::uint8_t default_context_result = absent_context_result;
    std::uint8_t reason = absent_reason;  ///< `cfres`: for the user and the report.
    std::uint8_t cpr_reason = 0;          ///< The CPR's own provider reason, 0 for none.
    BufferChain results;
    BufferChain user_data;
};

/// A refusal that cannot be taken: a P-P-ABORT to the user, and the end of the connection.
bool refusal_not_taken(PstConnection& connection, intcb& confirmation) {
    if (chcb* up = let_go_of_user(connection))
        xppabi(up, local_provider_abort, absent_reason, abort_code::provider_abort_indication);
    connection.session_channel = nullptr;
    confirmation.chain1.reset();
    confirmation.chain2.reset();
    pspurge(&connection);
    return false;
}

/// `prefcf`: the refusal of a negative S-CONNECT confirmation, with the CPR when the session user refused.
bool prefcf(PstConnection& connection, intcb& confirmation, Refusal& refusal) {
    const auto session = kesta::service::parameters_of<kesta::service::SessionRefuse>(confirmation);
    if (session.reason != refused_with_user_data) {
        const auto reason = refusal_reason_of(session.reason);
        if (!reason) return refusal_not_taken(connection, confirmation);
        refusal.reason = *reason;
        confirmation.chain2.reset();
    } else {
        BufferChain input = std::move(confirmation.chain2);
        CprDecoded cpr;
        if (!DCPR(input, cpr) || complen(input) != 0 || cpr.form != static_cast<int>(CprForm::normal_mode) ||
            !has_version1(cpr.protocol_version))
            return refusal_not_taken(connection, confirmation);
        if (cpr.default_context_result_present != 0)
            refusal.default_context_result = static_cast<std::uint8_t>(cpr.default_context_result);
        if (cpr.result_list_present != 0) {
            if (connection.context_count == 0 || !read_results(connection, std::move(cpr.result_list), refusal.results))
                return refusal_not_taken(connection, confirmation);
        } else {
            // A refusal for congestion or a local limit names no context: none was accepted.
            connection.context_count = 0;
        }
        if (cpr.provider_reason_present != 0) {
            refusal.reason = static_cast<std::uint8_t>(cpr.provider_reason);
            refusal.cpr_reason = refusal.reason;
        }
        if (cpr.user_data_present != 0) {
            refusal.user_data = std::move(cpr.user_data);
            if (!decode_answer_data(connection, refusal.user_data)) return refusal_not_taken(connection, confirmation);
        }
    }
    return true;
}

}  // namespace

void connect_confirmed(PstConnection& connection) {
    intcb& confirmation = *GIP;
    const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(confirmation);
    if (connection.state != connection_state::connect_requested) {
        connection.version &= session.functional_units[0] & session_requirement::version2;
        connection.response_units = {session.functional_units[0], session.functional_units[1]};
        return protocol_fault(connection, confirmation.code_word());
    }
    connection.session_service = session.srv;
    Confirmation confirmed;
    if (!pconcf(connection, confirmation, confirmed)) return;
    count_event(&connection, counter::established);
    report_established(GLP->kind, connection_identity(connection));
    connection.state = connection_state::data_transfer;

    AssociationBlock block = association_block_up(confirmation);
    block.size = 0;
    block.sap = session.size_or_mode;
    block.remote_selector = string_field<selector_field_size>(confirmed.responding_selector.view());
    block.requirements = confirmed.requirements;
    if (confirmed.session_requirements) block.functional_units = *confirmed.session_requirements;
    BufferChain connection_id = std::move(confirmation.chain1);
    if (connection.is_acse_or_rose()) {
        block.chain2_map = confirmed.acse.map;
        block.ap_invocation = confirmed.acse.invocations[0];
        block.ae_invocation = confirmed.acse.invocations[1];
        block.called_ap_invocation = block.called_ae_invocation = 0;
        xcass(connection.user_channel, block,
              {std::move(confirmed.results), std::move(connection_id), std::move(confirmed.user_data)},
              std::move(confirmed.acse.items), si::connect_confirm);
        return;
    }
    block.sap = 0;
    block.size = session.size_or_mode;
    xpcon(connection.user_channel, block, std::move(confirmed.results), std::move(connection_id),
          std::move(confirmed.user_data), si::connect_confirm);
}

void connect_refused(PstConnection& connection) {
    intcb& confirmation = *GIP;
    if (connection.state != connection_state::connect_requested)
        return protocol_fault(connection, confirmation.code_word());
    const auto session = kesta::service::parameters_of<kesta::service::SessionRefuse>(confirmation);
    Refusal refusal;
    if (!prefcf(connection, confirmation, refusal)) return;
    RefusalBlock block;
    BufferChain items;
    if (connection.is_acse_or_rose() &&
        !arfcf(connection, refusal.reason, refusal.results, refusal.user_data, block, items))
        return (void)refusal_not_taken(connection, confirmation);
    count_event(&connection, counter::refused);
    report_refused(GLP->kind, connection_identity(connection), {1, refusal.reason, refusal.reason});
    connection.session_channel = nullptr;
    chcb* up = let_go_of_user(connection);
    block.session_service = session.srv;
    block.session_reason = session.reason;
    block.default_context_result = refusal.default_context_result;
    BufferChain connection_id = std::move(confirmation.chain1);
    if (connection.is_acse_or_rose()) {
        block.provider_reason = refusal.cpr_reason;
        xcref(up, block, {std::move(refusal.results), std::move(connection_id), std::move(refusal.user_data)},
              std::move(items), si::connect_refused);
    } else {
        block.provider_reason = refusal.reason;
        xpref(up, block, std::move(refusal.results), std::move(connection_id), std::move(refusal.user_data),
              si::connect_refused);
    }
    pspurge(&connection);
}

}  // namespace kesta::presentation

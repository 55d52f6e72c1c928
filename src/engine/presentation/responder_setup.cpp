// The responder's half of connection establishment: a received CP offered to the user of the called PSAP, refused
// with a CPR or aborted with an ARP when it cannot be, and the user's answer turned into the CPA or CPR (ISO 8823
// clauses 6.2.3 and 8.3.1 to 8.3.3).
#include <array>

#include "base/octet_reader.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/acse_association.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/presentation/user_data_encoding.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace sr = kesta::service::session_request;
namespace si = kesta::service::session_indication;

/// The bounds of ISO 8327 on the parts of a session address, and of ISO 8823 on a presentation selector.
constexpr std::size_t longest_presentation_selector = 16;
constexpr std::size_t longest_session_selector = 16;
constexpr std::size_t longest_transport_selector = 32;
constexpr std::size_t longest_nsap = 20;
/// Where the session address stands in the S-CONNECT parameters.
constexpr std::size_t session_address_offset = 17;

/// The option of a SAP whose connect primitives carry the rest of a long transport selector in chain 1.
constexpr std::uint8_t long_selectors = 0x01;

/// ISO 8823 Event-identifier of the CP, and the Abort-reason of a PPDU that does not decode.
constexpr std::uint8_t event_cp = 0;
constexpr std::uint8_t unrecognized_ppdu = 1;
/// The session refusal reason of a CPR: rejected by the session user.
constexpr std::uint8_t rejected_by_user = 2;
/// The result octet of a context the entity rejects when it refuses a CP: provider-rejection, reason-not-specified.
constexpr std::uint8_t provider_rejection_result = static_cast<std::uint8_t>(ContextResult::provider_rejection)
                                                   << result_octet::result_shift;

/// The selector that names the PSAP of connections in X.410-1984 mode (ISO 8823 clause 6.2.2.2, x410-1984 mode).
constexpr std::array<std::uint8_t, 21> x410_connect_id{20,  'x', '4', '1', '0', '.', '1', '9', '8', '4', '.',
                                                       'C', 'O', 'N', 'N', 'E', 'C', 'T', '-', 'I', 'D'};
/// The octets of a CP the X.410-1984 test looks at.
constexpr std::size_t x410_window = 20;
constexpr std::size_t x410_least = 7;
constexpr std::uint8_t mode_selector_tag = 0xA0;
constexpr std::uint8_t x410_mode_value = 0;
constexpr std::uint8_t long_length = 0x80;

/// The number of further length octets of a length whose first octet is `first`.
std::size_t further_length_octets(std::uint8_t first) {
    return (first & long_length) != 0 ? first & 0x7F : 0;
}

/// Whether a CP asks for X.410-1984 mode: its mode selector, the first element [0] inside it, holds the mode value
/// 0. Only the first octets are looked at; an element that ends before its mode value means normal mode.
bool asks_x410_mode(OctetSpan cp) {
    const std::size_t window = std::min(cp.size(), x410_window);
    if (window < x410_least) return false;
    const std::size_t outer = further_length_octets(cp[1]);
    if (outer + x410_least > window) return false;
    std::size_t at = outer + 2;
    while (at < cp.size()) {
        const OctetSpan element = cp.subspan(at, std::min(window, cp.size() - at));
        if (element.size() < 2) return false;
        const std::size_t further = further_length_octets(element[1]);
        if (element[0] != mode_selector_tag) {
            if (2 + further > element.size()) return false;
            const std::size_t length = further != 0 ? element[1 + further] : element[1];
            at += further + 2 + length;
            continue;
        }
        if (further + x410_least > window || 4 + further > element.size()) return false;
        const std::size_t inner = further_length_octets(element[3 + further]);
        const std::size_t value_at = 4 + further + inner;
        if (further + inner + x410_least > window || value_at >= element.size()) return false;
        return element[value_at] == x410_mode_value;
    }
    return false;
}

/// An indication in X.410-1984 mode goes to the PSAP named by `x410_connect_id` under the session SAP as it is.
bool relay_x410_connect(PstConnection& connection) {
    const int psap = osibuild(GSAP, x410_connect_id.data());
    if (psap < 0 || xtstsap(0, SapSide::provider, psap) != 0) return false;
    const Octets empty{0};
    if (!saveadd(connection, GIP->parameters, empty, RemoteSelector::calling, GSAP, GIP->chain1)) return false;
    connection.presentation_sap = psap;
    connection.session_sap = GSAP;
    chcb* up = getchcb(SapSide::provider, psap);
    up->provider.context = &connection;
    connection.user_channel = up;
    intcb* indication = std::exchange(GIP, nullptr);
    indication->code_word() |= x410_mode_bit;
    const be32 sap{static_cast<std::uint32_t>(psap)};
    std::memcpy(indication->parameters.data(), &sap, sizeof sap);
    osixfer(indication, up);
    return true;
}

/// What a received CP gives the indication.
struct Indication {
    int psap = -1;
    Selector calling_selector;
    BufferChain list;
    std::uint8_t default_abstract = 0;
    std::uint8_t default_transfer = 0;
    std::uint8_t requirements = 0;
    std::optional<std::array<std::uint8_t, 2>> session_requirements;
    BufferChain user_data;
    AcseItems acse;
};

/// `refusal`: the entity refuses a CP with a CPR in a negative S-CONNECT response and lets the connection go.
void refusal(PstConnection* connection, std::uint8_t reason, BufferChain results, BufferChain user_data) {
    CprParameters cpr;
    const std::uint8_t version = version1;
    cpr.protocol_version = BitString{version1_unused_bits, OctetSpan{&version, 1}};
    if (results && connection != nullptr) {
        BufferChain elements;
        int accepted = 0;
        if (pckcdrl(results, elements, accepted, list_settings(*connection))) cpr.result_list = std::move(elements);
    }
    if (reason == static_cast<std::uint8_t>(RefusalReason::default_context_not_supported))
        cpr.default_context_result = static_cast<std::int32_t>(ContextResult::provider_rejection);
    if (reason != absent_reason) cpr.provider_reason = reason;
    if (user_data && connection != nullptr && pscusd(user_data, user_data_settings(*connection)))
        cpr.user_data = std::move(user_data);
    BufferChain out;
    chcb* down = connection != nullptr ? let_go_of_session(*connection) : GCP;
    if (!CCPR(std::move(cpr), out)) out.reset();
    kesta::service::xsref(down, 0, rejected_by_user, {}, {}, std::move(out), sr::connect_refuse);
    GIP->chain1.reset();
    GIP->chain2.reset();
    if (connection != nullptr) pspurge(connection);
}

/// A definition list that the entity refuses whole, as the result list of its CPR.
BufferChain refused_results(const BufferChain& list) {
    BufferChain results;
    const Octets coded = bunucdrl(FirstBufferOctets{list});
    if (!coded.empty() && make_buffer(results, coded) != BufferStatus::done) results.reset();
    return results;
}

/// The default context of a CP into the list for the user: by registry rows, or inline in front of the list.
/// False when it is refused (reason 5).
bool default_context(PstConnection& connection, const CpDecoded& cp, Indication& indication) {
    if (cp.default_context_name_present == 0) return true;
    const ListSettings lists = list_settings(connection);
    const OctetSpan abstract = cp.default_abstract_syntax.view();
    const OctetSpan transfer = cp.default_transfer_syntax.view();
    Octets abstract_image{static_cast<std::uint8_t>(abstract_syntax_kind | abstract.size())};
    append(abstract_image, abstract);
    Octets transfer_image{static_cast<std::uint8_t>(transfer.size())};
    append(transfer_image, transfer);
    const RegistryAnswer abstract_row = CD_60.registry.use(abstract_image, connection.rows, lists.learning);
    if (abstract_row.row != 0) {
        const RegistryAnswer transfer_row = CD_60.registry.use(transfer_image, connection.rows, lists.learning);
        if (transfer_row.row == 0) return false;
        indication.default_abstract = static_cast<std::uint8_t>(abstract_row.row);
        indication.default_transfer = static_cast<std::uint8_t>(transfer_row.row);
        return true;
    }
    if (!lists.full_object_identifiers()) return false;
    Octets item{static_cast<std::uint8_t>(abstract.size() + transfer.size() + 7),
                0,
                0,
                0,
                context_form::inline_names,
                static_cast<std::uint8_t>(abstract.size())};
    append(item, abstract);
    item.push_back(0x00);
    item.push_back(static_cast<std::uint8_t>(transfer.size()));
    append(item, transfer);
    append(item, first_buffer_octets(indication.list));
    indication.list.reset();
    return make_buffer(indication.list, item) == BufferStatus::done;
}

/// `pconid`: decodes and checks the CP of an S-CONNECT indication. False once the connection has been refused or
/// aborted and released.
bool pconid(PstConnection& connection, Indication& indication) {
    intcb& session_indication = *GIP;
    const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(session_indication);
    connection.version = session.functional_units[0] & session_requirement::version2;
    // Until the AARQ is read, an abort of an ACSE connection goes as the session version allows.
    connection.abort_flag = connection.version;
    connection.request_units = {session.functional_units[0], session.functional_units[1]};
    const auto refuse = [&](RefusalReason reason, BufferChain results) {
        refusal(&connection, static_cast<std::uint8_t>(reason), std::move(results), {});
        return false;
    };
    const auto abort = [&](std::uint8_t reason) {
        abort_for_protocol_error(connection, reason, event_cp);
        return false;
    };

    BufferChain input = std::move(session_indication.chain2);
    CpDecoded cp;
    const asn1::Decoded decoded = DCP(input, cp);
    if (!decoded || complen(input) != 0) {
        if (!decoded && decoded.error == asn1::AsnError::asneMAX_IMPL)
            return refuse(RefusalReason::local_limit_exceeded, {});
        return abort(unrecognized_ppdu);
    }
    Octets called{static_cast<std::uint8_t>(cp.called_selector.view().size())};
    append(called, cp.called_selector.view());
    indication.psap = osibuild(GSAP, called.data());
    connection.presentation_sap = indication.psap;
    const auto converted =
        psdcdl(std::move(cp.definition_list), indication.list, IdentifierParity::odd, list_settings(connection));
    if (indication.psap < 0) {
        if (converted.result != ReceivedList::converted) indication.list.reset();
        return refuse(RefusalReason::no_psap_available, refused_results(indication.list));
    }
    switch (converted.result) {
    case ReceivedList::converted: break;
    case ReceivedList::out_of_resources: return refuse(converted.refusal_reason, {});
    case ReceivedList::invalid: return abort(static_cast<std::uint8_t>(converted.abort_reason));
    }
    connection.context_count = converted.count;
    if (cp.mode_value != 1 || cp.x410_parameters)
        return refuse(RefusalReason::local_limit_exceeded, refused_results(indication.list));
    indication.calling_selector = cp.calling_selector;
    Octets calling{static_cast<std::uint8_t>(cp.calling_selector.view().size())};
    append(calling, cp.calling_selector.view());
    if (!saveadd(connection, session_indication.parameters, calling, RemoteSelector::calling, GSAP,
                 session_indication.chain1))
        return refuse(RefusalReason::local_limit_exceeded, refused_results(indication.list));
    if (!has_version1(cp.protocol_version))
        return refuse(RefusalReason::protocol_version_not_supported, refused_results(indication.list));
    if (xtstsap(0, SapSide::provider, indication.psap) != 0)
        return refuse(RefusalReason::no_psap_available, refused_results(indication.list));
    const std::uint8_t service = sap_at(indication.psap)->service;
    connection.service = service;
    if (!default_context(connection, cp, indication))
        return refuse(RefusalReason::default_context_not_supported, refused_results(indication.list));

    indication.requirements = received_requirements(cp.presentation_requirements);
    connection.context_management = (indication.requirements & presentation_requirement::context_management) != 0;
    connection.restoration = (indication.requirements & presentation_requirement::restoration) != 0;
    if (cp.user_session_requirements_present == 0) {
        connection.typed_data = session.functional_units[0] & session_requirement::typed_data;
    } else {
        indication.session_requirements = session_units_of(cp.user_session_requirements);
        connection.typed_data = (*indication.session_requirements)[0] & session_requirement::typed_data;
    }
    if (cp.user_data_present != 0) {
        indication.user_data = std::move(cp.user_data);
        if (simple_setup_data(connection)) {
            indication.user_data->pri1 = connection.context_count == 0 ? simple_without_contexts : simple_with_contexts;
        } else {
            const Octets list = first_buffer_octets(indication.list);
            const bool decoded_data = psdusd(indication.user_data, {.contexts = connection.context_count,
                                                                    .context_management = connection.context_management,
                                                                    .connect_indication = true,
                                                                    .context_list = OctetSpan{list},
                                                                    .registry = &CD_60.registry,
                                                                    .rows = &connection.rows,
                                                                    .learning = list_settings(connection).learning});
            if (!decoded_data) {
                indication.list.reset();
                return abort(static_cast<std::uint8_t>(AbortReason::unexpected_ppdu_parameter));
            }
        }
    }
    if (!connection.is_acse_or_rose()) return true;

    std::uint8_t reason = absent_reason;
    BufferChain abort_pdu;
    switch (aasid(connection, session.functional_units[0], indication.list, indication.user_data, indication.acse,
                  reason, abort_pdu)) {
    case AcseResult::done: return true;
    case AcseResult::refused:
        refusal(&connection, reason, std::move(indication.list), std::move(indication.user_data));
        return false;
    case AcseResult::failed: break;
    }
    static constexpr std::array<std::uint8_t, 5> acse_provider_abrt{0x64, 0x03, 0x80, 0x01, 0x01};
    abort_session(connection, std::move(abort_pdu), acse_provider_abrt, connection.abort_flag != 0);
    count_entity_event(counter::aborted);
    session_indication.chain1.reset();
    pspurge(&connection);
    return false;
}

}  // namespace

OctetSpan local_selector(int sap_index) {
    if (sap_at(sap_index) == nullptr) return {};
    const std::uint8_t* selector = osismap(sap_index);
    return {selector + 1, selector[0]};
}

asn1::BitString protocol_version1() {
    static constexpr std::uint8_t version = version1;
    return asn1::BitString{version1_unused_bits, OctetSpan{&version, 1}};
}

bool has_version1(const asn1::BitStringValue<1>& version) {
    return version.count != 0 && (version.octets[0] & version1) != 0;
}

std::array<std::uint8_t, 2> session_units_of(const asn1::BitStringValue<2>& bits) {
    const auto last_octet = [&](std::uint8_t octet) {
        return static_cast<std::uint8_t>(octet & (0xFF << std::min<std::uint8_t>(bits.unused, 7)));
    };
    switch (std::min<std::uint32_t>(bits.count, 2)) {
    case 0: return {0, 0};
    case 1: return {0, reverse_bits(last_octet(bits.octets[0]))};
    default: return {reverse_bits(last_octet(bits.octets[1])), reverse_bits(bits.octets[0])};
    }
}

std::uint8_t received_requirements(const asn1::BitStringValue<1>& requirements) {
    if (requirements.count == 0) return 0;
    const std::uint8_t kept = presentation_requirement::context_management | presentation_requirement::restoration;
    return static_cast<std::uint8_t>(requirements.octets[0] & kept &
                                     (0xFF << std::min<std::uint8_t>(requirements.unused, 7)));
}

AssociationBlock association_block_up(const intcb& session_primitive) {
    const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(session_primitive);
    AssociationBlock block;
    block.sap = session.sap;
    block.size = session.size_or_mode;
    block.initial_serial_number = static_cast<std::uint32_t>(session.initial_serial.value());
    block.initial_tokens = session.token_setting;
    block.session_service = session.srv;
    block.please_tokens = session.please_tokens;
    block.functional_units = {session.functional_units[0], session.functional_units[1]};
    std::copy(std::begin(session.address.octets), std::end(session.address.octets), block.session_address.begin());
    return block;
}

bool saveadd(PstConnection& connection, OctetSpan parameters, OctetSpan selector, RemoteSelector remote, int sap_index,
             BufferChain& extension) {
    OctetReader presentation{selector};
    const auto presentation_selector = presentation.length_prefixed();
    OctetReader address{parameters.subspan(std::min(parameters.size(), session_address_offset))};
    const auto session_selector = address.length_prefixed();
    const auto transport_selector = address.length_prefixed();
    const auto nsap = address.length_prefixed();
    if (!presentation_selector || !session_selector || !transport_selector || !nsap ||
        presentation_selector->size() > longest_presentation_selector ||
        session_selector->size() > longest_session_selector ||
        transport_selector->size() > longest_transport_selector || nsap->size() > longest_nsap)
        return false;
    Octets transport = to_octets(*transport_selector);
    const SapEntry* sap = sap_at(sap_index);
    if (sap != nullptr && (sap->options[1] & long_selectors) != 0 && extension) {
        // The rest of a long transport selector: a length octet and the octets, checked before they are taken.
        const Octets length = buffer_octets(*extension, 1);
        if (length.empty() || extension->length < 1 + length[0] ||
            transport.size() + length[0] > longest_transport_selector)
            return false;
        const Octets rest = buffer_octets(*extension, 1 + length[0]);
        transport.insert(transport.end(), rest.begin() + 1, rest.end());
        osiremb(extension, 1 + length[0]);
    }
    Octets& kept =
        remote == RemoteSelector::called ? connection.addresses.called_selector : connection.addresses.calling_selector;
    kept = to_octets(selector.first(1 + presentation_selector->size()));
    Octets stored{static_cast<std::uint8_t>(session_selector->size())};
    append(stored, *session_selector);
    stored.push_back(static_cast<std::uint8_t>(transport.size()));
    append(stored, transport);
    stored.push_back(static_cast<std::uint8_t>(nsap->size()));
    append(stored, *nsap);
    connection.addresses.remote_address = std::move(stored);
    return true;
}

Octets bunucdrl(OctetSpan list) {
    Octets results;
    OctetReader reader{list};
    while (const auto body = reader.length_prefixed()) {
        OctetReader item{*body};
        const auto index = item.u8();
        const auto identifier = item.u16();
        if (!index || !identifier) break;
        // The default context (identifier 0) was not proposed in the list the result list answers.
        if (*identifier == default_context_identifier) continue;
        results.insert(results.end(), {4, *index, static_cast<std::uint8_t>(*identifier >> 8),
                                       static_cast<std::uint8_t>(*identifier), provider_rejection_result});
    }
    return results;
}

void connect_indication() {
    intcb& session_indication = *GIP;
    if (ositxcb() != 0) {
        refusal(nullptr, static_cast<std::uint8_t>(RefusalReason::temporary_congestion), {}, {});
        return;
    }
    auto* connection = static_cast<PstConnection*>(osigxcb());
    osigxxcb(connection);
    GCCP = static_cast<xcb*>(connection);
    count_data(connection, counter::from_below, 1);
    const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(session_indication);
    connection->session_service = session.srv;
    connection->sending.last_sent = pdv::user_data_ends;
    connection->decoder.reset();
    connection->session_channel = GCP;
    GCP->user.context = static_cast<xcb*>(connection);
    connection->version = session.functional_units[0] & session_requirement::version2;
    connection->request_units = {session.functional_units[0], session.functional_units[1]};
    connection->session_sap = GSAP;

    if (session_indication.chain2 && asks_x410_mode(first_buffer_octets(session_indication.chain2))) {
        connection->x410_mode = PstConnection::x410_transparent;
        if (relay_x410_connect(*connection)) return;
        connection->x410_mode = 0;
    }
    Indication indication;
    if (!pconid(*connection, indication)) return;
    connection->initiator = false;
    connection->state = connection_state::connect_indicated;

    chcb* up = getchcb(SapSide::provider, indication.psap);
    up->provider.context = static_cast<xcb*>(connection);
    connection->user_channel = up;
    AssociationBlock block = association_block_up(session_indication);
    block.sap = static_cast<std::uint32_t>(indication.psap);
    block.remote_selector = string_field<selector_field_size>(indication.calling_selector.view());
    block.default_abstract_syntax = indication.default_abstract;
    block.default_transfer_syntax = indication.default_transfer;
    block.requirements = indication.requirements;
    block.please_tokens = 0;
    if (indication.session_requirements) block.functional_units = *indication.session_requirements;
    BufferChain connection_id = std::move(session_indication.chain1);
    if (connection->is_acse_or_rose()) {
        block.chain2_map = indication.acse.map;
        block.ap_invocation = indication.acse.invocations[0];
        block.ae_invocation = indication.acse.invocations[1];
        block.called_ap_invocation = indication.acse.invocations[2];
        block.called_ae_invocation = indication.acse.invocations[3];
        xcass(up, block, {std::move(indication.list), std::move(connection_id), std::move(indication.user_data)},
              std::move(indication.acse.items), si::connect);
        return;
    }
    xpcon(up, block, std::move(indication.list), std::move(connection_id), std::move(indication.user_data),
          si::connect);
}

namespace {

/// The user's result list (first buffer of chain 1 when `announced`) coded into Result-list elements; the accepted
/// contexts become the connection's. False when it is announced without a proposal, or does not code.
bool code_results(PstConnection& connection, intcb& response, bool announced, std::optional<BufferChain>& elements) {
    if (!announced) return true;
    if (connection.context_count == 0 || !response.chain1) return false;
    std::vector<BufferChain> segments = take_apart(std::move(response.chain1));
    BufferChain list = std::move(segments.front());
    segments.erase(segments.begin());
    response.chain1 = put_together(std::move(segments));
    if (!drop_default_context_result(list, connection.context_count)) return false;
    connection.context_count = 0;
    BufferChain coded;
    if (!pckcdrl(list, coded, connection.context_count, list_settings(connection))) return false;
    elements = std::move(coded);
    return true;
}

/// The user data of a response as the PPDU carries it.
bool code_answer_data(PstConnection& connection, BufferChain& user_data) {
    return !user_data || simple_setup_data(connection) || pscusd(user_data, user_data_settings(connection));
}

}  // namespace

int pconrs(PstConnection& connection, intcb& response, BufferChain& cpa) {
    if (connection.is_acse_or_rose() && aasrs(connection, response, cpa) != AcseResult::done) return response_aborted;
    AssociationBlock block = block_of<AssociationBlock>(response);
    connection.version &= block.functional_units[0] & session_requirement::version2;
    connection.response_units = block.functional_units;
    const bool announced = (block.chain1_map & setup_segment::context_list) != 0;
    if (!announced && connection.context_count != 0) return response_failed;
    std::optional<BufferChain> results;
    if (!code_results(connection, response, announced, results)) return response_failed;
    BufferChain user_data = std::move(response.chain2);
    if (!code_answer_data(connection, user_data)) return response_failed;

    block.requirements &= static_cast<std::uint8_t>(~presentation_requirement::restoration);
    const std::array<std::uint8_t, 2> proposed = block.functional_units;
    connection.context_management =
        connection.context_management && (block.requirements & presentation_requirement::context_management) != 0;
    connection.restoration = false;
    connection.typed_data =
        connection.typed_data != 0 ? proposed[0] & session_requirement::typed_data : std::uint8_t{0};
    connection.session_requirements = {static_cast<std::uint8_t>(proposed[0] | session_requirement::typed_data),
                                       proposed[1]};
    const std::array<std::uint8_t, 2> user_requirements{reverse_bits(proposed[1]), reverse_bits(proposed[0])};
    const bool carries_requirements = connection.typed_data == 0 && connection.context_management;
    if (carries_requirements) block.functional_units[0] |= session_requirement::typed_data;

    const std::uint8_t requirements = block.requirements;
    CpaNormalMode normal;
    normal.protocol_version = protocol_version1();
    normal.responding_selector = local_selector(connection.presentation_sap);
    normal.result_list = std::move(results);
    normal.presentation_requirements = BitString{6, OctetSpan{&requirements, 1}};
    if (carries_requirements) normal.user_session_requirements = BitString{5, OctetSpan{user_requirements}};
    if (user_data) normal.user_data = std::move(user_data);
    CpaParameters parameters;
    parameters.normal_mode = std::move(normal);
    store_block(response, block);
    return CCPA(std::move(parameters), cpa) ? response_built : response_failed;
}

int prefrs(PstConnection& connection, intcb& response, BufferChain& cpr) {
    if (connection.is_acse_or_rose() && arfrs(connection, response, cpr) != AcseResult::done) return response_aborted;
    const RefusalBlock block = block_of<RefusalBlock>(response);
    const bool announced = (block.chain1_map & setup_segment::context_list) != 0;
    std::optional<BufferChain> results;
    if (!code_results(connection, response, announced, results)) return response_failed;
    BufferChain user_data = std::move(response.chain2);
    if (!code_answer_data(connection, user_data)) return response_failed;
    CprParameters parameters;
    parameters.protocol_version = protocol_version1();
    parameters.responding_selector = local_selector(connection.presentation_sap);
    parameters.result_list = std::move(results);
    if (block.default_context_result != absent_context_result)
        parameters.default_context_result = block.default_context_result;
    if (block.provider_reason != absent_reason) parameters.provider_reason = block.provider_reason;
    if (user_data) parameters.user_data = std::move(user_data);
    return CCPR(std::move(parameters), cpr) ? response_built : response_failed;
}

}  // namespace kesta::presentation

#include "engine/presentation/indications_from_session.h"

#include <array>
#include <cstring>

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
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/resynchronisation.h"
#include "engine/presentation/rose_indications.h"
#include "engine/presentation/simple_framing.h"
#include "engine/presentation/upward_builders.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace si = kesta::service::session_indication;
namespace sr = kesta::service::session_request;

/// Session primitive numbers upward (ISO 8327 service), which are also those of the presentation indications.
namespace indication {
constexpr int connect_confirm = 1;
constexpr int data = 2;
constexpr int connect_refused = 4;
constexpr int user_abort = 3;
constexpr int release = 5;
constexpr int release_confirm = 6;
constexpr int release_not_terminated = 29;
constexpr int provider_abort = 7;
constexpr int user_exception = 8;
constexpr int provider_exception = 9;
constexpr int give_tokens = 10;
constexpr int please_tokens = 11;
constexpr int give_control = 12;
constexpr int capability_data = 13;
constexpr int capability_data_confirm = 14;
constexpr int sync_minor = 15;
constexpr int sync_minor_confirm = 16;
constexpr int activity_start = 17;
constexpr int activity_resume = 18;  ///< Also S-RESYNCHRONIZE, by the type octet.
constexpr int sync_major = 19;
constexpr int sync_major_confirm = 20;
constexpr int activity_discard = 21;
constexpr int activity_discard_confirm = 22;
constexpr int activity_interrupt = 23;
constexpr int activity_interrupt_confirm = 24;
constexpr int typed_data = 25;
constexpr int ready = 26;
constexpr int expedited = 27;
constexpr int expedited_ready = 28;
}  // namespace indication

/// ISO 8823 Event-identifier of each session indication whose user data may fail to decode.
constexpr std::uint8_t event_of(int number) {
    switch (number) {
    case indication::give_tokens: return 16;
    case indication::please_tokens: return 17;
    case indication::give_control: return 18;
    case indication::sync_minor: return 19;
    case indication::sync_minor_confirm: return 20;
    case indication::sync_major: return 21;
    case indication::sync_major_confirm: return 22;
    case indication::provider_exception: return 23;
    case indication::user_exception: return 24;
    case indication::activity_interrupt: return 27;
    case indication::activity_interrupt_confirm: return 28;
    case indication::activity_discard: return 29;
    case indication::activity_discard_confirm: return 30;
    case indication::capability_data: return 10;
    case indication::capability_data_confirm: return 11;
    default: return absent_reason;
    }
}

/// ISO 8823 Abort-reason and Event-identifier of an S-DATA whose user data does not decode.
constexpr std::uint8_t invalid_ppdu_parameter = 5;
constexpr std::uint8_t event_s_data = 7;
constexpr std::uint8_t event_s_typed_data = 8;
/// The P-ALTER-CONTEXT indication and confirmation.
constexpr CodeWord alter_context_indication = 0x121E;
constexpr CodeWord alter_context_confirm = 0x121F;
constexpr std::uint8_t event_s_activity_start = 25;
constexpr std::uint8_t event_s_activity_resume = 26;
constexpr std::uint8_t event_s_release_indication = 14;
constexpr std::uint8_t event_s_release_confirm = 15;
/// The ARP of an unexpected session service primitive (ISO 8823 clause 8.3.4, provider-reason 3).
constexpr std::array<std::uint8_t, 5> unexpected_primitive_arp{0x30, 0x03, 0x80, 0x01, 0x03};
bool holds_set_up(const PstConnection& connection) {
    return (connection.state & connection_state::setting_up) != 0;
}

chcb* take_up(PstConnection& connection) {
    return let_go_of_user(connection);
}

/// The abort that goes down after a protocol error: `pdu` when the session takes it, else the personality's own.
void abort_down(PstConnection& connection, BufferChain pdu) {
    if (connection.is_acse_or_rose())
        return abort_session(connection, std::move(pdu), short_abrt(connection), long_abort_data(connection));
    abort_session(connection, std::move(pdu), unexpected_primitive_arp, long_abort_data(connection));
}

}  // namespace

void protocol_fault(PstConnection& connection, CodeWord code, BufferChain pdu) {
    count_event(&connection, counter::aborted);
    report_unexpected_from_below(GLP->kind, GLP->entity_number, connection.number, connection.entity_word_private,
                                 code);
    report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, absent_reason});
    if (chcb* up = take_up(connection))
        xppabi(up, local_provider_abort, absent_reason, abort_code::provider_abort_indication);
    if ((code & kernel::code::ends) == 0) {
        if (!connection.is_acse_or_rose()) {
            pdu.reset();
            if (make_buffer(pdu, unexpected_primitive_arp) != BufferStatus::done) pdu.reset();
        }
        abort_down(connection, std::move(pdu));
    } else {
        connection.session_channel = nullptr;
    }
    GIP->chain1.reset();
    GIP->chain2.reset();
    pspurge(&connection);
}

namespace {

/// Passes the session's interaction up the connection's upper channel as it is, with a presentation code.
void pass_up(PstConnection& connection, CodeWord code) {
    intcb* interaction = std::exchange(GIP, nullptr);
    interaction->code_word() = code;
    osixfer(interaction, connection.user_channel);
}

void ready_down(PstConnection& connection) {
    GIP->chain1.reset();
    GIP->chain2.reset();
    if (connection.session_channel != nullptr) xfer(connection.session_channel, 0, sr::ready);
}

/// The ROSE APDU, or piece of one, that an S-DATA carries goes up as its ROSE indication.
void rose_data(PstConnection& connection) {
    switch (receive_rose_data(connection, *GIP)) {
    case RoseReceipt::deliver: return pass_up(connection, GIP->code_word());
    case RoseReceipt::discard: return ready_down(connection);
    case RoseReceipt::abort:
        return protocol_fault(
            connection, si::data,
            acssdab(connection, abort_source::service_user, connection.acse_context, connection.abort_flag != 0));
    }
}

/// What an indication's data is decoded for: the event of ISO 8823 clause 8.4.3 that names it in an ARP, and the
/// code it goes up with.
struct DataKind {
    std::uint8_t event;
    CodeWord code;
    bool framed;  ///< Whether simply encoded data gets the user's Simply-encoded-data frame.
};
constexpr DataKind s_data{event_s_data, si::data, true};
/// Typed data keeps the tag it travels with, which tells it from an AC or ACA.
constexpr DataKind s_typed_data{event_s_typed_data, si::typed_data, false};

/// The user data of S-DATA and S-TYPED-DATA: the PPDU's values are decoded as far as they have come; what is
/// complete or advanced goes up.
void decode_data(PstConnection& connection, BufferChain values, const DataKind& kind) {
    const bool simple = simple_encoding_in_force(connection);
    const DataDecodingSettings settings{.full_encoding = connection.full_encoding(), .pass_through = simple};
    const DataDecoding result = connection.decoder.decode(values, settings);
    if (result == DataDecoding::protocol_error)
        return abort_for_protocol_error(connection, invalid_ppdu_parameter, kind.event);
    if (!values) return ready_down(connection);
    count_data(&connection, counter::octets_received, complen(values));
    if (connection.service == personality::rose && kind.code == si::data) {
        GIP->chain2 = std::move(values);
        return rose_data(connection);
    }
    if (kind.framed && frames_simply(connection) && puthead(values, simply_encoded_head) != BufferStatus::done)
        return protocol_fault(connection, kind.code);
    GIP->chain2 = std::move(values);
    pass_up(connection, kind.code);
}

void data(PstConnection& connection) {
    if (holds_set_up(connection)) return protocol_fault(connection, si::data);
    decode_data(connection, std::move(GIP->chain2), s_data);
}

/// S-TYPED-DATA: typed user data, or an AC or ACA, which may come in several parts.
void typed_data(PstConnection& connection) {
    namespace cs = connection_state;
    if (holds_set_up(connection)) return protocol_fault(connection, si::typed_data);
    BufferChain data = std::move(GIP->chain2);
    GIP->chain1.reset();
    const bool last = data && data->pri1 != 0;
    ReceivedTypedData received = receive_typed_data(connection, std::move(data), last);
    switch (received.kind) {
    case TypedDataKind::aborted: return;
    case TypedDataKind::user_data: return decode_data(connection, std::move(received.data), s_typed_data);
    case TypedDataKind::more_parts: return ready_down(connection);
    case TypedDataKind::alteration:
        connection.state = (connection.state & cs::alter_requested) != 0 ? cs::alter_crossed : cs::alter_indicated;
        xpalc(connection.user_channel, 0, std::move(received.additions), std::move(received.deletions),
              std::move(received.data), alter_context_indication);
        return;
    case TypedDataKind::confirmation:
        connection.state = (connection.state & cs::alter_crossed) != 0
                               ? cs::ready_alter_awaited | cs::ready_alter_crossed
                               : cs::ready_alter_awaited;
        xpalc(connection.user_channel, 0, std::move(received.additions), std::move(received.deletions), {},
              alter_context_confirm);
        return;
    }
}

/// S-U-ABORT: the peer's ARU or ARP goes up as P-U-ABORT or P-P-ABORT, and the connection ends.
void user_abort(PstConnection& connection) {
    ListSettings lists = list_settings(connection);
    const UserDataSettings encoding = user_data_settings(connection);
    const Octets text(GIP->parameters.begin(), GIP->parameters.begin() + 10);
    ReceivedAbort abort = puabid(std::move(GIP->chain2), OctetSpan{text}, abort_settings(connection, lists, encoding));
    GIP->chain1.reset();
    count_event(&connection, counter::aborted);
    report_aborted(GLP->kind, connection_identity(connection), {1, abort.reason, abort.provider_reason});
    // An ACSE user's abort carries the ABRT; one that lacks it, or does not decode, is a protocol error of the
    // peer and ends as a provider abort. The session connection has ended already, so nothing goes down.
    std::uint8_t source = 0;
    if (abort.user_abort && connection.is_acse_or_rose() && connection.x410_mode == 0) {
        const Octets identifiers = first_buffer_octets(abort.identifier_list);
        if (!aabid(connection, identifiers, abort.user_data, source)) {
            abort = ReceivedAbort{};
            report_unexpected_from_below(GLP->kind, GLP->entity_number, connection.number,
                                         connection.entity_word_private, si::user_abort);
            report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, absent_reason});
        }
    }
    connection.session_channel = nullptr;
    if (connection.x410_mode != 0) {
        // The user speaks the session service: it gets the session's own indication, its abort data in chain 2.
        GIP->chain2 = std::move(abort.user_data);
        if (connection.user_channel != nullptr)
            pass_up(connection, static_cast<CodeWord>(si::user_abort | x410_mode_bit));
        else
            GIP->chain2.reset();
        connection.user_channel = nullptr;
        pspurge(&connection);
        return;
    }
    if (chcb* up = take_up(connection)) {
        if (abort.user_abort) {
            xferb(up, std::move(abort.identifier_list), std::move(abort.user_data), source, si::user_abort);
        } else {
            xppabi(up, abort.reason, abort.provider_reason, abort_code::provider_abort_indication);
        }
    }
    pspurge(&connection);
}

/// S-P-ABORT: the session provider ended the connection.
void provider_abort(PstConnection& connection) {
    const std::uint8_t reason = GIP->parameters[0];
    count_event(&connection, counter::aborted);
    report_aborted(GLP->kind, connection_identity(connection),
                   {static_cast<std::uint8_t>(reason == absent_reason ? 1 : 0), reason, absent_reason});
    connection.session_channel = nullptr;
    if (chcb* up = take_up(connection)) xppabi(up, reason, absent_reason, abort_code::provider_abort_indication);
    GIP->chain1.reset();
    GIP->chain2.reset();
    pspurge(&connection);
}

/// S-READY and S-EXPEDITED-READY go up as they are.
void flow(PstConnection& connection, CodeWord code) {
    if (holds_set_up(connection)) return protocol_fault(connection, code);
    GIP->chain1.reset();
    GIP->chain2.reset();
    xfer(connection.user_channel, 0, code);
}

/// S-EXPEDITED-DATA: always simply encoded.
void expedited(PstConnection& connection) {
    if (holds_set_up(connection)) return protocol_fault(connection, si::expedited_data);
    BufferChain& value = GIP->chain2;
    if (value) value->pri1 = 0;
    if (value && simple_encoding_in_force(connection) && puthead(value, simply_encoded_head) != BufferStatus::done)
        return protocol_fault(connection, si::expedited_data);
    xferb(connection.user_channel, {}, std::move(value), GIP->parameters[0], si::expedited_data);
    GIP->chain1.reset();
}

/// Turns the user data of one field of an indication into the values for the user: under simple encoding it is
/// marked and, when `framed`, framed as it is; otherwise decoded. False when it does not decode; it is then
/// released.
bool decode_field(PstConnection& connection, BufferChain& field, bool framed = true) {
    if (!field) return true;
    if (simple_encoding_in_force(connection)) {
        constexpr std::uint16_t whole = pdv::user_data_begins | pdv::user_data_ends;
        field->pri1 =
            frames_simply(connection) ? whole : whole | static_cast<std::uint16_t>(PdvChoice::single_asn1_type);
        return !framed || !frames_simply(connection) || puthead(field, simply_encoded_head) == BufferStatus::done;
    }
    return psdusd(field, received_settings(connection));
}

std::uint32_t serial_number() {
    be32 serial;
    std::memcpy(&serial, GIP->parameters.data() + 4, sizeof serial);
    return serial;
}

/// The session services of the data phase that carry only user data: each field is decoded and the indication
/// goes up as the presentation one.
void user_data_only(PstConnection& connection, int number) {
    intcb& interaction = *GIP;
    const CodeWord code = interaction.code_word();
    if (number == indication::user_exception || number == indication::provider_exception) {
        connection.pending_resynchronisation = pending::exception_report;
        connection.reset_data_phase();
        if (number == indication::provider_exception && connection.state != connection_state::data_transfer)
            return protocol_fault(connection, code);
    }
    if (number == indication::activity_discard_confirm || number == indication::activity_interrupt_confirm) {
        if (connection.state != connection_state::data_transfer) return protocol_fault(connection, code);
    } else if (holds_set_up(connection)) {
        return protocol_fault(connection, code);
    }
    if (number == indication::activity_discard || number == indication::activity_interrupt) {
        connection.pending_resynchronisation =
            number == indication::activity_discard ? pending::activity_discard : pending::activity_interrupt;
        connection.reset_data_phase();
        connection.state = connection_state::data_transfer;
    }
    // These carry their user data in the first chain.
    const bool in_first = number == indication::provider_exception || number == indication::give_tokens ||
                          number == indication::please_tokens || number == indication::give_control ||
                          number == indication::activity_discard || number == indication::activity_interrupt ||
                          number == indication::activity_discard_confirm ||
                          number == indication::activity_interrupt_confirm;
    BufferChain user_data = in_first ? std::move(interaction.chain1) : std::move(interaction.chain2);
    BufferChain other_field = in_first ? BufferChain{} : std::move(interaction.chain1);
    interaction.chain2.reset();
    if (!decode_field(connection, user_data) || !decode_field(connection, other_field))
        return abort_for_protocol_error(connection, invalid_ppdu_parameter, event_of(number));
    chcb* up = connection.user_channel;
    const std::uint8_t first = interaction.parameters[0];
    const std::uint8_t second = interaction.parameters[1];
    switch (number) {
    case indication::user_exception:
        xpuer(up, std::move(other_field), std::move(user_data), first, second, code);
        break;
    case indication::provider_exception: xpper(up, std::move(user_data), first, code); break;
    case indication::give_tokens: xpgtk(up, std::move(user_data), first, code); break;
    case indication::please_tokens: xpptk(up, std::move(user_data), first, code); break;
    case indication::give_control: xferb(up, std::move(user_data), {}, 0, code); break;
    case indication::capability_data: xpcdt(up, {}, std::move(user_data), 0, 0, {0, 0}, std::nullopt, code); break;
    case indication::capability_data_confirm:
        xpcdt(up, std::move(other_field), std::move(user_data), first, 0, {0, 0}, std::nullopt, code);
        break;
    case indication::sync_major: xpmin(up, {}, std::move(user_data), first, serial_number(), code); break;
    case indication::sync_minor:
    case indication::sync_minor_confirm:
    case indication::sync_major_confirm:
        xpmin(up, std::move(other_field), std::move(user_data), first, serial_number(), code);
        break;
    case indication::activity_discard:
    case indication::activity_interrupt: xpacd(up, std::move(user_data), 0, second, code); break;
    default: xpacd(up, std::move(user_data), first, 0, code); break;
    }
}

/// What a pending exception, activity or resynchronisation exchange makes of an indication: discarded (with an
/// S-READY down so that the session's flow goes on), a protocol fault, or taken.
enum class Filter : std::uint8_t { take, discarded, fault };

/// The pending bits of resynchronisations.
constexpr std::uint8_t resynchronisations =
    pending::resynchronize_set | pending::resynchronize_restart | pending::resynchronize_abandon;

/// An incoming resynchronisation or activity resume while one of this side's exchanges is pending: which one goes
/// on follows the type of each and, at a tie, which side initiated the connection.
Filter resynchronisation_filter(PstConnection& connection) {
    namespace type_of = resynchronize_type;
    std::uint8_t& pending_byte = connection.pending_resynchronisation;
    const std::uint8_t type = GIP->parameters[1];
    const auto discard = [&] {
        ready_down(connection);
        return Filter::discarded;
    };
    if (type == type_of::response || type == 0) {
        pending_byte = 0;
        return Filter::take;
    }
    if (pending_byte == pending::resynchronize_set &&
        (type == type_of::restart || (type == type_of::set && connection.initiator)))
        return discard();
    if (pending_byte == pending::resynchronize_abandon && !(type == type_of::abandon && !connection.initiator))
        return discard();
    if (pending_byte == pending::resynchronize_restart && type == type_of::restart && connection.initiator)
        return discard();
    return Filter::take;
}

/// The values of a release's user data: under simple encoding on a plain presentation connection marked and framed,
/// for ACSE and ROSE the bare APDU; otherwise decoded. False when it does not decode; it is then released.
bool decode_release_data(PstConnection& connection, BufferChain& user_data) {
    if (!user_data) return true;
    if (!connection.is_acse_or_rose()) return decode_field(connection, user_data);
    if (frames_simply(connection)) {
        // The RLRQ or RLRE went without its Simply-encoded-data header, so it is taken as it came.
        user_data->pri1 = user_data->pri2 = 0;
        return true;
    }
    // Under full encoding the APDU is a presentation value, which the option does not change.
    return psdusd(user_data, received_settings(connection));
}

/// The orderly release: S-RELEASE indication and confirmations with their user data decoded; for the ACSE and ROSE
/// personalities that user data is the RLRQ or RLRE, whose user information goes up.
void release(PstConnection& connection, int number) {
    intcb& interaction = *GIP;
    const CodeWord code = interaction.code_word();
    if (!connection.past_set_up()) return protocol_fault(connection, code);
    BufferChain user_data = std::move(interaction.chain2);
    interaction.chain1.reset();
    if (!decode_release_data(connection, user_data)) {
        // The release confirmation ended the session connection: no ARP goes, the reason is not specified.
        if (number == indication::release_confirm) return abort_for_protocol_error(connection, 0, 0);
        const std::uint8_t event = number == indication::release ? event_s_release_indication : event_s_release_confirm;
        return abort_for_protocol_error(connection, invalid_ppdu_parameter, event);
    }
    std::uint8_t reason = 0;
    if (connection.is_acse_or_rose()) {
        const bool read = user_data && (number == indication::release ? arlid(connection, user_data, reason)
                                                                      : arlcf(connection, user_data, reason));
        if (!read) {
            user_data.reset();
            BufferChain abort;
            if (number != indication::release_confirm)
                abort = acssdab(connection, abort_source::service_provider, connection.acse_context,
                                connection.abort_flag != 0);
            return protocol_fault(connection, code, std::move(abort));
        }
    }
    if (number == indication::release_not_terminated && !connection.negotiated_release())
        connection.state = connection_state::data_transfer;
    const auto send_up = [&](chcb* up) {
        if (connection.is_acse_or_rose()) {
            xferb(up, std::move(user_data), {}, reason, code);
        } else {
            xferb(up, {}, std::move(user_data), 0, code);
        }
    };
    if (number != indication::release_confirm) return send_up(connection.user_channel);
    count_event(&connection, counter::released);
    report_released(GLP->kind, connection_identity(connection));
    connection.session_channel = nullptr;
    send_up(let_go_of_user(connection));
    pspurge(&connection);
}

constexpr std::size_t serial_offset = 28;

/// S-RESYNCHRONIZE indication and confirmation: the RS or RSA goes up with its list and user data, the data phase
/// begins afresh.
void resynchronisation(PstConnection& connection, std::uint8_t type) {
    intcb& interaction = *GIP;
    const CodeWord code = interaction.code_word();
    const bool confirm = type == resynchronize_type::response;
    if (!confirm && (type < resynchronize_type::restart || type > resynchronize_type::set))
        return protocol_fault(connection, code);
    constexpr std::array<std::uint8_t, 3> pending_of{pending::resynchronize_restart, pending::resynchronize_abandon,
                                                     pending::resynchronize_set};
    if (!confirm) connection.pending_resynchronisation = pending_of[type - resynchronize_type::restart];
    const std::uint32_t before = connection.state;
    connection.reset_data_phase();
    connection.state = connection_state::data_transfer;
    auto received = decode_resynchronisation(connection, interaction, type, before);
    if (!received) return;
    be32 serial;
    std::memcpy(&serial, interaction.parameters.data() + serial_offset, sizeof serial);
    const ActivityParameters parameters{.token = confirm ? interaction.parameters[0] : std::uint8_t{0},
                                        .type = type,
                                        .token_positions = interaction.parameters[2],
                                        .serial = serial};
    if (confirm) {
        xpacr(connection.user_channel, std::move(received->second_field), std::move(received->user_data), parameters,
              std::move(received->list), code);
    } else {
        xpacr(connection.user_channel, {}, std::move(received->user_data), parameters, std::move(received->list), code);
    }
}

/// S-ACTIVITY-START and S-ACTIVITY-RESUME; the resynchronisations that share the resume's primitive carry RS and
/// RSA PPDUs.
void activity(PstConnection& connection, int number) {
    intcb& interaction = *GIP;
    const CodeWord code = interaction.code_word();
    constexpr std::size_t identifier_offset = 3;
    const bool start = number == indication::activity_start;
    if (holds_set_up(connection)) return protocol_fault(connection, code);
    if (!start && interaction.parameters[1] != 0) return resynchronisation(connection, interaction.parameters[1]);
    BufferChain user_data = std::move(interaction.chain2);
    BufferChain resumed = start ? BufferChain{} : std::move(interaction.chain1);
    interaction.chain1.reset();
    // A resume's user data comes as the peer's user gave it, like that of the resynchronisations it shares its
    // session primitive with.
    if (!decode_field(connection, user_data, start)) {
        resumed.reset();
        return abort_for_protocol_error(connection, invalid_ppdu_parameter,
                                        start ? event_s_activity_start : event_s_activity_resume);
    }
    ActivityParameters parameters{.token = interaction.parameters[0]};
    std::memcpy(parameters.activity.data(), interaction.parameters.data() + identifier_offset,
                parameters.activity.size());
    if (!start) {
        be32 serial;
        std::memcpy(&serial, interaction.parameters.data() + serial_offset, sizeof serial);
        parameters.serial = serial;
    }
    xpacr(connection.user_channel, std::move(resumed), std::move(user_data), parameters, {}, code);
}

/// The filter itself, by the indication's number.
Filter discard_filter(PstConnection& connection, int number) {
    std::uint8_t& pending_byte = connection.pending_resynchronisation;
    if (pending_byte == 0) return Filter::take;
    const auto discard = [&] {
        ready_down(connection);
        return Filter::discarded;
    };
    switch (number) {
    case indication::data:
    case indication::user_exception:
    case indication::provider_exception:
    case indication::please_tokens:
    case indication::sync_minor:
    case indication::sync_minor_confirm:
    case indication::sync_major:
    case indication::sync_major_confirm:
    case indication::typed_data: return discard();
    case indication::expedited:
        GIP->chain2.reset();
        if (connection.session_channel != nullptr) xfer(connection.session_channel, 0, sr::expedited_ready);
        return Filter::discarded;
    case indication::give_tokens:
        if (pending_byte != pending::exception_report) return discard();
        pending_byte = 0;
        return Filter::take;
    case indication::activity_discard:
    case indication::activity_interrupt:
        if (pending_byte == pending::exception_report) pending_byte = 0;
        return Filter::take;
    case indication::activity_discard_confirm:
    case indication::activity_interrupt_confirm: {
        const std::uint8_t awaited =
            number == indication::activity_discard_confirm ? pending::activity_discard : pending::activity_interrupt;
        if ((pending_byte & awaited) == 0) return Filter::fault;
        pending_byte = 0;
        return Filter::take;
    }
    case indication::release:
        if ((pending_byte & resynchronisations) != 0) return discard();
        return resynchronisation_filter(connection);
    case indication::activity_resume: return resynchronisation_filter(connection);
    default: return Filter::take;
    }
}

}  // namespace

ReceivedUserData received_settings(PstConnection& connection) {
    return {.contexts = connection.context_count,
            .context_management = connection.context_management,
            .registry = &CD_60.registry,
            .rows = &connection.rows,
            .learning = (CD_60.flag_byte() & entity_flag::learning) != 0};
}

void abort_for_protocol_error(PstConnection& connection, std::uint8_t reason, std::uint8_t event) {
    // An error in what ended the session connection (a release confirmation) is the user's news only; one in a
    // user's request is the peer's only.
    const CodeWord code = GIP != nullptr ? GIP->code_word() : 0;
    const bool ends = (code & kernel::code::ends) != 0;
    const bool from_user = (code & kernel::code::down) != 0;
    if (from_user || !ends) {
        BufferChain arp;
        if (!code_arp(reason, event, arp)) arp.reset();
        count_event(&connection, counter::aborted);
        report_unexpected_from_above(GLP->kind, GLP->entity_number, connection.number, connection.entity_word_private,
                                     sr::user_abort);
        report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, reason});
        abort_down(connection, std::move(arp));
    } else {
        connection.session_channel = nullptr;
    }
    chcb* up = take_up(connection);
    if (up != nullptr && (!from_user || !ends))
        xppabi(up, local_provider_abort, reason, abort_code::provider_abort_indication);
    if (GIP != nullptr) {
        GIP->chain1.reset();
        GIP->chain2.reset();
    }
    pspurge(&connection);
}

void indication_from_session() {
    GBP = nullptr;
    PstConnection* connection = current_connection<PstConnection>();
    const CodeWord code = GIP->code_word();
    if (connection == nullptr && code == si::connect) return connect_indication();
    const int number = primitive_of(code);
    if (number != 0 && number != indication::ready && number != indication::expedited_ready)
        count_data(connection, counter::from_below, 1);
    if (connection == nullptr) {
        // What arrives for a connection already let go of is dropped with its data.
        GIP->chain1.reset();
        GIP->chain2.reset();
        return;
    }
    if (connection->x410_mode != 0 && code != si::user_abort) {
        const bool ends = (code & kernel::code::ends) != 0;
        if (code == si::connect_confirm) {
            const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(*GIP);
            connection->version &= session.functional_units[0] & 0x80;
            connection->response_units = {session.functional_units[0], session.functional_units[1]};
            report_established(GLP->kind, connection_identity(*connection));
        }
        pass_up(*connection, static_cast<CodeWord>(code | x410_mode_bit));
        if (ends) {
            connection->user_channel = nullptr;
            connection->session_channel = nullptr;
            pspurge(connection);
        }
        return;
    }
    switch (discard_filter(*connection, number)) {
    case Filter::discarded: return;
    case Filter::fault: return protocol_fault(*connection, code);
    case Filter::take: break;
    }
    switch (number) {
    case indication::user_exception:
    case indication::provider_exception:
    case indication::give_tokens:
    case indication::please_tokens:
    case indication::give_control:
    case indication::capability_data:
    case indication::capability_data_confirm:
    case indication::sync_minor:
    case indication::sync_minor_confirm:
    case indication::sync_major:
    case indication::sync_major_confirm:
    case indication::activity_discard:
    case indication::activity_discard_confirm:
    case indication::activity_interrupt:
    case indication::activity_interrupt_confirm: return user_data_only(*connection, number);
    case indication::release:
    case indication::release_confirm:
    case indication::release_not_terminated: return release(*connection, number);
    case indication::activity_start:
    case indication::activity_resume: return activity(*connection, number);
    case indication::connect_confirm: return connect_confirmed(*connection);
    case indication::connect_refused: return connect_refused(*connection);
    case indication::data: return data(*connection);
    case indication::typed_data: return typed_data(*connection);
    case indication::user_abort: return user_abort(*connection);
    case indication::provider_abort: return provider_abort(*connection);
    case indication::ready: return flow(*connection, si::ready);
    case indication::expedited_ready: return flow(*connection, si::expedited_ready);
    case indication::expedited: return expedited(*connection);
    default: return protocol_fault(*connection, code);
    }
}

}  // namespace kesta::presentation

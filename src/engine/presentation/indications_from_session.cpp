#include "engine/presentation/indications_from_session.h"

#include <array>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/simple_framing.h"
#include "engine/presentation/upward_builders.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace si = kesta::service::session_indication;
namespace sr = kesta::service::session_request;

/// Session primitive numbers upward (ISO 8327 service), which are also those of the presentation indications.
namespace indication {
constexpr int data = 2;
constexpr int user_abort = 3;
constexpr int provider_abort = 7;
constexpr int ready = 26;
constexpr int expedited = 27;
constexpr int expedited_ready = 28;
}  // namespace indication

/// ISO 8823 Abort-reason and Event-identifier of an S-DATA whose user data does not decode.
constexpr std::uint8_t invalid_ppdu_parameter = 5;
constexpr std::uint8_t event_s_data = 7;
/// The ARP of an unexpected session service primitive (ISO 8823 clause 8.3.4, provider-reason 3).
constexpr std::array<std::uint8_t, 5> unexpected_primitive_arp{0x30, 0x03, 0x80, 0x01, 0x03};
bool holds_set_up(const PstConnection& connection) {
    return (connection.state & connection_state::setting_up) != 0;
}

chcb* take_up(PstConnection& connection) {
    return std::exchange(connection.user_channel, nullptr);
}

/// The abort that goes down after a protocol error: `pdu` when the session takes it, else the personality's own.
void abort_down(PstConnection& connection, BufferChain pdu) {
    if (connection.is_acse_or_rose())
        return abort_session(connection, std::move(pdu), short_abrt(connection), long_abort_data(connection));
    abort_session(connection, std::move(pdu), unexpected_primitive_arp, long_abort_data(connection));
}

/// The peer sent what does not fit the connection: P-P-ABORT up, the abort of the personality down, and the end.
void protocol_fault(PstConnection& connection, CodeWord code) {
    count_event(&connection, counter::aborted);
    report_unexpected_from_below(GLP->kind, GLP->entity_number, connection.number, connection.entity_word_private,
                                 code);
    report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, absent_reason});
    if (chcb* up = take_up(connection))
        xppabi(up, local_provider_abort, absent_reason, abort_code::provider_abort_indication);
    if ((code & kernel::code::ends) == 0) {
        BufferChain pdu;
        if (!connection.is_acse_or_rose() && make_buffer(pdu, unexpected_primitive_arp) != BufferStatus::done)
            pdu.reset();
        abort_down(connection, std::move(pdu));
    } else {
        connection.session_channel = nullptr;
    }
    GIP->chain1.reset();
    GIP->chain2.reset();
    pspurge(&connection);
}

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

/// S-DATA: the PPDU's values are decoded as far as they have come; what is complete or advanced goes up.
void data(PstConnection& connection) {
    if (holds_set_up(connection)) return protocol_fault(connection, si::data);
    if (connection.service == personality::rose) return protocol_fault(connection, si::data);
    const bool simple = simple_encoding_in_force(connection);
    const DataDecodingSettings settings{.full_encoding = !simple, .pass_through = simple};
    BufferChain values = std::move(GIP->chain2);
    const DataDecoding result = connection.decoder.decode(values, settings);
    if (result == DataDecoding::protocol_error)
        return abort_for_protocol_error(connection, invalid_ppdu_parameter, event_s_data);
    if (!values) return ready_down(connection);
    count_data(&connection, counter::octets_received, complen(values));
    if (simple && puthead(values, simply_encoded_head) != BufferStatus::done)
        return protocol_fault(connection, si::data);
    GIP->chain2 = std::move(values);
    pass_up(connection, si::data);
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
    connection.session_channel = nullptr;
    if (chcb* up = take_up(connection)) {
        if (abort.user_abort) {
            xferb(up, std::move(abort.identifier_list), std::move(abort.user_data), 0, si::user_abort);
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

}  // namespace

void abort_for_protocol_error(PstConnection& connection, std::uint8_t reason, std::uint8_t event) {
    BufferChain arp;
    if (!code_arp(reason, event, arp)) arp.reset();
    count_event(&connection, counter::aborted);
    report_aborted(GLP->kind, connection_identity(connection), {0, local_provider_abort, reason});
    if (chcb* up = take_up(connection)) xppabi(up, local_provider_abort, reason, abort_code::provider_abort_indication);
    abort_down(connection, std::move(arp));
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
    if (connection == nullptr) {
        // What arrives for a connection already let go of is dropped with its data.
        GIP->chain1.reset();
        GIP->chain2.reset();
        return;
    }
    const int number = primitive_of(code);
    if (number != 0 && number != indication::ready && number != indication::expedited_ready)
        count_data(connection, counter::from_below, 1);
    if (connection->x410_mode != 0 && code != si::user_abort) {
        const bool ends = (code & kernel::code::ends) != 0;
        pass_up(*connection, static_cast<CodeWord>(code | x410_mode_bit));
        if (ends) {
            connection->user_channel = nullptr;
            connection->session_channel = nullptr;
            pspurge(connection);
        }
        return;
    }
    switch (number) {
    case indication::data: return data(*connection);
    case indication::user_abort: return user_abort(*connection);
    case indication::provider_abort: return provider_abort(*connection);
    case indication::ready: return flow(*connection, si::ready);
    case indication::expedited_ready: return flow(*connection, si::expedited_ready);
    case indication::expedited: return expedited(*connection);
    default: return protocol_fault(*connection, code);
    }
}

}  // namespace kesta::presentation

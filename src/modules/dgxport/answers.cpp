// The read side: the multiplexer's answers and indications, turned into the user's acknowledgements and datagrams.
#include <kesta/opi.h>

#include <algorithm>
#include <cerrno>

#include "base/hex.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "messages/clns_table_query.h"
#include "messages/opi.h"
#include "modules/dgxport/dgxport.h"
#include "modules/dgxport/engine_messages.h"

namespace kesta::dgxport {
namespace {

using namespace kesta::tpi;
using streams::Message;
using streams::Queue;

// Dispatches what arrives on the read queue by its STREAMS type. Protocol messages go through
// engine_event, which picks a handler by the OPI event code; an M_CTL whose first word is zero
// becomes an option acknowledgement; other types pass up untouched. The handlers share the
// stream's StreamRecord, whose state decides whether an answer is expected. Replies to requests
// are allocated before the incoming message is freed or the record changes, so a handler without
// memory can return retry_once and later run again from the start. Datagrams are dropped instead
// of waiting.
constexpr opi::EventCode N_UNITDATA_IND = 0x1000;

std::uintptr_t address_of(const Queue* queue) {
    return reinterpret_cast<std::uintptr_t>(queue);
}

/// A refusal of the request that the stream waits for. The stream leaves its waiting state only once the user has
/// been told: a refusal that waits for memory for its answer finds the stream still waiting when it is taken again.
Handled refuse_waiting(Queue* queue, Message& message, std::int32_t primitive, tpi::TliError error, int unix_error,
                       State state) {
    const Handled handled = tpi_error(queue, message, primitive, error, unix_error);
    if (!handled.retry()) record_of(queue).state = state;
    return handled;
}

/// An `OPI_ERR` refusing the request that the stream waits for: the user hears of it, and the stream goes back to
/// where it was. The engine refuses so only when it cannot take the request at all (a stopped engine).
Handled refused_request(Queue* queue, Message& message, const opi::MessageHeader& header) {
    const StreamRecord& record = record_of(queue);
    const opi::EventCode refused = header.Pi2;
    // The state and the refused event code must both match. An OPI_ERR about a registration that
    // arrives in any state but TS_WACK_BREQ answers nothing the user is waiting for.
    if (record.state == TS_WACK_BREQ && refused == OPI_REGISTER)
        return refuse_waiting(queue, message, O_T_BIND_REQ, TSYSERR, EPROTO, TS_UNBND);
    // A refused cancellation leaves the registration standing, so the stream returns to TS_IDLE
    // and own_address is left as it was, still the source of later datagrams.
    if (record.state == TS_WACK_UREQ && refused == OPI_CANCEL_ACKED)
        return refuse_waiting(queue, message, T_UNBIND_REQ, TSYSERR, EPROTO, TS_IDLE);
    // An error that fits neither waiting request is dropped without telling the user.
    streams::freemsg(std::move(message));
    return consumed;
}

Handled engine_event(Queue* queue, Message& message) {
    StreamRecord& record = record_of(queue);
    const auto header = read_record<opi::MessageHeader>(message->data());
    // A block too short for a header yields type 0, which lacks MSG_OSIPI and so ends in the
    // TOUTSTATE refusal below. Past that check the header is present, which is why the switch may
    // dereference it.
    const std::uint16_t type = header ? header->Type.value() : 0;
    const opi::EventCode event = header ? header->Event.value() : 0;
    trace("DgxportRput... req->Type  = 0x%x", type);
    trace("DgxportRput... req->Event = 0x%x", event);
    if (!(type & opi::message_type::MSG_OSIPI)) {
        trace("DgxportRput... error: Message is not a MSG_OSIPI");
        return tpi_error(queue, message, record.last_primitive, TOUTSTATE);
    }
    // An OPI message that carries no event is swallowed: nothing goes up and the state stays as it
    // is.
    if (!(type & opi::message_type::MSG_EVENT)) {
        streams::freemsg(std::move(message));
        return consumed;
    }
    trace("DgxportRput... Message is a MSG_EVENT");
    switch (event) {
    case N_UNITDATA_IND: trace("DgxportRput... reveive ENUDTID"); return clns_udata_ind(queue, message);
    case OPI_ACK: trace("DgxportRput... reveive OPI_ACK"); return clns_ok_ack(queue, message);
    case OPI_RG_CNF: trace("DgxportRput... reveive RG_CNF"); return clns_bind_ack(queue, message);
    case OPI_ERR:
        trace("DgxportRput... reveive OPI_ERR, error : %d", header->Pi1.value());
        return refused_request(queue, message, *header);
    case OPI_RG_REF: {
        trace("DgxportRput... error: reveive RG_REF");
        const Handled handled = refuse_waiting(queue, message, O_T_BIND_REQ, TNOADDR, 0, TS_UNBND);
        // The address goes only once the refusal has been sent. On a retry this event is handled
        // again from the top and must find the record unchanged.
        if (!handled.retry()) record.own_address.clear();
        return handled;
    }
    default:
        trace("DgxportRput... error: receive event 0x%x", event);
        return tpi_error(queue, message, record.last_primitive, TOUTSTATE);
    }
}

/// A table's option name and the octets of each of its entries.
struct TableShape {
    // The option name reported to the user; it also decides whether entries_of traces the entry as
    // a route.
    std::int32_t name;
    // Used as a divisor in entries_of, so it must not be zero.
    std::size_t entry_size;
};

// The way back from table_of in requests.cpp: the magic sent with the query returns in the answer
// and selects the option name. A new table needs a case in both functions.
std::optional<TableShape> shape_of(std::uint32_t magic) {
    switch (magic) {
    case table_query::route_table: return TableShape{CLNP_ROUTE_ENTRY, table_query::route_entry_size};
    case table_query::net_to_media: return TableShape{CLNP_NET_TO_MEDIA_ENTRY, table_query::net_to_media_entry_size};
    default: return std::nullopt;
    }
}

/// Traces the destination NSAP of a route entry, two upper-case digits an octet.
void trace_route_entry(OctetSpan entry) {
    OctetReader in{entry};
    const std::uint32_t length = in.u32().value_or(0);
    std::size_t shown = length;
    if (length <= table_query::longest_entry_nsap) {
        trace("[clns_optmgmt_ack]:NSAP len is %d", static_cast<int>(length));
    } else {
        trace("[clns_optmgmt_ack]:NSAP len invalid (%d)", static_cast<int>(length));
        // An impossible length is only reported. One octet is shown in place of the whole address,
        // and entries_of still hands the entry to the user unaltered.
        shown = 1;
    }
    trace("[clns_optmgmt_ack]: nsap is");
    trace("%s", to_hex(in.take_up_to(shown), LetterCase::upper));
}

/// The entries of a table answer: one from the front of each further block, as many as the announced length
/// holds and whole blocks give.
Octets entries_of(const Message& answer, std::size_t announced, const TableShape& shape) {
    Octets entries;
    // The division rounds down, so a partial entry at the end does not count: if entries had 100
    // octets, an announced length of 250 would allow 2.
    const std::size_t most = announced / shape.entry_size;
    std::size_t taken = 0;
    // The walk starts at b_cont because the first block holds the SteCtlMsg, not an entry.
    for (const streams::MessageBlock* block = answer->b_cont; block && taken < most; block = block->b_cont, ++taken) {
        // A short block ends the walk, even if full blocks follow it. The entries gathered so far
        // are kept.
        if (block->size() < shape.entry_size) break;
        const OctetSpan entry = block->data().first(shape.entry_size);
        if (shape.name == CLNP_ROUTE_ENTRY) trace_route_entry(entry);
        append(entries, entry);
    }
    return entries;
}

}  // namespace

Handled clns_bind_ack(Queue* queue, Message& message) {
    StreamRecord& record = record_of(queue);
    trace("clns_bind_ack ...");
    if (!check_tpi_state(T_BIND_ACK, record.state)) {
        trace("clns_bind_ack error: Out of state");
        return tpi_error(queue, message, O_T_BIND_REQ, TOUTSTATE);
    }
    // Address length, address offset and connection count are all zero: the acknowledgement does
    // not repeat the bound NSAP, which clns_bind has already stored in own_address.
    const TBindAck ack{T_BIND_ACK, 0, 0, 0};
    Message up = streams::message_of(streams::M_PCPROTO, octets_of(ack));
    if (!up) return retry_once(sizeof ack);
    streams::freemsg(std::move(message));
    // The state must be idle before the acknowledgement goes up, since the user may respond at
    // once with a request that is checked against it.
    record.state = TS_IDLE;
    trace("clns_bind_ack put next to user, mp : 0x%x", reinterpret_cast<std::uintptr_t>(up.get()));
    streams::putnext(queue, std::move(up));
    return consumed;
}

// Takes OPI_ACK as the answer to a cancelled registration, so the acknowledgement names
// T_UNBIND_REQ. A successful bind is confirmed by OPI_RG_CNF and goes through clns_bind_ack.
Handled clns_ok_ack(Queue* queue, Message& message) {
    StreamRecord& record = record_of(queue);
    trace("clns_ok_ack check the state ...");
    if (!check_tpi_state(T_OK_ACK, record.state)) {
        trace("clns_ok_ack error: Out of state");
        return tpi_error(queue, message, T_OK_ACK, TOUTSTATE);
    }
    const TOkAck ack{T_OK_ACK, T_UNBIND_REQ};
    Message up = streams::message_of(streams::M_PCPROTO, octets_of(ack));
    if (!up) return retry_once(sizeof ack);
    streams::freemsg(std::move(message));
    // State and address change together, and only after the reply has been allocated; a retry
    // before this point still finds the stream waiting for its unbind.
    record.state = TS_UNBND;
    record.own_address.clear();
    streams::putnext(queue, std::move(up));
    return consumed;
}

// Returns consumed on every path, so a datagram never asks for a retry and never holds back the
// answers behind it.
Handled clns_udata_ind(Queue* queue, Message& message) {
    const StreamRecord& record = record_of(queue);
    trace("clns_udata_ind, mp 0x%x", reinterpret_cast<std::uintptr_t>(message.get()));
    // A datagram that comes while the user binds or unbinds is lost: an error for it would answer that request.
    if (!check_tpi_state(T_UNITDATA_IND, record.state)) {
        trace("clns_udata_ind error: Out of state");
        streams::freemsg(std::move(message));
        return consumed;
    }
    // When the queue above is full the datagram is dropped, not queued here, which keeps a slow
    // reader from piling up messages in this module.
    if (!streams::canputnext(queue)) {
        trace("clns_udata_ind: drop message, rq : 0x%x", address_of(queue));
        streams::freemsg(std::move(message));
        return consumed;
    }
    const auto source = indication_source(message->data());
    if (!source) {
        trace("clns_udata_ind: no source address, rq : 0x%x", address_of(queue));
        streams::freemsg(std::move(message));
        return consumed;
    }
    // The source NSAP lies directly behind the fixed record, hence the offset
    // sizeof(TUnitdataInd). A 20-octet NSAP gives a control block of sizeof(TUnitdataInd) + 20
    // octets. The last two zeros say that there are no options.
    const TUnitdataInd indication{T_UNITDATA_IND, static_cast<std::int32_t>(source->size()),
                                  static_cast<std::int32_t>(sizeof(TUnitdataInd)), 0, 0};
    Octets control;
    OctetWriter{control}.record(indication).octets(source->view());
    Message up = streams::message_of(streams::M_PROTO, control);
    if (!up) {
        trace("clns_udata_ind : allocation failed");
        streams::freemsg(std::move(message));
        return consumed;
    }
    // The user data moves over without being copied: unlinkb detaches the blocks behind the OPI
    // header and linkb hangs them behind the new control block. This has to precede freemsg, which
    // would otherwise release the data along with the header.
    streams::linkb(up, streams::unlinkb(message));
    streams::freemsg(std::move(message));
    trace("clns_udata_ind: putnext the opi message rq : 0x%x", address_of(queue));
    streams::putnext(queue, std::move(up));
    return consumed;
}

Handled clns_optmgmt_ack(Queue* queue, Message& message) {
    const StreamRecord& record = record_of(queue);
    trace("clns_optmgmt_ack check the state ...");
    if (!check_tpi_state(T_OPTMGMT_ACK, record.state)) {
        trace("clns_optmgmt_ack error: Out of state");
        return tpi_error(queue, message, T_OPTMGMT_ACK, TOUTSTATE);
    }
    const auto answer = read_padded_record<table_query::SteCtlMsg>(message->data());
    const std::uint32_t announced = answer.length;
    trace("clns_optmgmt_ack opt->len = %d", static_cast<int>(announced));
    const auto shape = shape_of(answer.magic);
    if (!shape) {
        trace("[clns_optmgmt_ack]: error: MIB_CLNS default case for name=%d", static_cast<int>(answer.magic.value()));
        return tpi_error(queue, message, O_T_OPTMGMT_REQ, TBADOPT);
    }
    const Octets entries = entries_of(message, announced, *shape);
    const auto length = static_cast<std::int32_t>(entries.size());
    // The two lengths differ: the acknowledgement's covers option header plus entries, the
    // option's own covers the entries alone. With no entries the option length is 0 and the user
    // still gets a T_OPTMGMT_ACK holding just the header.
    const TOptmgmt ack{T_OPTMGMT_ACK, length + static_cast<std::int32_t>(sizeof(TOptionHeader)),
                       static_cast<std::int32_t>(sizeof(TOptmgmt)), T_DEFAULT};
    const TOptionHeader option{MIB_CLNS, static_cast<std::uint32_t>(shape->name), static_cast<std::uint32_t>(length)};
    Octets control;
    OctetWriter{control}.record(ack).record(option).octets(entries);
    Message up = streams::message_of(streams::M_PCPROTO, control);
    // The retry rebuilds everything from the kept message, so the code above must only read it.
    // The size asked for is that of the whole reply, which grows with the table.
    if (!up) return retry_once(control.size());
    streams::freemsg(std::move(message));
    streams::putnext(queue, std::move(up));
    return consumed;
}

Handled handle_answer(Queue* queue, Message& message) {
    trace("DgxportRput...");
    const streams::MessageType type = message->type();
    trace("DgxportRput... db->db_type is 0x%x", static_cast<int>(type));
    switch (type) {
    case streams::M_PROTO:
    case streams::M_PCPROTO: return engine_event(queue, message);
    case streams::M_CTL: {
        trace("DgxportRput... get an M_CTL message");
        const auto status = OctetReader{message->data()}.u32();
        trace("DgxportRput...opt->level = 0x%x", status.value_or(0));
        // A message too short for the word gives an empty optional, which does not equal 0, so it
        // is passed up like any foreign M_CTL although the trace shows 0.
        if (status == 0u) return clns_optmgmt_ack(queue, message);
        break;
    }
    default: break;
    }
    streams::putnext(queue, std::move(message));
    return consumed;
}

}  // namespace kesta::dgxport

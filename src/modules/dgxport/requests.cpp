// The write side: the user's primitives, turned into the multiplexer's messages or refused with T_ERROR_ACK.
#include <cerrno>
#include <cstdint>

#include "messages/clns_table_query.h"
#include "modules/dgxport/dgxport.h"
#include "modules/dgxport/engine_messages.h"

namespace kesta::dgxport {
namespace {

using namespace kesta::tpi;
using streams::Message;
using streams::Queue;

// Turns the user's TPI primitives from the write queue into OPI messages for the multiplexer, or
// into refusals. handle_request notes the primitive in last_primitive and dispatches on it;
// message types other than M_PROTO and M_PCPROTO go down unchanged. Bind and unbind check the
// state, send their message and leave the stream in a waiting state that the read side ends.
// Information requests are answered here, and table queries go down as M_CTL. Without memory,
// information, bind and unbind requests wait for a retry, a datagram is dropped and a table query
// is refused.
std::uintptr_t address_of(const Message& message) {
    return reinterpret_cast<std::uintptr_t>(message.get());
}

/// The field at `offset` of `length` octets when it lies wholly inside the control part.
std::optional<OctetSpan> field_of(OctetSpan control, std::int32_t offset, std::int32_t length) {
    // Both values come from the user as signed numbers. They are tested before the casts because
    // -1 would turn into the largest size_t.
    if (offset < 0 || length < 0) return std::nullopt;
    return slice(control, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

/// `clns_info_ack`, with the stream's state.
TInfoAck clns_info_ack(State state) {
    // The engine takes at most 32768 octets of an N-UNITDATA request, and a longer datagram is lost.
    constexpr std::int32_t tsdu_size = 32768;
    constexpr std::int32_t addr_size = 54;
    constexpr std::int32_t tidu_size = 32768;
    // The three T_INVALID entries say that expedited data, connect data and disconnect data do not
    // exist in a connectionless service; T_INFINITE sets no limit on options.
    return {T_INFO_ACK, tsdu_size, T_INVALID, T_INVALID, T_INVALID, addr_size, T_INFINITE, tidu_size, T_CLTS, state, 0};
}

// Makes no state check, so it answers in any state. The state is read anew on each attempt, and a
// reply delayed by lack of memory reports the state at the time it is sent.
Handled info_req(Queue* queue, Message& message) {
    Message answer = streams::message_of(streams::M_PCPROTO, octets_of(clns_info_ack(record_of(queue).state)));
    if (!answer) return retry_once(sizeof(TInfoAck));
    streams::freemsg(std::move(message));
    streams::qreply(queue, std::move(answer));
    return consumed;
}

/// Which table an option names, and the texts of its refusals.
struct TableOption {
    // Sent in the query and expected back in the answer, where shape_of recognises it.
    std::uint32_t magic;
    // A format that must take exactly one integer, the MGMT_flags value passed to trace.
    const char* flags_refusal;
    const char* allocation_refusal;
};

// Any other name gives no table, which the caller refuses with TBADOPT.
std::optional<TableOption> table_of(std::int32_t name) {
    switch (name) {
    case CLNP_ROUTE_ENTRY:
        return TableOption{table_query::route_table,
                           "clns_optmgmt_req error: CLNP_ROUTE_ENTRY default case for MGMT_flags=%d",
                           "clns_optmgmt_req error: CLNP_ROUTE_ENTRY allocb failed"};
    case CLNP_NET_TO_MEDIA_ENTRY:
        return TableOption{table_query::net_to_media,
                           "clns_optmgmt_req error: CLNP_NET_TO_MEDIA_ENTRY default for MGMT_flags=%d",
                           "clns_optmgmt_req error: CLNP_NET_TO_MEDIA_ENTRY allocb failed"};
    default: return std::nullopt;
    }
}

}  // namespace

Handled clns_bind(Queue* queue, Message& message) {
    // The primitive named in each refusal below, whichever of the two bind codes the user sent;
    // the read side names the same one when a registration fails.
    constexpr std::int32_t refused = O_T_BIND_REQ;
    StreamRecord& record = record_of(queue);
    trace("clns_bind primitive=%d", record.last_primitive);
    trace("clns_bind check state ... mp : 0x%x", address_of(message));
    if (!check_tpi_state(T_BIND_REQ, record.state)) {
        trace("clns_bind error: Out of state");
        return tpi_error(queue, message, refused, TOUTSTATE);
    }
    trace("clns_bind check primitive size ...");
    const OctetSpan control = message->data();
    const auto request = read_record<TBindReq>(control);
    if (!request) {
        trace("clns_bind error: Bad Primitive");
        return tpi_error(queue, message, refused, TBADSEQ);
    }
    const std::int32_t length = request->ADDR_length;
    // Zero is refused on its own because an empty field could pass the range check below. A
    // negative length is left to field_of, and ends in TBADADDR as well.
    if (length == 0) {
        trace("clns_bind cannot bind with no address");
        return tpi_error(queue, message, refused, TBADADDR);
    }
    trace("clns_bind Bind on stackmux by address");
    const auto address = field_of(control, request->ADDR_offset, length);
    // An NSAP of 41 octets is accepted and one of 42 refused. The limit also ensures that the
    // address fits own_address, whose assign result is ignored.
    if (!address || address->size() > longest_address) {
        trace("clns_bind error: tbr->ADDR_length (%d) too long", length);
        return tpi_error(queue, message, refused, TBADADDR);
    }
    const Octets registration = registration_message(*address);
    Message down = streams::message_of(streams::M_PROTO, registration);
    // Nothing has been changed yet, so the retry repeats the whole bind, checks included, from the
    // kept request.
    if (!down) return retry_once(registration.size());
    (void)record.own_address.assign(*address);
    // The address is a view into this message, so it has to be copied into own_address before the
    // message is freed.
    streams::freemsg(std::move(message));
    // Set before the registration goes down: the confirmation may come back during putnext, and
    // clns_bind_ack accepts it only in a fitting state.
    record.state = TS_WACK_BREQ;
    trace("clns_bind put the message down stream, mp : 0x%x", address_of(down));
    streams::putnext(queue, std::move(down));
    return consumed;
}

Handled clns_unbind(Queue* queue, Message& message) {
    StreamRecord& record = record_of(queue);
    trace("clns_unbind check the state ...");
    if (!check_tpi_state(T_UNBIND_REQ, record.state)) {
        trace("clns_unbind error: Out of state");
        return tpi_error(queue, message, T_UNBIND_REQ, TOUTSTATE);
    }
    const Octets deregistration = deregistration_message();
    Message down = streams::message_of(streams::M_PROTO, deregistration);
    if (!down) return retry_once(deregistration.size());
    streams::freemsg(std::move(message));
    // The own_address stays until OPI_ACK arrives in clns_ok_ack, because the cancellation may
    // still be refused and the stream then returns to TS_IDLE with its address in use.
    record.state = TS_WACK_UREQ;
    trace("clns_unbind put the message down stream");
    streams::putnext(queue, std::move(down));
    return consumed;
}

Handled clns_udata_req(Queue* queue, Message& message) {
    StreamRecord& record = record_of(queue);
    trace("clns_udata_req: entry, check state");
    // The one failure of a datagram that the user hears of; those further down drop it silently.
    if (!check_tpi_state(T_UNITDATA_REQ, record.state)) {
        trace("clns_udata_req error: Out of state");
        return tpi_error(queue, message, T_UNITDATA_REQ, TOUTSTATE);
    }
    // A datagram the module cannot pass on is lost, as the connectionless service may lose any.
    const OctetSpan control = message->data();
    const auto request = read_record<TUnitdataReq>(control);
    if (!request) {
        trace("clns_udata_req: request of %d octets dropped", static_cast<int>(control.size()));
        streams::freemsg(std::move(message));
        return consumed;
    }
    const std::int32_t length = request->DEST_length;
    trace("clns_udata_req: DEST_length = 0x%x", length);
    const auto destination = field_of(control, request->DEST_offset, length);
    // The check has to be made here because unitdata_request ignores the result of assigning the
    // destination, so an address too long for the field would go unnoticed there.
    if (!destination || destination->size() > longest_address) {
        streams::freemsg(std::move(message));
        return consumed;
    }
    Message down =
        streams::message_of(streams::M_PROTO, octets_of(unitdata_request(*destination, record.own_address.view())));
    // No retry is asked for: a waiting datagram would hold up every later request on this queue.
    if (!down) {
        streams::freemsg(std::move(message));
        return consumed;
    }
    // Hands the data blocks to the new header without copying them. After unlinkb, freemsg
    // releases only the user's control block.
    streams::linkb(down, streams::unlinkb(message));
    streams::freemsg(std::move(message));
    trace("clns_udata_req: putnext the opi message");
    streams::putnext(queue, std::move(down));
    return consumed;
}

Handled clns_optmgmt_req(Queue* queue, Message& message) {
    const StreamRecord& record = record_of(queue);
    // The refusals name whichever of the two option primitives the user sent; handle_request
    // stored it just before calling this method.
    const std::int32_t refused = record.last_primitive;
    trace("clns_optmgmt_req check the state ...");
    if (!check_tpi_state(T_OPTMGMT_REQ, record.state)) {
        trace("clns_optmgmt_req error: Out of state");
        return tpi_error(queue, message, refused, TOUTSTATE);
    }
    const OctetSpan control = message->data();
    const auto request = read_record<TOptmgmt>(control);
    if (!request) {
        trace("clns_optmgmt_req error: request of %d octets", static_cast<int>(control.size()));
        return tpi_error(queue, message, refused, TBADOPT);
    }
    if (request->OPT_length == 0) {
        trace("clns_optmgmt_req error: OPT_length==0");
        return tpi_error(queue, message, refused, TBADOPT);
    }
    // The offset counts from the start of the control part. Only the first option header inside
    // the field is read, and whatever follows it is ignored.
    const auto options = field_of(control, request->OPT_offset, request->OPT_length);
    const auto option = options ? read_record<TOptionHeader>(*options) : std::nullopt;
    if (!option) {
        trace("clns_optmgmt_req error: no option header in OPT_length=%d", request->OPT_length.value());
        return tpi_error(queue, message, refused, TBADOPT);
    }
    if (option->level != MIB_CLNS) {
        trace("clns_optmgmt_req error: default case for level=%d", option->level.value());
        return tpi_error(queue, message, refused, TBADOPT);
    }
    const auto table = table_of(option->name);
    if (!table) {
        trace("clns_optmgmt_req error: MIB_CLNS default case for name=%d", option->name.value());
        return tpi_error(queue, message, refused, TBADOPT);
    }
    // T_DEFAULT is the only flag accepted for both tables; a request to negotiate or check values
    // is refused.
    if (request->MGMT_flags != T_DEFAULT) {
        trace(table->flags_refusal, request->MGMT_flags.value());
        return tpi_error(queue, message, refused, TBADOPT);
    }
    // The magic selects the table. The leading word is zero, the value by which handle_answer
    // later recognises a table answer.
    const table_query::SteCtlMsg query{0, table->magic, 0};
    Message down = streams::message_of(streams::M_CTL, octets_of(query));
    if (!down) {
        trace(table->allocation_refusal);
        // Unlike bind, this does not wait for the query's block but refuses with ENOMEM. If
        // tpi_error finds no memory either, the request is kept and the whole method runs again,
        // so the query may still go out.
        return tpi_error(queue, message, refused, TSYSERR, ENOMEM);
    }
    // The state does not change, so nothing in the record marks that a query is outstanding.
    streams::freemsg(std::move(message));
    streams::putnext(queue, std::move(down));
    return consumed;
}

Handled handle_request(Queue* queue, Message& message) {
    const streams::MessageType type = message->type();
    trace("DgxportWput... db->db_type is 0x%x", static_cast<int>(type));
    switch (type) {
    case streams::M_PROTO:
    case streams::M_PCPROTO: {
        const auto primitive = read_record<TPrimitiveOnly>(message->data());
        // A block too short to hold a primitive code is dropped without an answer, and
        // last_primitive keeps its earlier value.
        if (!primitive) {
            streams::freemsg(std::move(message));
            return consumed;
        }
        // Stored before the dispatch because the handlers read it, and because engine_event names
        // it when an event from below fits no request.
        record_of(queue).last_primitive = primitive->PRIM_type;
        trace("DgxportWput: primitive is %d", record_of(queue).last_primitive);
        switch (record_of(queue).last_primitive) {
        case T_INFO_REQ: return info_req(queue, message);
        case O_T_BIND_REQ:
        case T_BIND_REQ: return clns_bind(queue, message);
        case T_UNBIND_REQ: return clns_unbind(queue, message);
        case T_UNITDATA_REQ: return clns_udata_req(queue, message);
        case O_T_OPTMGMT_REQ:
        case T_OPTMGMT_REQ: return clns_optmgmt_req(queue, message);
        default:
            trace("DgxportWput: unexpected primitive %d", record_of(queue).last_primitive);
            return tpi_error(queue, message, T_BIND_REQ, TNOTSUPPORT);
        }
    }
    default: break;
    }
    // Other types, such as plain M_DATA or an M_CTL of the user, travel on to the multiplexer as
    // they came.
    streams::putnext(queue, std::move(message));
    return consumed;
}

}  // namespace kesta::dgxport

#include "modules/stackmux/tpi/connection.h"

#include <algorithm>

#include "base/octet_reader.h"

#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/engine_side.h"
#include "modules/stackmux/tpi/indications.h"
#include "modules/stackmux/tpi/provider.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;
namespace primitive = service::transport_primitive;

constexpr std::int32_t out_of_memory = 12;  // ENOMEM
/// The size of an engine buffer, for the retry of a request whose data found none.
constexpr std::size_t engine_buffer_size = 104;

/// The class/options bits a response may keep of those the peer proposed, and the two of which one must remain.
constexpr std::uint8_t negotiable_options = 0x61;
constexpr std::uint8_t class_bits = 0x60;
/// In the coding of requests (a listener's options), classes 2 to 4; in an indication of class 4 over CLNP, class 4.
constexpr std::uint8_t classes_two_to_four = 0x20;
constexpr std::uint8_t class_four = 0x40;

/// A request's user data, taken off its header: the two are handled apart and joined again for a retry.
struct Request {
    Message header;
    Message data;
    std::size_t data_size = 0;
};

Request split(Message message) {
    Request request{std::move(message), {}, 0};
    request.data = unlinkb(request.header);
    request.data_size = message_size(request.data.get());
    return request;
}

/// Puts a request back together and keeps it for the retry.
bool keep(AdmCb& stream, Request request, std::size_t size, Origin origin) {
    linkb(request.header, std::move(request.data));
    return keep_for_retry(stream, std::move(request.header), size, origin);
}

/// The destination of a connect request: its TSEL and NSAP inside the request and within their limits.
std::optional<service::TransportAddress> destination_of(const Message& header, const TConnReq& request,
                                                        std::size_t tsel_limit) {
    if (request.DEST_length < 2) return std::nullopt;
    const auto field = part_of(header, request.DEST_offset, request.DEST_length);
    if (field.empty()) return std::nullopt;
    OctetReader in{field};
    auto tsel = in.length_prefixed();
    auto nsap = in.length_prefixed();
    if (!tsel || !nsap || tsel->size() > tsel_limit || nsap->size() > service::nsap_limit) return std::nullopt;
    return service::TransportAddress{*tsel, *nsap};
}

/// The rest of a TSEL past the octets the parameter area carries.
OctetSpan tsel_rest(OctetSpan tsel) {
    return tsel.size() > short_tsel ? tsel.subspan(short_tsel) : OctetSpan{};
}

OctetSpan carried_part(OctetSpan tsel) {
    return tsel.first(std::min(tsel.size(), short_tsel));
}

/// The long-selector prefix of a T-CONNECT request; empty when no block could be had.
Message connect_prefix(OctetSpan remote_tsel, OctetSpan local_tsel) {
    const OctetSpan remote_rest = tsel_rest(remote_tsel);
    const OctetSpan local_rest = tsel_rest(local_tsel);
    const std::size_t size = remote_rest.size() + local_rest.size() + 4;
    Message prefix = zeroed_block(size, M_DATA);
    if (!prefix) return {};
    std::uint8_t* at = prefix->b_rptr;
    *at++ = static_cast<std::uint8_t>(remote_rest.size());
    at = std::ranges::copy(remote_rest, at).out;
    *at++ = static_cast<std::uint8_t>(local_rest.size());
    std::ranges::copy(local_rest, at);
    return prefix;
}

/// Puts a prefix in front of the data; the prefix comes off again with `unlinkb` when the data must go back.
Message prefixed(Message prefix, Message data) {
    if (!prefix) return data;
    linkb(prefix, std::move(data));
    return prefix;
}

/// Takes the prefix off data that found no engine buffer and frees it; the user's data is left.
Message without_prefix(Message data, bool had_prefix) {
    if (!had_prefix || !data) return data;
    Message user_part = unlinkb(data);
    freemsg(std::move(data));
    return user_part;
}

bool refuse_connect(Queue* queue, Request request, AdmCb& stream, Origin origin, TliError error,
                    std::int32_t unix_error = 0) {
    trace("[OsiTpiConnReq] : Error");
    freemsg(std::move(request.data));
    return refuse_request(queue, std::move(request.header), stream, origin, T_CONN_REQ, error, unix_error);
}

/// The stream that takes an accepted connection: the listener itself or an idle connection-mode stream of the
/// same user on the listener's SAP.
AdmCb* acceptor_of(AdmCb& listener, std::uint32_t acceptor_id) {
    if (tpi_record(listener).acceptor_id == acceptor_id) return &listener;
    for (AdmCb* other = bound_streams(listener.sap_index).first; other != nullptr; other = other->bound_next) {
        const TpiRecord* record = other->record<TpiRecord>();
        if (record == nullptr || record->acceptor_id != acceptor_id) continue;
        if (!is_tpi(other->device_type) || is_connectionless(*other) || other->state != TS_IDLE) return nullptr;
        if (other->user_id != listener.user_id) return nullptr;
        return other;
    }
    return nullptr;
}

/// The class/options and size a response answers with (ISO 8072 negotiation of the options the peer proposed).
struct Negotiated {
    std::uint8_t class_options;
    std::uint16_t size;
};

Negotiated negotiate(const IndicationSlot& slot, const TpiOptions& listener_options,
                     const std::optional<TpiOptions>& answered) {
    std::uint8_t options = answered ? answered->class_options : listener_options.class_options;
    const std::uint16_t size = answered ? answered->requested_size.value() : slot.options.requested_size.value();
    // A user who accepts classes 2 to 4 accepts the class 4 that the entity over CLNP indicates as 0x40; without
    // it, that connection would lose the expedited data that the user's options keep.
    if (options & classes_two_to_four) options |= class_four;
    options &= negotiable_options & slot.options.class_options;
    if ((options & class_bits) == 0) options = 0;
    return {options, size};
}

}  // namespace

IndicationSlot* slot_of(TpiRecord& record, std::int32_t sequence) {
    if (sequence == -1) return nullptr;
    auto found = std::ranges::find(record.slots, sequence, &IndicationSlot::sequence);
    return found != record.slots.end() ? &*found : nullptr;
}

void release_slot(AdmCb& listener, IndicationSlot& slot) {
    TpiRecord& record = tpi_record(listener);
    slot = IndicationSlot{};
    if (record.indications_outstanding > 0) --record.indications_outstanding;
    if (record.indications_outstanding == 0) listener.state = TS_IDLE;
}

bool OsiTpiConnReq(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    Request request = split(std::move(message));
    const auto fixed = read_record<TConnReq>(request.header->data());
    if (!fixed) {
        trace("[OsiTpiConnReq] : Fatal");
        freemsg(std::move(request.data));
        OsiTpiFatal(queue, std::move(request.header), stream);
        return true;
    }
    TpiRecord& record = tpi_record(stream);
    if (request.data_size > connect_data_limit)
        return refuse_connect(queue, std::move(request), stream, origin, TBADDATA);
    // The state goes first: an unbound stream has no SAP whose options could be read.
    if (stream.state != TS_IDLE) return refuse_connect(queue, std::move(request), stream, origin, TOUTSTATE);
    const bool long_selectors = has_long_selectors(stream.sap_index);
    const auto destination = destination_of(request.header, *fixed, long_selectors ? service::tsel_limit : short_tsel);
    if (!destination) return refuse_connect(queue, std::move(request), stream, origin, TBADADDR);
    if (kernel::xtstsap(0, kernel::SapSide::user, stream.sap_index) != 0)
        return refuse_connect(queue, std::move(request), stream, origin, TACCES);

    TpiOptions options = record.options;
    TpiOptions checked{};
    switch (check_options(fixed->OPT_length, part_of(request.header, fixed->OPT_offset, fixed->OPT_length), false,
                          checked)) {
    case OptionCheck::none: break;
    case OptionCheck::accepted: options = checked; break;
    case OptionCheck::refused:
    case OptionCheck::malformed: return refuse_connect(queue, std::move(request), stream, origin, TBADOPT);
    }

    const OctetSpan own_tsel{stream.local_address.data() + 1, stream.local_address[0]};
    // Only a long-selector SAP cuts the TSELs to what its parameter area carries; the prefix has the rest.
    const auto remote = service::transport_address(carried_part(destination->tsel), destination->nsap);
    const auto local = service::local_transport_address(long_selectors ? carried_part(own_tsel) : own_tsel);
    if (!remote || !local) return refuse_connect(queue, std::move(request), stream, origin, TBADADDR);
    Message prefix;
    if (long_selectors) {
        prefix = connect_prefix(destination->tsel, own_tsel);
        if (!prefix) return refuse_connect(queue, std::move(request), stream, origin, TSYSERR, out_of_memory);
    }
    const bool had_prefix = static_cast<bool>(prefix);
    Message data = prefixed(std::move(prefix), std::move(request.data));
    auto user_data = engine_buffer(data);
    if (!user_data) {
        request.data = without_prefix(std::move(data), had_prefix);
        return keep(stream, std::move(request), engine_buffer_size, origin);
    }

    kernel::chcb* channel = kernel::getchcb(kernel::SapSide::user, stream.sap_index);
    channel->user.context = &stream;
    set_channel(stream, channel);
    start_data_phase(record);
    record.slots[0].options = options;
    service::xtcon(channel, static_cast<std::uint32_t>(stream.sap_index), options.requested_size, options.class_options,
                   options.quality, *remote, std::move(*user_data), &*local, primitive::connect_request);
    if (record.slots[0].options.requested_size == 0)
        record.slots[0].options.requested_size = configured_tidu(stream.sap_index);
    stream.state = TS_WCON_CREQ;
    send_ok_ack(queue, std::move(request.header), T_CONN_REQ);
    return true;
}

bool OsiTpiConnRes(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    Request request = split(std::move(message));
    const auto fixed = read_record<TConnRes>(request.header->data());
    if (!fixed) {
        freemsg(std::move(request.data));
        OsiTpiFatal(queue, std::move(request.header), stream);
        return true;
    }
    const std::int32_t primitive_number = fixed->PRIM_type;
    const auto refuse = [&](TliError error) {
        trace("[OsiTpiConnRes]: error %d", static_cast<int>(error));
        freemsg(std::move(request.data));
        return refuse_request(queue, std::move(request.header), stream, origin, primitive_number, error);
    };
    if (request.data_size > connect_data_limit) return refuse(TBADDATA);
    TpiOptions checked{};
    std::optional<TpiOptions> answered;
    switch (check_options(fixed->OPT_length, part_of(request.header, fixed->OPT_offset, fixed->OPT_length), false,
                          checked)) {
    case OptionCheck::none: break;
    case OptionCheck::accepted: answered = checked; break;
    case OptionCheck::refused:
    case OptionCheck::malformed: return refuse(TBADOPT);
    }
    if (stream.state != TS_WRES_CIND) return refuse(TOUTSTATE);
    TpiRecord& listener = tpi_record(stream);
    // An indication whose withdrawal is held for buffers cannot be accepted: its channel is gone, and the disconnect
    // indication that tells of it follows.
    IndicationSlot* slot = slot_of(listener, fixed->SEQ_number);
    if (slot == nullptr || slot->channel == nullptr) return refuse(TBADSEQ);
    AdmCb* acceptor = acceptor_of(stream, static_cast<std::uint32_t>(fixed->ACCEPTOR_id.value()));
    if (acceptor == nullptr) return refuse(TBADF);
    // A listener in the data phase can tell of no other indication: a T_DISCON_IND would read as the end of its own
    // connection. So an indication withdrawn while its disconnect indication waits for buffers counts until told.
    if (acceptor == &stream && listener.indications_outstanding != 1) return refuse(TOUTSTATE);

    Message prefix;
    if (has_long_selectors(stream.sap_index)) {
        prefix = zeroed_block(accept_prefix_size, M_DATA);
        if (!prefix) return keep(stream, std::move(request), accept_prefix_size, origin);
    }
    const bool had_prefix = static_cast<bool>(prefix);
    Message data = prefixed(std::move(prefix), std::move(request.data));
    auto user_data = engine_buffer(data);
    if (!user_data) {
        request.data = without_prefix(std::move(data), had_prefix);
        return keep(stream, std::move(request), engine_buffer_size, origin);
    }

    const Negotiated agreed = negotiate(*slot, listener.options, answered);
    IndicationSlot accepted = *slot;
    TpiRecord& taking = tpi_record(*acceptor);
    if (acceptor == &stream) {
        *slot = IndicationSlot{};
        listener.indications_outstanding = 0;
        trace("[OsiTpiConnRes]: OK on same");
    } else {
        release_slot(stream, *slot);
        trace("[OsiTpiConnRes]: OK on other");
    }
    // Slot 0 holds the options of the stream's own connection.
    taking.slots[0].options = accepted.options;
    taking.slots[0].options.requested_size = agreed.size;
    taking.slots[0].options.class_options = agreed.class_options;
    accepted.channel->user.context = acceptor;
    set_channel(*acceptor, accepted.channel);
    start_data_phase(taking);
    acceptor->state = TS_DATA_XFER;
    service::xtacc(accepted.channel, agreed.class_options, agreed.size, std::move(*user_data),
                   primitive::connect_response);
    send_ok_ack(queue, std::move(request.header), primitive_number);
    return true;
}

bool OsiTpiDisconReq(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    Request request = split(std::move(message));
    const auto fixed = read_record<TDisconReq>(request.header->data());
    if (!fixed) {
        freemsg(std::move(request.data));
        OsiTpiFatal(queue, std::move(request.header), stream);
        return true;
    }
    const auto refuse = [&](TliError error) {
        if (!send_error_ack(queue, request.header, T_DISCON_REQ, error))
            return keep(stream, std::move(request), sizeof(TErrorAck), origin);
        freemsg(std::move(request.data));
        return true;
    };
    TpiRecord& record = tpi_record(stream);
    const bool allowed = stream.state == TS_WCON_CREQ || stream.state == TS_WRES_CIND || stream.state == TS_DATA_XFER;
    if (!allowed) return refuse(TOUTSTATE);
    if (request.data_size > disconnect_data_limit) return refuse(TBADDATA);
    IndicationSlot* slot = nullptr;
    if (stream.state == TS_WRES_CIND) {
        slot = slot_of(record, fixed->SEQ_number);
        if (slot == nullptr) return refuse(TBADSEQ);
    }

    Message flush;
    if (stream.state == TS_DATA_XFER) {
        discard_data_phase(stream);
        flush = allocb(1, BPRI_MED);
        if (!flush) return keep(stream, std::move(request), 1, origin);
    }
    auto user_data = engine_buffer(request.data);
    if (!user_data) return keep(stream, std::move(request), engine_buffer_size, origin);

    // A disconnection of what the request ends that is still held for buffers has been overtaken by the request: it
    // belongs to the ended connection or indication, whose channel the engine released already, and must not reach
    // the stream afterwards.
    drop_held_disconnection(stream, slot != nullptr ? slot->sequence : -1);
    if (slot != nullptr) {
        kernel::chcb* refused = slot->channel;
        release_slot(stream, *slot);
        if (refused != nullptr) kernel::xferb(refused, std::move(*user_data), {}, 0, primitive::disconnect_request);
    } else {
        if (kernel::chcb* channel = record.channel) {
            set_channel(stream, nullptr);
            kernel::xferb(channel, std::move(*user_data), {}, 0, primitive::disconnect_request);
        }
        stream.state = TS_IDLE;
    }
    if (flush) {
        flush->set_type(M_FLUSH);
        *flush->b_wptr++ = FLUSHRW;
        qreply(queue, std::move(flush));
    }
    send_ok_ack(queue, std::move(request.header), T_DISCON_REQ);
    return true;
}

}  // namespace kesta::stackmux::tpi

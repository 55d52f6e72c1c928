/*
 * Answers a stream user's bind, unbind, option, information and capability requests. Bind, unbind
 * and option requests share one pattern: drop the continuation blocks, check the stream's state
 * and then the fields, and send an acknowledgement or go through `refuse`. When no block can be
 * had, `keep_for_retry` hands the request over and the whole handler runs again later, so a step
 * that runs before the answer must be undone or repeatable. A bind moves the stream from TS_UNBND
 * to TS_IDLE, which the option and unbind requests require, and an unbind takes it back.
 */
#include "modules/stackmux/tpi/management.h"

#include <algorithm>

#include "engine/kernel/sap_table.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/provider.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;

/// The largest backlog of connect indications a listener is granted.
constexpr std::uint32_t largest_backlog = indication_slots;

/// The shortest address a bind may name: an empty TSEL and an empty NSAP.
constexpr std::int32_t shortest_address = 2;

/// How a TPI bind finds its SAP: by the NSAP of the address, then its children by selector.
constexpr std::uint8_t tpi_bind_form = bind_form::by_address;

/// Frees what follows the request's first block: the management requests carry no data.
void drop_continuation(Message& message) {
    OsiFreemsg(unlinkb(message));
}

/// Answers a request with T_ERROR_ACK; a request that finds no block for it is kept.
bool refuse(Queue* queue, Message message, AdmCb& stream, Origin origin, std::int32_t primitive, TliError error) {
    if (send_error_ack(queue, message, primitive, error)) return true;
    // The retry runs the handler from its start and reaches the refusal anew, so callers undo a
    // half-made bind before they refuse.
    return keep_for_retry(stream, std::move(message), sizeof(TErrorAck), origin);
}

/// The length of a length-prefixed TSEL and NSAP, as they stand at the front of `address`.
std::size_t transport_address_length(std::span<const std::uint8_t> address) {
    // Reads two length octets without checking, so the caller must know that `address[0] + 1` lies
    // inside the span. For 02 AA BB 01 CC the selector length is 2, `address[3]` is 1, and the
    // result is 2 + 2 + 1 = 5.
    const std::size_t tsel = address[0];
    return tsel + 2 + address[tsel + 1];
}

/// Whether a bound connectionless stream other than this one on its SAP already has its TSEL.
bool connectionless_address_bound(const AdmCb& stream, int sap_index) {
    // The extra octet takes the length prefix into the comparison: selectors of different lengths
    // differ at the first octet, and two empty ones compare equal.
    const std::size_t tsel = std::size_t{stream.local_address[0]} + 1;
    for (const AdmCb* other = bound_streams(sap_index).first; other != nullptr; other = other->bound_next) {
        if (other == &stream || other->device_type != device_type::tpi_connectionless) continue;
        if (std::equal(stream.local_address.begin(), stream.local_address.begin() + static_cast<long>(tsel),
                       other->local_address.begin()))
            return true;
    }
    return false;
}

/// The TLI error of a refusal of the binding service.
TliError bind_refusal(int code) {
    using namespace bind_error;
    // These tests are numeric ranges over the `bind_error` codes, so a code added or moved inside
    // a range changes the TLI error the user gets.
    if ((code >= psel_too_long && code <= nsap_too_long) || code == bad_form) return TNOADDR;
    if (code == unknown_service || code == not_found || (code >= no_transport_sap && code <= no_down_events) ||
        (code >= no_tpi_service && code <= bad_sap)) {
        trace("[OsiTpiBindReq] : Protocol not support return TBADADDR");
        return TBADADDR;
    }
    // A shortage of the engine or a fault of the SAP tree: the user may try again.
    streams::cmn_err(streams::CE_WARN, "OSISETPROC: invalid code ret by DwVerBind (%d)", code);
    return TSYSERR;
}

}  // namespace

bool keep_for_retry(AdmCb& stream, Message message, std::size_t size, Origin origin) {
    const kernel::BufcallFlags flags{kernel::BC_IN, static_cast<kernel::BufcallFlag>(origin)};
    // A registration that fails leaves the message here, and it is freed with no answer sent. The
    // result is false in that case too, so a caller must not read false as proof that the request
    // is still queued.
    if (!kernel::KmxBufcall(stream.retry, message, nullptr, static_cast<std::int32_t>(size), flags))
        OsiFreemsg(std::move(message));
    return false;
}

std::span<const std::uint8_t> part_of(const Message& message, std::int32_t offset, std::int32_t length) {
    const auto data = message->data();
    // The offset is checked first, so the subtraction cannot wrap, and the length is compared with
    // what remains, so no sum can overflow. With 48 octets, offset 32 and length 20, only 16
    // remain and the result is empty.
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset) > data.size() ||
        static_cast<std::size_t>(length) > data.size() - static_cast<std::size_t>(offset))
        return {};
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

OptionCheck check_options(std::int32_t length, std::span<const std::uint8_t> options, bool negotiate,
                          TpiOptions& checked) {
    // The length decides this, not the span: `part_of` gives an empty span both for a length of 0
    // and for a part outside the block, and the second must come out as malformed.
    if (length == 0) return OptionCheck::none;
    if (length < static_cast<std::int32_t>(sizeof(TpiOptions)) || options.size() < sizeof(TpiOptions))
        return OptionCheck::malformed;
    checked = read_padded_record<TpiOptions>(options);
    std::uint16_t size = checked.requested_size;
    // Negotiation adjusts the size where a check refuses it: 40000 becomes 32768, and 1001 becomes
    // 1000 at the parity step below.
    if (size > largest_tidu) {
        if (!negotiate) return OptionCheck::refused;
        size = largest_tidu;
    }
    if (size & 1) {
        if (!negotiate) return OptionCheck::refused;
        size &= static_cast<std::uint16_t>(~1U);
    }
    checked.requested_size = size;
    return OptionCheck::accepted;
}

bool OsiTpiOptMgmtReq(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    drop_continuation(message);
    const auto request = read_record<TOptmgmt>(message->data());
    if (!request) {
        OsiTpiFatal(queue, std::move(message), stream);
        return true;
    }
    // Two primitives, the old and the new option request, share this handler, so an error answer
    // has to name the one that was sent.
    const std::int32_t primitive = request->PRIM_type;
    if (stream.state != TS_IDLE) return refuse(queue, std::move(message), stream, origin, primitive, TOUTSTATE);

    TpiRecord& record = tpi_record(stream);
    const auto options = part_of(message, request->OPT_offset, request->OPT_length);
    TpiOptions checked{};
    TpiOptions answer{};
    std::int32_t status = T_SUCCESS;
    switch (request->MGMT_flags) {
    case T_CHECK:
        // A size that fails the check is still a successful exchange: it goes up as T_FAILURE in
        // the ordinary acknowledgement. Missing or malformed options get T_ERROR_ACK. The stream's
        // own options stay as they are in either case.
        switch (check_options(request->OPT_length, options, false, checked)) {
        case OptionCheck::accepted: break;
        case OptionCheck::refused: status = T_FAILURE; break;
        case OptionCheck::none:
        case OptionCheck::malformed: return refuse(queue, std::move(message), stream, origin, primitive, TBADOPT);
        }
        // The answer echoes the user's own record.
        answer = read_padded_record<TpiOptions>(options);
        break;
    case T_NEGOTIATE:
        switch (check_options(request->OPT_length, options, true, checked)) {
        // Negotiating with no options puts the stream back on the defaults.
        case OptionCheck::none: record.options = default_options; break;
        case OptionCheck::accepted: record.options = checked; break;
        case OptionCheck::refused:
        case OptionCheck::malformed: return refuse(queue, std::move(message), stream, origin, primitive, TBADOPT);
        }
        answer = record.options;
        break;
    // Reports the defaults without storing them in the stream's record.
    case T_DEFAULT: answer = default_options; break;
    default: return refuse(queue, std::move(message), stream, origin, primitive, TBADFLAG);
    }
    if (send_optmgmt_ack(queue, message, answer, status)) return true;
    // A negotiation may have stored its options by now. That is harmless, as the retry works out
    // the same values from the same request.
    return keep_for_retry(stream, std::move(message), sizeof(TOptmgmt) + sizeof(TpiOptions), origin);
}

bool OsiTpiBindReq(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    drop_continuation(message);
    const auto request = read_record<TBindReq>(message->data());
    if (!request) {
        OsiTpiFatal(queue, std::move(message), stream);
        return true;
    }
    const std::int32_t primitive = request->PRIM_type;
    if (stream.state != TS_UNBND) return refuse(queue, std::move(message), stream, origin, primitive, TOUTSTATE);

    std::span<const std::uint8_t> address;
    if (request->ADDR_length != 0) {
        // The order of the tests below matters: the span must hold an octet before `address[0]` is
        // read, and the second length octet must lie inside it before `transport_address_length`
        // reads that. The octets 05 01 02 fail because 5 + 1 is not below 3.
        address = part_of(message, request->ADDR_offset, request->ADDR_length);
        const bool fits = request->ADDR_length >= shortest_address &&
                          request->ADDR_length <= static_cast<std::int32_t>(transport_address_size) &&
                          !address.empty() && address[0] + 1U < address.size() &&
                          transport_address_length(address) <= address.size();
        if (!fits) {
            trace("[OsiTpiBindReq]:BAD addr, ADDR_length=%d", request->ADDR_length.value());
            return refuse(queue, std::move(message), stream, origin, primitive, TBADADDR);
        }
        // Cuts off octets after the two parts: an ADDR_length of 6 over 02 AA BB 01 CC 00 leaves
        // 5.
        address = address.first(transport_address_length(address));
    }

    const bool listener = request->CONIND_number != 0;
    BindRequest bind{
        address, kernel::service::transport, -1,
        static_cast<std::uint8_t>(tpi_bind_form | (listener ? bind_form::tpi_listener : bind_form::tpi_non_listener))};
    stream.indication_limit = listener ? 1 : 0;  // what the binding service's clash check reads
    const int sap_index = OsiDwBind(stream, bind);
    // Back to zero until the acknowledgement has gone up, so that a refused or kept bind leaves no
    // limit behind.
    stream.indication_limit = 0;
    if (sap_index < 0) return refuse(queue, std::move(message), stream, origin, primitive, bind_refusal(sap_index));
    stream.sap_index = static_cast<std::int16_t>(sap_index);

    // This check has to follow the bind, since it walks the streams bound to the SAP that the bind
    // found. A clash therefore undoes the bind, and the state is still TS_UNBND for another
    // attempt.
    if (is_connectionless(stream) && connectionless_address_bound(stream, sap_index)) {
        trace("[OsiTpiBindReq]:The following address is already binded");
        OsiDwUnBind(stream);
        stream.flags |= tpi_flag::address_in_use;
        stream.sap_index = unbound_sap;
        return refuse(queue, std::move(message), stream, origin, primitive, TBADADDR);
    }

    // A larger backlog is cut to the limit rather than refused, and the acknowledgement tells the
    // user the number granted.
    const std::uint32_t granted = std::min(static_cast<std::uint32_t>(request->CONIND_number.value()), largest_backlog);
    const auto bound_address =
        std::span<const std::uint8_t>{stream.local_address}.first(transport_address_length(stream.local_address));
    if (!send_bind_ack(queue, message, bound_address, static_cast<std::int32_t>(granted))) {
        // The retry repeats the whole bind, so the stream must be unbound again when it starts.
        OsiDwUnBind(stream);
        stream.sap_index = unbound_sap;
        return keep_for_retry(stream, std::move(message), sizeof(TBindAck) + bound_address.size(), origin);
    }
    stream.indication_limit = granted;
    stream.state = TS_IDLE;
    tpi_record(stream).options = default_options;
    return true;
}

bool OsiTpiUnbindReq(Queue* queue, Message message, AdmCb& stream, Origin origin) {
    drop_continuation(message);
    if (stream.state != TS_IDLE) return refuse(queue, std::move(message), stream, origin, T_UNBIND_REQ, TOUTSTATE);
    // Both blocks, this one and the one for the acknowledgement, are secured before anything
    // changes. Once the stream is cleaned there is no way back to keeping the request.
    auto flush = allocb(1, BPRI_MED);
    if (!flush) return keep_for_retry(stream, std::move(message), 1, origin);
    // The request's own block carries the acknowledgement unless it is shared or too small.
    if (message->shared() || message->b_datap->size() < sizeof(TOkAck)) {
        auto replacement = allocb(sizeof(TOkAck), BPRI_MED);
        if (!replacement) return keep_for_retry(stream, std::move(message), sizeof(TOkAck), origin);
        freemsg(std::exchange(message, std::move(replacement)));
    }
    flush->set_type(M_FLUSH);
    *flush->b_wptr++ = FLUSHRW;
    // Goes up ahead of the acknowledgement, so data still queued towards the user is discarded
    // before the unbind is confirmed.
    qreply(queue, std::move(flush));
    // Must run while the state is still TS_IDLE: the clean releases the SAP binding only for a
    // stream that is not already TS_UNBND or in error, and sets the new state itself.
    OsiTpiClean(stream, TS_UNBND);
    send_ok_ack(queue, std::move(message), T_UNBIND_REQ);
    return true;
}

void OsiTpiInfoReq(Queue* queue, Message answer, AdmCb& stream) {
    answer = reuse_for_answer(answer, sizeof(TInfoAck));
    if (!answer) return;
    std::ranges::copy(octets_of(info_of(stream)), answer->b_rptr);
    qreply(queue, std::move(answer));
}

void OsiTpiCapabilityReq(Queue* queue, Message message, AdmCb& stream) {
    const auto request = read_record<TCapabilityReq>(message->data());
    if (!request) return OsiTpiFatal(queue, std::move(message), stream);
    // Saved before the request is freed, because the answer goes up with the same message type.
    const auto type = message->type();
    freemsg(std::move(message));
    auto answer = allocb(sizeof(TCapabilityAck), BPRI_HI);
    if (!answer) {
        Message none;
        keep_for_retry(stream, std::move(none), sizeof(TCapabilityAck), Origin::put_procedure);
        return;
    }
    // Parts not asked for go up as zeros.
    TCapabilityAck ack{};
    ack.INFO_ack.PRIM_type = 0;
    // CAP_bits1 in the answer gains a bit for each part filled in below, so the user can tell a
    // part that was supplied from one left at zero. Other requested bits stay clear.
    const std::int32_t asked = request->CAP_bits1;
    if (asked & TC1_ACCEPTOR_ID) {
        ack.ACCEPTOR_id = static_cast<std::int32_t>(tpi_record(stream).acceptor_id);
        ack.CAP_bits1 |= TC1_ACCEPTOR_ID;
    }
    if (asked & TC1_INFO) {
        ack.INFO_ack = info_of(stream);
        ack.CAP_bits1 |= TC1_INFO;
    }
    answer->set_type(type);
    answer->b_wptr = std::ranges::copy(octets_of(ack), answer->b_wptr).out;
    qreply(queue, std::move(answer));
}

}  // namespace kesta::stackmux::tpi

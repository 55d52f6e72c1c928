#include "modules/stackmux/tpi/provider.h"

#include "engine/kernel/transfer.h"
#include "messages/tpi.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/management.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;

/// The abrupt end of a transport connection: a T-DISCONNECT request without parameters or data.
constexpr kernel::CodeWord disconnect_request = 0x2403;

/// The last acceptor id given; the first TPI stream after load gets 1.
std::uint32_t ACCIDS = 0;

/// A handler of a user's M_PROTO request.
using RequestHandler = bool (*)(Queue* queue, Message message, AdmCb& stream, Origin origin);

struct RequestRow {
    Primitive primitive;
    RequestHandler handler;
};

/// The M_PROTO requests the provider takes; any other primitive stops the stream.
constexpr RequestRow request_rows[] = {
    {O_T_BIND_REQ, OsiTpiBindReq},       {T_BIND_REQ, OsiTpiBindReq},       {T_UNBIND_REQ, OsiTpiUnbindReq},
    {O_T_OPTMGMT_REQ, OsiTpiOptMgmtReq}, {T_OPTMGMT_REQ, OsiTpiOptMgmtReq},
};

RequestHandler handler_of(std::int32_t primitive) {
    for (const RequestRow& row : request_rows)
        if (row.primitive == primitive) return row.handler;
    return nullptr;
}

std::int32_t primitive_of(const MessageBlock& message) {
    return read_padded_record<TPrimitiveOnly>(message.data()).PRIM_type;
}

void disconnect(kernel::chcb*& channel) {
    if (channel == nullptr) return;
    kernel::xferb(std::exchange(channel, nullptr), {}, {}, 0, disconnect_request);
}

/// Answers T_INFO_REQ in its own block when that holds the answer, else in a new one; false when it was kept.
bool answer_info(Queue* queue, Message request, AdmCb& stream, Origin origin) {
    if (request->shared() || request->b_datap->size() < sizeof(TInfoAck)) {
        auto answer = allocb(sizeof(TInfoAck), BPRI_MED);
        if (!answer) return keep_for_retry(stream, std::move(request), sizeof(TInfoAck), origin);
        freemsg(std::exchange(request, std::move(answer)));
    }
    OsiTpiInfoReq(queue, std::move(request), stream);
    return true;
}

void take_high_priority(Queue* queue, Message message, AdmCb& stream) {
    switch (primitive_of(*message)) {
    case T_INFO_REQ: answer_info(queue, std::move(message), stream, Origin::put_procedure); return;
    case T_CAPABILITY_REQ: OsiTpiCapabilityReq(queue, std::move(message), stream); return;
    default:
        // An error answer that finds no block is not sent; the request goes.
        send_error_ack(queue, message, primitive_of(*message), TNOTSUPPORT);
        OsiFreemsg(std::move(message));
    }
}

}  // namespace

TpiRecord& tpi_record(AdmCb& stream) {
    if (auto* record = stream.record<TpiRecord>()) return *record;
    stream.interface = std::make_unique<TpiRecord>();
    return *stream.record<TpiRecord>();
}

void OsiTpiOpen(AdmCb& stream) {
    stream.interface = std::make_unique<TpiRecord>();
    TpiRecord& record = tpi_record(stream);
    record.acceptor_id = ++ACCIDS;
    stream.indication_limit = 0;
    stream.sap_index = unbound_sap;
    stream.state = TS_UNBND;
}

void OsiTpiClean(AdmCb& stream, std::uint32_t final_state) {
    TpiRecord& record = tpi_record(stream);
    if (record.channel != nullptr) {
        trace("[OsiTpiClean]: Issue a TDISRQ");
        disconnect(record.channel);
    }
    if (stream.state != TS_UNBND && stream.state != stream_state::in_error) OsiDwUnBind(stream);
    freemsg(std::move(record.expedited_fragment));
    record.expedited_queued = 0;
    record.queue_flags &= static_cast<std::uint16_t>(~queue_flag::was_expedited_ready);
    if (final_state == stream_state::closed) {
        kernel::KmxUnBufcall(stream.retry, {kernel::BC_OUT, kernel::BC_IN, kernel::BC_HPRI});
        stream.retry.channel = nullptr;
    }
    if (final_state != TS_UNBND) {
        // The connections indicated to a listener and not yet answered are refused.
        for (IndicationSlot& slot : record.slots)
            if (!slot.free()) disconnect(slot.channel);
    }
    record.slots.fill(IndicationSlot{});
    record.indications_outstanding = 0;
    stream.indication_limit = 0;
    record.queue_flags |= queue_flag::ready | queue_flag::expedited_ready;
    stream.sap_index = unbound_sap;
    stream.state = final_state;
}

void OsiTpiFatal(Queue* /*queue*/, Message message, AdmCb& stream) {
    // The driver's M_ERROR path resets the record through the interface's clean and leaves the stream in error.
    OsiMerrorUp(stream, std::move(message));
}

void Trs_Tpi_down(Queue* queue, Message message, AdmCb& stream) {
    const std::int32_t primitive = primitive_of(*message);
    trace("[Trs_Tpi_down]: OSITPI type:%s(%x) db_type=%u msgblen=%u", primitive_name(primitive), primitive,
          static_cast<unsigned>(message->type()), message->size());
    const bool has_primitive = message->size() >= sizeof(TPrimitiveOnly);
    switch (message->type()) {
    case M_PROTO:
        if (!has_primitive) break;
        if (auto handler = handler_of(primitive)) {
            handler(queue, std::move(message), stream, Origin::put_procedure);
            return;
        }
        trace("[Trs_Tpi_down]: Got an unknown primitive %d.", primitive);
        break;
    case M_PCPROTO:
        if (!has_primitive) break;
        return take_high_priority(queue, std::move(message), stream);
    default: break;
    }
    OsiTpiFatal(queue, std::move(message), stream);
}

void Tpiwusrv(Queue* queue) {
    noenable(queue);
    AdmCb& stream = *block_of(queue);
    while (Message message = getq(queue)) {
        const std::int32_t primitive = primitive_of(*message);
        if (message->type() == M_PCPROTO) {
            if (primitive != T_INFO_REQ) {
                // Only T_INFO_REQ is ever kept; anything else stays where it is.
                trace("[Tpiwusrv]: Illegal M_PCPROTO message .");
                putbq(queue, std::move(message));
                break;
            }
            if (!answer_info(queue, std::move(message), stream, Origin::write_service)) return;
            continue;
        }
        auto handler =
            message->type() == M_PROTO && message->size() >= sizeof(TPrimitiveOnly) ? handler_of(primitive) : nullptr;
        if (handler == nullptr) {
            trace("[Tpiwusrv]: M_PROTO of type %d unexpected", primitive);
            streams::cmn_err(streams::CE_WARN, "[Tpiwusrv]: Unexpected M_PROTO ");
            OsiFreemsg(std::move(message));
            continue;
        }
        if (!handler(queue, std::move(message), stream, Origin::write_service)) return;
    }
    trace("[Tpiwusrv]: last message.");
    ActivateKesta();
    trace("[Tpiwusrv]: END.");
}

namespace {

void open_write_side(Queue* read_queue) {
    // The write service runs only when the buffer-shortage retry enables it.
    noenable(WR(read_queue));
}

}  // namespace

const HiamOps HiamTPI{
    .open = open_write_side,
    .write_service = Tpiwusrv,
    .down = Trs_Tpi_down,
    .init = OsiTpiOpen,
    .clean = OsiTpiClean,
};

void install_transport_provider_interface() {
    install_user_interface(DeviceFamily::tpi, &HiamTPI);
}

}  // namespace kesta::stackmux::tpi

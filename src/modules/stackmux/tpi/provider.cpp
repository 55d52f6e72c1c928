#include "modules/stackmux/tpi/provider.h"

#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "messages/tpi.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/connection.h"
#include "modules/stackmux/tpi/data_transfer.h"
#include "modules/stackmux/tpi/engine_side.h"
#include "modules/stackmux/tpi/indications.h"
#include "modules/stackmux/tpi/management.h"
#include "modules/stackmux/tpi/unitdata.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;

/// A handler of a user's M_PROTO request.
using RequestHandler = bool (*)(Queue* queue, Message message, AdmCb& stream, Origin origin);

/// The data requests, which the put procedure never keeps whole.
bool normal_data(Queue* queue, Message message, AdmCb& stream, Origin) {
    OsiTpiDataAndExpReq(queue, std::move(message), stream, false);
    return true;
}
bool expedited_data(Queue* queue, Message message, AdmCb& stream, Origin) {
    OsiTpiDataAndExpReq(queue, std::move(message), stream, true);
    return true;
}
bool unit_data(Queue* queue, Message message, AdmCb& stream, Origin) {
    OsiTpiUnitdataReq(queue, std::move(message), stream);
    return true;
}

struct RequestRow {
    Primitive primitive;
    RequestHandler handler;
    /// Whether the write service runs it again outside the data phase, and then runs the engine after it.
    bool kept_outside_data_phase;
    bool runs_engine;
};

/// The M_PROTO requests the provider takes; any other primitive stops the stream.
constexpr RequestRow request_rows[] = {
    {T_CONN_REQ, OsiTpiConnReq, true, true},          {O_T_CONN_RES, OsiTpiConnRes, true, true},
    {T_CONN_RES, OsiTpiConnRes, true, true},          {T_DISCON_REQ, OsiTpiDisconReq, true, true},
    {T_DATA_REQ, normal_data, false, false},          {T_EXDATA_REQ, expedited_data, false, false},
    {O_T_BIND_REQ, OsiTpiBindReq, true, false},       {T_BIND_REQ, OsiTpiBindReq, true, false},
    {T_UNBIND_REQ, OsiTpiUnbindReq, true, false},     {T_UNITDATA_REQ, unit_data, false, false},
    {O_T_OPTMGMT_REQ, OsiTpiOptMgmtReq, true, false}, {T_OPTMGMT_REQ, OsiTpiOptMgmtReq, true, false},
};

const RequestRow* row_of(std::int32_t primitive) {
    for (const RequestRow& row : request_rows)
        if (row.primitive == primitive) return &row;
    return nullptr;
}

/// The last acceptor id given; the first TPI stream after load gets 1.
struct ProviderCounters {
    std::uint32_t ACCIDS = 0;
};
ProviderCounters counters;

void disconnect(kernel::chcb* channel) {
    if (channel != nullptr) kernel::xferb(channel, {}, {}, 0, service::transport_primitive::disconnect_request);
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

/// Answers the T_INFO_REQ requests kept at the head of the queue; false when the service must end.
bool answer_kept_information(Queue* queue, AdmCb& stream) {
    while (queue->q_first != nullptr && queue->q_first->type() == M_PCPROTO) {
        if (primitive_of(*queue->q_first) != T_INFO_REQ) {
            // Only T_INFO_REQ is ever kept; anything else stays where it is.
            trace("[Tpiwusrv]: Illegal M_PCPROTO message .");
            return false;
        }
        if (!answer_info(queue, getq(queue), stream, Origin::write_service)) return false;
    }
    return true;
}

/// Runs the requests kept outside the data phase, in order; false when one is kept again.
bool run_kept_requests(Queue* queue, AdmCb& stream) {
    trace("[Tpiwusrv]: not data transfer state .");
    while (Message message = getq(queue)) {
        const bool request = message->type() == M_PROTO && message->size() >= sizeof(TPrimitiveOnly);
        const RequestRow* row = request ? row_of(primitive_of(*message)) : nullptr;
        if (row == nullptr || !row->kept_outside_data_phase) {
            trace("[Tpiwusrv]: M_PROTO of type %d unexpected", primitive_of(*message));
            streams::cmn_err(streams::CE_WARN, "[Tpiwusrv]: Unexpected M_PROTO ");
            OsiFreemsg(std::move(message));
            continue;
        }
        if (!row->handler(queue, std::move(message), stream, Origin::write_service)) return false;
        if (row->runs_engine) ActivateKesta();
        // A connection that the request set up or accepted leaves the rest of the queue to the data phase.
        if (stream.state == TS_DATA_XFER) return send_kept_data(queue, stream);
    }
    return true;
}

void open_write_side(Queue* read_queue) {
    // The write service runs only when the buffer-shortage retry enables it.
    noenable(WR(read_queue));
}

/// An M_FLUSH from the user: a flushed write queue holds no expedited request any more.
void flush(AdmCb& stream, Message message) {
    const std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
    if (which & FLUSHW) {
        kmx_flushq(stream.write_queue, FLUSHDATA);
        TpiRecord& record = tpi_record(stream);
        record.expedited_queued = 0;
        record.queue_flags &= static_cast<std::uint16_t>(~queue_flag::was_expedited_ready);
    }
    if (!(which & FLUSHR)) return;
    flushq(stream.read_queue, FLUSHDATA);
    message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHW);
    qreply(stream.write_queue, std::move(message));
}

}  // namespace

TpiRecord& tpi_record(AdmCb& stream) {
    if (auto* record = stream.record<TpiRecord>()) return *record;
    stream.interface = std::make_unique<TpiRecord>();
    return *stream.record<TpiRecord>();
}

void OsiTpiOpen(AdmCb& stream) {
    stream.interface = std::make_unique<TpiRecord>();
    tpi_record(stream).acceptor_id = ++counters.ACCIDS;
    stream.indication_limit = 0;
    stream.sap_index = unbound_sap;
    stream.state = TS_UNBND;
}

void OsiTpiClean(AdmCb& stream, std::uint32_t final_state) {
    TpiRecord& record = tpi_record(stream);
    if (kernel::chcb* channel = record.channel) {
        trace("[OsiTpiClean]: Issue a TDISRQ");
        set_channel(stream, nullptr);
        disconnect(channel);
    }
    if (stream.state != TS_UNBND && stream.state != stream_state::in_error) OsiDwUnBind(stream);
    freemsg(std::move(record.expedited_fragment));
    record.expedited_queued = 0;
    record.queue_flags &= static_cast<std::uint16_t>(~queue_flag::was_expedited_ready);
    // A disconnect indication held for buffers would come after the reset, of a connection the stream no longer has.
    drop_held_disconnections(stream);
    if (final_state == stream_state::closed)
        kernel::KmxUnBufcall(stream.retry, {kernel::BC_OUT, kernel::BC_IN, kernel::BC_HPRI});
    // The connections indicated to a listener and not yet answered are refused, in whatever state the stream was
    // left: none of their channels may name it once it is cleaned.
    for (IndicationSlot& slot : record.slots)
        if (!slot.free()) disconnect(slot.channel);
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
    const bool has_primitive = message->type() != M_DATA && message->size() >= sizeof(TPrimitiveOnly);
    const std::int32_t primitive = has_primitive ? primitive_of(*message) : -1;
    trace("[Trs_Tpi_down]: OSITPI type:%s(%x) db_type=%u msgblen=%u", primitive_name(primitive), primitive,
          static_cast<unsigned>(message->type()), message->size());
    switch (message->type()) {
    case M_DATA: return OsiTpiDta(queue, std::move(message), stream);
    case M_PROTO:
        if (!has_primitive) break;
        if (const RequestRow* row = row_of(primitive)) {
            row->handler(queue, std::move(message), stream, Origin::put_procedure);
            return;
        }
        trace("[Trs_Tpi_down]: Got an unknown primitive %d.", primitive);
        break;
    case M_PCPROTO:
        if (!has_primitive) break;
        return take_high_priority(queue, std::move(message), stream);
    default: break;
    }
    OsiFreemsg(unlinkb(message));
    OsiTpiFatal(queue, std::move(message), stream);
}

void Tpiwusrv(Queue* queue) {
    noenable(queue);
    AdmCb* stream = block_of(queue);
    if (stream == nullptr || stream->record<TpiRecord>() == nullptr) return;
    act_for_users();
    if (!answer_kept_information(queue, *stream)) return;
    const bool finished =
        stream->state == TS_DATA_XFER ? send_kept_data(queue, *stream) : run_kept_requests(queue, *stream);
    if (!finished) return;
    trace("[Tpiwusrv]: last message.");
    ActivateKesta();
    trace("[Tpiwusrv]: END.");
}

const HiamOps HiamTPI{
    .open = open_write_side,
    .write_service = Tpiwusrv,
    .read_service = Tpirusrv,
    .terminate = Tpi_term,
    .flush = flush,
    .up = Trs_Tpi_up,
    .down = Trs_Tpi_down,
    .init = OsiTpiOpen,
    .clean = OsiTpiClean,
};

void install_transport_provider_interface() {
    counters = ProviderCounters{};
    reset_connect_sequence();
    install_user_interface(DeviceFamily::tpi, &HiamTPI);
}

}  // namespace kesta::stackmux::tpi

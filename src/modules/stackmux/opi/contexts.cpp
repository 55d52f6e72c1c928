// The registrations of a basic-form stream: its block turns into a registration, a connection or an operator, and
// back, and what each holds is released with it.
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {

using namespace streams;

OpiRecord& opi_record(AdmCb& stream) {
    if (auto* record = stream.record<OpiRecord>()) return *record;
    stream.interface = std::make_unique<OpiRecord>();
    return *stream.record<OpiRecord>();
}

int OsiInitReg(AdmCb& stream, StateCode kind) {
    auto& record = opi_record(stream);
    switch (kind) {
    case state::open:
        OsiRelIntcb(stream);
        stream.flags = 0;
        record.interaction = {};
        record.abort_block.reset();
        record.reserved.clear();
        stream.state = state::open;
        return 0;
    case state::registered:
        stream.flags |= opi_flag::release;
        stream.state = state::registered;
        break;
    case state::connected:
        stream.flags |= opi_flag::release;
        stream.state = state::connected;
        ++record.current_incoming;
        break;
    case state::operator_registered:
        if (OPRCB.operator_count >= OPRCB.maximum_operators) return OPI_E_OPERATORS;
        stream.flags |= opi_flag::release;
        stream.state = state::operator_registered;
        break;
    default: cmn_err(CE_PANIC, "OsiInitReg Cb mismatch [type:%x]", kind); return 0;
    }
    record.interaction.end();
    return 0;
}

namespace {

/// `OsiRelReg`: a registration goes from its SAP, and the stream is open again.
void release_registration(AdmCb& stream) {
    if (stream.state == state::registered && !(stream.flags & opi_flag::bind_refused)) OsiDwUnBind(stream);
    OsiInitReg(stream, state::open);
}

}  // namespace

void OsiRelCtx(AdmCb& stream) {
    switch (stream.state) {
    case state::open: OsiInitReg(stream, state::open); return;
    case state::connected: OsiRelCnx(stream); return;
    case state::registered: release_registration(stream); return;
    case state::operator_registered:
        OsiUnlinkOper(stream);
        OsiInitReg(stream, state::open);
        return;
    default: cmn_err(CE_PANIC, "OsiRelCtx invalid state:%x on ctx:%x", stream.state, stream.number);
    }
}

void OsiRelCnx(AdmCb& stream) {
    if (stream.state != state::connected) {
        cmn_err(CE_PANIC, "OsiRelCnx ctx invalid type(%x)", stream.state);
        return;
    }
    auto& record = opi_record(stream);
    kernel::KmxUnBufcall(stream.retry, kernel::BufcallFlags{kernel::BC_OUT, kernel::BC_IN, kernel::BC_HPRI});
    record.abort_block.reset();
    record.reserved.clear();
    stream.retry.channel = nullptr;
    OsiRelIntcb(stream);
    // What waited in the write queue belonged to the connection.
    if (stream.write_queue) freemsg(getq(stream.write_queue));
    stream.state = state::registered;
    if (record.current_incoming) --record.current_incoming;
    stream.flags &= static_cast<std::uint16_t>(~(opi_flag::release | opi_flag::counted_incoming));
    record.interaction.end();
}

void OsiPiClean(AdmCb& stream, Message) {
    switch (stream.state) {
    case state::connected:
        // The peer is told that the connection ends with its user.
        if (stream.retry.channel) OsiDisconnect(stream.retry.channel);
        OsiRelCnx(stream);
        release_registration(stream);
        return;
    case state::registered: release_registration(stream); return;
    case state::operator_registered:
        OsiUnlinkOper(stream);
        OsiInitReg(stream, state::open);
        return;
    default: return;
    }
}

}  // namespace kesta::stackmux::opi

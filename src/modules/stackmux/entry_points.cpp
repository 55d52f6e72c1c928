#include "modules/stackmux/entry_points.h"

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/control/daemon_channel.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/devices.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {

DriverControl CBG;
bool vcdev_close_fg = false;

namespace {

using streams::Message;
using streams::Queue;

/// The error of an ioctl the engine cannot serve: it has not started, or it is down.
constexpr int engine_not_running = 6;
/// The smallest M_PROTO a user interface takes: the message header's first word.
constexpr std::size_t smallest_primitive = 4;
/// The first minor of a clone open of the multiplexer: 0 and 1 are the operator's and the daemon's.
constexpr std::uint32_t first_clone_minor = 2;

bool engine_ran = false;

/// Hangs up every application's stream, and the operator's, so that none of them waits for an engine that will not
/// answer again: their reads end and their writes fail, as when the host itself is gone. Whether any was open.
bool hang_up_users() {
    bool any = false;
    if (OPRCB.block.state != stream_state::closed) {
        OsiHangupUp(OPRCB.block);
        any = true;
    }
    const kernel::lecb* users = kernel::GCB.upper_boundary;
    if (users == nullptr) return any;
    for (kernel::xcb* context = users->first_context; context != nullptr; context = context->next) {
        auto* stream = static_cast<AdmCb*>(context);
        if (stream->state == stream_state::closed) continue;
        OsiHangupUp(*stream);
        any = true;
    }
    return any;
}

/// A user message refused while the engine is down; the first refusal of a crash is logged.
void refuse_while_down() {
    if (CBG.crash_state == CrashState::running) {
        note_engine_stop();
    } else {
        report_refusal("Kmxwuput");
    }
}

AdmCb* static_block_for(std::uint32_t minor) {
    return minor == 0 ? &OPRCB.block : &DMNCB;
}

/// Makes the new stream's block and gives it to its interface; the minor, or -1.
std::int32_t open_stream(Queue* queue, streams::DeviceNumber device, int sflag, const streams::Credentials* credentials,
                         DeviceType type) {
    act_for_users();
    if (CBG.start_failed) {
        streams::cmn_err(streams::CE_WARN, "Open failed, KESTA STREAMS Stack wrongly initialized.");
        return -1;
    }
    if (CBG.unloading) {
        streams::cmn_err(streams::CE_WARN, "KESTA multiplexor unloading");
        return -1;
    }
    // A stack that is down serves no stream again until the module is loaded afresh: a new stream is refused as it
    // is before the engine starts, rather than left with requests that nothing will answer.
    if (CBG.engine_down()) return -1;
    const DeviceRow* row = device_row(type);
    if (row == nullptr) return -1;
    const std::uint32_t first = type == device_type::opi ? first_clone_minor : 0;
    const auto minor = OsiFindDev(first, row->descriptor->units, device, sflag, type);
    if (!minor) {
        streams::cmn_err(streams::CE_WARN, "get minor failed");
        return -1;
    }
    const bool privileged = credentials != nullptr && credentials->privileged;
    AdmCb* static_block = nullptr;
    if (type == device_type::opi && *minor < first_clone_minor) {
        // Operating the stack and linking its lower streams take privilege.
        if (!privileged) return -1;
        if (*minor == 1 && !kernel::engine_started()) return -1;
        static_block = static_block_for(*minor);
    }
    AdmCb* stream = OsiInitAdmCb(queue, *minor, static_block, type);
    if (stream == nullptr) return -1;
    stream->privileged = privileged;
    stream->user_id = credentials != nullptr ? static_cast<std::uint32_t>(credentials->uid) : 0;
    OsiSetProc(type, stream->up, stream->down, stream->service);
    if (auto open = PreHiamTab(type).open) {
        open(queue);
    } else {
        kmx_flushq(queue, streams::FLUSHDATA);
    }
    return static_cast<std::int32_t>(*minor);
}

void close_stream(Queue* queue) {
    AdmCb* stream = block_of(queue);
    if (stream == nullptr) return;
    const bool sets_close_flag = stream->minor == 0 && !vcdev_close_fg;
    if (sets_close_flag) vcdev_close_fg = true;
    struct ClearFlag {
        bool armed;
        ~ClearFlag() {
            if (armed) vcdev_close_fg = false;
        }
    } clear_flag{sets_close_flag};
    act_for_users();
    const int family = family_of(stream->device_type);
    if (family == static_cast<int>(DeviceFamily::opi) || family == static_cast<int>(DeviceFamily::tpi)) {
        if (auto clean = PreHiamTab(stream->device_type).clean) clean(*stream, stream_state::closed);
    } else {
        streams::cmn_err(streams::CE_WARN, "KmxClose type(%x) fault", stream->device_type);
    }
    OsiRelAdmCb(*stream);
}

void answer_daemon_ioctl(Queue* queue, Message message, AdmCb& stream) {
    trace("[Kmxwuput]: Demon Ioctl [Hccnum:%x q:%p iocmd:%x]", stream.number, static_cast<void*>(queue),
          ioctl_command(*message));
    act_for_lower_streams();
    int error = 0;
    switch (OsiDmnIoctl(queue, message, stream, error)) {
    case ioctl_result::acknowledge:
        trace("[Kmxwuput]: MXD Response IOCACK");
        return ioctl_ack(queue, std::move(message));
    case ioctl_result::refuse:
        trace("[Kmxwuput]: MXD Response IOCNACK");
        return ioctl_nak(queue, std::move(message), error);
    default:
        // The access method took the message to answer it later, or let it go.
        trace("[Kmxwuput]: MXD No Response");
    }
}

void answer_ioctl(Queue* queue, Message message, AdmCb& stream) {
    if (CBG.engine_down()) {
        refuse_while_down();
        if (&stream == &DMNCB && ioctl_command(*message) == streams::I_UNLINK) {
            act_for_lower_streams();
            release_unlinked(*message);
        }
        return ioctl_nak(queue, std::move(message), engine_not_running);
    }
    if (!kernel::engine_started()) {
        streams::cmn_err(streams::CE_WARN, "[Kmxwuput]: WARNING KESTA is not started");
        return ioctl_nak(queue, std::move(message), engine_not_running);
    }
    if (&stream == &DMNCB) return answer_daemon_ioctl(queue, std::move(message), stream);
    int error = 0;
    if (StackConsoleIoctl(queue, *message, stream, error) == 0) return ioctl_ack(queue, std::move(message), 4);
    trace("[Kmxwuput]: M_IOCTL on entry(%p) q(%p) refuse", static_cast<void*>(&stream), static_cast<void*>(queue));
    ioctl_nak(queue, std::move(message), error);
}

void flush_upper(Queue* queue, Message message, AdmCb& stream) {
    if (auto flush = PreHiamTab(stream.device_type).flush) return flush(stream, std::move(message));
    const std::uint8_t which = message->empty() ? 0 : *message->b_rptr;
    if (which & streams::FLUSHW) kmx_flushq(streams::WR(queue), streams::FLUSHDATA);
    if (!(which & streams::FLUSHR)) return;
    streams::flushq(streams::RD(queue), streams::FLUSHDATA);
    *message->b_rptr = static_cast<std::uint8_t>(which & ~streams::FLUSHW);
    streams::qreply(queue, std::move(message));
}

/// A message that breaks the stream's interface: the stream goes into error, and the engine runs at once on what
/// its clean-up sent, such as the aborts of its connections.
void break_stream(AdmCb& stream, Message message) {
    OsiMerrorUp(stream, std::move(message));
    ActivateKesta();
}

/// A primitive or data for the stream's interface, which the engine then runs on.
void pass_down(Queue* queue, Message message, AdmCb& stream) {
    if (stream.down == nullptr) return break_stream(stream, std::move(message));
    act_for_users();
    stream.down(queue, std::move(message), stream);
    ActivateKesta();
}

void write_put(Queue* queue, Message message) {
    AdmCb* stream = block_of(queue);
    if (stream == nullptr) return;
    switch (message->type()) {
    case streams::M_DATA:
        if (CBG.engine_down()) return refuse_while_down();
        if (!is_tpi(stream->device_type)) return break_stream(*stream, std::move(message));
        return pass_down(queue, std::move(message), *stream);
    case streams::M_PROTO:
    case streams::M_PCPROTO:
        if (CBG.engine_down()) return refuse_while_down();
        if (message->size() < smallest_primitive) return break_stream(*stream, std::move(message));
        return pass_down(queue, std::move(message), *stream);
    case streams::M_CTL:
        // Only the modules above the stream send M_CTL: the connectionless table queries, when their code is there.
        if (auto handler = control_handler()) handler(*stream, queue, std::move(message));
        return;
    case streams::M_IOCTL: return answer_ioctl(queue, std::move(message), *stream);
    case streams::M_FLUSH: return flush_upper(queue, std::move(message), *stream);
    default: return break_stream(*stream, std::move(message));
    }
}

void drain(Queue* queue) {
    streams::flushq(queue, streams::FLUSHALL);
}

void lower_read_service(Queue* queue) {
    if (!CBG.engine_down() && Osiactive) {
        streams::cmn_err(streams::CE_WARN, "[kmxrlsrv] routine called and Osiactive non nul \n");
        Kmxrlexit();
        return drain(queue);
    }
    if (CBG.engine_down()) {
        streams::cmn_err(streams::CE_NOTE, "KESTA IS CRASHED (lsrv)");
        CBG.crash_state = CrashState::down;
        return drain(queue);
    }
    act_for_lower_streams();
    const Lctx* lower = lower_block_of(queue);
    const AccessMethodDesc* method = lower != nullptr ? access_method_desc(lower->lam) : nullptr;
    if (method == nullptr || method->lower_read_service == nullptr) return drain(queue);
    try {
        method->lower_read_service(queue);
    } catch (const kernel::EngineStop&) {
        note_engine_stop();
        streams::cmn_err(streams::CE_NOTE, "KESTA IS CRASHED (lsrv)");
        drain(queue);
    }
}

}  // namespace

void act_for_users() {
    kernel::GLP = kernel::GCB.upper_boundary;
    kernel::GDCP = kernel::GLP != nullptr ? kernel::GLP->configuration : nullptr;
}

void act_for_lower_streams() {
    kernel::GLP = kernel::GCB.first_entity;
    kernel::GDCP = kernel::GLP != nullptr ? kernel::GLP->configuration : nullptr;
}

void note_engine_stop() {
    if (CBG.crash_state != CrashState::running) return;
    CBG.crash_state = CrashState::down;
    // A hung-up stream sends nothing down any more, so its refusal is logged now: once for all of them.
    if (hang_up_users()) report_refusal("Kmxwuput");
}

void notice_silent_stop() {
    if (engine_ran && !kernel::engine_started()) note_engine_stop();
}

void remember_engine_state() {
    engine_ran = engine_ran || kernel::engine_started();
}

void forget_engine_state() {
    engine_ran = false;
}

AdmCb* OsiInitAdmCb(Queue* queue, std::uint32_t minor, AdmCb* static_block, DeviceType type) {
    AdmCb* stream = static_block;
    if (stream == nullptr) {
        if (!kernel::engine_started() || kernel::ositxcb() != 0) return nullptr;
        stream = static_cast<AdmCb*>(kernel::osigxcb());
    } else {
        *stream = AdmCb{};
    }
    streams::RD(queue)->q_ptr = stream;
    streams::WR(queue)->q_ptr = stream;
    stream->read_queue = streams::RD(queue);
    stream->write_queue = streams::WR(queue);
    stream->device_type = type;
    stream->minor = minor;
    stream->state = stream_state::open;
    stream->flags = 0;
    stream->retry.device_type = type;
    stream->retry.queue = stream->write_queue;
    ++CBG.open_streams;
    if (is_tpi(type)) {
        if (auto init = PreHiamTab(type).init) init(*stream);
    }
    return stream;
}

void OsiRelAdmCb(AdmCb& stream) {
    // Whatever its interface left, the block must be on no list when it goes.
    OsiDwUnBind(stream);
    OsiUnlinkOper(stream);
    stream.read_queue->q_ptr = nullptr;
    stream.write_queue->q_ptr = nullptr;
    if (stream.is_static()) {
        stream.state = stream_state::closed;
        stream.minor = -1;
        stream.interface.reset();
    } else {
        kernel::osirxcb(&stream);
        ActivateKesta();
    }
    --CBG.open_streams;
}

std::int32_t KmxOpen(Queue* queue, streams::DeviceNumber device, int, int sflag,
                     const streams::Credentials* credentials, DeviceType type) {
    std::int32_t minor = -1;
    engine_entry([&] { minor = open_stream(queue, device, sflag, credentials, type); });
    return minor;
}

int KmxClose(Queue* queue) {
    engine_entry([&] { close_stream(queue); });
    return 0;
}

void Kmxwuput(Queue* queue, Message message) {
    engine_entry([&] {
        try {
            write_put(queue, std::move(message));
        } catch (const kernel::EngineStop&) {
            refuse_while_down();
        }
    });
}

void Kmxwusrv(Queue* queue) {
    engine_entry([&] {
        if (CBG.engine_down()) {
            kmx_flushq(queue, streams::FLUSHDATA);
            if (CBG.crash_state == CrashState::down) refuse_while_down();
            return;
        }
        AdmCb* stream = block_of(queue);
        if (stream == nullptr) return;
        act_for_users();
        if (auto service = PreHiamTab(stream->device_type).write_service) return service(queue);
        streams::cmn_err(streams::CE_WARN, "[Kmxwusrv]: no input service function found !!!");
        kmx_flushq(queue, streams::FLUSHDATA);
    });
}

void Kmxrusrv(Queue* queue) {
    engine_entry([&] {
        AdmCb* stream = block_of(queue);
        if (stream == nullptr) return;
        act_for_users();
        if (auto service = PreHiamTab(stream->device_type).read_service) return service(queue);
        trace("[Kmxrusrv]: no output service function found !!!");
        kmx_flushq(queue, streams::FLUSHDATA);
    });
}

void Kmxrlput(Queue* queue, Message message) {
    engine_entry([&] {
        if (message->type() != streams::M_FLUSH) {
            streams::putq(queue, std::move(message));
            return;
        }
        const std::uint8_t which = message->empty() ? 0 : *message->b_rptr;
        if (which & streams::FLUSHR) streams::flushq(queue, streams::FLUSHDATA);
        if (!(which & streams::FLUSHW)) return;
        streams::flushq(streams::WR(queue), streams::FLUSHDATA);
        *message->b_rptr = static_cast<std::uint8_t>(which & ~streams::FLUSHR);
        streams::qreply(queue, std::move(message));
    });
}

void Kmxrlsrv(Queue* queue) {
    engine_entry([&] { lower_read_service(queue); });
}

void Kmxwlsrv(Queue* queue) {
    engine_entry([&] {
        act_for_lower_streams();
        const Lctx* lower = lower_block_of(queue);
        const AccessMethodDesc* method = lower != nullptr ? access_method_desc(lower->lam) : nullptr;
        if (method != nullptr && method->lower_write_service != nullptr) return method->lower_write_service(queue);
        kmx_flushq(queue, streams::FLUSHDATA);
    });
}

void Kmxrlexit() {
    kernel::osibflush(0);
    kernel::LPDUP = nullptr;
    kernel::OsiLienOff(0);
    note_engine_stop();
    streams::cmn_err(streams::CE_NOTE, "KESTA IS CRASHED (lsrv)");
}

}  // namespace kesta::stackmux

#include "modules/stackmux/stream_messages.h"

#include <cstring>

#include "messages/stream_ioctls.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

/// Rewrites the ioctl block at the front of the message; a message too short to hold one is left alone.
template <class Change>
bool rewrite_ioctl(streams::MessageBlock& message, Change change) {
    auto block = read_record<streams::IoctlBlock>(message.data());
    if (!block) return false;
    change(*block);
    std::memcpy(message.b_rptr, &*block, sizeof(*block));
    return true;
}

}  // namespace

void OsiFreemsg(streams::Message message) {
    if (!message) return;
    message->b_next = nullptr;
    message->b_prev = nullptr;
}

void OsiMerrorUp(AdmCb& stream, streams::Message message) {
    trace("[OsiMerrorUp]: BGN(entry:%p mp:%p)", static_cast<void*>(&stream), static_cast<void*>(message.get()));
    // What the stream holds in the engine goes before the stream is marked in error, so that its close has nothing
    // left to unbind.
    if (auto clean = PreHiamTab(stream.device_type).clean) clean(stream, stream_state::in_error);
    if (message) OsiFreemsg(unlinkb(message));
    if (!message || message->b_datap->size() == 0 || message->shared()) message = streams::allocb(1, streams::BPRI_HI);
    stream.state = stream_state::in_error;
    if (!message) return;
    message->b_rptr = message->b_datap->db_base;
    message->b_wptr = message->b_rptr;
    *message->b_wptr++ = protocol_error;
    message->set_type(streams::M_ERROR);
    if (stream.read_queue != nullptr) streams::putnext(stream.read_queue, std::move(message));
    trace("[OsiMerrorUp]: End");
}

void OsiHangupUp(AdmCb& stream) {
    if (stream.read_queue == nullptr) return;
    streams::Message hangup = streams::allocb(0, streams::BPRI_HI);
    if (!hangup) return;
    hangup->set_type(streams::M_HANGUP);
    streams::putnext(stream.read_queue, std::move(hangup));
}

void kmx_flushq(streams::Queue* queue, int kind) {
    streams::flushq(queue, kind);
    if (streams::Message left = streams::getq(queue)) streams::putbq(queue, std::move(left));
}

std::uint32_t ioctl_command(const streams::MessageBlock& ioctl) {
    auto block = read_record<streams::IoctlBlock>(ioctl.data());
    return block ? block->ioc_cmd.value() : 0;
}

void ioctl_ack(streams::Queue* queue, streams::Message ioctl, int count) {
    if (!ioctl) return;
    rewrite_ioctl(*ioctl, [&](streams::IoctlBlock& block) {
        block.ioc_count = count;
        block.ioc_error = 0;
    });
    ioctl->set_type(streams::M_IOCACK);
    streams::qreply(queue, std::move(ioctl));
}

void ioctl_nak(streams::Queue* queue, streams::Message ioctl, int error) {
    if (!ioctl) return;
    rewrite_ioctl(*ioctl, [&](streams::IoctlBlock& block) {
        block.ioc_count = 0;
        block.ioc_error = error;
    });
    ioctl->set_type(streams::M_IOCNAK);
    streams::qreply(queue, std::move(ioctl));
}

}  // namespace kesta::stackmux

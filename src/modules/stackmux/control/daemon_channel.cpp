#include "modules/stackmux/control/daemon_channel.h"

#include <cstring>
#include <unordered_map>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "messages/prelink_block.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/control/compat_mode.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/engine_entry.h"
#include "modules/stackmux/engine_lock.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/stream_messages.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {

AdmCb DMNCB;

namespace {

using streams::MessageBlock;
using streams::Queue;

/// The context whose unlink ends the engine: the first lower context taken in the module's lifetime.
constexpr std::int16_t first_lower_context = 1;

/// The number of the context `ALLOC_MOD` left pending, 0 when none. Only `ALLOC_MOD` makes a context pending and it
/// reuses the one there is, so at most one is, and its number finds it without a walk past every linked stream.
std::int16_t pending_number = 0;

/// The number of the context linked under each mux index, so that an I_UNLINK finds its context without a walk past
/// every linked stream: a stop unlinks them all. An entry is checked against its context before use, since the
/// engine may have given the context back meanwhile.
std::unordered_map<std::int32_t, std::int16_t> linked_numbers;

/// The outcome of an ioctl routine and the error it sets for a refusal.
struct Outcome {
    int result;
    int error = 0;
};
constexpr Outcome acknowledged{ioctl_result::acknowledge};
constexpr Outcome refused(int error) {
    return {ioctl_result::refuse, error};
}

/// What the access method's operation answered, as the ioctl's outcome.
Outcome method_outcome(int answer, int refusal) {
    if (answer == method_result::done) return acknowledged;
    if (answer == method_result::answers_later) return {ioctl_result::no_answer};
    return refused(refusal);
}

/// The data part of an ioctl, when it is one block of at least `size` octets.
std::optional<OctetSpan> ioctl_data(const MessageBlock& ioctl, std::size_t size) {
    const MessageBlock* data = ioctl.b_cont;
    if (data == nullptr || data->size() < size) return std::nullopt;
    return data->data();
}

std::optional<streams::LinkBlock> link_block_of(const MessageBlock& ioctl) {
    auto data = ioctl_data(ioctl, sizeof(streams::LinkBlock));
    if (!data) return std::nullopt;
    streams::LinkBlock block;
    std::memcpy(&block, data->data(), sizeof(block));
    return block;
}

/// The context of `entity` with that number, or null when the number is free.
kernel::xcb* context_numbered(const kernel::lecb& entity, std::int16_t number) {
    if (number < 1 || number > entity.configured_contexts) return nullptr;
    const kernel::Slot& slot = entity.context_table[number];
    return slot.free() ? nullptr : static_cast<kernel::xcb*>(slot.pointer);
}

void point_queues(Queue* lower, Lctx* context) {
    streams::RD(lower)->q_ptr = context;
    streams::WR(lower)->q_ptr = context;
}

/// Forgets that `context` is linked under its mux index.
void forget_linked(const Lctx& context) {
    auto entry = linked_numbers.find(context.mux_index);
    if (entry != linked_numbers.end() && entry->second == context.number) linked_numbers.erase(entry);
}

/// Gives a lower context back to the engine; its stream no longer points to it.
void release_lower(Lctx& context) {
    forget_linked(context);
    if (context.lower_write_queue != nullptr) point_queues(context.lower_write_queue, nullptr);
    // An access method that told the entities above of the stream's end has run the engine, which left another
    // entity current; the context is the lower boundary's.
    act_for_lower_streams();
    kernel::osirxcb(&context);
}

Outcome allocate_module(Queue* queue, streams::Message& ioctl) {
    auto prelink = ioctl_data(*ioctl, messages::prelink_block_size);
    if (!prelink) return refused(daemon_error::bad_data);
    const OctetSpan block = prelink->first(messages::prelink_block_size);
    const auto lam = static_cast<std::int32_t>(static_cast<std::uint32_t>(*messages::prelink_type(block)));
    trace("[OsiDmnIoctl]: BGN ALLOC MOD(lam:%d)", lam);
    const AccessMethodDesc* method = access_method_desc(lam);
    if (method == nullptr) {
        trace("[OsiDmnIoctl]: LAM(%d) unsupported", lam);
        return refused(daemon_error::unknown_method);
    }
    Lctx* context = findq(lower_state::pending, 0, 0);
    if (context == nullptr) {
        trace("[OsiDmnIoctl]: try to get ctx");
        if (kernel::ositxcb() != 0) {
            trace("[OsiDmnIoctl]: No more Low Context");
            return refused(daemon_error::no_context);
        }
        context = static_cast<Lctx*>(kernel::osigxcb());
        trace("OsiDmnIoctl]: osigxcb:%p", static_cast<void*>(context));
    }
    context->lam = static_cast<std::uint16_t>(lam);
    context->connection.access_method = static_cast<std::int16_t>(lam);
    context->state = lower_state::pending;
    pending_number = context->number;
    trace("[OsiDmnIoctl]: ctx:%p lam:%d", static_cast<void*>(context), lam);
    if (method->allocate == nullptr) return acknowledged;
    trace("[OsiDmnIoctl]: ALLOC_MOD called falloc():%p", reinterpret_cast<void*>(method->allocate));
    return method_outcome(method->allocate(queue, ioctl, *context, block), daemon_error::allocate_refused);
}

Outcome release_module() {
    trace("[OsiDmnIoctl]: BGN REL_MOD");
    Lctx* context = findq(lower_state::pending, 0, 0);
    if (context == nullptr) {
        trace("[OsiDmnIoctl]: REL_MOD findq failed");
        return refused(daemon_error::no_such_context);
    }
    trace("OsiDmnIoctl]: REL_MOD ctx:%p type:%d Hccnum:%d", static_cast<void*>(context), context->lam, context->number);
    kernel::osirxcb(context);
    return acknowledged;
}

Outcome link_stream(Queue* queue, streams::Message& ioctl) {
    trace("[OsiDmnIoctl]: BGN I_LINK (q:%p mp:%p)", static_cast<void*>(queue), static_cast<void*>(ioctl.get()));
    auto link = link_block_of(*ioctl);
    if (!link) return refused(daemon_error::bad_data);
    Lctx* context = findq(lower_state::pending, 0, 0);
    if (context == nullptr) {
        trace("[OsiDmnIoctl]: LINK findq failed");
        return refused(daemon_error::no_such_context);
    }
    trace("[OsiDmnIoctl]: LINK(ctx:%p lam:%d Hccnum:%d", static_cast<void*>(context), context->lam, context->number);
    context->top_queue = link->l_qtop;
    context->lower_write_queue = link->l_qbot;
    context->mux_index = link->l_index;
    context->state = lower_state::linked;
    linked_numbers[context->mux_index] = context->number;
    point_queues(link->l_qbot, context);
    trace("[OsiDmnIoctl]: LINK mux[qtop:%p qbot:%p index:%d]", static_cast<void*>(link->l_qtop),
          static_cast<void*>(link->l_qbot), link->l_index.value());
    const AccessMethodDesc* method = access_method_desc(context->lam);
    if (method == nullptr || method->link == nullptr) return acknowledged;
    trace("[OsiDmnIoctl]: I_LINK called flink():%p", reinterpret_cast<void*>(method->link));
    Outcome outcome = method_outcome(method->link(queue, ioctl, *context), daemon_error::link_refused);
    // The platform does not complete a refused link, so nothing is left below the context.
    if (outcome.result == ioctl_result::refuse) release_lower(*context);
    return outcome;
}

Outcome unlink_stream(Queue* queue, streams::Message& ioctl) {
    auto link = link_block_of(*ioctl);
    if (!link) return refused(daemon_error::bad_data);
    trace("[OsiDmnIoctl]: BGN I_UNLINK mux[qtop:%p qbot:%p sid:%d]", static_cast<void*>(link->l_qtop),
          static_cast<void*>(link->l_qbot), link->l_index.value());
    Lctx* context = findq(lower_state::linked, 0, link->l_index);
    if (context == nullptr) {
        streams::cmn_err(streams::CE_WARN, "FATAL ERROR UNLINK FAILED");
        return refused(daemon_error::no_such_context);
    }
    trace("[OsiDmnIoctl]: UNLINK ctx:%p ctx-num:%d sid:%d", static_cast<void*>(context), context->number,
          link->l_index.value());
    if (context->number == first_lower_context) {
        note_engine_stop();
        trace("[OsiDmnIoctl]: UNLINK last stream, declaring kesta dead");
    }
    const AccessMethodDesc* method = access_method_desc(context->lam);
    if (method == nullptr || method->unlink == nullptr) {
        release_lower(*context);
        return acknowledged;
    }
    Outcome outcome = method_outcome(method->unlink(queue, ioctl, *context), daemon_error::unlink_refused);
    if (outcome.result == ioctl_result::acknowledge) {
        release_lower(*context);
    } else if (outcome.result == ioctl_result::refuse) {
        // The platform unlinks the stream all the same: the context stays, but no later unlink may find it.
        forget_linked(*context);
        point_queues(context->lower_write_queue, nullptr);
        context->lower_write_queue = nullptr;
        context->state = lower_state::none;
    }
    return outcome;
}

}  // namespace

void OsiDmnInit() {
    pending_number = 0;
    linked_numbers.clear();
    DMNCB = AdmCb{};
    DMNCB.state = stream_state::closed;
    DMNCB.minor = -1;
}

int OsiDmnIoctl(Queue* queue, streams::Message& ioctl, AdmCb&, int& error) {
    Outcome outcome;
    switch (ioctl_command(*ioctl)) {
    case messages::ALLOC_MOD: outcome = allocate_module(queue, ioctl); break;
    case messages::REL_MOD: outcome = release_module(); break;
    case streams::I_LINK: outcome = link_stream(queue, ioctl); break;
    case streams::I_UNLINK: outcome = unlink_stream(queue, ioctl); break;
    default: trace("[OsiDmnIoctl]: ERROR ioc_cmd"); outcome = refused(daemon_error::unknown_command);
    }
    error = outcome.error;
    return outcome.result;
}

int StackConsoleIoctl(Queue*, MessageBlock& ioctl, AdmCb&, int& error) {
    if (ioctl_command(ioctl) != compat_mode_query) {
        trace("[StackConsoleIoctl]: ERROR ioc_cmd");
        error = daemon_error::unknown_command;
        return 1;
    }
    MessageBlock* data = ioctl.b_cont;
    if (data == nullptr || data->size() < sizeof(be32) || data->shared()) {
        error = daemon_error::bad_data;
        return 1;
    }
    const be32 value{static_cast<std::uint32_t>(compat_mode)};
    std::memcpy(data->b_rptr, &value, sizeof(value));
    return 0;
}

Lctx* findq(std::int32_t state, int lam, std::int32_t mux_index) {
    const kernel::lecb* lower = kernel::GCB.first_entity;
    if (lower == nullptr) {
        linked_numbers.clear();
        return nullptr;
    }
    if (state == lower_state::pending) {
        // The number may since have been given back, or given to another context, which is then not pending.
        auto* context = pending_number != 0 ? static_cast<Lctx*>(context_numbered(*lower, pending_number)) : nullptr;
        if (context != nullptr && context->state == lower_state::pending) return context;
        pending_number = 0;
        return nullptr;
    }
    if (lam == 0) {
        auto entry = linked_numbers.find(mux_index);
        if (entry == linked_numbers.end()) return nullptr;
        // The number may since have been given back, or given to a context linked under another index.
        auto* context = static_cast<Lctx*>(context_numbered(*lower, entry->second));
        if (context != nullptr && context->state >= lower_state::linked && context->mux_index == mux_index)
            return context;
        linked_numbers.erase(entry);
        return nullptr;
    }
    for (kernel::xcb* context = lower->first_context; context != nullptr; context = context->next) {
        auto* candidate = static_cast<Lctx*>(context);
        if (candidate->state >= lower_state::linked && candidate->lam == lam) return candidate;
    }
    return nullptr;
}

void release_unlinked(MessageBlock& ioctl) {
    auto link = link_block_of(ioctl);
    if (!link) return;
    if (Lctx* context = findq(lower_state::linked, 0, link->l_index)) release_lower(*context);
}

}  // namespace kesta::stackmux

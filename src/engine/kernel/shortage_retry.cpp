#include "engine/kernel/shortage_retry.h"

#include <fmt/printf.h>

#include "engine/kernel/buffer.h"
#include "engine/kernel/console.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/transfer.h"

namespace kesta::kernel {
namespace {

constexpr BufcallFlags kept_flags{BC_OUT, BC_IN, BC_HPRI};
constexpr std::int32_t short_interaction_size = 72;

bool is_upper_boundary(const lecb* entity) {
    return entity != nullptr && entity == GCB.upper_boundary;
}
bool is_lower_boundary(const lecb* entity) {
    return entity != nullptr && entity->entity_number == 0;
}

/// The queue that holds a stream's kept input: its own for the users' entity, the read queue beside it for the
/// lower boundary; null for any other.
streams::Queue* input_queue(const RetryRegistration& stream) {
    if (is_upper_boundary(stream.bc_glp)) return stream.queue;
    if (is_lower_boundary(stream.bc_glp)) return streams::RD(stream.queue);
    return nullptr;
}

std::uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

/// Keeps a message that could not be taken in on the stream's queue, at its tail or back at its head.
void keep_input(RetryRegistration& stream, streams::Message& message, BufcallFlags flags) {
    const bool append = flags.has(BC_PUT);
    streams::Queue* queue = input_queue(stream);
    if (queue == nullptr) {
        internal_fault(fmt::sprintf(append ? "[KmxBufcall] wrong bc_glp  0x%x" : "[KmxBufcall]: wrong bc_glp  0x%x",
                                    address_of(stream.bc_glp)));
    }
    if (append) {
        streams::putq(queue, std::move(message));
        return;
    }
    if (streams::is_high_priority(message->type())) internal_fault("[KmxBufcall]: cannot putbq a priority message");
    streams::putbq(queue, std::move(message));
}

/// Walks the streams that are on the retry queue when the pass begins, taking each successor before `handle` may
/// take the stream off it. A stream that registers again during the pass waits for the next retry: visiting it again
/// would cancel its new registration, and one that keeps failing would hold the pass for ever.
template <class Handle>
void each_registered(Handle handle) {
    RetryRegistration* const last = retry.last;
    for (RetryRegistration* stream = retry.first; stream != nullptr;) {
        RetryRegistration* next = stream->retry_link;
        const bool was_last = stream == last;
        handle(*stream);
        if (was_last) break;
        stream = next;
    }
}

void cancel_in_pass(RetryRegistration& stream, BufcallFlags kinds, std::string_view failure) {
    if (!KmxUnBufcall(stream, kinds)) internal_fault(failure);
}

void run_engine() {
    if (driver.run_engine != nullptr) driver.run_engine();
}

}  // namespace

void KmxEnqueueBc(RetryRegistration& stream) {
    stream.retry_link = nullptr;
    (retry.last != nullptr ? retry.last->retry_link : retry.first) = &stream;
    retry.last = &stream;
}

void KmxDequeueBc(RetryRegistration& stream) {
    RetryRegistration* previous = nullptr;
    for (RetryRegistration* at = retry.first; at != nullptr; previous = at, at = at->retry_link) {
        if (at != &stream) continue;
        (previous != nullptr ? previous->retry_link : retry.first) = stream.retry_link;
        if (retry.last == &stream) retry.last = previous;
        stream.retry_link = nullptr;
        return;
    }
}

bool KmxChkqueueBc(const RetryRegistration& stream, BufcallFlags& flags) {
    for (const RetryRegistration* at = retry.first; at != nullptr; at = at->retry_link) {
        if (at == &stream) {
            flags = stream.retry_flags;
            return true;
        }
    }
    flags = {};
    return false;
}

bool KmxBufcall(RetryRegistration& stream, streams::Message& message, intcb* interaction, std::int32_t size,
                BufcallFlags flags) {
    if (flags.has(BufcallFlags{BC_OUT, BC_IN})) {
        console_warning("[KmxBufcall] Inconsistency flag parameter (BC_OUT|BC_IN)");
        return false;
    }
    if (!flags.has_any(BufcallFlags{BC_OUT, BC_IN})) {
        console_warning("[KmxBufcall] Inconsistency flag parameter ~(BC_OUT|BC_IN)");
        return false;
    }
    stream.bc_glp = GLP;
    BufcallFlags held;
    if (!KmxChkqueueBc(stream, held)) KmxEnqueueBc(stream);

    if (flags.has(BC_OUT)) {
        if (!held.has(BC_OUT)) ++retry.output_registrations;
        stream.output_size = size;
        if (!flags.has(BC_HPRI)) {
            ChanSusp(stream.channel, interaction, 0);
        } else if (interaction != nullptr) {
            stream.held = interaction;
        }
    } else {
        if (!held.has(BC_IN)) ++retry.input_registrations;
        stream.input_size = size;
        if (message) keep_input(stream, message, flags);
    }
    stream.retry_flags.set(flags & kept_flags);
    // A retry already pending serves; `KmxBufcallRq` notes the request, so that the frame pool's retry passes it on.
    return KmxBufcallRq(size);
}

bool KmxUnBufcall(RetryRegistration& stream, BufcallFlags kinds) {
    BufcallFlags held;
    if (!KmxChkqueueBc(stream, held)) return false;
    if (held.has(BC_OUT) && kinds.has(BC_OUT)) {
        --retry.output_registrations;
        stream.retry_flags.clear(BufcallFlags{BC_OUT, BC_HPRI});
    }
    if (held.has(BC_IN) && kinds.has(BC_IN)) {
        --retry.input_registrations;
        stream.retry_flags.clear(BC_IN);
    }
    if (!stream.retry_flags.has_any(BufcallFlags{BC_OUT, BC_IN})) KmxDequeueBc(stream);
    return true;
}

bool KmxBufcallRq(std::int32_t size) {
    if (!retry.pending.empty()) {
        retry.restart_wanted = true;
        return true;
    }
    retry.bufcall_id = streams::bufcall(static_cast<std::size_t>(size), streams::BPRI_HI, KmxReStart);
    if (retry.bufcall_id != 0) {
        retry.pending.set(RetryPending::bufcall);
        return true;
    }
    retry.timeout_id = streams::timeout([size] { KmxFromTimeout(size); }, retry_delay * streams::hz);
    if (retry.timeout_id == 0) return false;
    retry.pending.set(RetryPending::timeout);
    return true;
}

void KmxFromTimeout(std::int32_t size) {
    run_engine_entry([size] {
        retry.pending.clear(RetryPending::timeout);
        retry.timeout_id = 0;
        KmxBufcallRq(size);
    });
}

void NotifyShortage(PoolKind kind) {
    std::int32_t size = 0;
    switch (kind) {
    case PoolKind::buffer_block: size = static_cast<std::int32_t>(engine_block_header + sizeof(bcb)); break;
    case PoolKind::frame: size = GCBM.frame_size; break;
    case PoolKind::long_interaction: size = static_cast<std::int32_t>(interaction_block_size); break;
    case PoolKind::short_interaction: size = short_interaction_size; break;
    default: internal_fault(fmt::sprintf("[NotifyShortage]: flag %d unknown", static_cast<int>(kind)));
    }
    KmxBufcallRq(size);
}

void KmxReStart() {
    run_engine_entry([] {
        retry.pending.clear(RetryPending::bufcall);
        retry.bufcall_id = 0;
        retry.restart_wanted = false;
        if (std::exchange(retry.pool_build_wanted, false)) KmxInitSFP();
        const bool refilled = RefillPools();
        KmxProcOutterm();
        KmxProcOut();
        // Output held again while the engine ran keeps the input back until the next retry.
        if (retry.output_registrations > 0) return;
        if (refilled) {
            BackToNormal();
            run_engine();
        }
        KmxProcIn();
    });
}

void KmxProcOutterm() {
    each_registered([](RetryRegistration& stream) {
        if (!stream.retry_flags.has(BufcallFlags{BC_OUT, BC_HPRI})) return;
        cancel_in_pass(stream, BufcallFlags{BC_OUT, BC_HPRI}, "KmxUnBufcall failure with BC_OUT|BC_HPRI");
        TerminateOperation terminate =
            driver.terminate_operation != nullptr ? driver.terminate_operation(stream.device_type) : nullptr;
        if (terminate == nullptr) return;
        GIP = std::exchange(stream.held, nullptr);
        GLP = stream.bc_glp;
        terminate(stream);
    });
}

void KmxProcOut() {
    each_registered([](RetryRegistration& stream) {
        if (!stream.retry_flags.has(BC_OUT) || stream.retry_flags.has(BC_HPRI)) return;
        cancel_in_pass(stream, BC_OUT, "KmxUnBufcall failure with BC_OUT");
        if (stream.channel == nullptr) return;
        GLP = stream.bc_glp;
        ChanActive(stream.channel);
    });
    run_engine();
}

void KmxProcIn() {
    each_registered([](RetryRegistration& stream) {
        if (!stream.retry_flags.has(BC_IN)) return;
        cancel_in_pass(stream, BC_IN, "KmxUnBufcall failure with BC_IN");
        streams::Queue* queue = input_queue(stream);
        if (queue == nullptr) internal_fault(fmt::sprintf("[KmxProcIn] wrong bc_glp  0x%x", address_of(stream.bc_glp)));
        streams::enableok(queue);
        streams::qenable(queue);
    });
}

void KmxCancelRetry() {
    if (retry.pending.has(RetryPending::bufcall)) streams::unbufcall(retry.bufcall_id);
    if (retry.pending.has(RetryPending::timeout)) streams::untimeout(retry.timeout_id);
    retry = {};
}

}  // namespace kesta::kernel

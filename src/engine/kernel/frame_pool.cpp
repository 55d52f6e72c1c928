#include "engine/kernel/frame_pool.h"

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/console.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

using streams::Message;
using streams::MessageBlock;

std::size_t frame_size() {
    return static_cast<std::size_t>(GCBM.frame_size);
}

bool is_poolable(const MessageBlock& block) {
    return block.b_datap->size() == frame_size() && !block.shared();
}

void push_frame(MessageBlock* frame) {
    frame->set_type(streams::M_DATA);  // whatever its last holder sent it as
    frame->b_cont = GCBM.frame_pool;
    GCBM.frame_pool = frame;
    ++GCBM.frame_count;
}

Message new_frame() {
    return streams::allocb(frame_size(), streams::BPRI_HI);
}

/// One frame: from the pool while it has a surplus, else from the kernel, and from the pool if it refuses.
Message get_frame() {
    if (GCBM.frame_count > GCBM.frame_pool_size) return alloc_frm_pool();
    if (Message frame = new_frame()) return frame;
    return alloc_frm_pool();
}

/// Allocates frames onto the pool until it holds `target` or the kernel refuses; the frames still missing.
std::int32_t fill_pool_to(std::int32_t target) {
    std::int32_t missing = target - GCBM.frame_count;
    for (; missing > 0; --missing) {
        Message frame = new_frame();
        if (!frame) break;
        push_frame(frame.release());
    }
    return std::max(missing, 0);
}

/// A retry asked for while this one was pending is registered now, instead of being lost with this one's flag.
void pass_on_retry_request() {
    if (!std::exchange(retry.restart_wanted, false)) return;
    KmxBufcallRq(GCBM.frame_size);
}

}  // namespace

Message ofgetchainfrag(std::int32_t length, Placement placement, MessageBlock*& last) {
    auto size = static_cast<std::int32_t>(frame_size());
    std::int32_t frames = (length + size - 1) / size;
    Message chain;
    MessageBlock* tail = nullptr;
    for (std::int32_t taken = 0; taken < frames; ++taken) {
        Message frame = get_frame();
        if (!frame) return {};
        frame->b_rptr = frame->b_datap->db_base;
        frame->b_wptr = frame->b_datap->db_lim;
        MessageBlock* block = frame.release();
        if (tail != nullptr) {
            tail->b_cont = block;
        } else {
            chain = Message{block};
        }
        tail = block;
    }
    std::int32_t slack = frames * size - length;
    if (placement == Placement::room_in_front) {
        chain->b_rptr += slack;
    } else {
        tail->b_wptr -= slack;
    }
    last = tail;
    return chain;
}

void ofrelchainfrag(Message chain) noexcept {
    std::int32_t room = GCBM.frame_pool_size - GCBM.frame_count;
    while (room > 0 && chain) {
        Message rest = streams::unlinkb(chain);
        if (is_poolable(*chain)) {
            push_frame(chain.release());
            --room;
        }
        chain = std::move(rest);
    }
    if (GCBM.shortage.has(Shortage::frames) && room <= 0) GCBM.shortage.clear(Shortage::frames);
}

Message alloc_frm_pool() {
    if (refused_in_shortage()) return {};
    if (GCBM.frame_count <= GCBM.frame_pool_size && !GCBM.shortage.has(Shortage::frames)) {
        GCBM.shortage.set(Shortage::frames);
        NotifyShortage(PoolKind::frame);
        if (refused_in_shortage()) return {};
    }
    MessageBlock* frame = GCBM.frame_pool;
    if (frame == nullptr) osiexit(stop::frame_pool_empty);
    GCBM.frame_pool = frame->b_cont;
    frame->b_cont = nullptr;
    --GCBM.frame_count;
    return Message{frame};
}

void of_RefillPools() {
    if (!GCBM.shortage.has(Shortage::frames)) return;
    if (fill_pool_to(GCBM.frame_refill_target) > 0) {
        KmxBufcallRq(GCBM.frame_size);
    } else {
        GCBM.shortage.clear(Shortage::frames);
    }
}

int ofinit() {
    KmxInitSFP();
    return 0;
}

void KmxInitSFP() {
    if (fill_pool_to(GCBM.frame_pool_size) > 0) KmxBufcallSFP();
    GCBM.frame_bytes = GCBM.frame_count * GCBM.frame_size;
}

void KmxBufcallSFP() {
    if (!retry.pending.empty()) {
        retry.pool_build_wanted = true;
        return;
    }
    retry.bufcall_id = streams::bufcall(frame_size(), streams::BPRI_HI, KmxReInitSFP);
    if (retry.bufcall_id != 0) {
        retry.pending.set(RetryPending::bufcall);
        return;
    }
    retry.timeout_id = streams::timeout(KmxTimeoutSFP, retry_delay * streams::hz);
    if (retry.timeout_id == 0) {
        console_warning("[KmxBufcallSFP]: out of memory !");
        osiexit(stop::frame_pool_empty);
    }
    retry.pending.set(RetryPending::timeout);
}

void KmxReInitSFP() {
    run_engine_entry([] {
        retry.pending.clear(RetryPending::bufcall);
        retry.bufcall_id = 0;
        KmxInitSFP();
        pass_on_retry_request();
    });
}

void KmxTimeoutSFP() {
    run_engine_entry([] {
        retry.pending.clear(RetryPending::timeout);
        retry.timeout_id = 0;
        KmxBufcallSFP();
        pass_on_retry_request();
    });
}

namespace {

/// `dupb`, and when it fails up to two more attempts, each after giving the spare frame `take_spare` yields back to
/// the kernel to make room; empty when even those fail.
Message duplicate_making_room(const MessageBlock& block, Message (*take_spare)()) {
    constexpr int attempts_with_room = 2;
    if (Message copy = streams::dupb(block)) return copy;
    for (int attempt = 0; attempt < attempts_with_room; ++attempt) {
        streams::freemsg(take_spare());
        if (Message copy = streams::dupb(block)) return copy;
    }
    return {};
}

/// A spare frame when the pool holds one; an empty pool has no room to give.
Message spare_frame_if_any() {
    return GCBM.frame_pool != nullptr ? alloc_frm_pool() : Message{};
}

}  // namespace

Message Kmx_dupb(const MessageBlock& block) {
    if (Message copy = duplicate_making_room(block, alloc_frm_pool)) return copy;
    console_warning("[Kmx_dupb]: block duplication failure caused by BSS.");
    osiexit(stop::duplication_failure);
}

Message ofdupfrag(const MessageBlock& fragment) {
    return duplicate_making_room(fragment, spare_frame_if_any);
}

Message ofsplfrag(MessageBlock& fragment, std::int32_t offset) {
    // A split that cannot be had leaves the fragment whole, and the cut of the buffer answers a shortage.
    Message second = duplicate_making_room(fragment, spare_frame_if_any);
    if (!second) return second;
    std::uint8_t* cut = fragment.b_rptr + offset;
    fragment.b_wptr = second->b_rptr = cut;
    fragment.b_cont = nullptr;
    return second;
}

bool BuildBuf(Message& message) {
    GBP = nullptr;
    Message kept;
    while (message) {
        Message rest = streams::unlinkb(message);
        if (!message->empty()) streams::linkb(kept, std::move(message));
        message = std::move(rest);
    }
    message = std::move(kept);
    if (!message) return true;
    BufferChain buffer = osimkb(message);
    GBP = buffer.release();
    return GBP != nullptr;
}

Message MakeStreamBuf(bcb& buffer) {
    MessageBlock* first = std::exchange(buffer.first_fragment, nullptr);
    if (first == nullptr) return {};
    first->b_next = first->b_prev = nullptr;
    buffer.last_fragment = buffer.cursor_fragment = nullptr;
    buffer.cursor = nullptr;
    buffer.length = 0;
    return Message{first};
}

}  // namespace kesta::kernel

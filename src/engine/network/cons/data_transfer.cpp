// The data phase: normal, qualified and expedited data with one SN-DATA outstanding at a time, flow control and
// resets (ISO 8878 clauses 9 to 12).
#include <limits>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/network/cons/cause_mapping.h"
#include "engine/network/cons/handlers.h"
#include "engine/network/esis/records.h"
#include "engine/service/network_primitives.h"

namespace kesta::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;
namespace sp = kesta::service::subnetwork_primitive;

/// The octets of an NSDU, all the buffers of its chain: the access method sends them as one.
std::int32_t length_of(const BufferChain& chain) {
    // The 64-bit chain length is capped before the cast; a longer chain would otherwise wrap,
    // perhaps to a negative number, which `packets` counts as one packet.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(chain_length(chain), std::numeric_limits<std::int32_t>::max()));
}

/// The packets an NSDU takes at that packet size; an empty one still travels in one DATA packet.
std::uint32_t packets(std::int32_t octets, std::int32_t packet_size) {
    // Rounds up without adding to `octets`, so the largest length cannot overflow. With 128-octet
    // packets, 128 octets give 127 / 128 + 1 = 1 and 129 give 2. The packet size must be at least
    // 1, which `count_data` sees to.
    return octets <= 0 ? 1 : static_cast<std::uint32_t>((octets - 1) / packet_size + 1);
}

// Does not look at the flag itself: the caller must know that no SN-DATA is outstanding or that
// its SN-READY has just come. Counting precedes the transfer because the chain is moved away
// there.
void send_now(ConsContext* ctx, BufferChain nsdu, std::uint8_t bits) {
    ctx->set(context_flag::data_outstanding);
    count_data(ctx, length_of(nsdu), true);
    xferb(ctx->down, std::move(nsdu), {}, bits, sp::data_request);
}

/// A data request goes out in the data phase only; otherwise it is dropped.
void send_data(ConsContext* ctx, std::uint8_t bits) {
    if (ctx == nullptr || ctx->state != State::data) return;
    // Set whether the NSDU goes out or is queued. It is one flag, not a count, so several requests
    // made before the queue drains earn a single N-READY from `pnrdid`.
    ctx->set(context_flag::ready_owed);
    netsnd(ctx, std::move(GIP->chain1), bits);
}

void forward(ConsContext* ctx, CodeWord code, bool with_data) {
    // Expedited data and the ready requests bypass `send_queue` and leave `data_outstanding`
    // alone, so they can overtake queued normal data.
    if (ctx == nullptr || ctx->state != State::data) return;
    if (with_data) {
        xferb(ctx->down, std::move(GIP->chain1), {}, 0, code);
    } else {
        xfer(ctx->down, 0, code);
    }
}

/// Ends the reset of the context: back to data transfer, counted.
void reset_done(ConsContext* ctx) {
    ctx->state = State::data;
    count_reset(ctx);
}

/// A reset purges what waits to be sent.
void purge(ConsContext* ctx) {
    netpsend(ctx);
    // Both flags must go with the queue. `pnrdid` ignores an SN-READY during a reset, so a
    // `data_outstanding` left set could make `netsnd` queue everything after the reset with
    // nothing to start it again.
    ctx->set(context_flag::ready_owed, false);
    ctx->set(context_flag::data_outstanding, false);
}

}  // namespace

// Counts into the attachment and into the connection's own counters, each only where present and
// long enough for the octet counter behind the packet counter. Sending 300 octets in packets of
// 128 adds 3 to counter 0 and 300 to counter 1; receiving them adds to counters 2 and 3.
void count_data(ConsContext* ctx, std::int32_t octets, bool sent) {
    const std::int32_t size = sent ? ctx->send_packet_size : ctx->receive_packet_size;
    const std::uint32_t packet_count = packets(octets, std::max(size, 1));
    const auto first = static_cast<std::size_t>(sent ? counter::packets_sent : counter::packets_received);
    if (ctx->attachment != nullptr && ctx->attachment->long_counters.size() > first + 1) {
        ctx->attachment->long_counters[first] += packet_count;
        ctx->attachment->long_counters[first + 1] += static_cast<std::uint32_t>(octets);
    }
    if (ctx->counters != nullptr && ctx->counters->count32 > first + 1) {
        ctx->counters->counters32[first] += packet_count;
        ctx->counters->counters32[first + 1] += static_cast<std::uint32_t>(octets);
    }
}

// A negative `which` becomes a huge index and fails the bounds check, so it counts nothing.
void count_event(network::esis::Attachment* local, int which) {
    const auto place = static_cast<std::size_t>(which);
    if (local != nullptr && place < local->short_counters.size()) ++local->short_counters[place];
}

void count_reset(ConsContext* ctx) {
    count_event(ctx->attachment, counter::resets);
    if (ctx->counters != nullptr && ctx->counters->count16 > counter::resets)
        ++ctx->counters->counters16[counter::resets];
}

// Does not check the state; `send_data` does that for user data. While one SN-DATA is outstanding
// the NSDU joins the end of the queue, which keeps the order of sending.
void netsnd(ConsContext* ctx, BufferChain nsdu, std::uint8_t bits) {
    if (ctx->has(context_flag::data_outstanding)) {
        ctx->send_queue.push_back({std::move(nsdu), bits});
        return;
    }
    send_now(ctx, std::move(nsdu), bits);
}

// Answers an SN-READY. The outstanding flag falls only when the queue is empty; otherwise the next
// NSDU takes over the turn at once. The result tells whether one was sent.
bool netnsend(ConsContext* ctx) {
    if (ctx->send_queue.empty()) {
        ctx->set(context_flag::data_outstanding, false);
        return false;
    }
    QueuedNsdu next = std::move(ctx->send_queue.front());
    ctx->send_queue.pop_front();
    send_now(ctx, std::move(next.nsdu), next.bits);
    return true;
}

void netpsend(ConsContext* ctx) {
    ctx->send_queue.clear();
}

void pndtrq(ConsContext* ctx) {
    send_data(ctx, 0);
}

void pnqdrq(ConsContext* ctx) {
    send_data(ctx, data_bit::qualified);
}

void pnexrq(ConsContext* ctx) {
    forward(ctx, sp::expedited_request, true);
}

void pnrdrq(ConsContext* ctx) {
    forward(ctx, sp::ready_request, false);
}

void pnerrq(ConsContext* ctx) {
    forward(ctx, sp::expedited_ready_request, false);
}

void pndtid(ConsContext* ctx) {
    if (ctx == nullptr) return;
    BufferChain data = std::move(GIP->chain1);
    const bool qualified = (GIP->parameters[0] & data_bit::qualified) != 0;
    // Counted before the state is looked at, so data that is dropped or leads to an abort below is
    // counted too.
    count_data(ctx, length_of(data), false);
    const bool blocks = ctx->in_1980_mode();
    if (ctx->state == State::data) {
        if (!qualified) {
            // `blocks` is tested before the option: in the 1980 modes qualified data carries
            // connect and disconnect blocks and never reaches the user as data, even if qualified
            // data was agreed.
            xferb(ctx->up, std::move(data), {}, 0, np::data_indication);
        } else if (blocks) {
            receive_block(ctx, std::move(data));
        } else if ((ctx->option & option_bit::qualified_data) != 0) {
            xferb(ctx->up, std::move(data), {}, 0, np::qualified_data_indication);
        } else {
            netabort(ctx, reason::protocol_error, origin::local);
        }
        return;
    }
    // Outside the data state, the other modes drop the data without a word to either side.
    if (!blocks) return;
    if (!qualified) {
        netabort(ctx, reason::protocol_error, origin::local);
        return;
    }
    // A block is welcome only where one is awaited: the connect confirm in `calling`, the caller's
    // connect block in `accepted_80`. In `indicated` the user has yet to respond, and in
    // `calling_80` our own block has not gone out, so a block there ends the connection. During a
    // reset or clearing it is dropped.
    switch (ctx->state) {
    case State::calling:
    case State::accepted_80: receive_block(ctx, std::move(data)); return;
    case State::indicated:
    case State::calling_80: netabort(ctx, reason::not_allowed, origin::local); return;
    default: return;
    }
}

void pnrdid(ConsContext* ctx) {
    if (ctx == nullptr || ctx->state == State::resetting || ctx->state == State::reset_indicated) return;
    // Runs before the state test so that the queue and the flag move on in set-up too. If the user
    // sends A, B and C at once, A leaves directly, the first SN-READY sends B, the second C, and
    // the third finds the queue empty and yields the one N-READY.
    const bool sent = netnsend(ctx);
    if (ctx->state == State::data && !sent && ctx->has(context_flag::ready_owed)) {
        ctx->set(context_flag::ready_owed, false);
        xfer(ctx->up, 0, np::ready_indication);
    }
}

void pnexid(ConsContext* ctx) {
    if (ctx == nullptr) return;
    BufferChain data = std::move(GIP->chain1);
    // The option is checked before the state, so expedited data that was not agreed ends the
    // connection in any state, while agreed expedited data outside the data state is merely
    // dropped.
    if ((ctx->option & option_bit::expedited) == 0) {
        data.reset();
        netabort(ctx, reason::protocol_error, origin::local);
        return;
    }
    if (ctx->state == State::data) xferb(ctx->up, std::move(data), {}, 0, np::expedited_indication);
}

void pnerid(ConsContext* ctx) {
    if (ctx != nullptr && ctx->state == State::data) xfer(ctx->up, 0, np::expedited_ready_indication);
}

void pnrsrq(ConsContext* ctx) {
    if (ctx == nullptr) return;
    switch (ctx->state) {
    // The user's request meets a reset already indicated and completes it. No purge is needed:
    // `pnrsid` did it on entering this state, and `send_data` has refused data since.
    case State::reset_indicated: reset_done(ctx); break;
    case State::data:
    // A repeated request while resetting is accepted and passed down again; the reset is counted
    // once, when it ends.
    case State::resetting:
        purge(ctx);
        ctx->state = State::resetting;
        break;
    default: netabort(ctx, reason::not_allowed, origin::local); return;
    }
    const auto [cause, diagnostic] = resetting_for(GIP->parameters[0]);
    kesta::service::xsnrst(ctx->down, cause, diagnostic, sp::reset_request);
}

void pnrsrs(ConsContext* ctx) {
    if (ctx == nullptr) return;
    if (ctx->state != State::reset_indicated) {
        netabort(ctx, reason::not_allowed, origin::local);
        return;
    }
    reset_done(ctx);
    xfer(ctx->down, 0, sp::reset_response);
}

void pnrsid(ConsContext* ctx) {
    if (ctx == nullptr) return;
    const auto reset = kesta::service::parameters_of<kesta::service::SnReset>(*GIP);
    switch (ctx->state) {
    // A further indication before the user has answered purges again and is passed up again, but
    // `reset_done` has not run, so it is not yet counted.
    case State::data:
    case State::reset_indicated:
        purge(ctx);
        ctx->state = State::reset_indicated;
        break;
    // The peer's reset crosses our own and ends it without waiting for a confirmation; the user
    // gets an indication instead of a confirm.
    case State::resetting: reset_done(ctx); break;
    case State::calling:
    case State::indicated:
    case State::accepted_80: netabort(ctx, reason::set_up_failure, origin::local); return;
    case State::clearing_80: netabort(ctx, reason::data_phase_release, origin::local); return;
    // Only `calling_80` comes here, where the call is not yet connected.
    default: netabort(ctx, reason::not_allowed, origin::local); return;
    }
    xfer(ctx->up, reason_of_resetting({reset.cause, reset.diagnostic}), np::reset_indication);
}

void pnrscf(ConsContext* ctx) {
    if (ctx == nullptr) return;
    // After a crossing indication the state is already `data`, so a confirmation arriving then is
    // treated as out of place, like one that nobody asked for.
    if (ctx->state != State::resetting) {
        netabort(ctx, reason::not_allowed, origin::local);
        return;
    }
    reset_done(ctx);
    xfer(ctx->up, 0, np::reset_confirm);
}

}  // namespace kesta::cons

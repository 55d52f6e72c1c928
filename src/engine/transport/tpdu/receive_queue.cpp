/*
 * DTs are joined into the last entry of a deque while finished entries leave from the front, so
 * only the tail can be in assembly. `accept` reports when delivery is possible; `take_deliverable`
 * then hands out one entry and holds back the rest until `answer_ready`.
 */
#include "engine/transport/tpdu/receive_queue.h"

#include <utility>

namespace kesta::transport {

namespace {
// Zero still marks an entry as finished, because the code tests whether `flags` is set and not its
// value.
constexpr std::uint8_t piece_closed = 0;
constexpr std::uint8_t tsdu_complete = 0x80;
}  // namespace

bool ReceiveQueue::append(BufferChain dt, DtEnd end) {
    if (dt) dt->next = nullptr;
    octets_ += kernel::chain_length(dt);
    Entry& entry = entries_.emplace_back();
    entry.data = std::move(dt);
    entry.dts = 1;
    ++held_;
    if (end == DtEnd::more) return false;
    entry.flags = tsdu_complete;
    return !ready_pending_;
}

bool ReceiveQueue::accept(BufferChain dt, DtEnd end, std::int32_t piece_size) {
    if (entries_.empty()) return append(std::move(dt), end);
    Entry& tail = entries_.back();
    if (end == DtEnd::empty_end) {
        kernel::osirelb(dt);
        tail.flags = tsdu_complete;
        return !ready_pending_;
    }
    if (tail.flags) {
        append(std::move(dt), end);
        return false;
    }
    const std::int32_t held_length = tail.data ? tail.data->length : 0;
    const std::int32_t dt_length = dt ? dt->length : 0;
    const bool odd = rule_ == PieceRule::odd_size_early && (piece_size & 1) != 0;
    // Written as a subtraction so that the check itself cannot overflow; tested before the sum
    // below, it also bounds that sum.
    const bool too_long = held_length > longest_piece - dt_length;
    // With an odd size of 1001, 900 octets held and 200 arriving, the early rule closes the entry
    // at 900; with size 1000 the DT is joined, giving 1100.
    if (held_length >= piece_size || too_long || (odd && held_length + dt_length >= piece_size)) {
        tail.flags = piece_closed;
        append(std::move(dt), end);
        return !ready_pending_;
    }
    if (dt) dt->next = nullptr;
    octets_ += kernel::chain_length(dt);
    tail.data = kernel::osiasmb(std::move(tail.data), std::move(dt));
    ++tail.dts;
    ++held_;
    if (end == DtEnd::more) return false;
    tail.flags = tsdu_complete;
    return !ready_pending_;
}

std::optional<ReceiveQueue::Entry> ReceiveQueue::take_deliverable() {
    if (ready_pending_ || entries_.empty() || !entries_.front().flags) return std::nullopt;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    held_ = static_cast<std::int16_t>(held_ - entry.dts);
    octets_ -= kernel::chain_length(entry.data);
    ready_pending_ = true;
    return entry;
}

bool ReceiveQueue::answer_ready() {
    return std::exchange(ready_pending_, false);
}

void ReceiveQueue::clear() {
    entries_.clear();
    held_ = 0;
    octets_ = 0;
    ready_pending_ = false;
}

}  // namespace kesta::transport

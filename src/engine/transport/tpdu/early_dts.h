// The DTs a connection has received ahead of their turn (ISO 8073 clause 12.2.3.5), in number order, until the gap
// before them is filled.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/kernel/buffer_chain.h"
#include "engine/transport/tpdu/receive_queue.h"
#include "engine/transport/tpdu/sequence.h"

namespace kesta::transport {

class EarlyDts {
public:
    struct Held {
        std::uint64_t number = 0;
        BufferChain data;
        DtEnd end = DtEnd::more;
    };

    /// Holds a DT that arrived ahead of `expected`; false, the DT released, when one of that number is held already.
    bool hold(std::uint64_t number, BufferChain data, DtEnd end, std::uint64_t expected, SequenceSpace space);
    /// The held DT numbered `expected`, taken off the store; empty when the gap before the first is still open.
    std::optional<Held> take(std::uint64_t expected);

    bool empty() const { return held_.empty(); }
    std::size_t size() const { return held_.size(); }
    void clear() { held_.clear(); }

private:
    std::deque<Held> held_;
};

}  // namespace kesta::transport

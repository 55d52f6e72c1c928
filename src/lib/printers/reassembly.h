// The queues in which printers collect the pieces of a segmented PDU until it is whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/octets.h"

namespace kesta::printers {

/// A queue is named by two keys that its printer chooses; the second usually says where the next piece starts, so
/// pieces join only in order. The table has a fixed number of queues: when they are all in use, a new one discards
/// every queue in progress. Nothing expires by time.
class ReassemblyQueues {
public:
    static constexpr std::size_t queue_count = 100;
    /// A queue that would hold more is given up, so that a peer that never ends a PDU cannot exhaust memory.
    static constexpr std::size_t most_octets = 1 << 20;

    /// Appends `piece` to the queue (first, old_second), or starts a queue, and names it (first, new_second).
    /// Answers the warning to print when queues had to be discarded, or empty.
    std::string enqueue(std::uint32_t first, std::uint32_t new_second, std::uint32_t old_second, OctetSpan piece);

    /// Takes the queue (first, second) out of the table; empty if there is none.
    std::optional<Octets> dequeue(std::uint32_t first, std::uint32_t second);

    /// Discards every queue.
    void clear();

    std::size_t in_use() const;

private:
    struct Queue {
        bool used = false;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        Octets octets;
    };

    Queue* find(std::uint32_t first, std::uint32_t second);
    Queue* free_queue();

    std::array<Queue, queue_count> queues_;
};

}  // namespace kesta::printers

/*
 * Keeps partly collected data in a fixed table of slots, each named by two numbers. enqueue looks
 * a slot up by its old name, appends the piece and gives the slot its new name; dequeue hands over
 * the joined octets under the latest name. Running out of slots or memory empties the whole table,
 * so one failure also drops pieces of other PDUs.
 */
#include "lib/printers/reassembly.h"

#include <fmt/format.h>

#include <new>

namespace kesta::printers {

ReassemblyQueues::Queue* ReassemblyQueues::find(std::uint32_t first, std::uint32_t second) {
    for (auto& queue : queues_)
        if (queue.used && queue.first == first && queue.second == second) return &queue;
    return nullptr;
}

ReassemblyQueues::Queue* ReassemblyQueues::free_queue() {
    for (auto& queue : queues_)
        if (!queue.used) return &queue;
    return nullptr;
}

std::string ReassemblyQueues::enqueue(std::uint32_t first, std::uint32_t new_second, std::uint32_t old_second,
                                      OctetSpan piece) {
    std::string warning;
    // One retry after every queue has been discarded; a second failure gives the piece up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Queue* queue = find(first, old_second);
        bool fresh = queue == nullptr;
        if (fresh) queue = free_queue();
        if (!queue) {
            warning += "** enqueue: no more reassembly buffers\n";
            clear();
            continue;
        }
        // Checked before appending, and the piece is lost with the queue: one of 1,048,570 octets
        // given 10 more is reset, and a later dequeue finds nothing.
        if (queue->octets.size() + piece.size() > most_octets) {
            warning += fmt::format("** enqueue: more than {} octets to reassemble, queue discarded\n", most_octets);
            *queue = {};
            return warning;
        }
        try {
            append(queue->octets, piece);
        } catch (const std::bad_alloc&) {
            warning += fresh ? "** enqueue: out of data (malloc)\n" : "** enqueue: out of data (realloc)\n";
            clear();
            continue;
        }
        // Naming waits until append has succeeded; until then find does not see a fresh slot.
        queue->used = true;
        queue->first = first;
        queue->second = new_second;
        return warning;
    }
    return warning;
}

std::optional<Octets> ReassemblyQueues::dequeue(std::uint32_t first, std::uint32_t second) {
    Queue* queue = find(first, second);
    if (!queue) return std::nullopt;
    // Taken out before the reset, which empties the slot for free_queue to use again.
    Octets octets = std::move(queue->octets);
    *queue = {};
    return octets;
}

void ReassemblyQueues::clear() {
    queues_ = {};
}

std::size_t ReassemblyQueues::in_use() const {
    std::size_t count = 0;
    for (const auto& queue : queues_) count += queue.used;
    return count;
}

}  // namespace kesta::printers

/*
 * Keeps read queues that ran short of buffers in line and runs their service again when memory
 * returns. The first queue to join an empty list asks for the callback, and later ones share its
 * identifier. `restart` points `in_use_` at a temporary list while the services run, so a queue
 * that registers again lands there and not in the line being walked. `clear` and the end of
 * `restart` point it back at `list_`.
 */
#include "modules/flowgate/retry_list.h"

#include <algorithm>
#include <cstdint>

#include "modules/flowgate/trace.h"

namespace kesta::flowgate {

bool RetryList::contains(const streams::Queue* queue) const {
    return std::ranges::find(queues, queue) != queues.end();
}

streams::BufcallId RetryLists::add(streams::Queue* queue, std::size_t size, streams::BufferPriority priority) {
    auto& list = *in_use_;
    if (list.contains(queue)) return list.id;
    if (list.queues.size() >= max_streams) {
        report("fc_bufcall:  fcgate's bufcall pending q full, size= %d", list.queues.size());
        return 0;
    }
    if (list.empty()) {
        list.id = streams::bufcall(size, priority, [this] { restart(); });
        if (list.id == 0) {
            report("fc_bufcall: bufcall failed, q= 0x%x, size= %d, pri= %d.", address(queue), size,
                   static_cast<int>(priority));
            return 0;
        }
    }
    list.queues.push_back(queue);
    return list.id;
}

streams::BufcallId RetryLists::remove(streams::Queue* queue) {
    auto& list = *in_use_;
    auto id = list.id;
    auto place = std::ranges::find(list.queues, queue);
    if (place == list.queues.end()) {
        report("fc_deq_bufcall: q 0x%x is not in bufcall pending q", address(queue));
        return 0;
    }
    list.queues.erase(place);
    // The identifier was copied before this reset, so `cancel` can still withdraw the callback.
    if (list.empty()) list.id = 0;
    return id;
}

void RetryLists::cancel(streams::Queue* queue) {
    auto id = remove(queue);
    if (in_use_->empty() && id != 0) streams::unbufcall(id);
}

void RetryLists::restart() {
    auto waiting = std::move(list_.queues);
    RetryList during;
    in_use_ = &during;
    std::size_t done = 0;
    while (done < waiting.size()) {
        read_service_(waiting[done]);
        if (!during.empty()) break;  // memory ran short again: this stream and the rest wait for the new callback
        ++done;
    }
    // With A, B and C waiting, if A is served and B registers again, `done` is 1: B and C stay,
    // under the identifier B just obtained.
    list_.queues.assign(waiting.begin() + static_cast<std::ptrdiff_t>(done), waiting.end());
    list_.id = list_.empty() ? 0 : during.id;
    in_use_ = &list_;
}

void RetryLists::clear() {
    if (list_.id != 0) streams::unbufcall(list_.id);
    list_ = {};
    in_use_ = &list_;
}

}  // namespace kesta::flowgate

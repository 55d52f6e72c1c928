// The streams that wait for a block to send the engine a ready request, served by one shared buffer callback: the
// first stream's size and priority are the ones asked for, and when memory comes back every waiting stream's read
// service runs in the order they arrived.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/streams/queue.h"
#include "platform/streams/scheduler.h"

namespace kesta::flowgate {

/// The most streams that may wait at once: one per control block.
inline constexpr std::size_t max_streams = 1024;

/// `fcg_bcq`: the read queues that wait, oldest first, and the one outstanding buffer callback.
struct RetryList {
    std::vector<streams::Queue*> queues;
    streams::BufcallId id = 0;

    bool empty() const { return queues.empty(); }
    bool contains(const streams::Queue* queue) const;
};

/// The lists of the module and the restart that serves them.
class RetryLists {
public:
    /// The restart runs each waiting stream's read service with this routine.
    explicit RetryLists(void (*read_service)(streams::Queue*)) : read_service_(read_service) {}

    /// `fc_bufcall`: registers a read queue; the identifier of the buffer callback, 0 when it cannot wait.
    streams::BufcallId add(streams::Queue* queue, std::size_t size, streams::BufferPriority priority);
    /// `fc_deq_bufcall`: takes a queue off the list in use; the list's identifier, 0 when the queue was not there.
    streams::BufcallId remove(streams::Queue* queue);
    /// Takes a queue off and cancels the callback when nobody is left waiting.
    void cancel(streams::Queue* queue);
    /// `fc_restart`: the buffer callback.
    void restart();
    /// Cancels the callback and forgets every stream; for the module's unload.
    void clear();

    std::size_t waiting() const { return in_use_->queues.size(); }

private:
    void (*read_service_)(streams::Queue*);
    RetryList list_;
    RetryList* in_use_ = &list_;  ///< `fcg_bcqp`: a temporary list while a restart runs.
};

}  // namespace kesta::flowgate

// What the three files of a stream share: its layers, links and pending ioctls, and the setting up of queues.
#pragma once

#include "platform/streams/registry.h"
#include "platform/streams/stream.h"

namespace kesta::streams {

struct Stream::Layer {
    QueuePair queues;
    ModuleRecord* module;
    bool opened = false;
};

struct Stream::Link {
    std::int32_t mux_id;
    Stream* lower;
};

struct Stream::PendingIoctl {
    Message request;  ///< The M_IOCTL, until it is sent.
    std::uint32_t id;
    Ticks wait;  ///< How long to wait for the answer; negative for ever.
    IoctlDone done;
    TimeoutId timer = 0;
};

/// Gives a queue of a new pair its procedures, marks and owners.
void set_up_queue(Queue& queue, const QueueInit* init, bool read, Stream* stream, ModuleRecord* module);
/// Frees what a queue holds and takes it off the scheduler's list.
void drop_messages(Queue& queue);

}  // namespace kesta::streams

// The X.25 method on real STREAMS queues: the lower write queue of a linked X.25 stream as the method's
// `NpiStream`, and the read service that hands what the stream sends up to the method.
#pragma once

#include "modules/stackmux/access/x25/x25_method.h"
#include "platform/streams/queue.h"

namespace kesta::x25 {

class QueueNpiStream : public NpiStream {
public:
    /// The stream was linked: its lower write queue.
    void attach(streams::Queue* write_queue) { write_queue_ = write_queue; }

    bool has_queued() const override { return write_queue_ != nullptr && write_queue_->q_first != nullptr; }
    bool linked() const override { return write_queue_ != nullptr && write_queue_->q_next != nullptr; }
    bool can_pass() const override { return linked() && streams::canputnext(write_queue_); }
    void pass(streams::Message message) override;
    void queue(streams::Message message) override;
    streams::Message take_queued() override;
    void put_back(streams::Message message) override;
    void flush() override;
    void enable_reading() override;

private:
    streams::Queue* write_queue_ = nullptr;
};

/// `NsuSrvNpi`: hands what the stream sent up to the method until the queue is empty or the engine takes no more.
void read_service(X25Method& method, Circuit& circuit, streams::Queue* read_queue);

}  // namespace kesta::x25

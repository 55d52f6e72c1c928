// The RFC 1006 method on real STREAMS queues: a TCP stream linked below the multiplexer as the method's
// `TcpStream`, and the lower write and read services that the driver runs for such a stream.
#pragma once

#include "modules/stackmux/access/rfc1006/rfc1006_method.h"
#include "platform/streams/queue.h"

namespace kesta::rfc1006 {

/// The lower write queue of a linked TCP stream.
class QueueTcpStream : public TcpStream {
public:
    explicit QueueTcpStream(streams::Queue* write_queue = nullptr) : write_queue_(write_queue) {}

    /// The stream was linked: its lower write queue.
    void attach(streams::Queue* write_queue) { write_queue_ = write_queue; }

    bool has_queued() const override { return write_queue_ != nullptr && write_queue_->q_first != nullptr; }
    Sent send(TpiMessage message, bool may_pass) override;
    Sent send_data(OctetSpan control, OctetSpan head, const TsduSlice& tail, bool may_pass) override;
    std::vector<TpiMessage> flush() override;
    void enable_reading() override;
    bool data_waiting() const override;
    bool linked() const override { return write_queue_ != nullptr && write_queue_->q_next != nullptr; }
    bool keep_input() override;
    void release_input() override { kept_.reset(); }

    /// The message whose octets the method is given where they lie, which `keep_input` takes over; null once the
    /// method has them.
    void hand(streams::Message* message) { in_hand_ = message; }

private:
    Sent pass(streams::Message message, bool may_pass);

    streams::Queue* write_queue_;
    streams::Message* in_hand_ = nullptr;
    /// A message from TCP whose octets wait where they lie for the method's user to be ready for them.
    streams::Message kept_;
};

/// A TPI message as a STREAMS message: the control part in an M_PROTO or M_PCPROTO block, the data in an M_DATA
/// block behind it. Empty when no block could be had.
std::optional<streams::Message> stream_message_of(const TpiMessage& message);
/// A STREAMS message from TCP as a TPI message; empty for a type that carries no TPI primitive. Without `with_data`
/// its data part is left empty.
std::optional<TpiMessage> tpi_message_of(const streams::MessageBlock& message, bool with_data = true);

/// `RK6DownService`: passes on what flow control held back, stopping at the first message TCP cannot take yet;
/// a T-DATA request whose last slice went gets its T-READY indication.
void write_service(Rfc1006Method& method, Rk6Context& context, streams::Queue* write_queue);
/// `RK6UpService`: hands what TCP sent to the method until the queue is empty or the method cannot take more yet.
/// `stream` is the context's, which keeps a message whose octets wait for the method's user.
void read_service(Rfc1006Method& method, Rk6Context& context, QueueTcpStream& stream, streams::Queue* read_queue);

}  // namespace kesta::rfc1006

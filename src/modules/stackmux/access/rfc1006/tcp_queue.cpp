#include "modules/stackmux/access/rfc1006/tcp_queue.h"

#include <fmt/printf.h>

#include "messages/message_types.h"
#include "messages/stream_ioctls.h"
#include "messages/tpi.h"
#include "platform/streams/message_block.h"

namespace kesta::rfc1006 {
namespace {

using streams::Message;
using streams::MessageBlock;
using streams::MessageType;

/// Whether a message from TCP carries octets of the byte stream: M_DATA, or a T_DATA_IND.
bool carries_stream_data(const MessageBlock& message) {
    if (message.type() == MessageType::M_DATA) return true;
    if (message.type() != MessageType::M_PROTO) return false;
    const auto primitive = read_record<sbe32>({message.b_rptr, message.size()});
    return primitive && primitive->value() == tpi::T_DATA_IND;
}

/// Whether a queued message is a T_DATA_REQ that ends the data of one T-DATA request.
bool ends_data_request(const MessageBlock& message) {
    if (message.type() != MessageType::M_PROTO) return false;
    const auto data = read_record<tpi::TData>({message.b_rptr, message.size()});
    return data && data->PRIM_type.value() == tpi::T_DATA_REQ && data->MORE_flag.value() == 0;
}

/// The octets of the byte stream that a message from TCP carries, when they lie in one block and can be read in
/// place; empty when they are spread over several.
std::optional<OctetSpan> octets_in_place(const MessageBlock& message) {
    const MessageBlock* data = message.type() == MessageType::M_DATA ? &message : message.b_cont;
    if (data == nullptr) return OctetSpan{};
    if (data->b_cont != nullptr || data->type() != MessageType::M_DATA) return std::nullopt;
    return OctetSpan{data->b_rptr, data->size()};
}

/// A run of a TSDU at least this long, in an M_DATA block, goes to TCP in a block that shares that block's storage;
/// shorter runs are copied, where a block of their own would cost more than the copy.
constexpr std::size_t shared_from = 512;

bool shared(const OctetRun& run) {
    return run.block != nullptr && run.octets.size() >= shared_from && run.block->type() == MessageType::M_DATA;
}

/// The data of a T_DATA_REQ: `head` followed by the slice `tail`. The runs of `tail` that are shared each go in a
/// duplicate of their block, cut to the run; what lies between them is copied into blocks of its exact size. Empty
/// when a block could not be had.
Message data_blocks(OctetSpan head, const TsduSlice& tail) {
    Message data;
    MessageBlock* last = nullptr;
    MessageBlock* open = nullptr;  // the block that copied octets go into
    bool failed = false;
    auto add = [&](Message block) {
        MessageBlock* added = block.get();
        if (last == nullptr) {
            data = std::move(block);
        } else {
            last->b_cont = block.release();
        }
        last = added;
    };
    // A block for the octets copied from `offset` in `tail` on, up to its next shared run, with `extra` in front.
    auto open_block = [&](std::size_t extra, std::size_t offset) {
        std::size_t size = extra;
        tail.part(offset, tail.length - offset).each_run([&](const OctetRun& run) {
            if (shared(run)) return false;
            size += run.octets.size();
            return true;
        });
        Message block = streams::allocb(size);
        if (!block) return false;
        open = block.get();
        add(std::move(block));
        return true;
    };
    if (!head.empty()) {
        if (!open_block(head.size(), 0)) return {};
        open->append(head);
    }
    std::size_t offset = 0;
    tail.each_run([&](const OctetRun& run) {
        if (shared(run)) {
            Message copy = streams::dupb(*run.block);
            if (!copy) {
                failed = true;
                return false;
            }
            copy->b_rptr = const_cast<std::uint8_t*>(run.octets.data());
            copy->b_wptr = copy->b_rptr + run.octets.size();
            add(std::move(copy));
            open = nullptr;
        } else {
            if (open == nullptr && !open_block(0, offset)) {
                failed = true;
                return false;
            }
            open->append(run.octets);
        }
        offset += run.octets.size();
        return true;
    });
    if (failed) return {};
    return data;
}

void log(Rfc1006Method& method, const std::string& line) {
    method.user().log(line);
}

/// Logs the options TCP would set on its stream head; the method applies none of them. This system's heads keep no
/// write offset and no packet sizes, so those read as none: offset 0, minimum 0, no maximum (-1).
void log_stream_options(Rfc1006Method& method, const MessageBlock& message) {
    const auto options = read_padded_record<streams::StreamOptions>(message.data());
    constexpr unsigned write_offset = 0;
    constexpr long least_packet = 0;
    constexpr long largest_packet = -1;
    const std::string indent(16, ' ');
    log(method, fmt::sprintf("[RK6UpService]: M_SETOPTS message received (flag = 0x%x):", options.so_flags.value()));
    log(method, indent + fmt::sprintf("readopt = %d, wroff = %u, minpsz = %ld",
                                      static_cast<int>(options.so_readopt.value()), write_offset, least_packet));
    log(method, indent + fmt::sprintf("maxpsz = %ld, hiwat = %lu, lowat = %lu", largest_packet,
                                      static_cast<unsigned long>(options.so_hiwat.value()),
                                      static_cast<unsigned long>(options.so_lowat.value())));
}

/// A trace line of the lower services, formatted only when someone traces.
template <class... Arguments>
void trace(Rfc1006Method& method, const char* format, Arguments... arguments) {
    if (method.user().tracing()) method.user().log_made(fmt::sprintf(format, arguments...));
}

}  // namespace

std::optional<Message> stream_message_of(const TpiMessage& message) {
    Message data;
    if (!message.data.empty() || message.control.empty()) {
        data = streams::message_of(MessageType::M_DATA, message.data);
        if (!data) return std::nullopt;
    }
    if (message.control.empty()) return data;
    Message control =
        streams::message_of(message.priority ? MessageType::M_PCPROTO : MessageType::M_PROTO, message.control);
    if (!control) return std::nullopt;
    if (data) streams::linkb(control, std::move(data));
    return control;
}

std::optional<TpiMessage> tpi_message_of(const MessageBlock& message, bool with_data) {
    const MessageType type = message.type();
    if (type == MessageType::M_DATA)
        return TpiMessage{false, {}, with_data ? streams::gathered_octets(&message) : Octets{}};
    if (type != MessageType::M_PROTO && type != MessageType::M_PCPROTO) return std::nullopt;
    TpiMessage tpi{type == MessageType::M_PCPROTO, Octets(message.b_rptr, message.b_wptr), {}};
    if (message.b_cont != nullptr && with_data) tpi.data = streams::gathered_octets(message.b_cont);
    return tpi;
}

Sent QueueTcpStream::send(TpiMessage message, bool may_pass) {
    if (write_queue_ == nullptr) return Sent::no_buffer;
    auto stream_message = stream_message_of(message);
    if (!stream_message) return Sent::no_buffer;
    return pass(std::move(*stream_message), may_pass);
}

Sent QueueTcpStream::send_data(OctetSpan control, OctetSpan head, const TsduSlice& tail, bool may_pass) {
    if (write_queue_ == nullptr) return Sent::no_buffer;
    // The blocks are made in the order `stream_message_of` makes them: the data, then the control part.
    Message data;
    if (!head.empty() || tail.length > 0) {
        data = data_blocks(head, tail);
        if (!data) return Sent::no_buffer;
    }
    Message message = streams::message_of(MessageType::M_PROTO, control);
    if (!message) return Sent::no_buffer;
    if (data) streams::linkb(message, std::move(data));
    return pass(std::move(message), may_pass);
}

Sent QueueTcpStream::pass(Message message, bool may_pass) {
    if (may_pass && streams::canputnext(write_queue_)) {
        streams::putnext(write_queue_, std::move(message));
        return Sent::passed;
    }
    streams::putq(write_queue_, std::move(message));
    return Sent::queued;
}

std::vector<TpiMessage> QueueTcpStream::flush() {
    std::vector<TpiMessage> flushed;
    if (write_queue_ == nullptr) return flushed;
    while (Message message = streams::getq(write_queue_)) {
        if (auto tpi = tpi_message_of(*message)) flushed.push_back(std::move(*tpi));
    }
    return flushed;
}

void QueueTcpStream::enable_reading() {
    if (write_queue_ != nullptr) streams::qenable(streams::RD(write_queue_));
}

bool QueueTcpStream::data_waiting() const {
    if (write_queue_ == nullptr) return false;
    const MessageBlock* next = streams::RD(write_queue_)->q_first;
    return next != nullptr && carries_stream_data(*next);
}

bool QueueTcpStream::keep_input() {
    if (in_hand_ == nullptr || !*in_hand_) return false;
    kept_ = std::move(*in_hand_);
    return true;
}

void write_service(Rfc1006Method& method, Rk6Context& context, streams::Queue* write_queue) {
    trace(method, "[RK6DownService]: Entering (ctx#%d).", context.number());
    bool data_request_done = false;
    while (Message message = streams::getq(write_queue)) {
        switch (message->type()) {
        case MessageType::M_PROTO:
        case MessageType::M_PCPROTO: {
            const auto primitive = read_record<sbe32>({message->b_rptr, message->size()});
            if (primitive && primitive->value() == tpi::T_DATA_REQ)
                trace(method, "[RK6DownService]: T_DATA_REQ primitive.");
            else
                trace(method, "[RK6DownService]: Primitive type is %d.", primitive ? primitive->value() : -1);
            // A high-priority message put back would run the service again at once: it passes without the test.
            if (message->type() == MessageType::M_PROTO && !streams::canputnext(write_queue)) {
                log(method, "[RK6DownService]: Blocked by flow control: message put back.");
                streams::putbq(write_queue, std::move(message));
                if (data_request_done) method.data_drained(context);
                trace(method, "[RK6DownService]: Exiting (ctx#%d).", context.number());
                return;
            }
            trace(method, "[RK6DownService]: Calling TCP's put procedure.");
            data_request_done = data_request_done || ends_data_request(*message);
            streams::putnext(write_queue, std::move(message));
            break;
        }
        case MessageType::M_IOCTL:
        case MessageType::M_IOCACK:
        case MessageType::M_IOCNAK:
            trace(method, "[RK6DownService]: M_IOCTL or M_IOCNAK or M_IOCAK message received");
            streams::putnext(write_queue, std::move(message));
            break;
        default:
            log(method, fmt::sprintf("[RK6]: WAR ctx#%d: Message ignored (wls), unexpected type (0x%x).",
                                     context.number(), static_cast<int>(message->type())));
        }
    }
    if (data_request_done) method.data_drained(context);
    trace(method, "[RK6DownService]: Exiting (ctx#%d).", context.number());
}

void read_service(Rfc1006Method& method, Rk6Context& context, QueueTcpStream& stream, streams::Queue* read_queue) {
    trace(method, "[RK6UpService]: Entering (ctx#%d).", context.number());
    for (bool first = true;; first = false) {
        if (!first) trace(method, "[RK6UpService]: Gets next message (ctx#%d).", context.number());
        Message message = streams::getq(read_queue);
        if (!message) break;
        switch (message->type()) {
        case MessageType::M_DATA:
        case MessageType::M_PROTO:
        case MessageType::M_PCPROTO: {
            // Octets that the receiver cannot take yet are not gathered: the message goes back on the queue whole.
            // Those it can take are read where they lie when one block holds them; the message lives until the
            // receiver has them, past this call when the stream keeps it for them.
            const bool stream_data = carries_stream_data(*message);
            const bool ready = context.receiver().is_ready();
            ReadResult result = ReadResult::consumed;
            if (auto in_place = stream_data && ready ? octets_in_place(*message) : std::nullopt) {
                const bool bare = message->type() == MessageType::M_DATA;
                stream.hand(&message);
                result = method.stream_data_from_tcp(context, *in_place, bare);
                stream.hand(nullptr);
            } else if (auto tpi = tpi_message_of(*message, ready || !stream_data)) {
                result = method.from_tcp(context, std::move(*tpi));
            }
            if (result == ReadResult::put_back) {
                // The method takes no more until its user is ready; the T-READY request enables the queue.
                streams::putbq(read_queue, std::move(message));
                trace(method, "[RK6UpService]: Exiting, message put back, queue ctx#%d disabled.", context.number());
                return;
            }
            break;
        }
        case MessageType::M_IOCTL:
            log(method, "[RK6UpService]: M_IOCTL message received");
            message->set_type(MessageType::M_IOCNAK);
            streams::qreply(read_queue, std::move(message));
            break;
        case MessageType::M_SETOPTS: log_stream_options(method, *message); break;
        case MessageType::M_ERROR: log(method, "[RK6]: M_ERROR received from TCP"); break;
        default:
            log(method, fmt::sprintf("[RK6]: WAR ctx#%d: Message ignored (rls), unexpected type (%d).",
                                     context.number(), static_cast<int>(message->type())));
        }
    }
    trace(method, "[RK6UpService]: Exiting, no more message (ctx#%d).", context.number());
}

}  // namespace kesta::rfc1006

// The stream head: what the user puts and takes, the poll state, and what arrives at the top from below.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/streams/registry.h"
#include "platform/streams/stream.h"
#include "platform/streams/stream_parts.h"

namespace kesta::streams {
namespace {

void head_read_put_procedure(Queue* queue, Message message) {
    queue->links.stream->head_read_put(std::move(message));
}

/// The head's read queue is where flow control from below ends; it is scheduled only by high-priority messages,
/// which the head has already told the host of.
void head_read_service(Queue*) {}

/// Only the head itself sends down through its write queue.
void head_write_put_procedure(Queue* queue, Message message) {
    putnext(queue, std::move(message));
}

void head_write_service(Queue* queue) {
    // Back-enabled: the stream below can take writes again.
    queue->links.stream->writable_again();
}

constexpr ModuleInfo head_info{0, "strhead", 0, INFPSZ, Stream::head_high_water, Stream::head_low_water};
constexpr QueueInit head_read_init{head_read_put_procedure, head_read_service, nullptr, nullptr, &head_info};
constexpr QueueInit head_write_init{head_write_put_procedure, head_write_service, nullptr, nullptr, &head_info};

std::size_t octets_in(const MessageBlock* first, const MessageBlock* end) {
    std::size_t count = 0;
    for (; first != end; first = first->b_cont) count += first->size();
    return count;
}

/// Copies up to `room` octets out of the blocks from `first` up to `end` into `taken`, in place of what it held,
/// and takes them off those blocks.
Octets take_octets(MessageBlock* first, const MessageBlock* end, std::size_t room, Octets taken = {}) {
    taken.clear();
    taken.reserve(std::min(room, octets_in(first, end)));
    for (MessageBlock* block = first; block != end && room > 0; block = block->b_cont) {
        std::size_t count = std::min(room, block->size());
        taken.insert(taken.end(), block->b_rptr, block->b_rptr + count);
        block->b_rptr += count;
        room -= count;
    }
    return taken;
}

/// Takes `last`, the final block of `message`, out of it; `message` keeps the blocks ahead of it, if any.
Message detach_last(Message& message, MessageBlock* last) {
    if (message.get() == last) return std::move(message);
    MessageBlock* before = message.get();
    while (before->b_cont != last) before = before->b_cont;
    before->b_cont = nullptr;
    return Message{last};
}

/// What is left of a message once its emptied blocks are dropped.
Message without_empty_blocks(Message message) {
    MessageBlock* first = nullptr;
    MessageBlock** link = &first;
    for (MessageBlock* block = message.release(); block;) {
        MessageBlock* next = std::exchange(block->b_cont, nullptr);
        if (block->empty()) {
            freeb(block);
        } else {
            *link = block;
            link = &block->b_cont;
        }
        block = next;
    }
    return Message{first};
}

}  // namespace

void Stream::set_up_head() {
    set_up_queue(head_.read, &head_read_init, true, this, nullptr);
    set_up_queue(head_.write, &head_write_init, false, this, nullptr);
    for (Queue* queue : {&head_.read, &head_.write}) queue->q_flag.set({QHEAD, QPROCSON});
    // The user takes what waits at the head; nothing there needs to be scheduled for it.
    noenable(&head_.read);
}

int Stream::put_message(const OutgoingMessage& outgoing) {
    if (int error = user_side_error(Side::write)) return error;
    return put_down(outgoing);
}

int Stream::put_down(const OutgoingMessage& outgoing) {
    if (outgoing.control && outgoing.control->size() > max_control_part) return ERANGE;
    if (outgoing.data && outgoing.data->size() > max_data_part) return ERANGE;
    if (!outgoing.control && !outgoing.data) return 0;
    if (outgoing.high_priority && !outgoing.control) return EINVAL;
    if (outgoing.data) {
        const Queue* top = head_.write.q_next;
        auto size = static_cast<ssize_t>(outgoing.data->size());
        if (size < top->q_minpsz || (top->q_maxpsz != INFPSZ && size > top->q_maxpsz)) return ERANGE;
    }
    if (!outgoing.high_priority && !outgoing.past_flow_control && !canputnext(&head_.write)) return EAGAIN;

    Message message;
    if (outgoing.control) {
        message = message_of(outgoing.high_priority ? M_PCPROTO : M_PROTO, *outgoing.control);
        if (!message) return ENOSR;
    }
    if (outgoing.data) {
        Message data = message_of(M_DATA, *outgoing.data);
        if (!data) return ENOSR;
        linkb(message, std::move(data));
    }
    putnext(&head_.write, std::move(message));
    return 0;
}

ReceivedMessage Stream::get_message(const MessageRequest& request) {
    if (linked_under_ || being_linked_) return {EINVAL};
    if (closing_) return {EBADF};
    if (read_error_) return {read_error_};
    deliver_leading_signals();
    if (request.whole_ordinary_only && !fits_whole(request)) return {EAGAIN};

    Message message = std::move(partial_);
    bool high = std::exchange(partial_high_, false);
    if (!message) {
        MessageBlock* first = head_.read.q_first;
        if (!first) return hung_up_ ? ReceivedMessage{0, Octets{}, Octets{}} : ReceivedMessage{EAGAIN};
        if (request.high_priority_only && !is_high_priority(first->type())) return {EAGAIN};
        high = is_high_priority(first->type());
        message = rmvq(&head_.read, first);
    } else if (request.high_priority_only && !high) {
        partial_ = std::move(message);
        return {EAGAIN};
    }

    // The control part is the blocks ahead of the first M_DATA block, the data part that block and what follows.
    // What the reader has no room for stays in the blocks, which wait at the head to be read first.
    MessageBlock* data_start = message.get();
    while (data_start && data_start->type() != M_DATA) data_start = data_start->b_cont;
    bool has_control = data_start != message.get();
    bool has_data = data_start != nullptr;

    ReceivedMessage received{0, std::nullopt, std::nullopt, 0, high};
    if (has_control && request.control_room)
        received.control = take_octets(message.get(), data_start, *request.control_room,
                                       request.control_storage ? std::move(*request.control_storage) : Octets{});
    if (has_control && octets_in(message.get(), data_start) > 0) received.more |= MORECTL;
    if (has_data && request.data_room && request.lend_data && !data_start->b_cont &&
        data_start->size() <= *request.data_room) {
        // The reader takes the whole of the one block: it goes to the reader as it is, and nothing of the data
        // part stays at the head.
        received.lent_data = detach_last(message, data_start);
        has_data = false;
    } else if (has_data && request.data_room) {
        received.data = take_octets(data_start, nullptr, *request.data_room,
                                    request.data_storage ? std::move(*request.data_storage) : Octets{});
    }
    if (has_data && octets_in(data_start, nullptr) > 0) received.more |= MOREDATA;
    if (received.more) {
        partial_ = without_empty_blocks(std::move(message));
        partial_high_ = high;
    }
    deliver_leading_signals();
    return received;
}

bool Stream::fits_whole(const MessageRequest& request) const {
    const MessageBlock* first = head_.read.q_first;
    if (partial_ || !first || is_high_priority(first->type())) return false;
    const MessageBlock* data_start = first;
    while (data_start && data_start->type() != M_DATA) data_start = data_start->b_cont;
    auto fits = [](std::size_t octets, std::optional<std::size_t> room) { return room && octets <= *room; };
    if (data_start != first && !fits(octets_in(first, data_start), request.control_room)) return false;
    return !data_start || fits(octets_in(data_start, nullptr), request.data_room);
}

short Stream::poll_events() {
    short events = 0;
    if (read_error_ || write_error_) events |= POLLERR;
    if (hung_up_) events |= POLLHUP;
    if (partial_)
        events |= partial_high_ ? POLLPRI : POLLIN | POLLRDNORM;
    else if (const MessageBlock* first = head_.read.q_first)
        events |= is_high_priority(first->type()) ? POLLPRI : POLLIN | POLLRDNORM;
    if (!hung_up_ && !write_error_ && !linked_under_ && canputnext(&head_.write)) events |= POLLOUT | POLLWRNORM;
    return events;
}

std::size_t Stream::write_room() {
    if (hung_up_ || write_error_ || linked_under_) return 0;
    return std::min(room_after(&head_.write).value_or(unbounded_room), unbounded_room);
}

void Stream::restore_head() {
    for (auto [queue, init] : {std::pair{&head_.read, &head_read_init}, std::pair{&head_.write, &head_write_init}}) {
        Scheduler::current().unschedule(queue);
        queue->q_qinfo = init;
        queue->q_ptr = nullptr;
        queue->q_flag.set(QHEAD);
        queue->links.module = nullptr;
        set_water_marks(queue, head_high_water, head_low_water);
    }
    noenable(&head_.read);
    drop_messages(head_.write);
    tell_observer();
}

int Stream::flush(int which) {
    if (which != FLUSHR && which != FLUSHW && which != FLUSHRW) return EINVAL;
    if (int error = user_side_error(Side::either)) return error;
    Message message = message_of(M_FLUSH, std::array{static_cast<std::uint8_t>(which)});
    if (!message) return ENOSR;
    if (which & FLUSHR) flush_head();
    putnext(&head_.write, std::move(message));
    return 0;
}

void Stream::flush_head() {
    flushq(&head_.read, FLUSHALL);
    partial_.reset();
    partial_high_ = false;
}

int Stream::set_read_option(std::uint32_t option) {
    bool known_bits = (option & ~(read_mode_mask | read_protocol_mask)) == 0;
    bool one_mode = (option & read_mode_mask) != read_mode_mask;
    bool one_protocol_treatment = (option & read_protocol_mask) != read_protocol_mask;
    if (!known_bits || !one_mode || !one_protocol_treatment) return EINVAL;
    read_option_ = option;
    return 0;
}

int Stream::set_signals(pid_t pid, std::uint32_t events) {
    if (events & ~all_signal_events) return EINVAL;
    auto request = std::ranges::find(signal_requests_, pid, &std::pair<pid_t, std::uint32_t>::first);
    if (events == 0) {
        if (request == signal_requests_.end()) return EINVAL;
        signal_requests_.erase(request);
    } else if (request == signal_requests_.end()) {
        signal_requests_.emplace_back(pid, events);
    } else {
        request->second = events;
    }
    return 0;
}

std::optional<std::uint32_t> Stream::signals_of(pid_t pid) const {
    auto request = std::ranges::find(signal_requests_, pid, &std::pair<pid_t, std::uint32_t>::first);
    if (request == signal_requests_.end()) return std::nullopt;
    return request->second;
}

std::pair<std::size_t, std::size_t> Stream::waiting() const {
    std::size_t messages = qsize(&head_.read) + (partial_ ? 1 : 0);
    const MessageBlock* first = partial_ ? partial_.get() : head_.read.q_first;
    return {messages, msgdsize(first)};
}

void Stream::head_read_put(Message message) {
    switch (message->type()) {
    case M_DATA:
    case M_PROTO:
    case M_PCPROTO:
        raise(is_high_priority(message->type()) ? S_HIPRI : S_INPUT | S_RDNORM);
        putq(&head_.read, std::move(message));
        return;
    case M_FLUSH: return take_flush(std::move(message));
    case M_ERROR: return take_error(*message);
    case M_HANGUP:
        hung_up_ = true;
        fail_ioctls(ENXIO);
        raise(S_HANGUP);
        return;
    case M_UNHANGUP:
        hung_up_ = false;
        tell_observer();
        return;
    case M_SETOPTS: return take_options(*message);
    case M_IOCACK:
    case M_IOCNAK: return answer_ioctl(std::move(message));
    case M_SIG:
        if (head_.read.q_first || partial_) {
            putq(&head_.read, std::move(message));
            return;
        }
        [[fallthrough]];
    case M_PCSIG: return take_signal(*message);
    default:
        // Nothing else means anything to a head: M_COPYIN and M_COPYOUT belong to transparent ioctls, which the
        // head does not make, and the rest flows downwards only.
        return;
    }
}

void Stream::take_flush(Message message) {
    std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
    if (which & FLUSHR) flush_head();
    if (which & FLUSHW) {
        message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHR);
        qreply(&head_.read, std::move(message));
    }
    tell_observer();
}

void Stream::take_error(const MessageBlock& message) {
    // One octet sets both sides; two set the read side and the write side, where NOERROR clears one and RETAINED
    // leaves it as it is.
    constexpr std::uint8_t no_error = 0;
    constexpr std::uint8_t retained = 0xFF;
    OctetSpan octets = message.data();
    if (octets.empty()) return;
    if (octets.size() == 1) {
        read_error_ = write_error_ = octets[0];
    } else {
        if (octets[0] != retained) read_error_ = octets[0] == no_error ? 0 : octets[0];
        if (octets[1] != retained) write_error_ = octets[1] == no_error ? 0 : octets[1];
    }
    if (read_error_ == 0 && write_error_ == 0) return tell_observer();
    flush_head();
    if (Message flush = message_of(M_FLUSH, std::array{static_cast<std::uint8_t>(FLUSHRW)}))
        putnext(&head_.write, std::move(flush));
    fail_ioctls(write_error_ ? write_error_ : read_error_);
    raise(S_ERROR);
}

void Stream::take_options(const MessageBlock& message) {
    auto options = read_padded_record<StreamOptions>(message.data());
    std::uint32_t which = options.so_flags;
    if (which & SO_READOPT) set_read_option(options.so_readopt);
    std::size_t high = which & SO_HIWAT ? options.so_hiwat.value() : head_.read.q_hiwat;
    std::size_t low = which & SO_LOWAT ? options.so_lowat.value() : head_.read.q_lowat;
    if (which & (SO_HIWAT | SO_LOWAT)) set_water_marks(&head_.read, high, low);
    if (which & SO_NDELON) no_delay_option_ = true;
    if (which & SO_NDELOFF) no_delay_option_ = false;
}

void Stream::take_signal(const MessageBlock& message) {
    if (message.empty()) return;
    int signal = message.b_rptr[0];
    if (signal == SIGPOLL)
        raise(S_MSG);
    else
        raise(0, signal);
}

void Stream::deliver_leading_signals() {
    while (head_.read.q_first && head_.read.q_first->type() == M_SIG && !partial_)
        take_signal(*rmvq(&head_.read, head_.read.q_first));
}

void Stream::writable_again() {
    raise(S_OUTPUT);
}

void Stream::raise(std::uint32_t events, int signal) {
    for (auto [pid, asked] : signal_requests_) {
        if (signal != 0)
            signals_.push_back({pid, signal});
        else if (asked & events)
            signals_.push_back({pid, SIGPOLL});
    }
    tell_observer();
}

void Stream::tell_observer() {
    if (news_pending_) return;
    news_pending_ = true;
    Scheduler::current().defer([stream = id_] {
        Stream* self = Registry::current().find_stream(stream);
        if (!self) return;
        self->news_pending_ = false;
        if (self->observer_) self->observer_();
    });
}

}  // namespace kesta::streams

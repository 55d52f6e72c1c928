// The C interface of <kesta/streams.h>, on calls to the host.
#include <fcntl.h>
#include <kesta/streams.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "platform/client/batched_puts.h"
#include "platform/client/call.h"
#include "platform/client/host_calls.h"
#include "platform/client/host_link.h"
#include "platform/client/open_and_push.h"
#include "platform/client/put_and_await.h"
#include "platform/client/read_ahead.h"

namespace kesta::host_link {

namespace {

/// The longest module name.
constexpr std::size_t max_module_name = 8;
/// The `ic_timout` of an I_STR that waits for its answer for ever; a smaller one means nothing.
constexpr int no_time_limit = -1;

int failure(int error) {
    errno = error;
    return -1;
}

/// Runs one C entry point: no exception leaves it, and one that would is a shortage of memory. What it learns of a
/// descriptor's socket holds within it alone.
template <class Body>
int guarded(Body body) {
    struct LookScope {
        LookScope() { forget_last_look(); }
        LookScope(const LookScope&) = delete;
        LookScope& operator=(const LookScope&) = delete;
        ~LookScope() { forget_last_look(); }
    } scope;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failure(ENOMEM);
    } catch (...) {
        return failure(EIO);
    }
}

/// Checks that `descriptor` is a stream: EBADF for no descriptor, ENOSTR for another kind. The one question that
/// tells a stream also tells a descriptor that is not open.
int check_stream(int descriptor) {
    errno = 0;
    if (is_stream(descriptor)) return 0;
    return failure(errno == EBADF ? EBADF : ENOSTR);
}

/// Checks that `descriptor` is a stream, as `check_stream` does, and sets `opened` to whether it is the very socket
/// of a stream this process opened (`opened_here`); for such a socket that one look is the whole check.
int check_stream(int descriptor, bool& opened) {
    opened = opened_here(descriptor);
    return opened ? 0 : check_stream(descriptor);
}

/// As above, and tells besides whether a read may wait in the host, from the same look.
int check_stream(int descriptor, OwnLook& look) {
    look = look_at_own(descriptor);
    return look.opened ? 0 : check_stream(descriptor);
}

std::optional<OctetSpan> part_of(const strbuf* part) {
    if (!part || part->len < 0) return std::nullopt;
    return OctetSpan{reinterpret_cast<const std::uint8_t*>(part->buf), static_cast<std::size_t>(part->len)};
}

/// The result of a call: ENXIO when the host has gone, its own error, or its result.
int result_of(const std::optional<Reply>& reply) {
    if (!reply) return -1;
    if (reply->host_gone) return failure(ENXIO);
    if (reply->error() != 0) return failure(reply->error());
    return reply->header.first;
}

bool nonblocking(int descriptor) {
    int mode = fcntl(descriptor, F_GETFL);
    return mode >= 0 && (mode & O_NONBLOCK);
}

/// The events that make a stream's socket readable.
constexpr std::uint32_t readable_events = POLLIN | POLLPRI | POLLERR | POLLHUP;

/// Waits until one of `wanted` holds on the stream, the stream fails or hangs up; EINTR when a signal comes first.
/// Another thread of the process that reads the socket meanwhile takes the notices there, and the watch is told of
/// them; the host is asked again now and then all the same. The caller's next call on the stream has the host tell
/// again of input whose notices the wait took; one that a signal ends does so itself, as the caller makes none.
int wait_for(int descriptor, std::uint32_t wanted) {
    constexpr std::uint32_t always = POLLERR | POLLHUP;
    constexpr int ask_again = 250;
    NoticeWatch watch{descriptor};
    bool quieted = false;
    // Takes the notices on the socket: whether they tell of what is awaited.
    auto told_of_wanted = [&] {
        auto events = take_notices(descriptor);
        if (events && (*events & readable_events)) quieted = true;
        return events && (*events & (wanted | always));
    };
    for (;;) {
        auto reply = call_host(descriptor, {.call = Call::poll, .first = static_cast<std::int32_t>(wanted)});
        if (!reply || reply->host_gone) return 0;
        // The notice that follows the reply tells of the input again.
        quieted = false;
        if (reply->header.events & (wanted | always)) return 0;
        // Input that is not awaited leaves a notice after every reply: taking it first keeps the socket quiet
        // until the host tells of what is awaited, instead of waking at once and asking again.
        if (told_of_wanted()) return 0;
        int ready = watch.wait(ask_again);
        if (ready < 0 && errno == EINTR) {
            if (quieted) call_host(descriptor, {.call = Call::poll});
            errno = EINTR;
            return -1;
        }
        if (ready <= 0) continue;
        if (told_of_wanted()) return 0;
    }
}

/// The errno with which a put of these parts fails before it is sent; 0 for none.
int refused_put(std::optional<OctetSpan> control, std::optional<OctetSpan> data, int flags) {
    if (flags != 0 && flags != RS_HIPRI) return EINVAL;
    if (flags == RS_HIPRI && !control) return EINVAL;
    if ((control && control->size() > max_control) || (data && data->size() > max_data)) return ERANGE;
    // Told here, not by the send, for a put among several that would go gathered or joined with the others.
    auto nowhere = [](std::optional<OctetSpan> part) { return part && !part->empty() && !part->data(); };
    if (nowhere(control) || nowhere(data)) return EFAULT;
    return 0;
}

std::size_t octets_of(std::optional<OctetSpan> control, std::optional<OctetSpan> data) {
    return (control ? control->size() : 0) + (data ? data->size() : 0);
}

/// Whether a put that waits for its answer also waits for room on a full socket to the host. A non-blocking one
/// does not: it fails with EAGAIN, all or nothing, as under flow control. But where the host has already told of an
/// error or a hangup, the put waits to be given that.
bool waits_for_room(int descriptor) {
    return !nonblocking(descriptor) || may_tell_of_failure(descriptor);
}

int put_message(int descriptor, const strbuf* control, const strbuf* data, int flags) {
    bool opened = false;
    if (check_stream(descriptor, opened) != 0) return -1;
    auto control_part = part_of(control);
    auto data_part = part_of(data);
    if (int refused = refused_put(control_part, data_part, flags)) return failure(refused);
    if (!control_part && !data_part) return 0;
    const std::size_t octets = octets_of(control_part, data_part);
    if (flags != RS_HIPRI && take_credit(descriptor, std::span{&octets, 1}, opened)) {
        // Whether the stream blocks does not matter to a put that the host has already admitted.
        const Request request{
            .call = Call::putmsg, .first = flags, .control = control_part, .data = data_part, .nonblocking = false};
        switch (put_on_credit(descriptor, request, octets)) {
        case CreditPut::sent: return 0;
        case CreditPut::host_gone: return failure(ENXIO);
        case CreditPut::without_credit: break;
        }
    }
    // The mode matters only to a put that meets flow control, or a socket to the host that is full, and is read
    // then: a blocking stream waits for room.
    for (;;) {
        auto reply = call_host(descriptor, {.call = Call::putmsg,
                                            .first = flags,
                                            .control = control_part,
                                            .data = data_part,
                                            .wait_for_room = waits_for_room(descriptor)});
        if (reply && !reply->host_gone && reply->error() == EAGAIN && !nonblocking(descriptor)) {
            if (wait_for(descriptor, POLLOUT) != 0) return -1;
            continue;
        }
        return result_of(reply) < 0 ? -1 : 0;
    }
}

/// Messages gathered into one putmsgs request: their lengths, and views of their parts, which the request sends
/// from where they lie. The few messages of an ordinary call are listed without an allocation.
class PutBatch {
public:
    /// Room for `expected` messages, the most that are to be added.
    explicit PutBatch(std::size_t expected) {
        expected = std::min(expected, max_pieces);
        lengths_.reserve(expected);
        pieces_.reserve(2 * expected);
        sizes_.reserve(expected);
    }
    PutBatch(const PutBatch&) = delete;
    PutBatch& operator=(const PutBatch&) = delete;

    /// Adds a message if the request has room for it.
    bool add(std::optional<OctetSpan> control, std::optional<OctetSpan> data) {
        const std::size_t size = (control ? control->size() : 0) + (data ? data->size() : 0);
        if (lengths_.size() - first_ == max_pieces || octets_ + size > max_data) return false;
        PieceLengths piece;
        if (control) piece.control = static_cast<std::int32_t>(control->size());
        if (data) piece.data = static_cast<std::int32_t>(data->size());
        lengths_.push_back(piece);
        pieces_.push_back(control.value_or(OctetSpan{}));
        pieces_.push_back(data.value_or(OctetSpan{}));
        sizes_.push_back(size);
        octets_ += size;
        return true;
    }
    bool empty() const { return first_ == lengths_.size(); }
    std::size_t size() const { return lengths_.size() - first_; }
    void clear() {
        lengths_.clear();
        pieces_.clear();
        sizes_.clear();
        first_ = 0;
        octets_ = 0;
    }
    /// Forgets the first `count` messages, which have gone.
    void drop(std::size_t count) {
        for (std::size_t i = 0; i < count && !empty(); ++i, ++first_) octets_ -= sizes_[first_];
    }
    /// The table of the messages' lengths, the request's control part.
    OctetSpan lengths() const {
        return {reinterpret_cast<const std::uint8_t*>(lengths_.data() + first_), size() * sizeof(PieceLengths)};
    }
    /// The messages' parts in order, each control then data, the request's data part; never empty while a message
    /// is left, so that the part is present.
    std::span<const OctetSpan> pieces() const { return std::span{pieces_}.subspan(2 * first_); }
    /// The octets of each message, in order.
    std::span<const std::size_t> sizes() const { return std::span{sizes_}.subspan(first_); }
    /// The octets of all the messages.
    std::size_t octets() const { return octets_; }

private:
    /// Room for the lists of the messages of an ordinary call; more take the heap.
    alignas(std::max_align_t) std::byte room_[1024];
    std::pmr::monotonic_buffer_resource memory_{room_, sizeof room_};
    std::pmr::vector<PieceLengths> lengths_{&memory_};
    std::pmr::vector<OctetSpan> pieces_{&memory_};
    std::pmr::vector<std::size_t> sizes_{&memory_};
    std::size_t first_ = 0;
    std::size_t octets_ = 0;  ///< Of the messages not yet dropped.
};

/// Sends the messages of `batch` in one request on credit when the stream's credit admits them all; they are
/// dropped from it once they have gone. `opened` is `opened_here`.
int send_on_credit(int descriptor, bool opened, PutBatch& batch, int flags, int& went) {
    if (!take_credit(descriptor, batch.sizes(), opened)) return 0;
    const Request request{.call = Call::putmsgs,
                          .first = flags,
                          .control = batch.lengths(),
                          .data_pieces = batch.pieces(),
                          .nonblocking = false};
    switch (put_on_credit(descriptor, request, batch.octets())) {
    case CreditPut::sent:
        went += static_cast<int>(batch.size());
        batch.drop(batch.size());
        return 0;
    case CreditPut::host_gone: return failure(ENXIO);
    case CreditPut::without_credit: return 0;
    }
    return 0;
}

/// Sends the messages of `batch` in one request each time, waiting for room under flow control on a blocking stream
/// as a put does; `went` counts those that went. The mode is read only once flow control has stopped a message.
int send_waiting(int descriptor, PutBatch& batch, int flags, int& went) {
    while (!batch.empty()) {
        auto reply = call_host(descriptor, {.call = Call::putmsgs,
                                            .first = flags,
                                            .control = batch.lengths(),
                                            .data_pieces = batch.pieces(),
                                            .wait_for_room = waits_for_room(descriptor)});
        if (!reply) return -1;
        if (reply->host_gone) return failure(ENXIO);
        const auto put =
            static_cast<std::size_t>(std::clamp<int>(reply->header.first, 0, static_cast<int>(batch.size())));
        went += static_cast<int>(put);
        batch.drop(put);
        // A host that tells of no failure has put them all; one that put none of them without saying why is lost.
        if (reply->error() == 0 && put == 0) return failure(EIO);
        if (reply->error() == 0) continue;
        if (reply->error() != EAGAIN || nonblocking(descriptor)) return failure(reply->error());
        if (wait_for(descriptor, POLLOUT) != 0) return -1;
    }
    return 0;
}

/// Sends the messages of `batch`, on credit as far as it goes; `went` counts those that went.
int send_batch(int descriptor, bool opened, PutBatch& batch, int flags, int& went) {
    if (flags != RS_HIPRI && send_on_credit(descriptor, opened, batch, flags, went) != 0) return -1;
    return send_waiting(descriptor, batch, flags, went);
}

int put_messages(int descriptor, const strmsg* messages, int count, int flags, int* sent) {
    int went = 0;
    auto answer = [&](int result) {
        if (sent) *sent = went;
        return result;
    };
    bool opened = false;
    if (check_stream(descriptor, opened) != 0) return answer(-1);
    if (count < 0 || (count > 0 && !messages)) return answer(failure(EINVAL));
    while (went < count) {
        // As many as one request holds, up to one that a put would refuse or that is empty: a put of nothing
        // sends nothing.
        PutBatch batch{static_cast<std::size_t>(count - went)};
        int refused = 0;
        for (int next = went; next < count; ++next) {
            auto control = part_of(messages[next].ctlptr);
            auto data = part_of(messages[next].dataptr);
            refused = refused_put(control, data, flags);
            if (refused != 0 || (!control && !data) || !batch.add(control, data)) break;
        }
        if (batch.empty()) {
            if (refused != 0) return answer(failure(refused));
            ++went;
            continue;
        }
        if (send_batch(descriptor, opened, batch, flags, went) != 0) return answer(-1);
    }
    return answer(0);
}

/// Copies a part of a message into the caller's record; an absent one has length -1.
void deliver_part(strbuf* part, const std::optional<OctetSpan>& octets) {
    if (!part) return;
    if (!octets) {
        part->len = -1;
        return;
    }
    std::size_t size = std::min<std::size_t>(octets->size(), std::max(part->maxlen, 0));
    if (size > 0) std::memcpy(part->buf, octets->data(), size);
    part->len = static_cast<int>(size);
}

/// Whether a record for a read gives room without a place for it, which the read could only write through.
bool room_nowhere(const strbuf* part) {
    return part && part->maxlen > 0 && !part->buf;
}

int room_of(const strbuf* part) {
    if (!part || part->maxlen < 0) return -1;
    return std::min<int>(part->maxlen, static_cast<int>(max_data));
}

/// Waits until the stream's socket is readable, or another thread of the process has read a notice from it; EINTR
/// when a signal comes first.
int await_readable(NoticeWatch& watch) {
    return watch.wait(-1) < 0 ? -1 : 0;
}

/// The messages of a reply to a getmsg that asked for the next one too: one or two, each its two parts.
struct ReadMessages {
    std::optional<OctetSpan> parts[2][2];
    std::size_t count = 0;
};

std::optional<ReadMessages> messages_of(const Reply& reply) {
    if (!reply.control || !reply.data || reply.control->size() % sizeof(PieceLengths) != 0) return std::nullopt;
    ReadMessages read;
    read.count = reply.control->size() / sizeof(PieceLengths);
    if (read.count < 1 || read.count > 2) return std::nullopt;
    OctetSpan rest = *reply.data;
    for (std::size_t i = 0; i < read.count; ++i) {
        const auto lengths = *kesta::read_record<PieceLengths>(reply.control->subspan(i * sizeof(PieceLengths)));
        const std::int32_t sizes[2] = {lengths.control, lengths.data};
        for (int part = 0; part < 2; ++part) {
            if (sizes[part] < 0) continue;
            const auto size = static_cast<std::size_t>(sizes[part]);
            if (size > rest.size()) return std::nullopt;
            read.parts[i][part] = rest.first(size);
            rest = rest.subspan(size);
        }
    }
    if (!rest.empty()) return std::nullopt;
    return read;
}

/// The record of what the next message must fit, for a getmsg that asks for it too.
NextRead next_read_record(const str_next_read& next) {
    NextRead record{};
    record.offset = static_cast<std::uint16_t>(next.offset);
    record.mask = static_cast<std::uint8_t>(next.mask);
    record.control_room = static_cast<std::uint32_t>(std::max(next.control.maxlen, 0));
    record.data_room = static_cast<std::uint32_t>(std::max(next.data.maxlen, 0));
    return record;
}

int get_message(int descriptor, strbuf* control, strbuf* data, int* flags, str_next_read* next = nullptr) {
    OwnLook own;
    if (check_stream(descriptor, own) != 0) return -1;
    if (!flags || (*flags != 0 && *flags != RS_HIPRI)) return failure(EINVAL);
    // Before anything is asked of the host, so that the message stays at the head.
    if (room_nowhere(control) || room_nowhere(data)) return failure(EFAULT);
    if (next) {
        if (next->offset < 0 || next->offset > 0xffff || next->mask < 0 || next->mask > 0xff ||
            (next->control.maxlen > 0 && !next->control.buf) || (next->data.maxlen > 0 && !next->data.buf))
            return failure(EINVAL);
        next->read = 0;
    }
    const NextRead wish = next ? next_read_record(*next) : NextRead{};
    // A blocking read waits in the host, which sends the message with its reply. On a stream that another process
    // may share it waits here instead: the socket is readable exactly while a message waits, or the stream has
    // failed or hung up, and only then is the host asked.
    const bool blocking = !nonblocking(descriptor);
    bool held = blocking && own.unshared;
    std::optional<NoticeWatch> watch;
    for (;;) {
        if (blocking && !held && *flags != RS_HIPRI) {
            if (!watch) watch.emplace(descriptor);
            if (await_readable(*watch) != 0) return -1;
        }
        Request request{.call = Call::getmsg,
                        .first = *flags,
                        .second = room_of(control),
                        .third = room_of(data),
                        .nonblocking = !held};
        if (next) {
            // Both messages come back in the reply's data part: the first's parts together must fit it.
            request.control = kesta::octets_of(wish);
            request.options = to_underlying(CallOption::and_next);
            if (request.second > 0 && request.third > 0)
                request.third =
                    std::min<std::int32_t>(request.third, static_cast<std::int32_t>(max_data) - request.second);
        }
        auto reply = held ? call_host_held(descriptor, request) : call_host(descriptor, request);
        if (!reply) return -1;
        if (reply->withdrawn) {
            // A fork came: the stream is shared from now on.
            held = false;
            continue;
        }
        if (reply->host_gone) {
            // The end of the stream reads as an empty message, as a hangup does.
            if (control) control->len = 0;
            if (data) data->len = 0;
            *flags = 0;
            return 0;
        }
        if (reply->error() == EAGAIN && blocking) {
            if (*flags == RS_HIPRI && wait_for(descriptor, POLLPRI) != 0) return -1;
            continue;
        }
        if (reply->error() != 0) return failure(reply->error());
        *flags = reply->header.third;
        if (!next) {
            deliver_part(control, reply->control);
            deliver_part(data, reply->data);
            return reply->header.first;
        }
        auto read = messages_of(*reply);
        if (!read) return failure(EIO);
        deliver_part(control, read->parts[0][0]);
        deliver_part(data, read->parts[0][1]);
        if (read->count == 2) {
            deliver_part(&next->control, read->parts[1][0]);
            deliver_part(&next->data, read->parts[1][1]);
            next->read = 1;
        }
        return reply->header.first;
    }
}

/// A socket that raises SIGPOLL in this process whenever a packet comes to it, for the host to send to: a datagram
/// socket of an address of its own, connected to itself, so that nobody but its holder can send to it. The signal
/// goes to this process whoever sends, by the right of the process that asked for it.
FileDescriptor signal_channel() {
    FileDescriptor channel{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!channel) return channel;
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    auto* name = reinterpret_cast<sockaddr*>(&address);
    // Bound to the family alone, the socket is given an address of its own in the abstract namespace.
    socklen_t length = sizeof address.sun_family;
    if (bind(channel.get(), name, length) != 0) return FileDescriptor{};
    length = sizeof address;
    if (getsockname(channel.get(), name, &length) != 0 || connect(channel.get(), name, length) != 0)
        return FileDescriptor{};
    if (fcntl(channel.get(), F_SETOWN, getpid()) != 0 || fcntl(channel.get(), F_SETSIG, SIGPOLL) != 0 ||
        fcntl(channel.get(), F_SETFL, O_NONBLOCK | O_ASYNC) != 0)
        return FileDescriptor{};
    return channel;
}

/// I_SETSIG: the host, which knows what happened at the head, raises SIGPOLL for the events asked for alone,
/// through a channel that this process hands it (`signal_channel`); the stream's own socket raises nothing.
int set_signals(int descriptor, int events) {
    constexpr int known = S_INPUT | S_HIPRI | S_OUTPUT | S_MSG | S_ERROR | S_HANGUP | S_RDNORM;
    if (events & ~known) return failure(EINVAL);
    FileDescriptor channel;
    if (events != 0) {
        channel = signal_channel();
        if (!channel) return -1;
    }
    // The host holds the channel from here on; this process keeps none of it. The request names this process: the
    // stream may be shared with others since a fork, and each asks for its own events.
    const Request request{.call = Call::ioctl,
                          .first = I_SETSIG,
                          .second = events,
                          .third = static_cast<std::int32_t>(this_process()),
                          .passed = channel.get()};
    return result_of(call_host(descriptor, request)) < 0 ? -1 : 0;
}

int module_ioctl(int descriptor, int request, const char* name) {
    if (!name) return failure(EFAULT);
    std::size_t length = strnlen(name, max_module_name + 1);
    if (length == 0 || length > max_module_name) return failure(EINVAL);
    return result_of(
        call_host(descriptor, {.call = Call::ioctl,
                               .first = request,
                               .control = OctetSpan{reinterpret_cast<const std::uint8_t*>(name), length}}));
}

int stream_ioctl(int descriptor, strioctl* command) {
    if (!command) return failure(EFAULT);
    if (command->ic_len < 0 || command->ic_len > STR_MAX_IOCTL || (command->ic_len > 0 && !command->ic_dp) ||
        command->ic_timout < no_time_limit)
        return failure(EINVAL);
    auto reply = call_host(descriptor, {.call = Call::ioctl,
                                        .first = I_STR,
                                        .second = command->ic_cmd,
                                        .third = command->ic_timout,
                                        .data = OctetSpan{reinterpret_cast<const std::uint8_t*>(command->ic_dp),
                                                          static_cast<std::size_t>(command->ic_len)}});
    int result = result_of(reply);
    if (result < 0) return -1;
    std::size_t answer = reply->data ? std::min<std::size_t>(reply->data->size(), STR_MAX_IOCTL) : 0;
    if (answer > 0 && command->ic_dp) std::memcpy(command->ic_dp, reply->data->data(), answer);
    command->ic_len = static_cast<int>(answer);
    return result;
}

int link_stream(int descriptor, int lower) {
    if (check_stream(lower) != 0) return failure(EINVAL);
    return result_of(call_host(descriptor, {.call = Call::ioctl, .first = I_LINK, .passed = lower}));
}

int simple_ioctl(int descriptor, int request, int argument) {
    return result_of(call_host(descriptor, {.call = Call::ioctl, .first = request, .second = argument}));
}

std::optional<OctetSpan> path_part(const char* path) {
    if (!path) return std::nullopt;
    return as_octets(std::string_view{path, strnlen(path, max_control)});
}

/// A connection to the host that has no stream on it: a question leaves it behind for the next question or open
/// of the process, so that neither costs a connection of its own.
class SpareConnection {
public:
    /// The spare connection to the host of the current root, if there is one; `spare` tells whether it was.
    FileDescriptor take(bool& spare) {
        std::lock_guard guard{lock_};
        spare = socket_ && owner_ == this_process() && directory_ == socket_directory();
        // A spare of the parent's, after fork, is shared with it: the child lets go of its copy.
        if (!spare) socket_.reset();
        return spare ? std::move(socket_) : FileDescriptor{};
    }
    void keep(FileDescriptor socket) {
        std::lock_guard guard{lock_};
        socket_ = std::move(socket);
        owner_ = this_process();
        directory_ = socket_directory();
    }

private:
    std::mutex lock_;
    FileDescriptor socket_;
    pid_t owner_ = 0;
    std::string directory_;
};

SpareConnection& spare_connection() {
    static SpareConnection spare;
    return spare;
}

/// Makes `request`, which needs no stream, on the spare connection or a new one. A spare that the host has closed
/// since (a host that restarted) is replaced once. The connection is handed back in `socket`. Empty, with errno,
/// when no connection could be made for a shortage of descriptors or memory; a host that is not there is gone.
std::optional<Reply> call_without_stream(const Request& request, FileDescriptor& socket) {
    for (bool spare = true; spare;) {
        socket = spare_connection().take(spare);
        if (!socket) socket = connect_to_host();
        if (!socket) return is_shortage(errno) ? std::nullopt : std::optional{Reply{.host_gone = true}};
        auto reply = call_host(socket.get(), request);
        if (!reply || !reply->host_gone) return reply;
    }
    return Reply{.host_gone = true};
}

/// A call on the spare connection, for what concerns the host rather than a stream.
std::optional<Reply> ask_host(const Request& request, int& result) {
    FileDescriptor socket;
    auto reply = call_without_stream(request, socket);
    result = result_of(reply);
    if (reply && !reply->host_gone) spare_connection().keep(std::move(socket));
    return reply;
}

/// What an open asks of the host besides the open: a module to push, a node it must be.
struct OpenWish {
    const char* module = nullptr;
    const str_node_status* required = nullptr;
    str_node_status* found = nullptr;
    int* failed_step = nullptr;
};

/// Opens a stream as `wish` asks, on the spare connection or a new one.
int open_stream(const char* path, int oflag, const OpenWish& wish) {
    auto failed_at = [&](OpenStep step) {
        if (wish.failed_step) *wish.failed_step = static_cast<int>(step);
    };
    failed_at(OpenStep::open);
    if (!path) return failure(EFAULT);
    const char* module = wish.module;
    if (module && (*module == '\0' || strnlen(module, max_module_name + 1) > max_module_name)) return failure(EINVAL);
    if ((oflag & O_ACCMODE) != O_RDWR && (oflag & O_ACCMODE) != O_RDONLY && (oflag & O_ACCMODE) != O_WRONLY)
        return failure(EINVAL);
    Request request{.call = Call::open, .first = oflag, .control = path_part(path)};
    if (module) request.data = as_octets(std::string_view{module});
    if (wish.required) {
        request.options = to_underlying(CallOption::node_required);
        if (wish.required->clone) request.options |= to_underlying(CallOption::clone_required);
        request.second = static_cast<std::int32_t>(wish.required->major);
        request.third = static_cast<std::int32_t>(wish.required->minor);
    }
    FileDescriptor socket;
    auto reply = call_without_stream(request, socket);
    if (!reply) return -1;
    if (reply->host_gone) {
        // The status comes first: without a host, it is what fails.
        if (wish.required) failed_at(OpenStep::status);
        return failure(ENXIO);
    }
    if (reply->error() != 0) {
        const int error = reply->error();
        const auto step = static_cast<OpenStep>(reply->header.third.value());
        // A refused open leaves the connection without a stream, as it was; a failed push leaves one to close.
        if (step != OpenStep::push) spare_connection().keep(std::move(socket));
        failed_at(step);
        if (step == OpenStep::wrong_node && wish.found) {
            auto record = reply->data ? kesta::read_record<NodeStatus>(*reply->data) : std::nullopt;
            if (!record) return failure(EIO);
            *wish.found = {record->major, record->minor, record->clone, record->privileged};
        }
        return failure(error);
    }
    if ((oflag & O_NONBLOCK) && fcntl(socket.get(), F_SETFL, O_NONBLOCK) != 0) return -1;
    claim_stream(socket.get(), reply->header.credit);
    return socket.release();
}

/// The events that can hold while a stream's socket is not readable: its socket is readable exactly while a
/// message waits or the stream has failed or hung up, so only for these must the host be asked.
constexpr short output_events = POLLOUT | POLLWRNORM | POLLWRBAND;

/// What a look at one stream found.
struct StreamLook {
    short events = 0;      ///< Those of the caller's events that hold.
    bool quieted = false;  ///< Notices of input that still waits were taken: the socket no longer shows it.
    /// The host could not be asked: the socket to it is full of earlier requests, which it has yet to read. Until
    /// it has room the stream takes no put, and its input is what the socket shows; it is asked again then.
    bool awaits_room = false;
};

/// Which of the caller's events hold for a stream, asking the host to tell when one of them comes. A poll is
/// bounded by its own timeout, so the question does not wait for room on the socket to the host.
StreamLook stream_events(int descriptor, short wanted) {
    const short shown = static_cast<short>(wanted | POLLERR | POLLHUP);
    auto reply = call_host(descriptor,
                           {.call = Call::poll, .first = static_cast<std::uint16_t>(wanted), .wait_for_room = false});
    if (reply) return {reply->host_gone ? short{POLLHUP} : static_cast<short>(reply->header.events & shown)};
    if (errno != EAGAIN) return {POLLERR};
    // The first notice in the socket tells the input as the host last saw it before it fell behind; it is taken,
    // as those behind it, only by a call that the host answers, and the socket goes on showing it.
    auto told = first_notice(descriptor);
    return {.events = told ? static_cast<short>(*told & shown & ~output_events) : short{0}, .awaits_room = true};
}

/// Which of the caller's events hold for a stream, as `stream_events`; when none does, the notices of input that is
/// not wanted are taken, so that the socket stays quiet until the host tells of something wanted.
StreamLook quiet_unless_wanted(int descriptor, short wanted) {
    StreamLook look = stream_events(descriptor, wanted);
    if (look.events != 0 || look.awaits_room) return look;
    auto later = take_notices(descriptor);
    if (!later) return {};
    // The last notice tells the input as it was when the host sent it.
    return {static_cast<short>(*later & (wanted | POLLERR | POLLHUP)), (*later & readable_events) != 0};
}

/// Which of the caller's events hold for a stream whose socket is readable. A caller that waits for input alone
/// is answered by the notice when that is all the socket holds; otherwise the host is asked.
StreamLook readable_stream_events(int descriptor, short wanted) {
    if (!(wanted & output_events)) {
        auto told = standing_notice(descriptor);
        short events = told ? static_cast<short>(*told & (wanted | POLLERR | POLLHUP)) : short{0};
        if (events != 0) return {events};
    }
    return quiet_unless_wanted(descriptor, wanted);
}

/// The milliseconds left until `deadline`; -1 for no limit.
int milliseconds_left(std::chrono::steady_clock::time_point deadline, int timeout) {
    if (timeout < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long>(0, left.count()));
}

/// The descriptors of one str_poll: which are streams, and what the system's poll is asked of each.
///
/// A stream is told from another descriptor only where the answer matters: at once for a descriptor polled for
/// output, which the host must be asked about, and otherwise only once the system's poll finds something on it. A
/// stream's socket is readable exactly while a message waits or the stream has failed or hung up, so a quiet one
/// holds none of the input events, as a quiet descriptor of another kind holds none of those asked for; a poll
/// over many quiet streams costs one system call, not one more for each stream.
///
/// A stream on which another thread of the process has a call under way is the exception: that thread may read the
/// socket for its reply, and take the notices there. Such a stream is asked about as one polled for output is, and
/// every descriptor is watched (`PollWatch`): a notice that another thread reads has the host asked again. A process
/// of one thread has no such stream, and its polls are watched by nobody.
struct PolledSet {
    enum class Kind { unknown, stream, other };

    std::span<pollfd> entries;
    std::vector<Kind> kinds;
    std::vector<pollfd> waits;  ///< The system's poll: one for each entry, and the watches' doorbell when any.
    std::vector<bool> quieted;  ///< Streams whose notices of input this poll took while the input waited.
    /// Streams whose host could not be asked, their socket to it full: the system's poll also waits for room there.
    std::vector<bool> awaiting_room;
    /// Watched first, so that a notice taken after the look at who else calls on a stream is told.
    PollWatch watch;
    std::vector<bool> used_elsewhere;  ///< Streams that another thread calls on as the poll begins.
    std::vector<bool> told;            ///< The watch's marks, taken at each look.

    explicit PolledSet(std::span<pollfd> polled)
        : entries(polled),
          kinds(polled.size(), Kind::unknown),
          quieted(polled.size()),
          awaiting_room(polled.size()),
          watch(polled) {
        // In a process of one thread nobody else calls on the streams, and the poll is as the system's with no more.
        waits.reserve(polled.size() + (watch.active() ? 1 : 0));
        waits.assign(polled.begin(), polled.end());
        if (watch.active()) used_elsewhere.resize(polled.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].fd < 0) {
                kinds[i] = Kind::other;
            } else if (watch.active() && host_link::used_elsewhere(entries[i].fd)) {
                used_elsewhere[i] = is_polled_stream(i);
            } else if (entries[i].events & output_events) {
                (void)is_polled_stream(i);
            } else {
                // Whatever it proves to be, it shows then: a stream's socket by POLLIN.
                waits[i].events = static_cast<short>(entries[i].events | POLLIN);
            }
        }
        if (watch.active()) waits.push_back({watch.doorbell(), POLLIN, 0});
    }

    /// Whether the host is asked about stream `i` even while its socket is quiet: for output, and while another
    /// thread may take its notices.
    bool asked_while_quiet(std::size_t i) const {
        return (entries[i].events & output_events) || (!used_elsewhere.empty() && used_elsewhere[i]);
    }

    /// Whether descriptor `i` is a stream, told the first time it is asked; the system's poll is then asked of it
    /// what the kind needs.
    bool is_polled_stream(std::size_t i) {
        if (kinds[i] == Kind::unknown) {
            const bool stream = is_stream(entries[i].fd);
            kinds[i] = stream ? Kind::stream : Kind::other;
            waits[i].events = stream ? short{POLLIN} : entries[i].events;
        }
        return kinds[i] == Kind::stream;
    }

    /// Looks at every descriptor, waiting up to `milliseconds` for one; the number ready, or -1. A stream whose
    /// socket is quiet is asked about only for output, and only on the first look, so that a poll over many
    /// streams costs the host a call only for those where something happened.
    int look(bool first, int milliseconds) {
        // A mark made while one of this look's own calls waited for its answer: that wait heard the doorbell.
        if (watch.pending()) milliseconds = 0;
        if (poll(waits.data(), waits.size(), milliseconds) < 0) return -1;
        if (watch.active() && waits.back().revents) watch.clear();
        const bool any_told = watch.take_told(told);
        int ready = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Room on a stream's socket is watched for only while the host waits to be asked again.
            const bool room_came = awaiting_room[i] && (waits[i].revents & POLLOUT);
            const short seen = static_cast<short>(waits[i].revents & (awaiting_room[i] ? ~POLLOUT : ~0));
            // A notice that another thread took tells of a change, whatever it said: the host is asked.
            const bool told_here = any_told && told[i] && is_polled_stream(i);
            if (!seen)
                entries[i].revents =
                    (first && kinds[i] == Kind::stream && asked_while_quiet(i)) || told_here || room_came
                        ? noted(i, quiet_unless_wanted(entries[i].fd, entries[i].events))
                        : short{0};
            else if (!is_polled_stream(i))
                // POLLIN may have been asked of it only to tell a stream; it counts only when the caller asked.
                entries[i].revents = static_cast<short>(seen & (entries[i].events | POLLERR | POLLHUP | POLLNVAL));
            else if (seen & POLLHUP)
                // The host has gone, with whatever its notices on the socket still told of.
                entries[i].revents = POLLHUP;
            else
                entries[i].revents = noted(i, readable_stream_events(entries[i].fd, entries[i].events));
            if (entries[i].revents) ++ready;
        }
        return ready;
    }

    /// The events of a look at stream `i`, noting whether it quieted the stream, and whether its host is to be
    /// asked again once its socket has room.
    short noted(std::size_t i, StreamLook look) {
        if (look.quieted) quieted[i] = true;
        awaiting_room[i] = look.awaits_room;
        waits[i].events = static_cast<short>(look.awaits_room ? POLLIN | POLLOUT : POLLIN);
        return look.events;
    }

    /// Makes each socket that this poll quieted show its input again, as a stream's socket must once the poll is
    /// over: the host tells of the input anew after its answer to one more question. Returns `ready`.
    int show_quieted_input(int ready) {
        const int error = errno;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (quieted[i]) call_host(entries[i].fd, {.call = Call::poll, .wait_for_room = false});
        errno = error;
        return ready;
    }

    /// Whether a stream, or what may be one, is asked about while its socket is quiet (`asked_while_quiet`).
    bool asks_while_quiet() const {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].fd >= 0 && asked_while_quiet(i)) return true;
        return false;
    }

    /// What puts on credit brought, or how they failed, is at the head once the host has answered a request sent
    /// after them: asks the host about each quiet stream with such puts. Whether any was asked.
    bool catch_up_with_puts() {
        bool asked = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents || awaiting_room[i] || !puts_unanswered(entries[i].fd) || !is_polled_stream(i))
                continue;
            asked = call_host(entries[i].fd, {.call = Call::poll, .wait_for_room = false}).has_value() || asked;
        }
        return asked;
    }
};

int poll_streams(pollfd* entries, nfds_t count, int timeout) {
    if (!entries && count > 0) return failure(EFAULT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    PolledSet polled{std::span{entries, count}};
    // A look that does not wait comes first where the host is asked about a stream whose socket is quiet. Any
    // other poll waits from its first look, which shows at once what a look that does not wait would.
    int ready = 0;
    bool looked = false;
    if (timeout == 0 || polled.asks_while_quiet()) {
        ready = polled.look(true, 0);
        looked = true;
    }
    for (int left = 1; ready == 0 && left != 0 && timeout != 0;) {
        left = milliseconds_left(deadline, timeout);
        ready = polled.look(!looked, left);
        looked = true;
    }
    // A poll that returns with something must not pass over what puts on credit brought to the quiet streams, nor
    // one that does not wait; one that waits for nothing sees it come, as the host tells of it.
    if ((ready > 0 || timeout == 0) && polled.catch_up_with_puts()) ready = polled.look(true, 0);
    return polled.show_quieted_input(ready);
}

/// Reads the next message, waiting for it whatever the stream's mode and through signals.
int await_message(int descriptor, strbuf* control, strbuf* data, int* flags) {
    for (;;) {
        pollfd entry{descriptor, POLLIN | POLLPRI, 0};
        if (poll_streams(&entry, 1, -1) < 0 && errno != EINTR) return -1;
        if (!entry.revents) continue;
        int wanted = 0;
        const int got = get_message(descriptor, control, data, &wanted);
        if (got >= 0) {
            *flags = wanted;
            return got;
        }
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
}

int put_and_await(int descriptor, const strbuf* put_control, const strbuf* put_data, strbuf* control, strbuf* data,
                  int* flags, int* put_failed) {
    if (put_failed) *put_failed = 0;
    // A put that failed: with errno as it is, or as `error` when that is not 0.
    auto put_fails = [&](int error = 0) {
        if (put_failed) *put_failed = 1;
        return error != 0 ? failure(error) : -1;
    };
    OwnLook own;
    if (check_stream(descriptor, own) != 0) return put_fails();
    if (!flags) return put_fails(EINVAL);
    // The answer could only be written through such a record: nothing is sent, as for a read.
    if (room_nowhere(control) || room_nowhere(data)) return put_fails(EFAULT);
    auto control_part = part_of(put_control);
    auto data_part = part_of(put_data);
    if (int refused = refused_put(control_part, data_part, 0)) return put_fails(refused);
    // The host reads for the answer as soon as it has put the message, where a read may wait in it.
    if ((control_part || data_part) && !nonblocking(descriptor) && own.unshared) {
        auto reply = call_host_held(descriptor, {.call = Call::putmsg,
                                                 .second = room_of(control),
                                                 .third = room_of(data),
                                                 .control = control_part,
                                                 .data = data_part,
                                                 .nonblocking = false,
                                                 .then_read = true});
        if (!reply) return put_fails();
        if (reply->host_gone) return put_fails(ENXIO);
        const bool put_refused = reply->error() != 0 && reply->header.third == 1;
        // Withdrawn for a fork after the put went, or interrupted by a signal: the answer is read as a shared
        // stream's is. A put that met flow control is made again as one that waits for room.
        if (reply->withdrawn && !reply->unsent) return await_message(descriptor, control, data, flags);
        if (reply->error() == EINTR && !put_refused) return await_message(descriptor, control, data, flags);
        if (put_refused && reply->error() != EAGAIN) return put_fails(reply->error());
        if (!reply->withdrawn && !put_refused) {
            if (reply->error() != 0) return failure(reply->error());
            deliver_part(control, reply->control);
            deliver_part(data, reply->data);
            *flags = reply->header.third;
            return reply->header.first;
        }
    }
    if (put_message(descriptor, put_control, put_data, 0) != 0) return put_fails();
    return await_message(descriptor, control, data, flags);
}

/// Whether `control` holds the octets of `test`.
bool meets(const str_answer_test& test, const strbuf* control) {
    if (!control || control->len < test.offset + test.length) return false;
    return std::memcmp(control->buf + test.offset, test.octets, static_cast<std::size_t>(test.length)) == 0;
}

int put_chain(int descriptor, const strmsg* messages, int count, const str_answer_test* test, strbuf* control,
              strbuf* data, int* flags, int* tried, int* put_failed) {
    int at = 0;
    auto report = [&](int result, bool failed_put) {
        if (tried) *tried = at;
        if (put_failed) *put_failed = failed_put ? 1 : 0;
        return result;
    };
    OwnLook own;
    if (check_stream(descriptor, own) != 0) return report(-1, true);
    if (!flags || !test || count <= 0 || !messages || test->offset < 0 || test->length < 0 ||
        test->length > static_cast<int>(sizeof AnswerTest::octets) || (test->length > 0 && !test->octets))
        return report(failure(EINVAL), true);
    if (room_nowhere(control) || room_nowhere(data)) return report(failure(EFAULT), true);
    // An answer to wait for after the put that went, before the chain goes on.
    bool answer_due = false;
    PutBatch chain{static_cast<std::size_t>(count)};
    for (int i = 0; i < count; ++i) {
        auto control_part = part_of(messages[i].ctlptr);
        auto data_part = part_of(messages[i].dataptr);
        if (int refused = refused_put(control_part, data_part, 0);
            refused != 0 || (!control_part && !data_part) || !chain.add(control_part, data_part)) {
            // Such a chain is made one message at a time, as the calls it stands for.
            chain.clear();
            break;
        }
    }
    if (!chain.empty() && own.unshared) {
        AnswerTest record{};
        record.offset = static_cast<std::uint16_t>(test->offset);
        record.length = static_cast<std::uint16_t>(test->length);
        if (test->length > 0) std::memcpy(record.octets, test->octets, static_cast<std::size_t>(test->length));
        Octets table = to_octets(kesta::octets_of(record));
        append(table, chain.lengths());
        auto reply = call_host_held(descriptor, {.call = Call::putchain,
                                                 .second = room_of(control),
                                                 .third = room_of(data),
                                                 .control = table,
                                                 .data_pieces = chain.pieces(),
                                                 .nonblocking = false});
        if (!reply) return report(-1, true);
        if (reply->host_gone) return report(failure(ENXIO), true);
        const std::int32_t end = reply->header.third;
        if (!reply->unsent) at = std::clamp(end & chain_end::index_mask, 0, count - 1);
        const bool put_refused = reply->error() != 0 && (end & chain_end::put_failed);
        if (put_refused && reply->error() != EAGAIN) return report(failure(reply->error()), true);
        // Interrupted by a signal or withdrawn for a fork after a put went: its answer is read here.
        answer_due = !reply->unsent && !put_refused && (reply->withdrawn || reply->error() == EINTR);
        if (!reply->unsent && !put_refused && !answer_due) {
            if (reply->error() != 0) return report(failure(reply->error()), false);
            deliver_part(control, reply->control);
            deliver_part(data, reply->data);
            *flags = (end & chain_end::high_priority) ? RS_HIPRI : 0;
            return report(reply->header.first, false);
        }
    }
    // The rest of the chain, a put and its answer at a time.
    for (;; ++at) {
        int got = 0;
        if (answer_due) {
            got = await_message(descriptor, control, data, flags);
            answer_due = false;
        } else {
            int failed = 0;
            got = put_and_await(descriptor, messages[at].ctlptr, messages[at].dataptr, control, data, flags, &failed);
            if (failed) return report(-1, true);
        }
        if (got != 0 || at + 1 == count || meets(*test, control)) return report(got, false);
    }
}

}  // namespace

}  // namespace kesta::host_link

using namespace kesta::host_link;

extern "C" {

__attribute__((visibility("default"))) int str_open(const char* path, int oflag) {
    return guarded([&] { return open_stream(path, oflag, {}); });
}

__attribute__((visibility("default"))) int str_open_pushed(const char* path, int oflag, const char* module,
                                                           int* push_failed) {
    return guarded([&] {
        if (push_failed) *push_failed = 0;
        if (!module) return failure(EFAULT);
        int step = 0;
        const int stream = open_stream(path, oflag, {.module = module, .failed_step = &step});
        if (push_failed) *push_failed = step == static_cast<int>(OpenStep::push) ? 1 : 0;
        return stream;
    });
}

__attribute__((visibility("default"))) int str_open_node(const char* path, int oflag, const char* module,
                                                         const str_node_status* required, str_node_status* found,
                                                         int* failed_step) {
    return guarded([&] {
        if (failed_step) *failed_step = STR_OPEN_FAILED;
        if (!module || !required) return failure(EFAULT);
        return open_stream(path, oflag,
                           {.module = module, .required = required, .found = found, .failed_step = failed_step});
    });
}

__attribute__((visibility("default"))) int str_put_and_await(int fd, const strbuf* put_control, const strbuf* put_data,
                                                             strbuf* read_control, strbuf* read_data, int* flags,
                                                             int* put_failed) {
    return guarded(
        [&] { return put_and_await(fd, put_control, put_data, read_control, read_data, flags, put_failed); });
}

__attribute__((visibility("default"))) int str_put_chain(int fd, const strmsg* messages, int count,
                                                         const str_answer_test* test, strbuf* read_control,
                                                         strbuf* read_data, int* flags, int* tried, int* put_failed) {
    return guarded(
        [&] { return put_chain(fd, messages, count, test, read_control, read_data, flags, tried, put_failed); });
}

__attribute__((visibility("default"))) int str_close(int fd) {
    return guarded([&] {
        // A stream this process opened is told by one look, as at every call; the question that tells another
        // stream also tells a descriptor that is not open.
        errno = 0;
        const bool stream = opened_here(fd) || is_stream(fd);
        if (!stream && errno == EBADF) return failure(EBADF);
        // The close is carried out whatever its answer, which may be the failure of a put on credit.
        const auto reply = stream ? call_host(fd, {.call = Call::close}) : std::optional{Reply{}};
        const int answer = result_of(reply);
        const int error = errno;
        // The stream is closed for every descriptor of its socket, those of dup and of fork too: they find it hung
        // up from now on, as once the host has let go of its end, and not only after that.
        if (stream) shutdown(fd, SHUT_RDWR);
        forget_stream(fd);
        if (close(fd) != 0) return -1;
        // A host that has gone has closed the stream with it; a put on credit that met a hangup still fails.
        return answer < 0 && !(reply && reply->host_gone) ? failure(error) : 0;
    });
}

__attribute__((visibility("default"))) int str_putmsg(int fd, const strbuf* ctlptr, const strbuf* dataptr, int flags) {
    return guarded([&] { return put_message(fd, ctlptr, dataptr, flags); });
}

__attribute__((visibility("default"))) int str_putmsgs(int fd, const strmsg* messages, int count, int flags,
                                                       int* sent) {
    return guarded([&] { return put_messages(fd, messages, count, flags, sent); });
}

__attribute__((visibility("default"))) void str_host_call_count(str_host_calls* count) {
    if (!count) return;
    const Trips made = trips();
    *count = {made.made, made.waited};
}

__attribute__((visibility("default"))) int str_getmsg(int fd, strbuf* ctlptr, strbuf* dataptr, int* flagsp) {
    return guarded([&] { return get_message(fd, ctlptr, dataptr, flagsp); });
}

__attribute__((visibility("default"))) int str_getmsg_and_next(int fd, strbuf* ctlptr, strbuf* dataptr, int* flagsp,
                                                               str_next_read* next) {
    return guarded([&] {
        if (!next) return failure(EFAULT);
        return get_message(fd, ctlptr, dataptr, flagsp, next);
    });
}

__attribute__((visibility("default"))) int str_ioctl(int fd, int request, ...) {
    va_list arguments;
    va_start(arguments, request);
    // The argument's type depends on the request, so it is taken once that is known.
    const char* name = nullptr;
    strioctl* command = nullptr;
    int number = 0;
    switch (request) {
    case I_PUSH:
    case I_FIND: name = va_arg(arguments, const char*); break;
    case I_STR: command = va_arg(arguments, strioctl*); break;
    case I_POP: break;
    default: number = va_arg(arguments, int); break;
    }
    va_end(arguments);
    return guarded([&] {
        if (check_stream(fd) != 0) return -1;
        switch (request) {
        case I_PUSH:
        case I_FIND: return module_ioctl(fd, request, name);
        case I_STR: return stream_ioctl(fd, command);
        case I_LINK: return link_stream(fd, number);
        case I_SETSIG: return set_signals(fd, number);
        case I_POP:
        case I_UNLINK:
        case I_FLUSH:
        case I_SRDOPT: return simple_ioctl(fd, request, number);
        default: return failure(EINVAL);
        }
    });
}

__attribute__((visibility("default"))) int str_poll(pollfd* fds, nfds_t nfds, int timeout) {
    return guarded([&] { return poll_streams(fds, nfds, timeout); });
}

__attribute__((visibility("default"))) int str_stat(const char* path, str_node_status* status) {
    return guarded([&] {
        if (!path || !status) return failure(EFAULT);
        int result;
        auto reply = ask_host({.call = Call::stat, .control = path_part(path)}, result);
        if (result < 0) return -1;
        auto record = reply->data ? kesta::read_record<NodeStatus>(*reply->data) : std::nullopt;
        if (!record) return failure(EIO);
        *status = {record->major, record->minor, record->clone, record->privileged};
        return 0;
    });
}

__attribute__((visibility("default"))) int str_modules(str_module_info* modules, int count) {
    return guarded([&] {
        if (count < 0 || (count > 0 && !modules)) return failure(EINVAL);
        int result;
        auto reply = ask_host({.call = Call::modules}, result);
        if (result < 0) return -1;
        kesta::OctetSpan entries = reply->data.value_or(kesta::OctetSpan{});
        int loaded = static_cast<int>(entries.size() / sizeof(ModuleEntry));
        for (int i = 0; i < std::min(loaded, count); ++i) {
            auto entry = *kesta::read_record<ModuleEntry>(entries.subspan(i * sizeof(ModuleEntry)));
            modules[i] = {static_cast<int>(entry.id.value()), static_cast<int>(entry.open_streams.value()), {}};
            std::memcpy(modules[i].name, entry.name, sizeof modules[i].name - 1);
        }
        return loaded;
    });
}

__attribute__((visibility("default"))) int str_unload(const char* name) {
    return guarded([&] {
        if (!name) return failure(EFAULT);
        int result;
        ask_host({.call = Call::unload, .control = path_part(name)}, result);
        return result < 0 ? -1 : 0;
    });
}

}  // extern "C"

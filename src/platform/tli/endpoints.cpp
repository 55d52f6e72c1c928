// The transport endpoints of the transport layer interface: each a stream of a TPI node, with the sizes its
// provider told at the open.
#include "messages/tpi.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <kesta/streams.h>
#include <kesta/tli.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "platform/tli/stream_calls.h"

// The header's t_errno is the calling thread's; the plain variable under that name stays for objects built when it
// was one for the whole process.
#undef t_errno

namespace {
thread_local int thread_error = 0;
}

extern "C" {
__attribute__((visibility("default"))) int t_errno = 0;
__attribute__((visibility("default"))) int* _t_errno(void) {
    return &thread_error;
}
}

namespace kesta::tli {
namespace {

constexpr std::size_t control_room = 512;

/// What tells the stream of an endpoint from whatever takes its descriptor number after a plain close(2): a file,
/// or a stream that the library did not open.
struct StreamIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const StreamIdentity&) const = default;
};

std::optional<StreamIdentity> identity_of(int fd) {
    struct stat status {};
    if (stream_calls->status(fd, &status) != 0) return std::nullopt;
    return StreamIdentity{status.st_dev, status.st_ino};
}

/// Where an endpoint stands, as the calls that need one state see it.
enum class Phase { unbound, idle, outgoing, incoming, data_transfer };

/// A primitive that came up the stream and waits for the call that takes it. The data of a data indication may
/// still be at the stream head, so that a read in parts leaves the stream readable.
struct Event {
    Octets control;
    Octets data;
    bool data_at_head = false;
    std::size_t taken = 0;         ///< Of `data`, already given.
    bool addresses_given = false;  ///< A unit's address and options, which go with its first part.
};

/// Whether the endpoint calls, is connected or has indications outstanding. It stays so until its user ends that or
/// takes its end: the provider, idle once the peer has ended it, knows nothing of it any more.
bool in_connection(Phase phase) {
    return phase == Phase::outgoing || phase == Phase::incoming || phase == Phase::data_transfer;
}

/// What changes on an endpoint as it is used; one call at a time.
struct Session {
    std::mutex mutex;
    Phase phase = Phase::unbound;
    unsigned queue_length = 0;
    int refused_send = 0;       ///< The TLI error of a data request that the provider refused, not yet told.
    int indications = 0;        ///< Connect indications listened to and not yet accepted or refused.
    std::size_t tsdu_sent = 0;  ///< Of the TSDU being sent.
    std::deque<Event> events;
};

/// What the library keeps of an open endpoint.
struct Endpoint {
    t_info info{};
    StreamIdentity identity;
    long tidu = 0;
    std::shared_ptr<Session> session;
};

/// The open endpoints by descriptor, which the threads of a program share.
class EndpointTable {
public:
    void add(int fd, const Endpoint& endpoint) {
        std::scoped_lock lock{mutex_};
        endpoints_[fd] = endpoint;
    }
    /// A copy of the endpoint's record, which another thread's close cannot take away. A call that goes on to ask
    /// the provider is answered by whatever the descriptor names, and needs no more.
    std::optional<Endpoint> find(int fd) {
        std::scoped_lock lock{mutex_};
        auto found = endpoints_.find(fd);
        if (found == endpoints_.end()) return std::nullopt;
        return found->second;
    }
    /// The same for a call that answers from the record alone: only while the descriptor still names the
    /// endpoint's stream. A record that outlived its stream is forgotten.
    std::optional<Endpoint> find_alive(int fd) {
        auto endpoint = find(fd);
        if (!endpoint) return std::nullopt;
        if (identity_of(fd) == endpoint->identity) return endpoint;
        std::scoped_lock lock{mutex_};
        // Unless another thread opened an endpoint at the number meanwhile.
        if (auto found = endpoints_.find(fd); found != endpoints_.end() && found->second.identity == endpoint->identity)
            endpoints_.erase(found);
        return std::nullopt;
    }
    bool remove(int fd) {
        std::scoped_lock lock{mutex_};
        return endpoints_.erase(fd) != 0;
    }

private:
    std::mutex mutex_;
    std::map<int, Endpoint> endpoints_;
};
EndpointTable endpoints;

/// Sets the calling thread's error, and the process's for objects that read the plain variable.
void set_error(int error) {
    thread_error = error;
    std::atomic_ref{::t_errno}.store(error, std::memory_order_relaxed);
}

int fail(int error) {
    set_error(error);
    return -1;
}

int system_failure() {
    return fail(TSYSERR);
}

int put(int fd, OctetSpan control, bool high_priority) {
    strbuf part{0, static_cast<int>(control.size()),
                reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
    for (;;) {
        if (stream_calls->putmsg(fd, &part, nullptr, high_priority ? RS_HIPRI : 0) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

/// How a read waits for a message that is not at the head yet.
enum class Wait {
    never,  ///< Not at all, whatever the descriptor's mode: the call only looks.
    /// As the descriptor's mode says now, which fcntl(2) may have changed since t_open: the user's wait for an event,
    /// which a signal the program catches ends (EINTR).
    as_descriptor,
    always,       ///< Until it comes, whatever the mode: the answer to a request, which is nearly always there.
    known_there,  ///< The rest of a message: read at once, the descriptor's mode deciding should it have gone.
};

/// Whether a read on the descriptor waits for what has not come: no O_NONBLOCK on it now. False with errno when it
/// has no mode.
bool blocking(int fd) {
    const int mode = stream_calls->mode(fd);
    return mode >= 0 && !(mode & O_NONBLOCK);
}

/// Waits up to `timeout` milliseconds (-1: for ever) for a message at the head, going on after a signal. True when
/// one is there; false with errno EAGAIN when none came, or with the system's error.
bool poll_head(int fd, int timeout) {
    pollfd entry{fd, POLLIN | POLLPRI, 0};
    int ready;
    do ready = stream_calls->poll(&entry, 1, timeout);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) errno = EAGAIN;
    return ready > 0;
}

/// Whether a message waits at the head now; false with errno EAGAIN when none does, or with the system's error.
bool at_head(int fd) {
    return poll_head(fd, 0);
}

/// Reads the next message at the head: its control part into `control`, and up to `room` octets of its data part
/// into `buffer` (their count in `given`), the rest staying at the head. The result of getmsg, or -1 with errno,
/// EAGAIN when nothing came, EINTR when a signal ended the user's wait for it.
///
/// A message that waits is read at once, whatever the mode, by a read that the stream library answers as the
/// descriptor's mode is then; only when none waits is the mode asked, so that a read that talks to the host costs
/// no call more, and a program that sets or clears O_NONBLOCK with fcntl(2) is followed at its next call.
int read_message(int fd, Wait wait, Octets& control, char* buffer, unsigned room, unsigned& given) {
    if ((wait == Wait::never || wait == Wait::as_descriptor) && !at_head(fd)) {
        // Nothing waits: only a blocking descriptor goes on to wait for it.
        if (errno != EAGAIN || wait == Wait::never || !blocking(fd)) return -1;
    }
    for (;;) {
        control.resize(control_room);
        strbuf part{static_cast<int>(control.size()), 0, reinterpret_cast<char*>(control.data())};
        strbuf data{static_cast<int>(room), 0, buffer};
        int flags = 0;
        const int result = stream_calls->getmsg(fd, &part, &data, &flags);
        if (result >= 0) {
            control.resize(part.len > 0 ? static_cast<std::size_t>(part.len) : 0);
            given = data.len > 0 ? static_cast<unsigned>(data.len) : 0;
            return result;
        }
        if (errno == EINTR && wait != Wait::as_descriptor) continue;
        if (errno == EINTR) return -1;
        // A non-blocking descriptor finds nothing at once; an answer is waited for all the same.
        if (errno != EAGAIN || wait != Wait::always || !poll_head(fd, -1)) return -1;
    }
}

/// The next primitive at the stream head, waiting for it; nothing with errno on failure.
std::optional<Octets> next_primitive(int fd) {
    Octets control;
    unsigned given = 0;
    if (read_message(fd, Wait::always, control, nullptr, 0, given) < 0) return std::nullopt;
    if (control.empty()) {
        errno = EPROTO;
        return std::nullopt;
    }
    return control;
}

std::int32_t primitive_of(OctetSpan control) {
    return static_cast<std::int32_t>(OctetReader{control}.u32().value_or(0xFFFFFFFF));
}

/// An answer's control part when it is `expected`, else failure with the provider's error.
std::optional<Octets> answer_from(Octets control, std::int32_t expected) {
    std::int32_t primitive = primitive_of(control);
    if (primitive == expected) return control;
    // A refusal that names no TLI error, or a system error without its cause, tells the caller nothing: it counts
    // as a protocol error, as any other wrong answer does.
    if (auto error = read_record<tpi::TErrorAck>(control); primitive == tpi::T_ERROR_ACK && error) {
        const std::int32_t tli_error = error->TLI_error.value();
        const std::int32_t unix_error = error->UNIX_error.value();
        if (tli_error >= TBADADDR && tli_error <= TPROTO && (tli_error != TSYSERR || unix_error > 0)) {
            set_error(tli_error);
            if (tli_error == TSYSERR) errno = unix_error;
            return std::nullopt;
        }
    }
    errno = EPROTO;
    system_failure();
    return std::nullopt;
}

/// The answer to a request.
std::optional<Octets> answer(int fd, std::int32_t expected) {
    auto control = next_primitive(fd);
    if (!control) {
        system_failure();
        return std::nullopt;
    }
    return answer_from(std::move(*control), expected);
}

/// The record an answer or indication begins with; when it does not read, the call fails with a protocol error.
template <class Record>
std::optional<Record> record_or_fail(const Octets& control) {
    auto record = read_record<Record>(control);
    if (!record) {
        errno = EPROTO;
        system_failure();
    }
    return record;
}

long service_type(std::int32_t serv_type) {
    switch (serv_type) {
    case tpi::T_COTS: return T_COTS;
    case tpi::T_COTS_ORD: return T_COTS_ORD;
    default: return T_CLTS;
    }
}

/// A buffer of a structure that t_alloc makes: where it lies, the part of `fields` that asks for it, its room.
struct BufferPlace {
    std::size_t offset;
    int field;
    long room;
};

struct Layout {
    std::size_t size;
    std::vector<BufferPlace> buffers;
};

std::optional<Layout> layout_of(int struct_type, const t_info& info) {
    switch (struct_type) {
    case T_BIND: return Layout{sizeof(struct t_bind), {{offsetof(struct t_bind, addr), T_ADDR, info.addr}}};
    case T_OPTMGMT: return Layout{sizeof(struct t_optmgmt), {{offsetof(struct t_optmgmt, opt), T_OPT, info.options}}};
    case T_CALL:
        return Layout{sizeof(t_call),
                      {{offsetof(t_call, addr), T_ADDR, info.addr},
                       {offsetof(t_call, opt), T_OPT, info.options},
                       {offsetof(t_call, udata), T_UDATA, info.connect}}};
    case T_DIS: return Layout{sizeof(t_discon), {{offsetof(t_discon, udata), T_UDATA, info.discon}}};
    case T_UNITDATA:
        return Layout{sizeof(t_unitdata),
                      {{offsetof(t_unitdata, addr), T_ADDR, info.addr},
                       {offsetof(t_unitdata, opt), T_OPT, info.options},
                       {offsetof(t_unitdata, udata), T_UDATA, info.tsdu}}};
    case T_UDERROR:
        return Layout{sizeof(t_uderr),
                      {{offsetof(t_uderr, addr), T_ADDR, info.addr}, {offsetof(t_uderr, opt), T_OPT, info.options}}};
    case T_INFO: return Layout{sizeof(t_info), {}};
    default: return std::nullopt;
    }
}

void free_buffers(char* structure, const Layout& layout) {
    for (const BufferPlace& place : layout.buffers) std::free(reinterpret_cast<netbuf*>(structure + place.offset)->buf);
}

}  // namespace
}  // namespace kesta::tli

using namespace kesta;
using namespace kesta::tli;

extern "C" {

__attribute__((visibility("default"))) int t_open(const char* path, int oflag, t_info* info) {
    int fd = stream_calls->open(path, (oflag & ~O_ACCMODE) | O_RDWR);
    if (fd < 0) return system_failure();
    Octets request;
    OctetWriter{request}.u32(static_cast<std::uint32_t>(tpi::T_INFO_REQ));
    std::optional<tpi::TInfoAck> ack;
    if (put(fd, request, true) != 0) {
        system_failure();
    } else if (auto acknowledged = answer(fd, tpi::T_INFO_ACK)) {
        ack = record_or_fail<tpi::TInfoAck>(*acknowledged);
    }
    const auto identity = ack ? identity_of(fd) : std::nullopt;
    if (ack && !identity) system_failure();
    if (!identity) {
        // t_errno, and errno for a system error, tell why; the close must not change them.
        const int saved_errno = errno;
        stream_calls->close(fd);
        errno = saved_errno;
        return -1;
    }
    Endpoint endpoint;
    endpoint.identity = *identity;
    endpoint.tidu = ack->TIDU_size.value();
    endpoint.session = std::make_shared<Session>();
    endpoint.info = {ack->ADDR_size.value(),
                     ack->OPT_size.value(),
                     ack->TSDU_size.value(),
                     ack->ETSDU_size.value(),
                     ack->CDATA_size.value(),
                     ack->DDATA_size.value(),
                     service_type(ack->SERV_type.value()),
                     0};
    endpoints.add(fd, endpoint);
    if (info) *info = endpoint.info;
    return fd;
}

__attribute__((visibility("default"))) int t_getinfo(int fd, t_info* info) {
    auto endpoint = endpoints.find_alive(fd);
    if (!endpoint) return fail(TBADF);
    if (info) *info = endpoint->info;
    return 0;
}

__attribute__((visibility("default"))) void* t_alloc(int fd, int struct_type, int fields) {
    auto endpoint = endpoints.find_alive(fd);
    if (!endpoint) {
        fail(TBADF);
        return nullptr;
    }
    auto layout = layout_of(struct_type, endpoint->info);
    if (!layout) {
        fail(TNOSTRUCTYPE);
        return nullptr;
    }
    auto* structure = static_cast<char*>(std::calloc(1, layout->size));
    if (!structure) {
        system_failure();
        return nullptr;
    }
    for (const BufferPlace& place : layout->buffers) {
        if (place.field == 0 || !(fields & place.field) || place.room <= 0) continue;
        auto* buffer = reinterpret_cast<netbuf*>(structure + place.offset);
        buffer->buf = static_cast<char*>(std::calloc(1, static_cast<std::size_t>(place.room)));
        if (!buffer->buf) {
            free_buffers(structure, *layout);
            std::free(structure);
            system_failure();
            return nullptr;
        }
        buffer->maxlen = static_cast<unsigned>(place.room);
    }
    return structure;
}

__attribute__((visibility("default"))) int t_free(void* ptr, int struct_type) {
    auto layout = layout_of(struct_type, t_info{});
    if (!layout) return fail(TNOSTRUCTYPE);
    if (ptr) free_buffers(static_cast<char*>(ptr), *layout);
    std::free(ptr);
    return 0;
}

__attribute__((visibility("default"))) int t_bind(int fd, const struct t_bind* req, struct t_bind* ret) {
    // The record is the endpoint's only while the descriptor names its stream: a bind through a reused number would
    // bind whatever took it, and mark the endpoint bound.
    auto endpoint = endpoints.find_alive(fd);
    if (!endpoint) return fail(TBADF);
    OctetSpan address;
    std::uint32_t queue = 0;
    if (req) {
        address = {reinterpret_cast<const std::uint8_t*>(req->addr.buf), req->addr.buf ? req->addr.len : 0};
        queue = req->qlen;
    }
    // The provider refuses a longer address itself, but one too long for a request would not reach it.
    const long most = endpoint->info.addr;
    if (most >= 0 && address.size() > static_cast<std::size_t>(most)) return fail(TBADADDR);
    Octets request;
    OctetWriter{request}
        .record(tpi::TBindReq{tpi::T_BIND_REQ, static_cast<std::int32_t>(address.size()),
                              static_cast<std::int32_t>(address.empty() ? 0 : sizeof(tpi::TBindReq)),
                              static_cast<std::int32_t>(queue)})
        .octets(address);
    if (put(fd, request, false) != 0) return system_failure();
    auto control = answer(fd, tpi::T_BIND_ACK);
    if (!control) return -1;
    auto ack = record_or_fail<tpi::TBindAck>(*control);
    if (!ack) return -1;
    {
        std::scoped_lock lock{endpoint->session->mutex};
        endpoint->session->phase = Phase::idle;
        endpoint->session->queue_length = static_cast<unsigned>(ack->CONIND_number.value());
    }
    if (!ret) return 0;
    ret->qlen = static_cast<unsigned>(ack->CONIND_number.value());
    auto bound = slice(*control, static_cast<std::size_t>(ack->ADDR_offset.value()),
                       static_cast<std::size_t>(ack->ADDR_length.value()));
    if (!bound) {
        errno = EPROTO;
        return system_failure();
    }
    if (ret->addr.maxlen == 0) return 0;
    if (bound->size() > ret->addr.maxlen) return fail(TBUFOVFLW);
    std::memcpy(ret->addr.buf, bound->data(), bound->size());
    ret->addr.len = static_cast<unsigned>(bound->size());
    return 0;
}

__attribute__((visibility("default"))) int t_unbind(int fd) {
    auto endpoint = endpoints.find_alive(fd);
    if (!endpoint) return fail(TBADF);
    {
        // The provider, idle once the peer has ended the connection, would unbind the endpoint and lose the
        // disconnection.
        std::scoped_lock lock{endpoint->session->mutex};
        if (in_connection(endpoint->session->phase)) return fail(TOUTSTATE);
    }
    Octets request;
    OctetWriter{request}.u32(static_cast<std::uint32_t>(tpi::T_UNBIND_REQ));
    if (put(fd, request, false) != 0) return system_failure();
    if (!answer(fd, tpi::T_OK_ACK)) return -1;
    std::scoped_lock lock{endpoint->session->mutex};
    endpoint->session->phase = Phase::unbound;
    endpoint->session->events.clear();
    return 0;
}

__attribute__((visibility("default"))) int t_close(int fd) {
    // A record that outlived its stream is forgotten by the look-up, and the descriptor, no longer the endpoint's,
    // is left open.
    if (!endpoints.find_alive(fd) || !endpoints.remove(fd)) return fail(TBADF);
    return stream_calls->close(fd) == 0 ? 0 : system_failure();
}

__attribute__((visibility("default"))) const char* t_strerror(int errnum) {
    static constexpr const char* texts[] = {
        "Error 0",
        "Incorrect address format",
        "Incorrect options format",
        "Illegal permissions",
        "Illegal file descriptor",
        "Couldn't allocate address",
        "Routine will place interface out of state",
        "Illegal called/calling sequence number",
        "System error",
        "An event requires attention",
        "Illegal amount of data",
        "Buffer not large enough",
        "Can't send message - (blocked)",
        "No message currently available",
        "Disconnect message not found",
        "Unitdata error message not found",
        "Incorrect flags specified",
        "Orderly release message not found",
        "Primitive not supported by provider",
        "State is in process of changing",
        "Unsupported structure type requested",
        "Invalid transport provider name",
        "Listener queue length limit is zero",
        "Transport address is in use",
        "Outstanding connection indications",
        "Listener-acceptor transport provider mismatch",
        "Connection acceptor has listen queue length limit greater than zero",
        "Connection acceptor-listener addresses not same but required by transport",
        "Incoming connection queue is full",
        "Protocol error on transport primitive",
    };
    if (errnum < 0 || static_cast<std::size_t>(errnum) >= std::size(texts)) return "Unknown error";
    return texts[errnum];
}

__attribute__((visibility("default"))) void t_error(const char* errmsg) {
    const char* text = thread_error == TSYSERR ? std::strerror(errno) : t_strerror(thread_error);
    if (errmsg && *errmsg)
        std::fprintf(stderr, "%s: %s\n", errmsg, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

}  // extern "C"

namespace kesta::tli {
namespace {

bool is_data(std::int32_t primitive) {
    return primitive == tpi::T_DATA_IND || primitive == tpi::T_EXDATA_IND || primitive == tpi::T_UNITDATA_IND;
}

/// Reads up to `room` octets into `buffer` of what is left at the head of the message whose control part `event` has
/// taken; their count, or -1 with errno. The provider flushes the read side of a connection it ends before it tells
/// of the end, which takes that rest with it: the message then found in its place goes to `next`, and the event
/// ends where it was cut.
int read_rest(int fd, Event& event, char* buffer, unsigned room, std::optional<Event>& next) {
    Octets control;
    unsigned given = 0;
    const int result = read_message(fd, Wait::known_there, control, buffer, room, given);
    if (result < 0 && errno != EAGAIN) return -1;
    // Nothing at the head at all: the rest went, and nothing came after it.
    event.data_at_head = result >= 0 && (result & MOREDATA) != 0 && control.empty();
    if (result < 0) return 0;
    if (control.empty()) return static_cast<int>(given);
    Event found;
    found.control = std::move(control);
    if (given > 0) found.data.assign(buffer, buffer + given);
    found.data_at_head = (result & MOREDATA) != 0;
    next = std::move(found);
    return 0;
}

/// Reads the rest of the event's message at the head into it; false with errno on failure.
bool drain(int fd, Event& event, std::optional<Event>& next) {
    Octets room(65536);
    while (event.data_at_head) {
        const int got = read_rest(fd, event, reinterpret_cast<char*>(room.data()), room.size(), next);
        if (got < 0) return false;
        event.data.insert(event.data.end(), room.begin(), room.begin() + got);
    }
    return true;
}

/// Holds a primitive read at the head as an event, and any that a flush put in the place of its rest. The data of a
/// data indication stays at the head for the call that takes it, unless part of it was read already. The first
/// event held; null with errno EAGAIN when the primitive is no event, or with the system's error.
Event* hold(int fd, Session& session, Event event) {
    Event* first = nullptr;
    for (std::optional<Event> next;; next.reset()) {
        const bool whole = !is_data(primitive_of(event.control)) || !event.data.empty();
        if (event.data_at_head && whole && !drain(fd, event, next)) return nullptr;
        // A data request has no answer but a refusal (expedited data on a connection that has none), which belongs
        // to the send and is told by it, not held as an event.
        if (auto error = read_record<tpi::TErrorAck>(event.control);
            primitive_of(event.control) == tpi::T_ERROR_ACK && error &&
            (error->ERROR_prim.value() == tpi::T_EXDATA_REQ || error->ERROR_prim.value() == tpi::T_DATA_REQ)) {
            session.refused_send = error->TLI_error.value();
        } else {
            session.events.push_back(std::move(event));
            if (!first) first = &session.events.back();
        }
        if (!next) break;
        event = std::move(*next);
    }
    if (!first) errno = EAGAIN;
    return first;
}

/// Reads the next primitive at the head, past those held, waiting for it as `wait` says, and holds it. Null with
/// errno EAGAIN when none came, or with the system's error. A remainder owed to the last held event is read first.
Event* receive(int fd, Session& session, Wait wait) {
    if (!session.events.empty() && session.events.back().data_at_head) {
        std::optional<Event> next;
        if (!drain(fd, session.events.back(), next)) return nullptr;
        if (next) return hold(fd, session, std::move(*next));
    }
    Event event;
    unsigned given = 0;
    const int result = read_message(fd, wait, event.control, nullptr, 0, given);
    if (result < 0) return nullptr;
    if (event.control.empty() && !(result & MOREDATA)) {
        // A hung-up stream.
        errno = EPROTO;
        return nullptr;
    }
    event.data_at_head = (result & MOREDATA) != 0;
    return hold(fd, session, std::move(event));
}

/// The next event: the first held, else the next primitive at the head.
Event* next_event(int fd, Session& session, Wait wait) {
    if (!session.events.empty()) return &session.events.front();
    return receive(fd, session, wait);
}

/// Reads, without waiting, what the head holds past the data held of a connection, up to something other than
/// data. A disconnection ends the data before it, which the provider flushes away as it tells of the end, so it is
/// seen however much data waits unread ahead of it; data whose rest is still at the head has no disconnection
/// behind it, nor has data just read. False with errno on failure.
bool look_past_data(int fd, Session& session) {
    while (!session.events.empty() && is_data(primitive_of(session.events.back().control))) {
        Event& last = session.events.back();
        if (!last.data_at_head) {
            if (!receive(fd, session, Wait::never)) return errno == EAGAIN;
            if (session.events.back().data_at_head) return true;
            continue;
        }
        // A read of none of the rest tells whether it is still there, and leaves it there.
        std::optional<Event> next;
        if (!at_head(fd) || read_rest(fd, last, nullptr, 0, next) < 0) return errno == EAGAIN;
        if (!next) return true;
        if (!hold(fd, session, std::move(*next))) return errno == EAGAIN;
    }
    return true;
}

/// Reads, without waiting, as far as tells whether the disconnection of a connection has come: past the data held,
/// or the next primitive when none is held. Data just read has none behind it, or the provider's flush would have
/// taken it first; so an endpoint with nothing held costs a look at the head and no more. False with errno on
/// failure.
bool look_for_disconnection(int fd, Session& session) {
    if (!session.events.empty()) return look_past_data(fd, session);
    return receive(fd, session, Wait::never) || errno == EAGAIN;
}

/// The event, or the failure to have one: TNODATA when none came, TSYSERR.
Event* event_or_fail(int fd, Session& session, Wait wait) {
    Event* event = next_event(fd, session, wait);
    if (!event) fail(errno == EAGAIN ? TNODATA : TSYSERR);
    return event;
}

/// The next event when it is one of `primitives`; else none, the call failing as `event_or_fail` says, or with
/// TLOOK when another event waits.
Event* indication_or_fail(int fd, Session& session, Wait wait, std::initializer_list<std::int32_t> primitives) {
    Event* event = event_or_fail(fd, session, wait);
    if (event && std::ranges::find(primitives, primitive_of(event->control)) == primitives.end()) {
        fail(TLOOK);
        return nullptr;
    }
    return event;
}

/// The record of the indication first among the held events. One that does not read is dropped, and the call fails
/// with a protocol error.
template <class Record>
std::optional<Record> first_record_or_fail(Session& session) {
    auto record = record_or_fail<Record>(session.events.front().control);
    if (!record) session.events.pop_front();
    return record;
}

/// Why a unit-data call cannot be made on an endpoint: not one of the connectionless service, or not bound and idle;
/// 0 when it can.
int unit_data_refusal(const Endpoint& endpoint, const Session& session) {
    if (endpoint.info.servtype != T_CLTS) return TNOTSUPPORT;
    return session.phase == Phase::idle ? 0 : TOUTSTATE;
}

bool holds(const Session& session, std::int32_t primitive) {
    return std::ranges::any_of(session.events,
                               [&](const Event& event) { return primitive_of(event.control) == primitive; });
}

/// Whether the disconnection that ends what a call would act on is held: for a listener the one that withdraws its
/// indication `sequence`, for any other endpoint that of its connection.
bool disconnection_held(const Session& session, std::int32_t sequence) {
    if (session.phase != Phase::incoming) return holds(session, tpi::T_DISCON_IND);
    return std::ranges::any_of(session.events, [&](const Event& event) {
        auto indication = read_record<tpi::TDisconInd>(event.control);
        return primitive_of(event.control) == tpi::T_DISCON_IND && indication &&
               indication->SEQ_number.value() == sequence;
    });
}

/// Fails a call that the provider refused with TLOOK when the refusal came of a disconnection it told first, which
/// ended the connection or indication that the call named: the provider, idle since, knows none. Its answer, of high
/// priority, overtakes that disconnection at the stream head, where it is looked for without waiting; a call whose
/// request the provider takes costs nothing more.
int refused(int fd, Session& session, std::int32_t sequence) {
    const int error = thread_error;
    if (error != TOUTSTATE && error != TBADSEQ) return -1;
    while (!disconnection_held(session, sequence))
        if (!receive(fd, session, Wait::never)) return fail(error);
    return fail(TLOOK);
}

/// The answer to a request, holding the indications that come before it.
std::optional<Octets> await(int fd, Session& session, std::int32_t expected) {
    for (;;) {
        Event* event = receive(fd, session, Wait::always);
        if (!event) {
            system_failure();
            return std::nullopt;
        }
        const std::int32_t primitive = primitive_of(event->control);
        if (primitive == expected || primitive == tpi::T_ERROR_ACK || primitive == tpi::T_OK_ACK) {
            Octets control = std::move(event->control);
            session.events.pop_back();
            return answer_from(std::move(control), expected);
        }
    }
}

OctetSpan span_of(const netbuf* buffer) {
    if (!buffer || !buffer->buf) return {};
    return {reinterpret_cast<const std::uint8_t*>(buffer->buf), buffer->len};
}

/// Copies `octets` into a caller's buffer; false when it lacks the room. A buffer of no room takes nothing.
bool fill(netbuf& buffer, OctetSpan octets) {
    if (buffer.maxlen == 0) return true;
    if (octets.size() > buffer.maxlen) return false;
    if (!octets.empty()) std::memcpy(buffer.buf, octets.data(), octets.size());
    buffer.len = static_cast<unsigned>(octets.size());
    return true;
}

bool fits(const netbuf& buffer, OctetSpan octets) {
    return buffer.maxlen == 0 || octets.size() <= buffer.maxlen;
}

/// A field of a primitive; empty when it does not lie within.
OctetSpan field(OctetSpan control, std::int32_t offset, std::int32_t length) {
    if (length <= 0 || offset < 0) return {};
    return slice(control, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)).value_or(OctetSpan{});
}

bool too_long(OctetSpan part, long most) {
    return most >= 0 && part.size() > static_cast<std::size_t>(most);
}

/// TBADADDR or TBADOPT for an address or options longer than the provider takes; 0 when both fit.
int oversized(const t_info& info, OctetSpan address, OctetSpan options) {
    if (too_long(address, info.addr)) return TBADADDR;
    if (too_long(options, info.options)) return TBADOPT;
    return 0;
}

/// A request whose destination and options follow its fixed part (T_CONN_REQ, T_UNITDATA_REQ).
template <class Record>
Octets addressed_request(std::int32_t primitive, OctetSpan address, OctetSpan options) {
    const auto header = static_cast<std::int32_t>(sizeof(Record));
    const auto address_length = static_cast<std::int32_t>(address.size());
    Octets request;
    OctetWriter{request}
        .record(Record{primitive, address_length, header, static_cast<std::int32_t>(options.size()),
                       options.empty() ? 0 : header + address_length})
        .octets(address)
        .octets(options);
    return request;
}

/// How a put that waits for room takes a signal that the program catches.
enum class OnSignal {
    go_on,  ///< A request, whose answer the call awaits: it is put all the same.
    end,    ///< Data of the user's, who waits for the room as for a write(2): the put fails with EINTR.
};

int send(int fd, OctetSpan control, OctetSpan data, OnSignal on_signal = OnSignal::go_on) {
    strbuf control_part{0, static_cast<int>(control.size()),
                        reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
    strbuf data_part{0, static_cast<int>(data.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
    for (;;) {
        if (stream_calls->putmsg(fd, &control_part, data.empty() ? nullptr : &data_part, 0) == 0) return 0;
        if (errno != EINTR || on_signal == OnSignal::end) return -1;
    }
}

/// Gives up to `room` octets of a data event to `buffer`; true when the event's data is all given. When a flush took
/// the rest of it at the head, the message found in its place goes to `next`.
std::optional<bool> take_data(int fd, Event& event, char* buffer, unsigned room, unsigned& given,
                              std::optional<Event>& next) {
    if (event.data_at_head) {
        const int got = read_rest(fd, event, buffer, room, next);
        if (got < 0) return std::nullopt;
        given = static_cast<unsigned>(got);
        return !event.data_at_head;
    }
    const std::size_t left = event.data.size() - event.taken;
    given = static_cast<unsigned>(std::min<std::size_t>(left, room));
    if (given > 0) std::memcpy(buffer, event.data.data() + event.taken, given);
    event.taken += given;
    return event.taken == event.data.size();
}

/// Ends a call whose data event was cut short at the head: the event goes, the message found in its place is held,
/// and the call fails with TLOOK for it (a disconnection, whose flush took the data).
int cut_short(int fd, Session& session, Event found) {
    session.events.pop_front();
    if (!hold(fd, session, std::move(found)) && errno != EAGAIN) return system_failure();
    return fail(TLOOK);
}

int look_of(std::int32_t primitive) {
    switch (primitive) {
    case tpi::T_CONN_IND: return T_LISTEN;
    case tpi::T_CONN_CON: return T_CONNECT;
    case tpi::T_DATA_IND:
    case tpi::T_UNITDATA_IND: return T_DATA;
    case tpi::T_EXDATA_IND: return T_EXDATA;
    case tpi::T_DISCON_IND: return T_DISCONNECT;
    case tpi::T_UDERROR_IND: return T_UDERR;
    default: return 0;
    }
}

/// Takes the connect confirmation at the front into `call`.
int take_confirmation(Session& session, t_call* call) {
    Event event = std::move(session.events.front());
    session.events.pop_front();
    session.phase = Phase::data_transfer;
    auto confirmation = read_record<tpi::TConnCon>(event.control);
    if (!confirmation) {
        errno = EPROTO;
        return system_failure();
    }
    if (!call) return 0;
    bool room = fill(call->addr, field(event.control, confirmation->RES_offset, confirmation->RES_length));
    room = fill(call->opt, field(event.control, confirmation->OPT_offset, confirmation->OPT_length)) && room;
    room = fill(call->udata, event.data) && room;
    return room ? 0 : fail(TBUFOVFLW);
}

/// The connect confirmation of a caller, into `call`; TLOOK when a disconnection came instead.
int confirmation(int fd, Session& session, Wait wait, t_call* call) {
    if (!indication_or_fail(fd, session, wait, {tpi::T_CONN_CON})) return -1;
    return take_confirmation(session, call);
}

}  // namespace
}  // namespace kesta::tli

extern "C" {

__attribute__((visibility("default"))) int t_look(int fd) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    // A disconnection waiting behind data is told first: it ends the data.
    const bool looked = endpoint->info.servtype == T_CLTS ? next_event(fd, session, Wait::never) || errno == EAGAIN
                                                          : look_for_disconnection(fd, session);
    if (!looked) return system_failure();
    if (session.events.empty()) return 0;
    if (holds(session, tpi::T_DISCON_IND)) return T_DISCONNECT;
    return look_of(primitive_of(session.events.front().control));
}

__attribute__((visibility("default"))) int t_connect(int fd, const t_call* sndcall, t_call* rcvcall) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    if (!sndcall) return fail(TBADADDR);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    if (session.phase != Phase::idle) return fail(TOUTSTATE);
    if (!session.events.empty()) return fail(TLOOK);
    const OctetSpan address = span_of(&sndcall->addr);
    const OctetSpan options = span_of(&sndcall->opt);
    const OctetSpan data = span_of(&sndcall->udata);
    if (int error = oversized(endpoint->info, address, options)) return fail(error);
    if (too_long(data, endpoint->info.connect)) return fail(TBADDATA);
    const Octets request = addressed_request<tpi::TConnReq>(tpi::T_CONN_REQ, address, options);
    if (send(fd, request, data) != 0) return system_failure();
    if (!await(fd, session, tpi::T_OK_ACK)) return -1;
    session.phase = Phase::outgoing;
    // A non-blocking endpoint finds no answer yet, and takes it with t_rcvconnect.
    return confirmation(fd, session, Wait::as_descriptor, rcvcall);
}

__attribute__((visibility("default"))) int t_rcvconnect(int fd, t_call* call) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (session.phase != Phase::outgoing) return fail(TOUTSTATE);
    // A confirmation that a call before this one read into the library is ended by a disconnection held behind it,
    // as t_look tells.
    if (holds(session, tpi::T_DISCON_IND)) return fail(TLOOK);
    return confirmation(fd, session, Wait::as_descriptor, call);
}

__attribute__((visibility("default"))) int t_listen(int fd, t_call* call) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    if (!call) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    if (session.phase != Phase::idle && session.phase != Phase::incoming) return fail(TOUTSTATE);
    if (session.queue_length == 0) return fail(TBADQLEN);
    // A disconnection already read is told first, as t_look tells it: it may withdraw the very indication this call
    // would take. One still at the head behind the indication taken is told by the next call, as if it had come a
    // moment later: t_accept and t_snddis of that indication fail with TLOOK, so none can accept it. No listen looks
    // past what it takes.
    if (holds(session, tpi::T_DISCON_IND)) return fail(TLOOK);
    Event* event = indication_or_fail(fd, session, Wait::as_descriptor, {tpi::T_CONN_IND});
    if (!event) return -1;
    auto indication = first_record_or_fail<tpi::TConnInd>(session);
    if (!indication) return -1;
    const OctetSpan source = field(event->control, indication->SRC_offset, indication->SRC_length);
    const OctetSpan options = field(event->control, indication->OPT_offset, indication->OPT_length);
    if (!fits(call->addr, source) || !fits(call->opt, options) || !fits(call->udata, event->data))
        return fail(TBUFOVFLW);
    fill(call->addr, source);
    fill(call->opt, options);
    fill(call->udata, event->data);
    call->sequence = indication->SEQ_number.value();
    session.events.pop_front();
    ++session.indications;
    session.phase = Phase::incoming;
    return 0;
}

__attribute__((visibility("default"))) int t_accept(int fd, int resfd, const t_call* call) {
    auto listener = endpoints.find(fd);
    auto acceptor = resfd == fd ? listener : endpoints.find(resfd);
    if (!listener || !acceptor) return fail(TBADF);
    if (!call) return fail(TBADSEQ);
    Session& session = *listener->session;
    std::scoped_lock lock{session.mutex};
    if (session.phase != Phase::incoming) return fail(TOUTSTATE);
    if (resfd != fd) {
        std::scoped_lock acceptor_lock{acceptor->session->mutex};
        if (acceptor->session->phase != Phase::idle) return fail(TOUTSTATE);
    }
    if (next_event(fd, session, Wait::never)) return fail(TLOOK);
    const OctetSpan options = span_of(&call->opt);
    const OctetSpan data = span_of(&call->udata);
    if (too_long(options, listener->info.options)) return fail(TBADOPT);
    if (too_long(data, listener->info.connect)) return fail(TBADDATA);

    // The provider names each stream by an acceptor id, which the stream itself tells.
    Octets question;
    OctetWriter{question}.record(tpi::TCapabilityReq{tpi::T_CAPABILITY_REQ, tpi::TC1_ACCEPTOR_ID});
    if (put(resfd, question, true) != 0) return system_failure();
    auto capability = answer(resfd, tpi::T_CAPABILITY_ACK);
    if (!capability) return -1;
    auto capabilities = record_or_fail<tpi::TCapabilityAck>(*capability);
    if (!capabilities) return -1;
    const auto header = static_cast<std::int32_t>(sizeof(tpi::TConnRes));
    Octets request;
    OctetWriter{request}
        .record(tpi::TConnRes{tpi::T_CONN_RES, capabilities->ACCEPTOR_id, static_cast<std::int32_t>(options.size()),
                              options.empty() ? 0 : header, call->sequence})
        .octets(options);
    if (send(fd, request, data) != 0) return system_failure();
    // The caller may withdraw the indication as the response goes.
    if (!await(fd, session, tpi::T_OK_ACK)) return refused(fd, session, call->sequence);
    --session.indications;
    if (resfd == fd) {
        session.phase = Phase::data_transfer;
    } else {
        session.phase = session.indications > 0 ? Phase::incoming : Phase::idle;
        std::scoped_lock acceptor_lock{acceptor->session->mutex};
        acceptor->session->phase = Phase::data_transfer;
        acceptor->session->tsdu_sent = 0;
    }
    return 0;
}

__attribute__((visibility("default"))) int t_snd(int fd, char* buf, unsigned nbytes, int flags) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    if (flags & ~(T_MORE | T_EXPEDITED)) return fail(TBADFLAG);
    if (session.phase != Phase::data_transfer) return fail(TOUTSTATE);
    // A disconnection already come is told before anything is sent into the ended connection, as t_look tells it,
    // however much data waits unread ahead of it. A look that fails leaves the failure to the send.
    look_for_disconnection(fd, session);
    if (holds(session, tpi::T_DISCON_IND)) return fail(TLOOK);
    const bool expedited = (flags & T_EXPEDITED) != 0;
    const long most = expedited ? endpoint->info.etsdu : endpoint->info.tsdu;
    if (most == -2) return fail(TNOTSUPPORT);
    if (nbytes == 0 || !buf) return fail(TBADDATA);
    if (!expedited && most > 0 && session.tsdu_sent + nbytes > static_cast<std::size_t>(most)) return fail(TBADDATA);
    if (expedited && most > 0 && nbytes > static_cast<std::size_t>(most)) return fail(TBADDATA);
    const std::size_t piece = endpoint->tidu > 0 ? static_cast<std::size_t>(endpoint->tidu) : nbytes;
    std::size_t sent = 0;
    while (sent < nbytes) {
        const std::size_t size = std::min<std::size_t>(piece, nbytes - sent);
        const bool last = sent + size == nbytes;
        const bool more = !last || (flags & T_MORE);
        Octets request;
        OctetWriter{request}.record(tpi::TData{expedited ? tpi::T_EXDATA_REQ : tpi::T_DATA_REQ, more ? 1 : 0});
        if (send(fd, request, {reinterpret_cast<const std::uint8_t*>(buf) + sent, size}, OnSignal::end) != 0) {
            // A signal, like flow control, stops the send after what has gone.
            if (errno != EAGAIN && (errno != EINTR || sent == 0)) return system_failure();
            if (sent == 0) return fail(TFLOW);
            break;
        }
        sent += size;
    }
    if (expedited) {
        // The provider refuses expedited data at once where the connection has none; the stream shows it now.
        while (receive(fd, session, Wait::never)) {
        }
        if (session.refused_send != 0) {
            const int error = std::exchange(session.refused_send, 0);
            return fail(error >= TBADADDR && error <= TPROTO ? error : TPROTO);
        }
    }
    if (!expedited) session.tsdu_sent = (flags & T_MORE) || sent < nbytes ? session.tsdu_sent + sent : 0;
    return static_cast<int>(sent);
}

__attribute__((visibility("default"))) int t_rcv(int fd, char* buf, unsigned nbytes, int* flags) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    if (session.phase != Phase::data_transfer) return fail(TOUTSTATE);
    const bool held_before = !session.events.empty();
    Event* event = indication_or_fail(fd, session, Wait::as_descriptor, {tpi::T_DATA_IND, tpi::T_EXDATA_IND});
    if (!event) return -1;
    // A disconnection already come ends the data before it, which the provider flushed as it told of the end. Data
    // that a call reading past it took whole into the library (an expedited send, looking for the provider's
    // refusal) escaped that flush, and is looked past for it; data whose rest is at the head shows it as that rest
    // is read. A look that fails (a stream hung up) does not keep from the user what came before it: the failure
    // is the next read's.
    if (held_before && !event->data_at_head) look_past_data(fd, session);
    if (holds(session, tpi::T_DISCON_IND)) return fail(TLOOK);
    const std::int32_t primitive = primitive_of(event->control);
    if (nbytes > 0 && !buf) return fail(TBADDATA);
    const auto header = read_padded_record<tpi::TData>(event->control);
    unsigned given = 0;
    std::optional<Event> found;
    auto done = take_data(fd, *event, buf, nbytes, given, found);
    if (!done) return system_failure();
    if (found) return cut_short(fd, session, std::move(*found));
    int out = primitive == tpi::T_EXDATA_IND ? T_EXPEDITED : 0;
    if (!*done || header.MORE_flag.value() == 1) out |= T_MORE;
    if (*done) session.events.pop_front();
    if (flags) *flags = out;
    return static_cast<int>(given);
}

__attribute__((visibility("default"))) int t_snddis(int fd, const t_call* call) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    if (session.phase != Phase::outgoing && session.phase != Phase::incoming && session.phase != Phase::data_transfer)
        return fail(TOUTSTATE);
    if (session.phase == Phase::incoming && !call) return fail(TBADSEQ);
    const std::int32_t sequence = call ? call->sequence : -1;
    // What the peer has ended already is taken with t_rcvdis; the provider, idle since, would refuse the request.
    if (disconnection_held(session, sequence)) return fail(TLOOK);
    const OctetSpan data = span_of(call ? &call->udata : nullptr);
    if (too_long(data, endpoint->info.discon)) return fail(TBADDATA);
    Octets request;
    OctetWriter{request}.record(tpi::TDisconReq{tpi::T_DISCON_REQ, sequence});
    if (send(fd, request, data) != 0) return system_failure();
    // The data of the connection goes with it.
    if (session.phase != Phase::incoming)
        std::erase_if(session.events,
                      [](const Event& event) { return is_data(primitive_of(event.control)) || event.control.empty(); });
    if (!await(fd, session, tpi::T_OK_ACK)) return refused(fd, session, sequence);
    if (session.phase != Phase::incoming) {
        // All that came of the connection ends with it, a confirmation not yet taken too.
        session.events.clear();
        session.phase = Phase::idle;
    } else if (--session.indications == 0) {
        session.phase = Phase::idle;
    }
    session.tsdu_sent = 0;
    return 0;
}

__attribute__((visibility("default"))) int t_rcvdis(int fd, t_discon* discon) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype == T_CLTS) return fail(TNOTSUPPORT);
    // A listener's indication may be withdrawn before it was listened to, so an idle listener may take one too.
    const bool listener =
        session.phase == Phase::incoming || (session.phase == Phase::idle && session.queue_length > 0);
    if (session.phase != Phase::outgoing && session.phase != Phase::data_transfer && !listener) return fail(TOUTSTATE);
    // The disconnection may wait behind data, which it ends.
    while (!holds(session, tpi::T_DISCON_IND))
        if (!receive(fd, session, Wait::never)) return errno == EAGAIN ? fail(TNODIS) : system_failure();
    auto found = std::ranges::find_if(
        session.events, [](const Event& event) { return primitive_of(event.control) == tpi::T_DISCON_IND; });
    Event event = std::move(*found);
    auto indication = read_record<tpi::TDisconInd>(event.control);
    if (listener) {
        session.events.erase(found);
    } else {
        session.events.erase(session.events.begin(), std::next(found));
    }
    if (!indication) {
        errno = EPROTO;
        return system_failure();
    }
    if (!listener) {
        session.phase = Phase::idle;
        session.tsdu_sent = 0;
    } else {
        // The withdrawn indication: one not yet listened to goes with it, one listened to is no longer outstanding.
        const std::int32_t sequence = indication->SEQ_number.value();
        auto unheard = std::ranges::find_if(session.events, [&](const Event& held) {
            auto connect = read_record<tpi::TConnInd>(held.control);
            return primitive_of(held.control) == tpi::T_CONN_IND && connect && connect->SEQ_number.value() == sequence;
        });
        if (unheard != session.events.end()) {
            session.events.erase(unheard);
        } else if (session.indications > 0 && --session.indications == 0) {
            session.phase = Phase::idle;
        }
    }
    if (!discon) return 0;
    discon->reason = indication->DISCON_reason.value();
    discon->sequence = indication->SEQ_number.value();
    return fill(discon->udata, event.data) ? 0 : fail(TBUFOVFLW);
}

__attribute__((visibility("default"))) int t_sndudata(int fd, const t_unitdata* unitdata) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (int refusal = unit_data_refusal(*endpoint, session)) return fail(refusal);
    if (!unitdata) return fail(TBADADDR);
    const OctetSpan address = span_of(&unitdata->addr);
    const OctetSpan options = span_of(&unitdata->opt);
    const OctetSpan data = span_of(&unitdata->udata);
    if (int error = oversized(endpoint->info, address, options)) return fail(error);
    if (data.empty() || too_long(data, endpoint->info.tsdu)) return fail(TBADDATA);
    const Octets request = addressed_request<tpi::TUnitdataReq>(tpi::T_UNITDATA_REQ, address, options);
    if (send(fd, request, data, OnSignal::end) != 0) return errno == EAGAIN ? fail(TFLOW) : system_failure();
    return 0;
}

__attribute__((visibility("default"))) int t_rcvudata(int fd, t_unitdata* unitdata, int* flags) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (int refusal = unit_data_refusal(*endpoint, session)) return fail(refusal);
    if (!unitdata) return fail(TBADDATA);
    Event* event = indication_or_fail(fd, session, Wait::as_descriptor, {tpi::T_UNITDATA_IND});
    if (!event) return -1;
    auto indication = first_record_or_fail<tpi::TUnitdataInd>(session);
    if (!indication) return -1;
    // The address and options come with the first part of the unit; the rest of it follows with T_MORE.
    bool room = true;
    if (!event->addresses_given) {
        room = fill(unitdata->addr, field(event->control, indication->SRC_offset, indication->SRC_length));
        room = fill(unitdata->opt, field(event->control, indication->OPT_offset, indication->OPT_length)) && room;
    }
    unsigned given = 0;
    std::optional<Event> found;
    auto done =
        take_data(fd, *event, unitdata->udata.buf, unitdata->udata.buf ? unitdata->udata.maxlen : 0, given, found);
    if (!done) return system_failure();
    if (found) return cut_short(fd, session, std::move(*found));
    unitdata->udata.len = given;
    event->addresses_given = true;
    if (flags) *flags = *done ? 0 : T_MORE;
    if (*done) session.events.pop_front();
    return room ? 0 : fail(TBUFOVFLW);
}

__attribute__((visibility("default"))) int t_rcvuderr(int fd, t_uderr* uderr) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    if (endpoint->info.servtype != T_CLTS) return fail(TNOTSUPPORT);
    Event* event = next_event(fd, session, Wait::never);
    if (!event) return errno == EAGAIN ? fail(TNOUDERR) : system_failure();
    if (primitive_of(event->control) != tpi::T_UDERROR_IND) return fail(TNOUDERR);
    Event taken = std::move(*event);
    session.events.pop_front();
    auto indication = read_record<tpi::TUderrorInd>(taken.control);
    if (!indication) {
        errno = EPROTO;
        return system_failure();
    }
    if (!uderr) return 0;
    uderr->error = indication->ERROR_type.value();
    bool room = fill(uderr->addr, field(taken.control, indication->DEST_offset, indication->DEST_length));
    room = fill(uderr->opt, field(taken.control, indication->OPT_offset, indication->OPT_length)) && room;
    return room ? 0 : fail(TBUFOVFLW);
}

__attribute__((visibility("default"))) int t_optmgmt(int fd, const struct t_optmgmt* req, struct t_optmgmt* ret) {
    auto endpoint = endpoints.find(fd);
    if (!endpoint) return fail(TBADF);
    if (!req) return fail(TBADOPT);
    Session& session = *endpoint->session;
    std::scoped_lock lock{session.mutex};
    // Options are managed on an idle endpoint only. The provider refuses them in any other state, but is idle once
    // the peer has ended the connection, and would grant them as if none stood; so a connection asks it nothing.
    if (in_connection(session.phase)) return fail(TOUTSTATE);
    if (req->flags != T_NEGOTIATE && req->flags != T_CHECK && req->flags != T_DEFAULT) return fail(TBADFLAG);
    const OctetSpan options = span_of(&req->opt);
    if (too_long(options, endpoint->info.options)) return fail(TBADOPT);
    const auto header = static_cast<std::int32_t>(sizeof(tpi::TOptmgmt));
    Octets request;
    OctetWriter{request}
        .record(tpi::TOptmgmt{tpi::T_OPTMGMT_REQ, static_cast<std::int32_t>(options.size()),
                              options.empty() ? 0 : header, static_cast<std::int32_t>(req->flags)})
        .octets(options);
    if (send(fd, request, {}) != 0) return system_failure();
    auto control = await(fd, session, tpi::T_OPTMGMT_ACK);
    if (!control) return -1;
    auto ack = record_or_fail<tpi::TOptmgmt>(*control);
    if (!ack) return -1;
    if (!ret) return 0;
    ret->flags = ack->MGMT_flags.value();
    return fill(ret->opt, field(*control, ack->OPT_offset, ack->OPT_length)) ? 0 : fail(TBUFOVFLW);
}

}  // extern "C"

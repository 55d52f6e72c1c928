// The transport endpoints of the transport layer interface: each a stream of a TPI node, with the sizes its
// provider told at the open.
#include "messages/tpi.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <kesta/streams.h>
#include <kesta/tli.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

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

/// What the library keeps of an open endpoint.
struct Endpoint {
    t_info info{};
    StreamIdentity identity;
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

/// The next primitive at the stream head, waiting for it; nothing with errno on failure.
std::optional<Octets> next_primitive(int fd) {
    Octets control(control_room);
    for (;;) {
        pollfd entry{fd, POLLIN | POLLPRI, 0};
        if (stream_calls->poll(&entry, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        strbuf part{static_cast<int>(control.size()), 0, reinterpret_cast<char*>(control.data())};
        strbuf data{0, -1, nullptr};
        int flags = 0;
        int result = stream_calls->getmsg(fd, &part, &data, &flags);
        if (result < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (result < 0) return std::nullopt;
        if (part.len <= 0) {
            errno = EPROTO;
            return std::nullopt;
        }
        control.resize(static_cast<std::size_t>(part.len));
        return control;
    }
}

std::int32_t primitive_of(OctetSpan control) {
    return static_cast<std::int32_t>(OctetReader{control}.u32().value_or(0xFFFFFFFF));
}

/// The answer to a request: its control part when it is `expected`, else failure with the provider's error.
std::optional<Octets> answer(int fd, std::int32_t expected) {
    auto control = next_primitive(fd);
    if (!control) {
        system_failure();
        return std::nullopt;
    }
    std::int32_t primitive = primitive_of(*control);
    if (primitive == expected) return control;
    // A refusal that names no TLI error, or a system error without its cause, tells the caller nothing: it counts
    // as a protocol error, as any other wrong answer does.
    if (auto error = read_record<tpi::TErrorAck>(*control); primitive == tpi::T_ERROR_ACK && error) {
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

long service_type(std::int32_t serv_type) {
    switch (serv_type) {
    case tpi::T_COTS: return T_COTS;
    case tpi::T_COTS_ORD: return T_COTS_ORD;
    default: return T_CLTS;
    }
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
        ack = read_record<tpi::TInfoAck>(*acknowledged);
        if (!ack) {
            errno = EPROTO;
            system_failure();
        }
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
    if (struct_type == T_INFO) {
        auto* info = static_cast<t_info*>(std::calloc(1, sizeof(t_info)));
        if (!info) system_failure();
        return info;
    }
    if (struct_type != T_BIND) {
        fail(TNOSTRUCTYPE);
        return nullptr;
    }
    auto* bind = static_cast<struct t_bind*>(std::calloc(1, sizeof(struct t_bind)));
    if (!bind) {
        system_failure();
        return nullptr;
    }
    long room = endpoint->info.addr;
    if ((fields & T_ADDR) && room > 0) {
        bind->addr.buf = static_cast<char*>(std::calloc(1, static_cast<std::size_t>(room)));
        if (!bind->addr.buf) {
            std::free(bind);
            system_failure();
            return nullptr;
        }
        bind->addr.maxlen = static_cast<unsigned>(room);
    }
    return bind;
}

__attribute__((visibility("default"))) int t_free(void* ptr, int struct_type) {
    if (struct_type == T_BIND && ptr) std::free(static_cast<struct t_bind*>(ptr)->addr.buf);
    if (struct_type != T_BIND && struct_type != T_INFO) return fail(TNOSTRUCTYPE);
    std::free(ptr);
    return 0;
}

__attribute__((visibility("default"))) int t_bind(int fd, const struct t_bind* req, struct t_bind* ret) {
    auto endpoint = endpoints.find(fd);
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
    auto ack = read_record<tpi::TBindAck>(*control);
    if (!ack) {
        errno = EPROTO;
        return system_failure();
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
    if (!endpoints.find(fd)) return fail(TBADF);
    Octets request;
    OctetWriter{request}.u32(static_cast<std::uint32_t>(tpi::T_UNBIND_REQ));
    if (put(fd, request, false) != 0) return system_failure();
    return answer(fd, tpi::T_OK_ACK) ? 0 : -1;
}

__attribute__((visibility("default"))) int t_close(int fd) {
    if (!endpoints.remove(fd)) return fail(TBADF);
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

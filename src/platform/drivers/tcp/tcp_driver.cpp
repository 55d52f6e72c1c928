#include "platform/drivers/tcp/tcp_driver.h"

// The option names of TPI are those of the socket interface, which <sys/socket.h> makes macros: they are taken
// before it is included.
#include "messages/tpi.h"

namespace kesta::tcp {
constexpr std::int32_t tpi_socket_level = tpi::SOL_SOCKET;
constexpr std::int32_t tpi_keepalive = tpi::SO_KEEPALIVE;
}  // namespace kesta::tcp

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <list>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/free_key.h"
#include "base/octet_reader.h"
#include "platform/drivers/tcp/socket_reactor.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"

namespace kesta::tcp {

namespace {

using namespace streams;
using namespace tpi;

/// The module id in `strlog` traces.
constexpr std::uint16_t tcp_module_id = 5010;
/// The largest data unit of one T_DATA_REQ, and of one read from a socket.
constexpr std::int32_t tidu_size = 65536;
constexpr std::size_t read_size = 65536;
/// A read at least this long goes up in the block it was read into; a shorter one is copied into a block of its
/// size, so that a block going up holds at least a quarter of its storage.
constexpr std::size_t long_read = read_size / 4;
/// How long a primitive that found no memory waits when not even a buffer callback could be registered, and how
/// long a listener waits before it accepts again when it found no descriptor or memory for a connection.
constexpr Ticks memory_retry_delay = hz / 10;
/// Reads of one socket in one turn of the loop, so that one busy connection delays no other.
constexpr int reads_a_turn = 4;
/// Blocks gathered into one write.
constexpr int most_gathered = 64;
/// How long a closed connection may take to write out what it had accepted.
constexpr Ticks linger_time = 60 * hz;
/// The port that TCP's users name, whatever port stands for it on this node.
constexpr std::uint16_t iso_tsap_port = 102;

constexpr ModuleInfo tcp_info{tcp_module_id, "tcp", 0, INFPSZ, 65536, 16384};

SocketReactor* reactor = nullptr;
TcpPlace place;

// The endpoint's sockets, and the addresses users name.

/// The socket address a user names, with port 102 meaning the one that stands for it.
sockaddr_in socket_address_of(const InetAddress& address, bool binding) {
    sockaddr_in socket{};
    socket.sin_family = AF_INET;
    std::uint16_t port = address.port;
    socket.sin_port = htons(port == iso_tsap_port ? place.port : port);
    std::memcpy(&socket.sin_addr.s_addr, address.address, 4);
    if (binding && socket.sin_addr.s_addr == INADDR_ANY && place.address) socket.sin_addr.s_addr = *place.address;
    return socket;
}

/// The address users see: the port that stands for 102 shows as 102.
InetAddress address_of(const sockaddr_in& socket) {
    InetAddress address;
    std::uint16_t port = ntohs(socket.sin_port);
    address.port = port == place.port ? iso_tsap_port : port;
    std::memcpy(address.address, &socket.sin_addr.s_addr, 4);
    return address;
}

std::optional<InetAddress> address_in(OctetSpan control, std::int32_t offset, std::int32_t length) {
    if (length != static_cast<std::int32_t>(sizeof(InetAddress)) || offset < 0) return std::nullopt;
    auto octets = slice(control, static_cast<std::size_t>(offset), sizeof(InetAddress));
    auto address = octets ? read_record<InetAddress>(*octets) : std::nullopt;
    if (!address || address->family != AF_INET) return std::nullopt;
    return address;
}

FileDescriptor new_socket() {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    int on = 1;
    if (socket) setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return socket;
}

/// Binds a new socket to `local`. A bind to any port of a socket that will only connect leaves the port to the
/// connect (IP_BIND_ADDRESS_NO_PORT): picking one at bind time searches the whole ephemeral range past every
/// connection in TIME-WAIT, which cost milliseconds a connection on a busy machine, while the connect picks one
/// in a hashed step and may reuse a loopback port in TIME-WAIT. Until the connect, the bound port shows as 0.
bool bind_socket(int socket, const sockaddr_in& local, bool listening) {
    if (!listening && local.sin_port == 0) {
        int on = 1;
        setsockopt(socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    }
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

/// Whether a stream has been bound to any address and any port, with a socket. A stream that binds so again to
/// connect, or only to take over a connection accepted on a listener, needs no socket until it connects: such a
/// bind cannot fail once one has not, and the connect makes and binds the socket it uses. A bind that names an
/// address of the host is always made at once, for that address may have left the host since the last bind to it,
/// and the bind must then fail, not the connect after it.
bool bound_to_any_before = false;

/// Whether a bind asked for any address and any port, not to listen.
bool binds_to_any(const InetAddress& wanted, bool listening) {
    in_addr_t address = 0;
    std::memcpy(&address, wanted.address, sizeof address);
    return !listening && wanted.port == 0 && address == INADDR_ANY;
}

void set_no_delay(int socket) {
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/// Why a connected socket's options are set.
enum class OptionsFor : std::uint8_t {
    connect,  ///< The driver's connect has just finished.
    accept,   ///< A listener has just accepted it.
    change,   ///< Its endpoint negotiated keep-alive while connected.
};

/// Sets TCP_NODELAY and the endpoint's keep-alive on a connected socket. A socket just connected or accepted has
/// keep-alive off, as every socket of the driver is made (a listener's never has it), so it is told only of a
/// keep-alive asked for. An accepted socket has TCP_NODELAY from its listener, which has it from its bind.
void set_connected_options(int socket, bool keepalive, OptionsFor moment) {
    if (moment != OptionsFor::accept) set_no_delay(socket);
    if (moment != OptionsFor::change && !keepalive) return;
    int keep = keepalive ? 1 : 0;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &keep, sizeof keep);
}

sockaddr_in local_address(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

sockaddr_in peer_address(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

void forget(const FileDescriptor& socket) {
    if (socket && reactor) reactor->forget(socket.get());
}

// Closing a connection without a reset, after writing out what it had accepted.

/// Reads and drops what is still unread, since closing a socket with unread data resets the connection.
void drain_input(int socket) {
    char discarded[4096];
    while (recv(socket, discarded, sizeof discarded, MSG_DONTWAIT) > 0) {
    }
}

/// A connection whose stream has let it go, still writing what it had accepted; closed when done, or when the
/// peer will not take it within the linger time.
struct Lingering {
    FileDescriptor socket;
    std::list<Message> data;
    bool input_ended = false;  ///< The peer's end of the stream has been read: nothing is left to drain.
    TimeoutId deadline = 0;
    std::uint64_t serial = 0;  ///< Names the entry to work deferred past its turn, which may find it gone.
};
std::list<Lingering> lingering;
std::uint64_t last_lingering_serial = 0;

/// Takes `count` written octets off the front of `data`, the messages written whole in one go.
template <class Messages>
void consume(Messages& data, std::size_t count) {
    auto unwritten = data.begin();
    for (; unwritten != data.end(); ++unwritten) {
        for (MessageBlock* block = unwritten->get(); block && count > 0; block = block->b_cont) {
            if (block->type() != M_DATA) continue;
            std::size_t taken = std::min(count, block->size());
            block->b_rptr += taken;
            count -= taken;
        }
        if (msgdsize(unwritten->get()) != 0) break;
    }
    data.erase(data.begin(), unwritten);
}

/// Writes as much of `data` as the socket takes now, many messages in one call; false on a failure that ends
/// the connection, with errno.
template <class Messages>
bool write_some(int socket, Messages& data) {
    consume(data, 0);
    while (!data.empty()) {
        ::iovec parts[most_gathered];
        int count = 0;
        std::size_t offered = 0;
        for (auto message = data.begin(); message != data.end() && count < most_gathered; ++message)
            for (MessageBlock* block = message->get(); block && count < most_gathered; block = block->b_cont)
                if (block->type() == M_DATA && !block->empty()) {
                    parts[count++] = {block->b_rptr, block->size()};
                    offered += block->size();
                }
        ssize_t written = writev(socket, parts, count);
        if (written < 0) return errno == EAGAIN || errno == EINTR;
        consume(data, static_cast<std::size_t>(written));
        if (static_cast<std::size_t>(written) < offered) return true;
    }
    return true;
}

void finish_lingering(std::list<Lingering>::iterator place_in_list) {
    forget(place_in_list->socket);
    // Once the peer's end has been read nothing more can come, and the close itself sends the FIN. Otherwise what is
    // still unread is drained and the FIN sent first, so that data the peer sends meanwhile follows the FIN.
    if (!place_in_list->input_ended) {
        drain_input(place_in_list->socket.get());
        shutdown(place_in_list->socket.get(), SHUT_WR);
    }
    if (place_in_list->deadline) untimeout(place_in_list->deadline);
    lingering.erase(place_in_list);
}

void go_on_lingering(std::list<Lingering>::iterator entry) {
    if (!write_some(entry->socket.get(), entry->data) || entry->data.empty()) return finish_lingering(entry);
    reactor->when_writable(entry->socket.get(), [entry] { go_on_lingering(entry); });
}

/// Closes a connection once `data` is written, without a reset; `input_ended` once the peer's end has been read.
void close_gracefully(FileDescriptor socket, std::list<Message> data, bool input_ended = false) {
    if (!socket) return;
    forget(socket);
    auto entry = lingering.insert(lingering.end(), Lingering{std::move(socket), std::move(data), input_ended});
    entry->serial = ++last_lingering_serial;
    if (!reactor) return finish_lingering(entry);
    if (entry->data.empty()) {
        // Closed after the service procedures of this turn, with the news for the stack's users: what the turn
        // answers them goes first, and the FIN, with the peer's handling of it on this host, after it. An unloading
        // of the driver in between has closed it already.
        Scheduler::current().defer([serial = entry->serial] {
            Scheduler::current().defer([serial] {
                auto found = std::ranges::find(lingering, serial, &Lingering::serial);
                if (found != lingering.end()) finish_lingering(found);
            });
        });
        return;
    }
    entry->deadline = timeout(
        [entry] {
            entry->deadline = 0;
            finish_lingering(entry);
        },
        linger_time);
    go_on_lingering(entry);
}

// The messages an endpoint sends up.

/// A message of one block holding `record` and then `extra`.
template <WireRecord Record>
Message primitive(MessageType type, const Record& record, OctetSpan extra = {}) {
    Message message = allocb(sizeof record + extra.size(), BPRI_HI);
    if (!message) return message;
    message->set_type(type);
    message->append(octets_of(record));
    message->append(extra);
    return message;
}

struct Endpoint;
std::map<std::uint32_t, Endpoint*> endpoints;  ///< By minor, which is also the acceptor id.

/// A connection indication waiting on a listener for its answer.
struct Indication {
    std::int32_t sequence;
    FileDescriptor socket;
};

/// The state of one /dev/tcp stream.
struct Endpoint {
    Queue* read;
    Queue* write;
    std::uint32_t minor;
    State state = TS_UNBND;
    FileDescriptor socket;    ///< Bound, connecting or connected.
    FileDescriptor listener;  ///< While it listens.
    InetAddress requested;    ///< The address the bind asked for, to bind each new socket to.
    InetAddress bound;        ///< The address it was given.
    sockaddr_in called{};     ///< The address of its last connect.
    std::int32_t conind = 0;  ///< How many connection indications may be outstanding.
    std::vector<Indication> indications;
    std::int32_t next_sequence = 1;
    bool keepalive = false;
    bool reading_paused = false;  ///< Upstream was full; the read service goes on.
    /// The last read was long: the next is read into a block that can go up as it is.
    bool reading_long = false;
    bool release_asked = false;  ///< T_ORDREL_REQ: the write side ends once its data has gone.
    /// Why a write failed, ending the connection: the read side tells of it once it has taken what the peer sent.
    int broken = 0;
    /// What the write service takes off the queue for one write; empty between its runs, its room kept.
    std::vector<Message> outgoing;
    /// Answers and indications that found no memory, in order; data read from the socket waits behind them.
    std::deque<std::pair<MessageType, Octets>> unsent;
    BufcallId waiting_for_memory = 0;
    TimeoutId retry_after_delay = 0;
    TimeoutId accept_again = 0;  ///< The listener found no descriptor or memory for a connection; it waits.

    Endpoint(Queue* read_queue, std::uint32_t number) : read(read_queue), write(WR(read_queue)), minor(number) {}
    ~Endpoint() {
        if (waiting_for_memory) unbufcall(waiting_for_memory);
        if (retry_after_delay) untimeout(retry_after_delay);
        if (accept_again) untimeout(accept_again);
        forget(listener);
        forget(socket);
    }

    // Answers.

    /// Sends a primitive up; one that finds no memory is held, never lost, for the user waits for it.
    template <WireRecord Record>
    void send_up(MessageType type, const Record& record, OctetSpan extra = {}) {
        Octets octets = to_octets(octets_of(record));
        append(octets, extra);
        unsent.emplace_back(type, std::move(octets));
        send_unsent();
    }

    void send_unsent() {
        while (!unsent.empty()) {
            Message message = message_of(unsent.front().first, unsent.front().second);
            if (!message) return wait_for_memory();
            unsent.pop_front();
            putnext(read, std::move(message));
        }
        room_above();
    }

    /// Tries the held primitives again once a block can be had, or after a delay when even the wait cannot be
    /// registered.
    void wait_for_memory() {
        if (waiting_for_memory || retry_after_delay) return;
        cmn_err(CE_WARN, "tcp%u: no memory for a TPI primitive; it waits for some", minor);
        waiting_for_memory = bufcall(unsent.front().second.size(), BPRI_HI, [this] {
            waiting_for_memory = 0;
            send_unsent();
        });
        if (waiting_for_memory) return;
        retry_after_delay = timeout(
            [this] {
                retry_after_delay = 0;
                send_unsent();
            },
            memory_retry_delay);
    }

    void error_ack(std::int32_t primitive_type, std::int32_t tli_error, std::int32_t unix_error = 0) {
        send_up(M_PCPROTO, TErrorAck{T_ERROR_ACK, primitive_type, tli_error, unix_error});
    }
    void ok_ack(std::int32_t primitive_type) { send_up(M_PCPROTO, TOkAck{T_OK_ACK, primitive_type}); }

    TInfoAck info() const {
        return TInfoAck{
            T_INFO_ACK, 0,         T_INVALID,  T_INVALID, T_INVALID, static_cast<std::int32_t>(sizeof(InetAddress)),
            T_INFINITE, tidu_size, T_COTS_ORD, state,     0};
    }

    // The user's primitives.

    void take(Message message) {
        switch (message->type()) {
        case M_DATA: return take_data(std::move(message));
        case M_PROTO:
        case M_PCPROTO: return take_primitive(std::move(message));
        case M_FLUSH: return take_flush(std::move(message));
        case M_IOCTL: {
            message->set_type(M_IOCNAK);
            return qreply(write, std::move(message));
        }
        default: return;
        }
    }

    void take_flush(Message message) {
        auto which = message->empty() ? 0 : message->b_rptr[0];
        if (which & to_underlying(FLUSHW)) flushq(write, FLUSHDATA);
        if (which & to_underlying(FLUSHR)) {
            flushq(read, FLUSHDATA);
            message->b_rptr[0] = which & ~to_underlying(FLUSHW);
            qreply(write, std::move(message));
        }
    }

    void take_data(Message data) {
        switch (state) {
        case TS_WCON_CREQ:
        case TS_DATA_XFER:
        case TS_WREQ_ORDREL: putq(write, std::move(data)); return;
        // Data that crossed a disconnection on its way down has nowhere to go.
        case TS_IDLE: return;
        default: fail_stream();
        }
    }

    /// A user that breaks the interface loses the stream.
    void fail_stream() {
        Message error = allocb(1, BPRI_HI);
        if (!error) return;
        error->set_type(M_ERROR);
        std::uint8_t code = EPROTO;
        error->append({&code, 1});
        putnext(read, std::move(error));
    }

    void take_primitive(Message message) {
        OctetSpan control = message->data();
        OctetReader reader{control};
        auto type = reader.number<std::int32_t>(4);
        if (!type) return fail_stream();
        switch (*type) {
        case T_INFO_REQ: return send_up(M_PCPROTO, info());
        case T_BIND_REQ:
        case O_T_BIND_REQ: return bind(*type, control);
        case T_UNBIND_REQ: return unbind();
        case T_OPTMGMT_REQ:
        case O_T_OPTMGMT_REQ: return manage_options(*type, control);
        case T_CAPABILITY_REQ: return capability(control);
        case T_ADDR_REQ: return addresses();
        case T_CONN_REQ: return connect(control);
        case T_CONN_RES:
        case O_T_CONN_RES: return accept(*type, control);
        case T_DISCON_REQ: return disconnect(control);
        case T_DATA_REQ: {
            Message data = unlinkb(message);
            if (data) take_data(std::move(data));
            return;
        }
        case T_ORDREL_REQ: return release();
        default: return error_ack(*type, TNOTSUPPORT);
        }
    }

    void bind(std::int32_t type, OctetSpan control) {
        auto request = read_record<TBindReq>(control);
        if (!request) return error_ack(type, TBADDATA);
        if (state != TS_UNBND) return error_ack(type, TOUTSTATE);
        InetAddress wanted;  // none given: any address, any port
        if (request->ADDR_length != 0) {
            auto address = address_in(control, request->ADDR_offset, request->ADDR_length);
            if (!address) return error_ack(type, TBADADDR);
            wanted = *address;
        }
        std::int32_t backlog = std::max<std::int32_t>(request->CONIND_number, 0);
        sockaddr_in local = socket_address_of(wanted, true);
        FileDescriptor bound_socket;
        const bool to_any = binds_to_any(wanted, backlog > 0);
        if (to_any && bound_to_any_before) {
            // Bound to any port, the socket would show that port as 0 until its connect.
            bound = address_of(local);
        } else {
            bound_socket = new_socket();
            if (!bound_socket || !bind_socket(bound_socket.get(), local, backlog > 0))
                return error_ack(type, TSYSERR, errno);
            if (backlog > 0 && listen(bound_socket.get(), backlog) != 0) return error_ack(type, TSYSERR, errno);
            if (backlog > 0) set_no_delay(bound_socket.get());
            if (to_any) bound_to_any_before = true;
            bound = address_of(local_address(bound_socket.get()));
        }

        requested = wanted;
        conind = backlog;
        if (conind > 0) {
            listener = std::move(bound_socket);
            watch_listener();
        } else {
            socket = std::move(bound_socket);
        }
        state = TS_IDLE;
        send_up(M_PCPROTO,
                TBindAck{T_BIND_ACK, static_cast<std::int32_t>(sizeof bound),
                         static_cast<std::int32_t>(sizeof(TBindAck)), conind},
                octets_of(bound));
    }

    void unbind() {
        if (state != TS_IDLE) return error_ack(T_UNBIND_REQ, TOUTSTATE);
        close_sockets();
        state = TS_UNBND;
        ok_ack(T_UNBIND_REQ);
    }

    /// Only SO_KEEPALIVE means anything here; TCP_NODELAY is always on.
    void manage_options(std::int32_t type, OctetSpan control) {
        auto request = read_record<TOptmgmt>(control);
        if (!request || request->OPT_offset < 0 || request->OPT_length < 0) return error_ack(type, TBADOPT);
        auto options = slice(control, static_cast<std::size_t>(request->OPT_offset),
                             static_cast<std::size_t>(request->OPT_length));
        if (!options) return error_ack(type, TBADOPT);
        std::int32_t result = T_SUCCESS;
        OctetReader reader{*options};
        while (!reader.empty()) {
            auto header = reader.record<TOptionHeader>();
            if (!header || header->length < 0) return error_ack(type, TBADOPT);
            auto value = reader.take(static_cast<std::size_t>(header->length));
            if (!value) return error_ack(type, TBADOPT);
            if (header->level == tpi_socket_level && header->name == tpi_keepalive && value->size() == 4) {
                if (request->MGMT_flags == T_NEGOTIATE) keepalive = OctetReader{*value}.u32().value_or(0) != 0;
                if (socket && state == TS_DATA_XFER) set_connected_options(socket.get(), keepalive, OptionsFor::change);
            } else {
                result = T_FAILURE;
            }
        }
        send_up(M_PCPROTO,
                TOptmgmt{T_OPTMGMT_ACK, request->OPT_length, static_cast<std::int32_t>(sizeof(TOptmgmt)), result},
                *options);
    }

    void capability(OctetSpan control) {
        auto request = read_record<TCapabilityReq>(control);
        if (!request) return error_ack(T_CAPABILITY_REQ, TBADDATA);
        TCapabilityAck answer;
        answer.CAP_bits1 = request->CAP_bits1 & (TC1_INFO | TC1_ACCEPTOR_ID);
        if (answer.CAP_bits1 & TC1_INFO) answer.INFO_ack = info();
        if (answer.CAP_bits1 & TC1_ACCEPTOR_ID) answer.ACCEPTOR_id = static_cast<std::int32_t>(minor);
        send_up(M_PROTO, answer);
    }

    void addresses() {
        InetAddress local = state == TS_UNBND ? InetAddress{} : bound;
        InetAddress remote{};
        bool connected = socket && (state == TS_DATA_XFER || state == TS_WREQ_ORDREL || state == TS_WIND_ORDREL);
        if (connected) {
            local = address_of(local_address(socket.get()));
            remote = address_of(peer_address(socket.get()));
        }
        auto size = static_cast<std::int32_t>(sizeof(InetAddress));
        auto after = static_cast<std::int32_t>(sizeof(TAddrAck));
        Octets both = to_octets(octets_of(local));
        append(both, octets_of(remote));
        send_up(M_PCPROTO,
                TAddrAck{T_ADDR_ACK, state == TS_UNBND ? 0 : size, after, connected ? size : 0, after + size}, both);
    }

    // Connections.

    void connect(OctetSpan control) {
        auto request = read_record<TConnReq>(control);
        if (!request) return error_ack(T_CONN_REQ, TBADDATA);
        if (state != TS_IDLE || conind > 0) return error_ack(T_CONN_REQ, TOUTSTATE);
        auto destination = address_in(control, request->DEST_offset, request->DEST_length);
        if (!destination) return error_ack(T_CONN_REQ, TBADADDR);
        if (!socket && !rebind()) return error_ack(T_CONN_REQ, TSYSERR, errno);
        called = socket_address_of(*destination, false);
        int result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&called), sizeof called);
        int error = result == 0 ? 0 : errno;
        if (error != 0 && error != EINPROGRESS && error != ECONNREFUSED && error != ENETUNREACH &&
            error != EHOSTUNREACH && error != ETIMEDOUT)
            return error_ack(T_CONN_REQ, TSYSERR, error);
        ok_ack(T_CONN_REQ);
        state = TS_WCON_CREQ;
        if (error == 0) return connected();
        if (error != EINPROGRESS) return disconnected(error);
        const int outcome = connect_outcome();
        if (outcome == EALREADY || outcome == EINPROGRESS)
            return reactor->when_writable(socket.get(), [this] { connect_done(); });
        if (outcome != 0) return disconnected(outcome);
        connected();
    }

    /// How a connect in progress has gone: 0 once the connection is made, the error it ended with, or EALREADY while
    /// it goes on. To an address of this host the handshake is over within the first connect call, and asking connect
    /// again tells it in one call: a watch for writing needs a turn of the loop to tell, and the loop then keeps
    /// telling of it after every acknowledgement the connection takes.
    int connect_outcome() {
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&called), sizeof called) == 0) return 0;
        return errno == EISCONN ? 0 : errno;
    }

    /// A new socket bound to the address of the bind, for the next connection; none, with errno, when it cannot be
    /// bound there, so that the next connect tries that bind again rather than call from any address and port.
    bool rebind() {
        FileDescriptor fresh = new_socket();
        const sockaddr_in local = socket_address_of(requested, true);
        if (!fresh || !bind_socket(fresh.get(), local, false)) {
            const int error = errno;
            fresh.reset();
            errno = error;
            return false;
        }
        socket = std::move(fresh);
        return true;
    }

    void connect_done() {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return disconnected(error);
        connected();
    }

    void connected() {
        set_connected_options(socket.get(), keepalive, OptionsFor::connect);
        state = TS_DATA_XFER;
        // The peer of a connected socket is the address it connected to.
        InetAddress peer = address_of(called);
        send_up(M_PROTO,
                TConnCon{T_CONN_CON, static_cast<std::int32_t>(sizeof peer),
                         static_cast<std::int32_t>(sizeof(TConnCon)), 0, 0},
                octets_of(peer));
        start_reading();
        qenable(write);
    }

    /// The connection is gone: what the user wrote and TCP did not take is dropped, and the user is told.
    void disconnected(int reason) {
        forget(socket);
        socket.reset();
        flushq(write, FLUSHDATA);
        reading_paused = false;
        release_asked = false;
        broken = 0;
        state = TS_IDLE;
        send_up(M_PROTO, TDisconInd{T_DISCON_IND, reason, -1});
    }

    /// A write found the connection broken. What the peer sent before it broke may still wait in the socket: it
    /// goes up first, as fast as the user reads, and the read side then tells of the disconnection. Once the peer's
    /// end has been read there is nothing to wait for.
    void write_failed(int reason) {
        if (state == TS_WREQ_ORDREL) return disconnected(reason);
        broken = reason;
        flushq(write, FLUSHDATA);
        release_asked = false;
        if (!reading_paused) read_socket();
    }

    void watch_listener() {
        reactor->when_readable(listener.get(), [this] { accept_waiting(); });
    }

    /// Takes one waiting connection a turn: the watch, armed again after it, tells at once of another that waits,
    /// so past the listener's first telling, which comes without a wait, no accept is made only to hear EAGAIN.
    /// `lack_told`: the last look found no room for one, and said so; a lack that lasts is told once, not at every
    /// look after it.
    void accept_waiting(bool lack_told = false) {
        // Told of the backlog while it waits to accept again: that wait's end looks at it.
        if (accept_again) return;
        if (static_cast<std::int32_t>(indications.size()) < conind) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            FileDescriptor accepted{
                accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)};
            if (!accepted && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                if (!(lack_told && is_shortage(errno)))
                    cmn_err(CE_WARN, "tcp%u: accept: %s", minor, std::strerror(errno));
                // The connection stays readable in the backlog meanwhile: a lack that lasts is not tried at once.
                if (is_shortage(errno)) {
                    accept_again = timeout(
                        [this] {
                            accept_again = 0;
                            if (listener) accept_waiting(true);
                        },
                        memory_retry_delay);
                    if (accept_again) return;
                }
            }
            if (accepted) indicate(std::move(accepted), peer);
        }
        // With every indication outstanding, the rest wait in the kernel's backlog until one is answered.
        if (static_cast<std::int32_t>(indications.size()) < conind) watch_listener();
    }

    void indicate(FileDescriptor accepted, const sockaddr_in& peer) {
        std::int32_t sequence = next_sequence++;
        if (next_sequence <= 0) next_sequence = 1;
        indications.push_back({sequence, std::move(accepted)});
        state = TS_WRES_CIND;
        InetAddress source = address_of(peer);
        send_up(M_PROTO,
                TConnInd{T_CONN_IND, static_cast<std::int32_t>(sizeof source),
                         static_cast<std::int32_t>(sizeof(TConnInd)), 0, 0, sequence},
                octets_of(source));
    }

    std::optional<FileDescriptor> take_indication(std::int32_t sequence) {
        auto found = std::ranges::find(indications, sequence, &Indication::sequence);
        if (found == indications.end()) return std::nullopt;
        bool was_full = static_cast<std::int32_t>(indications.size()) >= conind;
        FileDescriptor taken = std::move(found->socket);
        indications.erase(found);
        if (indications.empty()) state = TS_IDLE;
        if (was_full) watch_listener();
        return taken;
    }

    void accept(std::int32_t type, OctetSpan control) {
        auto response = read_record<TConnRes>(control);
        if (!response) return error_ack(type, TBADDATA);
        if (state != TS_WRES_CIND) return error_ack(type, TOUTSTATE);
        if (std::ranges::find(indications, response->SEQ_number.value(), &Indication::sequence) == indications.end())
            return error_ack(type, TBADSEQ);
        auto acceptor = endpoints.find(static_cast<std::uint32_t>(response->ACCEPTOR_id.value()));
        if (acceptor == endpoints.end() || acceptor->second == this || acceptor->second->conind > 0)
            return error_ack(type, TBADF);
        Endpoint& other = *acceptor->second;
        if (other.state != TS_IDLE && other.state != TS_UNBND) return error_ack(type, TOUTSTATE);
        FileDescriptor connection = *take_indication(response->SEQ_number);
        ok_ack(type);
        other.adopt(std::move(connection));
    }

    /// Takes over a connection accepted on a listener.
    void adopt(FileDescriptor connection) {
        forget(socket);
        socket = std::move(connection);
        set_connected_options(socket.get(), keepalive, OptionsFor::accept);
        if (state == TS_UNBND) bound = address_of(local_address(socket.get()));
        state = TS_DATA_XFER;
        start_reading();
        qenable(write);
    }

    void disconnect(OctetSpan control) {
        auto request = read_record<TDisconReq>(control);
        if (!request) return error_ack(T_DISCON_REQ, TBADDATA);
        if (conind > 0) {
            auto refused = take_indication(request->SEQ_number);
            if (!refused && state == TS_WRES_CIND) return error_ack(T_DISCON_REQ, TBADSEQ);
            ok_ack(T_DISCON_REQ);
            if (refused) close_gracefully(std::move(*refused), {});
            return;
        }
        ok_ack(T_DISCON_REQ);
        // Another after the connection has gone is answered, and changes nothing.
        if (state != TS_WCON_CREQ && state != TS_DATA_XFER && state != TS_WREQ_ORDREL && state != TS_WIND_ORDREL)
            return;
        let_connection_go();
        state = TS_IDLE;
    }

    /// Hands the connection and the data it accepted to the closing of sockets, which writes it out.
    void let_connection_go() {
        std::list<Message> accepted;
        if (state != TS_WCON_CREQ)
            while (Message data = getq(write)) accepted.push_back(std::move(data));
        flushq(write, FLUSHALL);
        if (state == TS_WCON_CREQ) {
            forget(socket);
            socket.reset();
        } else {
            // Only the peer's orderly release leaves a connection in TS_WREQ_ORDREL; nothing can follow it.
            close_gracefully(std::move(socket), std::move(accepted), state == TS_WREQ_ORDREL);
        }
        reading_paused = false;
        release_asked = false;
        broken = 0;
    }

    void release() {
        if (state != TS_DATA_XFER && state != TS_WREQ_ORDREL) return error_ack(T_ORDREL_REQ, TOUTSTATE);
        release_asked = true;
        qenable(write);
    }

    void close_sockets() {
        for (auto& indication : indications) close_gracefully(std::move(indication.socket), {});
        indications.clear();
        if (accept_again) untimeout(std::exchange(accept_again, 0));
        forget(listener);
        listener.reset();
        if (state == TS_DATA_XFER || state == TS_WREQ_ORDREL || state == TS_WIND_ORDREL) let_connection_go();
        forget(socket);
        socket.reset();
        conind = 0;
    }

    // Data.

    void start_reading() {
        reactor->when_readable(socket.get(), [this] { read_socket(); });
    }

    void read_socket() {
        thread_local Octets room(read_size);
        for (int turn = 0; turn < reads_a_turn; ++turn) {
            if (!canputnext(read) || !unsent.empty()) {
                reading_paused = true;
                return;
            }
            // While reads are long, each goes into a block of its own that goes up without a copy.
            Message block = reading_long ? allocb(read_size) : Message{};
            std::uint8_t* into = block ? block->b_wptr : room.data();
            ssize_t size = recv(socket.get(), into, read_size, MSG_DONTWAIT);
            if (size < 0) {
                // A broken connection holds nothing more than it has given.
                if ((errno == EAGAIN || errno == EINTR) && !broken) break;
                return disconnected(broken ? broken : errno);
            }
            if (size == 0) return broken ? disconnected(broken) : peer_released();
            const OctetSpan octets{into, static_cast<std::size_t>(size)};
            reading_long = octets.size() >= long_read;
            Message indication = primitive(M_PROTO, TData{T_DATA_IND, 0});
            Message data;
            if (indication && block && reading_long) {
                block->b_wptr += octets.size();
                data = std::move(block);
            } else if (indication) {
                data = message_of(M_DATA, octets);
            }
            if (!data) {
                // What was read is lost with the connection, rather than delivered out of order later.
                cmn_err(CE_WARN, "tcp%u: no memory for received data", minor);
                return disconnected(ENOSR);
            }
            linkb(indication, std::move(data));
            putnext(read, std::move(indication));
            // A read that left room took all the socket held; what comes after makes it readable to the watch
            // again, so it is not read once more only to hear EAGAIN.
            if (octets.size() < read_size) break;
        }
        start_reading();
    }

    /// The peer will send no more: everything it sent has gone up before this.
    void peer_released() {
        send_up(M_PROTO, TPrimitiveOnly{T_ORDREL_IND});
        if (state == TS_WIND_ORDREL) {
            forget(socket);
            socket.reset();
            state = TS_IDLE;
        } else {
            state = TS_WREQ_ORDREL;
        }
    }

    /// Read service: the stream above has room again.
    void room_above() {
        if (reading_paused && socket) {
            reading_paused = false;
            read_socket();
        }
    }

    /// Write service: everything queued in this turn leaves in one write, as far as TCP takes it.
    void write_out() {
        if (state != TS_DATA_XFER && state != TS_WREQ_ORDREL) return;
        // What is written after the connection broke has nowhere to go.
        if (broken) return flushq(write, FLUSHDATA);
        std::vector<Message>& queued = outgoing;
        while (Message data = getq(write)) queued.push_back(std::move(data));
        if (!write_some(socket.get(), queued)) {
            const int reason = errno;
            queued.clear();
            return write_failed(reason);
        }
        if (!queued.empty()) {
            for (auto data = queued.rbegin(); data != queued.rend(); ++data) putbq(write, std::move(*data));
            queued.clear();
            reactor->when_writable(socket.get(), [this] { qenable(write); });
            return;
        }
        if (release_asked) {
            release_asked = false;
            shutdown(socket.get(), SHUT_WR);
            if (state == TS_WREQ_ORDREL) {
                forget(socket);
                socket.reset();
                state = TS_IDLE;
            } else {
                state = TS_WIND_ORDREL;
            }
        }
    }
};

Endpoint& endpoint_of(Queue* queue) {
    return *static_cast<Endpoint*>(queue->q_ptr);
}

int tcp_open(Queue* read, DeviceNumber* device, int, int kind, const Credentials*) {
    if (read->q_ptr) return 0;
    if (kind != CLONEOPEN || !reactor) return ENXIO;
    const std::uint32_t minor = lowest_free_key(endpoints, 0);
    auto* endpoint = new Endpoint{read, minor};
    endpoints[minor] = endpoint;
    read->q_ptr = WR(read)->q_ptr = endpoint;
    *device = makedevice(getmajor(*device), minor);
    qprocson(read);
    return 0;
}

int tcp_close(Queue* read, int, const Credentials*) {
    qprocsoff(read);
    Endpoint* endpoint = &endpoint_of(read);
    endpoint->close_sockets();
    endpoints.erase(endpoint->minor);
    read->q_ptr = WR(read)->q_ptr = nullptr;
    delete endpoint;
    return 0;
}

void tcp_write_put(Queue* write, Message message) {
    endpoint_of(write).take(std::move(message));
}

void tcp_write_service(Queue* write) {
    endpoint_of(write).write_out();
}

void tcp_read_service(Queue* read) {
    endpoint_of(read).room_above();
}

int tcp_attach(DeviceInfo* device, int command) {
    if (command != DDI_ATTACH) return DDI_FAILURE;
    return ddi_create_minor_node(device, "tcp", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int tcp_detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

/// Unloading waits for no connection, but the sockets still closing go with the driver.
int tcp_fini() {
    while (!lingering.empty()) finish_lingering(lingering.begin());
    bound_to_any_before = false;
    return 0;
}

constexpr QueueInit tcp_read_init{nullptr, tcp_read_service, tcp_open, tcp_close, &tcp_info};
constexpr QueueInit tcp_write_init{tcp_write_put, tcp_write_service, nullptr, nullptr, &tcp_info};
constexpr StreamTab tcp_table{&tcp_read_init, &tcp_write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"tcp",    ModuleKind::driver, &tcp_table, nullptr,
                                tcp_fini, tcp_attach,         tcp_detach, nullptr};

}  // namespace

void use_reactor(SocketReactor* chosen) {
    reactor = chosen;
}

void use_place(const TcpPlace& chosen) {
    place = chosen;
}

const ModuleLinkage& tcp_driver() {
    return linkage;
}

}  // namespace kesta::tcp

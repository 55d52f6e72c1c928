#include "platform/drivers/x25/x25_driver.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "base/files.h"
#include "messages/message_types.h"
#include "messages/stream_ioctls.h"
#include "platform/drivers/x25/packet_layer.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"
#include "platform/streams/scheduler.h"
#include "platform/streams/trace_readers.h"

namespace kesta::xot {
namespace {

using namespace streams;
namespace xd = x25_driver;

constexpr ModuleInfo x25_info{211, "x25", 0, INFPSZ, 64 * 1024, 16 * 1024};
constexpr std::size_t read_room = 64 * 1024;
/// The packet layer's clock: tenths of a second, moved on every second.
constexpr Ticks clock_interval = hz;
/// How long a link waits before it accepts again when it found no descriptor or memory for a call.
constexpr Ticks accept_retry_delay = hz / 10;

tcp::SocketReactor* reactor = nullptr;
std::vector<X25Link> configured;

std::vector<PacketLayerSettings> layer_settings() {
    std::vector<PacketLayerSettings> links;
    for (const X25Link& link : configured) links.push_back({link.link, link.routes, {.modulo = link.modulo}});
    return links;
}

std::optional<sockaddr_in> socket_address(const std::string& peer) {
    const auto colon = peer.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, peer.substr(0, colon).c_str(), &address.sin_addr) != 1) return std::nullopt;
    const int port = std::atoi(peer.c_str() + colon + 1);
    if (port <= 0 || port > 0xFFFF) return std::nullopt;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

FileDescriptor new_socket() {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    int on = 1;
    if (socket) setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return socket;
}

/// The sockets of the driver's calls and the streams of its users, behind the packet layer.
class Driver : public PacketLayerHost {
public:
    Driver() : layer_{layer_settings(), *this} {
        for (std::size_t link = 0; link < configured.size(); ++link) listen(link);
    }
    ~Driver() override {
        if (lost_records_ != 0)
            cmn_err(CE_NOTE, "x25: %u trace records were lost while their stream was full", lost_records_);
        if (clock_ != 0) untimeout(clock_);
        for (TimeoutId wait : accept_again_)
            if (wait != 0) untimeout(wait);
        for (auto& [id, unit] : units_)
            if (unit.bufcall != 0) unbufcall(unit.bufcall);
        if (reactor == nullptr) return;
        for (auto& [id, connection] : connections_) reactor->forget(connection.socket.get());
        for (const FileDescriptor& listener : listeners_)
            if (listener) reactor->forget(listener.get());
    }

    int open(Queue* read, DeviceNumber* device) {
        UnitId unit = 0;
        while (units_.contains(unit)) ++unit;
        units_[unit].read = read;
        read->q_ptr = WR(read)->q_ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(unit + 1));
        *device = makedevice(getmajor(*device), static_cast<std::uint32_t>(unit));
        if (clock_ == 0) {
            // The layer learns the time before its first call can start a timer.
            tick();
            start_clock();
        }
        return 0;
    }
    void close(Queue* read) {
        const UnitId unit = unit_of(read);
        if (const auto found = units_.find(unit); found != units_.end() && found->second.bufcall != 0)
            unbufcall(found->second.bufcall);
        units_.erase(unit);
        tracers_.erase(unit);
        layer_.unit_closed(unit);
    }
    bool idle() const { return units_.empty(); }

    /// A message the stream's user wrote. Data the circuit does not take now waits on the write queue, whose water
    /// marks then hold the user back, and goes down in order as the circuit takes it again; control primitives do
    /// not wait behind it. An interrupt goes ahead of the data that waits, unless the circuit takes none now (its
    /// last is unconfirmed): then it waits, ahead of that data and behind the interrupts that wait already, and
    /// holds up all behind it.
    void written(Queue* write, Message message) {
        const UnitId unit = unit_of(write);
        if (is_interrupt(*message)) {
            MessageBlock* first_data = write->q_first;
            while (first_data != nullptr && is_interrupt(*first_data)) first_data = first_data->b_next;
            if (first_data == write->q_first && layer_.takes_interrupt(unit)) return take(write, std::move(message));
            if (first_data == nullptr) {
                putq(write, std::move(message));
            } else {
                insq(write, first_data, std::move(message));
            }
            return;
        }
        if (is_data(*message) && (write->q_first != nullptr || !layer_.takes_data(unit))) {
            putq(write, std::move(message));
            return;
        }
        take(write, std::move(message));
    }

    /// The circuit takes data or an interrupt again: what waits goes down, oldest first, as far as it does.
    void drain_written(Queue* write) {
        const UnitId unit = unit_of(write);
        while (write->q_first != nullptr &&
               (is_interrupt(*write->q_first) ? layer_.takes_interrupt(unit) : layer_.takes_data(unit)))
            take(write, getq(write));
    }

    void take(Queue* write, Message message) {
        switch (message->type()) {
        case M_PROTO:
        case M_PCPROTO: {
            DriverMessage request{to_octets(message->data()), {}};
            if (message->b_cont != nullptr) request.data = gathered_octets(message->b_cont);
            return layer_.from_unit(unit_of(write), request);
        }
        case M_IOCTL: return answer_ioctl(write, std::move(message));
        case M_FLUSH: {
            const std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
            if (which & FLUSHW) flushq(write, FLUSHDATA);
            if (which & FLUSHR) {
                flushq(RD(write), FLUSHDATA);
                message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHW);
                qreply(write, std::move(message));
            }
            return;
        }
        default: return;
        }
    }

    /// The stream above has room again, or memory came back: what waited goes up, and once nothing waits the peer
    /// may send again.
    void room_above(Queue* read) {
        while (Message message = getq(read)) {
            if (!canputnext(read)) {
                putbq(read, std::move(message));
                return;
            }
            putnext(read, std::move(message));
        }
        const UnitId id = unit_of(read);
        const auto found = units_.find(id);
        if (found == units_.end()) return;
        if (send_up(id, found->second)) layer_.set_unit_busy(id, false);
    }

    // The packet layer's host.

    std::optional<ConnectionId> connect(const std::string& peer) override {
        const auto address = socket_address(peer);
        FileDescriptor socket = new_socket();
        if (!address || !socket) return std::nullopt;
        const int result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        if (result != 0 && errno != EINPROGRESS) return std::nullopt;
        const ConnectionId id = next_connection_++;
        Connection& connection = connections_[id];
        connection.socket = std::move(socket);
        reactor->when_writable(connection.socket.get(), [this, id] { connected(id); });
        return id;
    }
    void send(ConnectionId id, OctetSpan octets) override {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        append(found->second.out, octets);
        if (found->second.connected) flush(id);
    }
    void close(ConnectionId id) override {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        reactor->forget(found->second.socket.get());
        connections_.erase(found);
    }
    void up(UnitId unit, DriverMessage message) override {
        const auto found = units_.find(unit);
        if (found == units_.end()) return;
        found->second.unbuilt.push_back(std::move(message));
        send_up(unit, found->second);
    }
    void ready_for_data(UnitId unit) override {
        if (const auto found = units_.find(unit); found != units_.end()) qenable(WR(found->second.read));
    }
    void discard_data(UnitId unit) override {
        if (const auto found = units_.find(unit); found != units_.end()) flushq(WR(found->second.read), FLUSHDATA);
    }
    /// Copies the packet to every trace reader that has room for it.
    void trace(std::int32_t link, bool received, OctetSpan packet) override {
        if (tracers_.empty()) return;
        X25TraceRecord record;
        record.link = static_cast<std::uint32_t>(link);
        record.received = received ? 1 : 0;
        record.clock = static_cast<std::uint32_t>(lbolt());
        for (UnitId unit : tracers_) {
            Queue* read = units_.at(unit).read;
            if (read->q_first != nullptr || !canputnext(read)) {
                ++lost_records_;
                continue;
            }
            Message message = message_of(M_PROTO, octets_of(record));
            Message data = message ? message_of(M_DATA, packet) : Message{};
            if (!data) {
                ++lost_records_;
                continue;
            }
            linkb(message, std::move(data));
            putnext(read, std::move(message));
        }
    }

private:
    struct Connection {
        FileDescriptor socket;
        Octets out;
        bool connected = false;
    };
    /// A stream of the driver.
    struct Unit {
        Queue* read = nullptr;
        /// What the layer sent up that no block could yet be had for, oldest first: it goes up before anything later.
        std::deque<DriverMessage> unbuilt;
        BufcallId bufcall = 0;  ///< Waits for the memory the oldest of them needs.
    };

    /// The blocks of a message of the driver's interface; empty when they cannot be had.
    static Message built(const DriverMessage& message) {
        Message control = message_of(M_PROTO, message.control);
        if (!control || message.data.empty()) return control;
        Message data = message_of(M_DATA, message.data);
        if (!data) return {};
        linkb(control, std::move(data));
        return control;
    }

    /// Sends up, in order, what waits unbuilt for a stream, as far as memory lets. A message the stream head has
    /// no room for yet waits on the read queue; whatever waits, the peer is held back. Whether nothing waits now.
    bool send_up(UnitId id, Unit& unit) {
        Queue* read = unit.read;
        while (!unit.unbuilt.empty()) {
            Message message = built(unit.unbuilt.front());
            if (!message) {
                // Nothing the peer sent is lost for want of memory: it goes up once a block can be had.
                wait_for_memory(id, unit);
                layer_.set_unit_busy(id, true);
                return false;
            }
            unit.unbuilt.pop_front();
            if (read->q_first == nullptr && canputnext(read)) {
                putnext(read, std::move(message));
            } else {
                putq(read, std::move(message));
                layer_.set_unit_busy(id, true);
            }
        }
        return read->q_first == nullptr;
    }

    /// Runs the stream's read service once the oldest unbuilt message's blocks can be had; when not even that can
    /// be asked for, the driver's clock retries every second.
    void wait_for_memory(UnitId id, Unit& unit) {
        if (unit.bufcall != 0) return;
        const DriverMessage& oldest = unit.unbuilt.front();
        unit.bufcall = bufcall(std::max(oldest.control.size(), oldest.data.size()), BPRI_MED, [this, id] {
            const auto found = units_.find(id);
            if (found == units_.end()) return;
            found->second.bufcall = 0;
            qenable(found->second.read);
        });
    }

    /// The streams whose unbuilt messages wait without a buffer call are looked at again.
    void retry_unbuilt() {
        for (auto& [id, unit] : units_)
            if (!unit.unbuilt.empty() && unit.bufcall == 0) qenable(unit.read);
    }

    /// Whether the message is of the data class with that command.
    static bool is_data_class(const MessageBlock& message, std::uint8_t command) {
        if (message.type() != M_PROTO) return false;
        const OctetSpan control = message.data();
        return control.size() >= sizeof(xd::Header) && control[0] == xd::data_class && control[1] == command;
    }
    /// User data (0,0) and interrupts (0,1) are the messages the write queue holds back.
    static bool is_data(const MessageBlock& message) { return is_data_class(message, xd::N_Data); }
    static bool is_interrupt(const MessageBlock& message) { return is_data_class(message, xd::N_EData); }

    static UnitId unit_of(Queue* queue) {
        return static_cast<UnitId>(reinterpret_cast<std::intptr_t>(queue->q_ptr)) - 1;
    }

    /// Where the peers of a link call in; a link without a listening place takes no calls. A place that cannot be
    /// had (another program holds the port) is told to the operator, since no peer can call in there.
    void listen(std::size_t link) {
        listeners_.emplace_back();
        accept_again_.push_back(0);
        const std::optional<sockaddr_in>& place = configured[link].listen;
        if (!place) return;
        FileDescriptor socket = new_socket();
        if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*place), sizeof(sockaddr_in)) != 0 ||
            ::listen(socket.get(), SOMAXCONN) != 0) {
            const int why = errno;
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &place->sin_addr, address, sizeof address);
            cmn_err(CE_WARN, "x25: link %d takes no calls: it cannot listen at %s:%u: %s", configured[link].link,
                    address, ntohs(place->sin_port), std::strerror(why));
            return;
        }
        listeners_[link] = std::move(socket);
        reactor->when_readable(listeners_[link].get(), [this, link] { accept_waiting(link); });
    }

    /// Takes the calls' connections waiting at the link's listener. `lack_told`: the last look found no room for one,
    /// and said so; a lack that lasts is told once, not at every look after it.
    void accept_waiting(std::size_t link, bool lack_told = false) {
        for (;; lack_told = false) {
            FileDescriptor socket{accept4(listeners_[link].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
            if (!socket) {
                // A call that finds no descriptor or memory stays in the backlog, which would be told again at
                // once: the link waits a while before it accepts again, rather than spin.
                if (is_shortage(errno)) {
                    if (!lack_told)
                        cmn_err(CE_WARN, "x25: link %d: accept: %s", configured[link].link, std::strerror(errno));
                    accept_again_[link] = timeout(
                        [this, link] {
                            accept_again_[link] = 0;
                            accept_waiting(link, true);
                        },
                        accept_retry_delay);
                    if (accept_again_[link] != 0) return;
                }
                break;
            }
            const ConnectionId id = next_connection_++;
            Connection& connection = connections_[id];
            connection.socket = std::move(socket);
            connection.connected = true;
            set_options(connection.socket.get());
            layer_.connection_opened(id, link);
            watch(id);
        }
        reactor->when_readable(listeners_[link].get(), [this, link] { accept_waiting(link); });
    }

    static void set_options(int socket) {
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void connected(ConnectionId id) {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(found->second.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return lost(id);
        found->second.connected = true;
        set_options(found->second.socket.get());
        watch(id);
        flush(id);
    }

    void watch(ConnectionId id) {
        const auto found = connections_.find(id);
        if (found != connections_.end())
            reactor->when_readable(found->second.socket.get(), [this, id] { read_socket(id); });
    }

    void read_socket(ConnectionId id) {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        Octets buffer(read_room);
        const ssize_t got = ::recv(found->second.socket.get(), buffer.data(), buffer.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return lost(id);
        watch(id);
        if (got > 0) layer_.from_network(id, OctetSpan{buffer}.first(static_cast<std::size_t>(got)));
    }

    void flush(ConnectionId id) {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        Connection& connection = found->second;
        while (!connection.out.empty()) {
            const ssize_t sent =
                ::send(connection.socket.get(), connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                reactor->when_writable(connection.socket.get(), [this, id] { flush(id); });
                return;
            }
            if (sent < 0) return lost(id);
            connection.out.erase(connection.out.begin(), connection.out.begin() + sent);
        }
    }

    /// The connection failed or the peer closed it: only its call is cleared.
    void lost(ConnectionId id) {
        close(id);
        layer_.connection_closed(id);
    }

    void tick() {
        Ticks now = 0;
        drv_getparm(DriverParameter::LBOLT, &now);
        layer_.tick(static_cast<Tenths>(now) * 10 / hz);
    }

    void start_clock() {
        clock_ = timeout(
            [this] {
                clock_ = 0;
                tick();
                retry_unbuilt();
                start_clock();
            },
            clock_interval);
    }

    void answer_ioctl(Queue* write, Message message) {
        auto block = read_record<IoctlBlock>(message->data());
        if (!block) {
            message->set_type(M_IOCNAK);
            return qreply(write, std::move(message));
        }
        const Octets data = message->b_cont != nullptr ? gathered_octets(message->b_cont) : Octets{};
        freemsg(unlinkb(message));
        switch (block->ioc_cmd.value()) {
        case xd::link_configuration_ioctl: {
            const auto configuration =
                layer_.link_configuration(read_padded_record<xd::LinkConfiguration>(data).link.value());
            if (!configuration) return answer(write, std::move(message), *block, EINVAL);
            return answer(write, std::move(message), *block, 0, octets_of(*configuration));
        }
        case xd::trace_ioctl:
            if (!block->ioc_privileged) return answer(write, std::move(message), *block, EPERM);
            if (data.empty()) return answer(write, std::move(message), *block, EINVAL);
            if (data[0] != 0) {
                tracers_.insert(unit_of(write));
                make_trace_reader_head(RD(write));
            } else {
                tracers_.erase(unit_of(write));
            }
            return answer(write, std::move(message), *block, 0);
        default: return answer(write, std::move(message), *block, EINVAL);
        }
    }

    static void answer(Queue* write, Message message, IoctlBlock block, int error, OctetSpan reply = {}) {
        Message data;
        if (error == 0 && !reply.empty()) {
            data = message_of(M_DATA, reply);
            if (!data) error = ENOSR;
        }
        block.ioc_count = data ? static_cast<std::int32_t>(reply.size()) : 0;
        block.ioc_error = error;
        std::copy_n(octets_of(block).begin(), sizeof block, message->b_rptr);
        message->set_type(error == 0 ? M_IOCACK : M_IOCNAK);
        if (data) linkb(message, std::move(data));
        qreply(write, std::move(message));
    }

    PacketLayer layer_;
    std::map<UnitId, Unit> units_;
    std::set<UnitId> tracers_;
    std::uint32_t lost_records_ = 0;
    std::map<ConnectionId, Connection> connections_;
    ConnectionId next_connection_ = 1;
    std::vector<FileDescriptor> listeners_;  ///< One a link, in the links' order; empty for a link without one.
    std::vector<TimeoutId> accept_again_;    ///< One a link: the wait before it accepts again, when it found no room.
    TimeoutId clock_ = 0;
};

std::unique_ptr<Driver> driver;

int x25_open(Queue* read, DeviceNumber* device, int, int kind, const Credentials*) {
    if (read->q_ptr) return 0;
    if (kind != CLONEOPEN || !reactor) return ENXIO;
    if (!driver) driver = std::make_unique<Driver>();
    const int result = driver->open(read, device);
    if (result == 0) qprocson(read);
    return result;
}

int x25_close(Queue* read, int, const Credentials*) {
    qprocsoff(read);
    if (driver) {
        driver->close(read);
        if (driver->idle()) driver.reset();
    }
    read->q_ptr = WR(read)->q_ptr = nullptr;
    return 0;
}

void x25_write_put(Queue* write, Message message) {
    if (driver) driver->written(write, std::move(message));
}

void x25_write_service(Queue* write) {
    if (driver) driver->drain_written(write);
}

void x25_read_service(Queue* read) {
    if (driver) driver->room_above(read);
}

int x25_attach(DeviceInfo* device, int command) {
    if (command != DDI_ATTACH) return DDI_FAILURE;
    return ddi_create_minor_node(device, "x25", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int x25_detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

int x25_fini() {
    driver.reset();
    return 0;
}

constexpr QueueInit x25_read_init{nullptr, x25_read_service, x25_open, x25_close, &x25_info};
constexpr QueueInit x25_write_init{x25_write_put, x25_write_service, nullptr, nullptr, &x25_info};
constexpr StreamTab x25_table{&x25_read_init, &x25_write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"x25",    ModuleKind::driver, &x25_table, nullptr,
                                x25_fini, x25_attach,         x25_detach, nullptr};

}  // namespace

void use_reactor(tcp::SocketReactor* chosen) {
    reactor = chosen;
}

void use_links(std::vector<X25Link> links) {
    configured = std::move(links);
}

const ModuleLinkage& x25_driver() {
    return linkage;
}

}  // namespace kesta::xot

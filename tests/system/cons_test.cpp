// The connection-mode network service between two running stacks joined by X.25 over TCP on loopback (XOT,
// RFC 1613). Each node's daemon links X.25 streams under its engine and fills the routing tables of the network
// entity; on each node a program registered on a network SAP of the programming interface is the network service
// user, so the calls, data and releases are those of the network entity alone. Last, transport users on the
// connection-mode transport node run a class 0 connection over the same service.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)
#include "engine/service/network_primitives.h"
// (before <kesta/streams.h>, whose macros name what the engine's message layouts also name.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/opi.h>
#include <kesta/streams.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <map>
#include <thread>

#include "base/files.h"
#include "host_process.h"
#include "lib/cmd/answers.h"
#include "lib/cmd/commands.h"
#include "lib/cmd/connection.h"
#include "stream_messages.h"
#include "support/capture_file.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

namespace np = service::network_primitive;

constexpr const char* configuration = "/etc/DARIvave/stackplumb/stackplumbd.conf";

/// The network SAP that the configuration gives each node's network service user: a SAP of the programming
/// interface, made a child of the entity's X.25 SAP 0 with the node's NSAP.
constexpr int user_sap = 42;
/// A second one, with the NSAP that a plain X.25 call to the node's DTE address names (ISO 8348 annex A).
constexpr int plain_user_sap = 52;

/// How long a program waits for what it expects of a stack.
constexpr int patience_ms = 10'000;

/// One node: its DTE address, its NSAPs and the port its X.25 link listens on.
struct NodeAddresses {
    std::string dte;
    Octets nsap;            ///< Of the program's network SAP.
    Octets plain_nsap;      ///< Of the second one, which a plain call names.
    Octets transport_nsap;  ///< Of SAP 30, over which the transport entity runs.
    std::uint16_t xot_port = free_port();
};

/// A packed digit string as the operator's commands take it: the count and the digits, padded to whole octets.
std::string packed(const std::string& digits) {
    std::string text = fmt::sprintf("%X", digits.size()) + digits;
    if (text.size() % 2 != 0) text += "0";
    return "H" + text;
}

std::string hex_of(OctetSpan octets) {
    std::string text = "H";
    for (std::uint8_t octet : octets) text += fmt::sprintf("%02X", octet);
    return text;
}

/// The addresses the shipped X.25 node's configuration names: its own DTE address and NSAP, and its peer's.
constexpr std::string_view shipped_dte = "1111";
constexpr std::string_view shipped_peer_dte = "2222";
constexpr std::string_view shipped_nsap = "49000103000000000101";
constexpr std::string_view shipped_peer_nsap = "49000103000000000201";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Puts `lines` in front of the first line of `text` that begins with `line`.
void insert_before(std::string& text, std::string_view line, const std::string& lines) {
    const std::size_t at = text.find("\n" + std::string{line});
    ASSERT_NE(at, std::string::npos) << line;
    text.insert(at + 1, lines);
}

/// A node's configuration: the shipped X.25 node's, with the node's and its peer's addresses, and for the programs
/// that use the network service directly the two network SAPs and the routes to the peer's: its NSAP over the
/// attachment of SAP 0, and its plain NSAP over the same attachment with CONS signalling, size negotiation and the
/// throughput class disabled (the eight private octets of the route).
std::string node_configuration(const NodeAddresses& self, const NodeAddresses& peer) {
    std::string file = read_file(source_path("etc/DARIvave/stackplumb/x25-node.conf")).value_or("");
    // Through marks, so that what one replacement writes no other replaces.
    replace_all(file, shipped_nsap, "<nsap>");
    replace_all(file, shipped_peer_nsap, "<peer nsap>");
    replace_all(file, shipped_dte, "<dte>");
    replace_all(file, shipped_peer_dte, "<peer dte>");
    replace_all(file, "<nsap>", hex_of(self.transport_nsap).substr(1));
    replace_all(file, "<peer nsap>", hex_of(peer.transport_nsap).substr(1));
    replace_all(file, "<dte>", self.dte);
    replace_all(file, "<peer dte>", peer.dte);
    insert_before(
        file, "initoper \"start\"",
        fmt::sprintf("initoper \"def sap %d 0 %s 80 30 1\" on opdv\n", user_sap, hex_of(self.nsap)) +
            fmt::sprintf("initoper \"def sap %d 0 %s 80 30 1\" on opdv\n", plain_user_sap, hex_of(self.plain_nsap)));
    const std::string whole_mask = "H" + std::string(2 * peer.nsap.size(), 'F');
    const std::string plain_mask = "H" + std::string(2 * peer.plain_nsap.size(), 'F');
    insert_before(file, "close opdv",
                  fmt::sprintf("sendoper \"e2i add xgr 30 0 2 %s %s 0 0 1 0 0 0 0 %s\" on opdv\n", whole_mask,
                               hex_of(peer.nsap), packed(peer.dte)) +
                      fmt::sprintf("sendoper \"e2i add xgr 30 0 3 %s %s 0 0 1 0 0 0 0 %s H8A00000000000000\" on opdv\n",
                                   plain_mask, hex_of(peer.plain_nsap), packed(peer.dte)));
    return file;
}

/// "Called AEF" or "Calling AEF" as the trace shows the address extension of an NSAP of whole octets.
std::string extension_shown(std::string_view name, OctetSpan nsap) {
    std::string text = fmt::sprintf("%s AEF 0x%02x", name, 2 * nsap.size());
    for (std::uint8_t octet : nsap) text += fmt::sprintf(" 0x%02x", octet);
    return text;
}

/// The host's settings: its X.25 link on its XOT port, and the routes to its peer's DTE and to any `others`.
std::string host_settings(const NodeAddresses& self, const NodeAddresses& peer,
                          const std::map<std::string, std::uint16_t>& others = {}) {
    std::string routes = fmt::sprintf("\"%s\" = \"127.0.0.1:%d\"", peer.dte, peer.xot_port);
    for (const auto& [dte, port] : others) routes += fmt::sprintf(", \"%s\" = \"127.0.0.1:%d\"", dte, port);
    return fmt::sprintf("[[x25]]\nlink = 0\nlisten = \"127.0.0.1:%d\"\nroutes = { %s }\n", self.xot_port, routes);
}

/// A message as a stream gives it.
struct Received {
    Octets control;
    Octets data;

    std::uint16_t event() const {
        return control.size() < OPI_HEADER_SIZE ? 0 : static_cast<std::uint16_t>(control[2] << 8 | control[3]);
    }
    /// Whether no further message of the same interaction follows.
    bool ends_interaction() const { return control.size() < 2 || ((control[0] << 8 | control[1]) & OPI_MSG_MORE) == 0; }
    OctetSpan parameters() const { return OctetSpan{control}.subspan(std::min(control.size(), std::size_t{12})); }
    template <class Parameters>
    Parameters as() const {
        return read_padded_record<Parameters>(parameters());
    }
    /// A TPI primitive, which has no OPI header.
    template <class Primitive>
    Primitive as_tpi() const {
        return read_padded_record<Primitive>(control);
    }
};

int put(int stream, Octets control, std::optional<Octets> data = std::nullopt, int flags = 0) {
    return put_message(stream, std::move(control), std::move(data), flags);
}

/// The next message of a stream, or an empty one when none comes in time.
Received next(int stream) {
    StreamMessage message = next_message(stream, std::chrono::milliseconds{patience_ms}, {8192, 65536});
    return {std::move(message.control), std::move(message.data)};
}

/// An OPI message of the basic form: the header, then the parameter block.
Octets opi_message(std::uint16_t event, OctetSpan parameters, std::uint16_t pi1 = 0, std::uint16_t pi2 = 0) {
    Octets message{0x88,
                   0x00,
                   static_cast<std::uint8_t>(event >> 8),
                   static_cast<std::uint8_t>(event),
                   0,
                   0,
                   0,
                   0,
                   static_cast<std::uint8_t>(pi1 >> 8),
                   static_cast<std::uint8_t>(pi1),
                   static_cast<std::uint8_t>(pi2 >> 8),
                   static_cast<std::uint8_t>(pi2)};
    append(message, parameters);
    return message;
}

template <class Parameters>
Octets opi_event(std::uint16_t event, const Parameters& parameters) {
    return opi_message(event, octets_of(parameters));
}

/// A network service user of the programming interface: a stream of the clone node registered on a network SAP.
class NetworkUser {
public:
    NetworkUser(const TemporaryRoot& root, int sap, bool listens) {
        root.select();
        stream_ = str_open("/dev/stackmux", O_RDWR);
        EXPECT_GE(stream_, 0) << strerror(errno);
        constexpr std::uint8_t by_index = 0x10;
        const std::uint8_t flags = by_index | (listens ? OPI_REG_LISTEN : 0);
        const Octets block{0, flags, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(sap), 0, 0, 0, 1, 0, 0, 0, 0};
        EXPECT_EQ(put(stream_, opi_message(OPI_REGISTER, block, OPI_VERSION, OPI_OPTION)), 0);
        const Received answer = next(stream_);
        EXPECT_EQ(answer.event(), OPI_RG_CNF) << shown(answer.control);
    }
    ~NetworkUser() {
        if (stream_ >= 0) str_close(stream_);
    }
    NetworkUser(const NetworkUser&) = delete;
    NetworkUser& operator=(const NetworkUser&) = delete;

    void connect(OctetSpan called, OctetSpan user_data = {}) {
        service::NetworkConnect request;
        request.remote = service::network_address(called);
        request.user_data.assign(user_data);
        EXPECT_EQ(put(stream_, opi_event(np::connect_request, request)), 0);
    }
    void respond() { EXPECT_EQ(put(stream_, opi_event(np::connect_response, service::NetworkConnect{})), 0); }
    void send(const Octets& nsdu) { EXPECT_EQ(put(stream_, opi_message(np::data_request, Octets{0}), nsdu), 0); }
    void disconnect(std::uint8_t reason = 0) {
        EXPECT_EQ(put(stream_, opi_event(np::disconnect_request, service::NetworkDisconnect{reason})), 0);
    }
    /// The next indication or confirmation, which must be `event`. The N-READY indications that say the user's data
    /// has left are passed over.
    Received expect(std::uint16_t event) {
        Received message = next_indication();
        EXPECT_EQ(message.event(), event) << std::hex << message.event() << ": " << shown(message.control);
        return message;
    }
    /// The octets of NSDUs that arrive until `octets` have come; after each the user is ready for the next
    /// (N-READY), as the network entity passes no further data before.
    Octets receive_data(std::size_t octets) {
        Octets data;
        while (data.size() < octets) {
            Received message = next_indication();
            if (message.event() != np::data_indication) {
                ADD_FAILURE() << std::hex << message.event() << ": " << shown(message.control);
                break;
            }
            append(data, message.data);
            if (message.ends_interaction()) {
                EXPECT_EQ(put(stream_, opi_message(np::ready_request, {})), 0);
            }
        }
        return data;
    }

private:
    Received next_indication() {
        Received message = next(stream_);
        while (message.event() == np::ready_indication) message = next(stream_);
        return message;
    }

    int stream_ = -1;
};

/// A TPI primitive: its fixed part, then what follows it in the control part.
template <WireRecord Fixed>
Octets tpi_primitive(const Fixed& fixed, OctetSpan behind = {}) {
    Octets control = to_octets(octets_of(fixed));
    append(control, behind);
    return control;
}

/// A transport address as TPI carries it: the TSEL, then the NSAP, each behind its length.
Octets transport_address(std::string_view tsel, OctetSpan nsap) {
    Octets address{static_cast<std::uint8_t>(tsel.size())};
    append(address, as_octets(tsel));
    address.push_back(static_cast<std::uint8_t>(nsap.size()));
    append(address, nsap);
    return address;
}

/// The first word of a TPI primitive: its type.
std::int32_t tpi_type(const Received& message) {
    return message.control.size() < 4 ? -1 : read_padded_record<sbe32>(message.control).value();
}

/// A transport user on a node's connection-mode transport node.
class TransportUser {
public:
    TransportUser(const TemporaryRoot& root, std::string_view tsel, OctetSpan nsap, bool listens) {
        root.select();
        stream_ = str_open("/dev/vcdev", O_RDWR);
        EXPECT_GE(stream_, 0) << strerror(errno);
        const Octets address = transport_address(tsel, nsap);
        tpi::TBindReq bind;
        bind.ADDR_length = static_cast<std::int32_t>(address.size());
        bind.ADDR_offset = static_cast<std::int32_t>(sizeof bind);
        bind.CONIND_number = listens ? 1 : 0;
        EXPECT_EQ(put(stream_, tpi_primitive(bind, address)), 0);
        expect(tpi::T_BIND_ACK);
        if (!listens) return;
        tpi::TCapabilityReq capability;
        capability.CAP_bits1 = tpi::TC1_ACCEPTOR_ID;
        EXPECT_EQ(put(stream_, tpi_primitive(capability), std::nullopt, RS_HIPRI), 0);
        const Received answer = expect(tpi::T_CAPABILITY_ACK);
        acceptor_ = answer.as_tpi<tpi::TCapabilityAck>().ACCEPTOR_id;
    }
    ~TransportUser() {
        if (stream_ >= 0) str_close(stream_);
    }
    TransportUser(const TransportUser&) = delete;
    TransportUser& operator=(const TransportUser&) = delete;

    /// T_CONN_REQ with the class and options octet given (0: class 0).
    void connect(std::string_view tsel, OctetSpan nsap, std::uint8_t class_options) {
        const Octets address = transport_address(tsel, nsap);
        // The provider's option record: the sizes reported and asked for (0: the entity's own), the class and
        // options octet and the quality of service.
        const Octets options{0, 0, 0, 0, class_options, 0};
        tpi::TConnReq request;
        request.DEST_length = static_cast<std::int32_t>(address.size());
        request.DEST_offset = static_cast<std::int32_t>(sizeof request);
        request.OPT_length = static_cast<std::int32_t>(options.size());
        request.OPT_offset = static_cast<std::int32_t>(sizeof request + address.size());
        EXPECT_EQ(put(stream_, tpi_primitive(request, address + options)), 0);
        expect(tpi::T_OK_ACK);
    }
    /// Takes the next connect indication on this stream.
    void accept() {
        const Received indication = expect(tpi::T_CONN_IND);
        tpi::TConnRes response;
        response.ACCEPTOR_id = acceptor_;
        response.SEQ_number = indication.as_tpi<tpi::TConnInd>().SEQ_number;
        EXPECT_EQ(put(stream_, tpi_primitive(response)), 0);
        expect(tpi::T_OK_ACK);
    }
    void send(const Octets& tsdu) { EXPECT_EQ(put(stream_, tpi_primitive(tpi::TData{tpi::T_DATA_REQ, 0}), tsdu), 0); }
    /// The octets of the TSDUs that arrive until `octets` have come.
    Octets receive(std::size_t octets) {
        Octets data;
        while (data.size() < octets) {
            const Received message = expect(tpi::T_DATA_IND);
            if (message.data.empty()) break;
            append(data, message.data);
        }
        return data;
    }
    void disconnect() { EXPECT_EQ(put(stream_, tpi_primitive(tpi::TDisconReq{tpi::T_DISCON_REQ, -1})), 0); }
    Received expect(std::int32_t primitive) {
        Received message = next(stream_);
        EXPECT_EQ(tpi_type(message), primitive) << shown(message.control);
        return message;
    }

private:
    int stream_ = -1;
    std::int32_t acceptor_ = 0;
};

/// One operator text on a node's operator minor, as the daemon sends it; whether it was answered.
bool operator_text(const TemporaryRoot& root, std::string_view text) {
    root.select();
    const int minor = str_open("/dev/stackmux0", O_RDWR);
    if (minor < 0) return false;
    const Octets mode{0x00, 0x00, 0x01, 0x00};
    put(minor, opi_message(OPI_OPERATOR_REGISTER, mode, OPI_VERSION, OPI_OPTION));
    bool answered = next(minor).event() != 0;
    Octets command = to_octets(as_octets(text));
    command.push_back(0);
    put(minor, opi_message(OPI_OPERATOR_TEXT, Octets{0, 0, 0, 0}), command);
    answered = answered && next(minor).event() != 0;
    str_close(minor);
    return answered;
}

/// The counters that the subnetwork display ("e2i show sbn 30 0 0", through the engine-access library) gives for
/// the local attachments of the network entity's X.25 subnetwork, in the order shown: for each attachment, its
/// 16-bit counters (resets, connections, failed set-ups, normal and abnormal releases), then its 32-bit ones
/// (packets and octets sent, packets and octets received). Empty when the engine does not answer.
std::vector<long> attachment_counters(const TemporaryRoot& root) {
    // The tags of the counter items, bit 15 cleared as the library gives them.
    constexpr std::array<std::uint16_t, 3> counter_tags{0x0507, 0x050F, 0x0515};
    root.select();
    std::string error;
    cmd::ConnectionContext ctx;
    if (cmd::kesta_init(cmd::transport_kind::device, &error) != 0 ||
        cmd::kesta_connect(std::string{cmd::engine_device}.c_str(), nullptr, &ctx, &error) != 0) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<long> counters;
    cmd::bmr_list answer;
    if (cmd::kesta_cmd(ctx, "e2i show sbn 30 0 0", answer, &error, 0) == 0) {
        cmd::rewind_answer(answer);
        do {
            cmd::TlvItem item;
            while (cmd::get_next_tlv(answer, &item) == 0)
                if (std::ranges::find(counter_tags, item.tag) != counter_tags.end())
                    counters.push_back(static_cast<long>(item.number()));
        } while (cmd::get_next_bmr(answer) == 0);
    } else {
        ADD_FAILURE() << error;
    }
    cmd::relosibuf(answer);
    cmd::kesta_disconnect(ctx, &error);
    return counters;
}

/// What the loopback interface carries on the XOT ports of the two nodes, captured into a file while it lives.
class LoopbackCapture {
public:
    LoopbackCapture(const TemporaryRoot& root, std::uint16_t first_port, std::uint16_t second_port)
        : path_(root.path("/xot.pcap")) {
        const std::string filter = fmt::sprintf("tcp port %d or tcp port %d", first_port, second_port);
        capturer_ = spawn_program(root, "/usr/bin/dumpcap", {"-q", "-i", "lo", "-f", filter, "-w", path_}, "dumpcap");
        // It names its file once the interface is open and the filter set.
        started_ = file_shows(root, "/dumpcap.err", {"Capturing on", "File:"}, std::chrono::seconds(10));
    }
    ~LoopbackCapture() { stop(); }
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    bool started() const { return started_; }
    /// Ends the capture; the file is complete once this returns.
    const std::string& stop() {
        if (capturer_ > 0) {
            // The kernel hands captured packets over in blocks that it retires a quarter of a second after their
            // first packet, and a capture that ends sooner loses the block it has not been given.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            kill(capturer_, SIGINT);
            waitpid(capturer_, nullptr, 0);
            capturer_ = 0;
        }
        return path_;
    }

private:
    std::string path_;
    pid_t capturer_ = 0;
    bool started_ = false;
};

/// A DTE of our own at the far end of an XOT connection (RFC 1613), which answers a node's call with the packets a
/// test gives it: what a stack of another make might send.
class XotPeer {
public:
    XotPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
        EXPECT_EQ(listen(listener_, 4), 0) << strerror(errno);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~XotPeer() {
        if (connection_ >= 0) close(connection_);
        close(listener_);
    }
    XotPeer(const XotPeer&) = delete;
    XotPeer& operator=(const XotPeer&) = delete;

    std::uint16_t port() const { return port_; }

    /// The call a node makes: the first packet of the next XOT connection; empty when none comes in time.
    Octets take_call() {
        if (connection_ >= 0) close(connection_);
        connection_ = -1;
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, patience_ms) != 1) return {};
        connection_ = accept(listener_, nullptr, nullptr);
        Octets call = next_packet();
        if (call.size() >= 2) channel_ = {call[0], call[1]};
        return call;
    }
    /// The next X.25 packet on the connection; empty when none comes in time.
    Octets next_packet() {
        Octets head = read_exactly(4);
        if (head.size() != 4) return {};
        return read_exactly(static_cast<std::size_t>(head[2] << 8 | head[3]));
    }
    /// Sends a packet of the call's logical channel: its type octet and what follows it.
    void send(std::uint8_t type, OctetSpan body = {}) {
        Octets packet{channel_[0], channel_[1], type};
        append(packet, body);
        Octets framed{0, 0, static_cast<std::uint8_t>(packet.size() >> 8), static_cast<std::uint8_t>(packet.size())};
        append(framed, packet);
        EXPECT_EQ(write(connection_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }

private:
    Octets read_exactly(std::size_t count) {
        Octets octets(count);
        for (std::size_t got = 0; got < count;) {
            pollfd ready{connection_, POLLIN, 0};
            if (poll(&ready, 1, patience_ms) != 1) return {};
            const ssize_t n = read(connection_, octets.data() + got, count - got);
            if (n <= 0) return {};
            got += static_cast<std::size_t>(n);
        }
        return octets;
    }

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::array<std::uint8_t, 2> channel_{0x10, 0x01};
};

/// X.25 packet types (ISO 8208 clause 12), and the parts of a data packet's type octet.
namespace packet_type {
constexpr std::uint8_t call = 0x0B;
constexpr std::uint8_t call_accepted = 0x0F;
constexpr std::uint8_t clear = 0x13;
constexpr std::uint8_t clear_confirmation = 0x17;
constexpr std::uint8_t receive_ready = 0x01;
constexpr bool is_data(std::uint8_t type) {
    return (type & 0x01) == 0;
}
constexpr std::uint8_t send_sequence(std::uint8_t type) {
    return (type >> 1) & 0x07;
}
}  // namespace packet_type

class ConsBetweenStacks : public testing::Test {
protected:
    void SetUp() override {
        for (Node* node : {&a, &b}) {
            node->host->root.select();
            auto started = node->host->start();
            ASSERT_EQ(started.status, 0) << started.errors;
        }
        start_daemon(a, b);
        start_daemon(b, a);
    }
    void TearDown() override {
        for (Node* node : {&b, &a}) {
            if (node->daemon > 0) {
                kill(node->daemon, SIGTERM);
                int status = -1;
                EXPECT_EQ(waitpid(node->daemon, &status, 0), node->daemon);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            // The daemon's end unlinks the X.25 streams, also under calls still up: the engine does not stop.
            EXPECT_EQ(node->root().read("/var/log/stackhost.log").value_or("").find("KESTA CRASH"), std::string::npos);
            node->host->root.select();
            EXPECT_EQ(node->host->stop(), 0);
        }
    }

    struct Node {
        NodeAddresses addresses;
        std::optional<HostProcess> host;
        pid_t daemon = 0;
        const TemporaryRoot& root() const { return host->root; }
    };

    void start_daemon(Node& node, const Node& peer) {
        node.root().select();
        node.root().write(configuration, node_configuration(node.addresses, peer.addresses));
        const pid_t starter = spawn_program(node.root(), build_path("usr/sbin/stackplumbd"), {}, "stackplumbd");
        int status = -1;
        ASSERT_EQ(waitpid(starter, &status, 0), starter);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << node.root().read("/stackplumbd.err").value_or("");
        EXPECT_EQ(node.root().read("/stackplumbd.err").value_or("").find("refused"), std::string::npos)
            << node.root().read("/stackplumbd.err").value_or("");
        node.daemon = std::stoi(node.root().read("/usr/tmp/LCK..kesta").value_or("0"));
    }

    /// Traces the X.25 packets of a node into its root's /framewatch.out, once the tracer is reading.
    pid_t trace_x25(const Node& node) {
        node.root().select();
        const pid_t watcher =
            spawn_program(node.root(), build_path("usr/bin/framewatch"), {"-u", "-i", "/dev/x25", "x25"}, "framewatch");
        EXPECT_TRUE(file_shows(node.root(), "/framewatch.out", {"Protocol"}))
            << node.root().read("/framewatch.err").value_or("");
        return watcher;
    }

    void call_over_1980_route(std::string_view disabled, std::initializer_list<std::string_view> traced, int qualified);

    /// The presentation addresses of the associations: a caller on node A and a responder on node B, over the
    /// transport NSAPs.
    std::string calling() const { return "c/c/c/0x" + hex_of(a.addresses.transport_nsap).substr(1); }
    std::string called() const { return "s/s/s/0x" + hex_of(b.addresses.transport_nsap).substr(1); }

    /// Starts a responder on node B that answers associations one after another; its process id.
    pid_t start_echo() {
        b.root().select();
        const pid_t echo = spawn_program(b.root(), build_path("usr/bin/assoc_echo"), {called()}, "assoc_echo");
        EXPECT_TRUE(file_shows(b.root(), "/assoc_echo.out", {"waiting for associations"}))
            << b.root().read("/assoc_echo.err").value_or("");
        return echo;
    }

    /// One association from node A, opened, used and closed as a user does: `count` values of `size` octets there
    /// and back, each intact.
    void expect_call_echoed(const std::string& count, const std::string& size) {
        a.root().select();
        const int status = exit_status(spawn_program(a.root(), build_path("usr/bin/assoc_call"),
                                                     {"-c", count, "-s", size, calling(), called()}, "assoc_call"));
        EXPECT_EQ(status, 0) << a.root().read("/assoc_call.err").value_or("")
                             << b.root().read("/assoc_echo.err").value_or("");
        const std::string last = "value " + count + " of " + size + " octets came back intact";
        EXPECT_NE(a.root().read("/assoc_call.out").value_or("").find(last), std::string::npos)
            << a.root().read("/assoc_call.out").value_or("");
    }

    static Node make_node(NodeAddresses addresses) { return Node{std::move(addresses), std::nullopt, 0}; }

    Node a = make_node({"1111", hex("49 00 01 11"), hex("36 11 11"), hex("49 00 01 03 00 00 00 00 01 01")});
    Node b = make_node({"2222", hex("49 00 02 22"), hex("36 22 22"), hex("49 00 01 03 00 00 00 00 02 01")});

    /// A stranger's DTE, which node A reaches over XOT as it reaches B.
    static constexpr std::string_view stranger_dte = "3333";
    XotPeer stranger;

    // The hosts are made once all ports are known; each writes its settings into its own root.
    bool hosts_made = [this] {
        a.host.emplace(host_settings(a.addresses, b.addresses, {{std::string{stranger_dte}, stranger.port()}}));
        b.host.emplace(host_settings(b.addresses, a.addresses));
        return true;
    }();
};

TEST_F(ConsBetweenStacks, AConnectionCarriesTheNsapsInDteFacilitiesAndItsDataAndEndsWithAClearingOfDiagnosticF1) {
    const pid_t watcher = trace_x25(a);
    NetworkUser called{b.root(), user_sap, true};
    NetworkUser caller{a.root(), user_sap, false};

    // The entity's X.25 line takes calls whose user data begins with a protocol identifier that it serves (SAP 0:
    // 03 or 84), or that carry none.
    const Octets user_data = hex("03 68 65 6C 6C 6F");
    caller.connect(b.addresses.nsap, user_data);
    const Received indication = called.expect(np::connect_indication);
    const auto call = indication.as<service::NetworkConnect>();
    EXPECT_EQ(shown(call.remote.view()), shown(a.addresses.nsap)) << "the calling NSAP, from its address extension";
    EXPECT_EQ(shown(indication.data), shown(user_data));
    called.respond();
    const auto confirmation = caller.expect(np::connect_confirm).as<service::NetworkConnect>();
    EXPECT_TRUE(confirmation.remote.empty());

    // Each NSDU is one X.25 packet sequence whatever its length; both ways.
    const Octets unit = pattern(3000);
    caller.send(unit);
    EXPECT_EQ(called.receive_data(unit.size()), unit);
    called.send(Octets{1, 2, 3});
    EXPECT_EQ(caller.receive_data(3), (Octets{1, 2, 3}));

    caller.disconnect(0);
    const auto release = called.expect(np::disconnect_indication).as<service::NetworkDisconnect>();
    EXPECT_EQ(release.reason, 0);

    // Each side counted the call on its local attachment: one connection and one normal release, and the octets
    // each way. A packet holds at most 128 octets unless the call negotiated more, so 3000 octets took at least 3.
    struct Side {
        const Node& node;
        long octets_sent;
        long octets_received;
    };
    for (const Side& side : {Side{a, 3000, 3}, Side{b, 3, 3000}}) {
        const std::vector<long> counters = attachment_counters(side.node.root());
        ASSERT_GE(counters.size(), 9u) << side.node.addresses.dte;
        EXPECT_EQ(std::vector<long>(counters.begin(), counters.begin() + 5), (std::vector<long>{0, 1, 0, 1, 0}))
            << side.node.addresses.dte;
        EXPECT_EQ(counters[6], side.octets_sent) << side.node.addresses.dte;
        EXPECT_EQ(counters[8], side.octets_received) << side.node.addresses.dte;
        EXPECT_GE(std::max(counters[5], counters[7]), 3) << side.node.addresses.dte;
    }

    EXPECT_TRUE(file_shows(a.root(), "/framewatch.out",
                           {"CALL REQUEST", "CCITT marker (0xf)", extension_shown("Called", b.addresses.nsap),
                            extension_shown("Calling", a.addresses.nsap), "CALL ACCEPT", "CLEAR REQUEST, 00 f1"}))
        << a.root().read("/framewatch.out").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

TEST_F(ConsBetweenStacks, CallsWithoutARouteOrAnAttachmentAreRefusedWithTheirReasons) {
    {
        NetworkUser caller{a.root(), user_sap, false};
        caller.connect(hex("49 00 09 99"));
        EXPECT_EQ(caller.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 11) << "no route";
    }
    ASSERT_TRUE(operator_text(a.root(), "e2i ladown 30 0 0"));
    {
        NetworkUser caller{a.root(), user_sap, false};
        caller.connect(b.addresses.nsap);
        EXPECT_EQ(caller.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 7)
            << "the attachment is down";
    }
    ASSERT_TRUE(operator_text(a.root(), "e2i laup 30 0 0 " + packed(a.addresses.dte)));
    NetworkUser called{b.root(), user_sap, true};
    NetworkUser caller{a.root(), user_sap, false};
    caller.connect(b.addresses.nsap);
    called.expect(np::connect_indication);
    called.respond();
    caller.expect(np::connect_confirm);
    called.disconnect(0);
    EXPECT_EQ(caller.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 0);
}

TEST_F(ConsBetweenStacks, APlainCallIsGivenTheNsapsOfTheDteAddresses) {
    NetworkUser called{b.root(), plain_user_sap, true};
    NetworkUser caller{a.root(), user_sap, false};
    caller.connect(b.addresses.plain_nsap);
    const auto call = called.expect(np::connect_indication).as<service::NetworkConnect>();
    EXPECT_EQ(shown(call.remote.view()), shown(a.addresses.plain_nsap)) << "36 and the digits of the calling DTE";
    called.respond();
    caller.expect(np::connect_confirm);
    caller.disconnect(0);
    EXPECT_EQ(called.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 0);
}

TEST_F(ConsBetweenStacks, AClassZeroTransportConnectionRunsOverTheNetworkConnectionAndClosesItWhenItEnds) {
    const pid_t watcher = trace_x25(a);
    LoopbackCapture capture{a.root(), a.addresses.xot_port, b.addresses.xot_port};
    TransportUser listener{b.root(), "b", b.addresses.transport_nsap, true};
    TransportUser caller{a.root(), "a", a.addresses.transport_nsap, false};
    caller.connect("b", b.addresses.transport_nsap, 0);
    listener.accept();
    caller.expect(tpi::T_CONN_CON);

    // Class 0 over a network connection of 128-octet packets: the TSDU leaves in DTs, each a whole NSDU.
    const Octets tsdu = pattern(300);
    caller.send(tsdu);
    EXPECT_EQ(listener.receive(tsdu.size()), tsdu);
    listener.send(Octets{7, 8, 9});
    EXPECT_EQ(caller.receive(3), (Octets{7, 8, 9}));

    caller.disconnect();
    caller.expect(tpi::T_OK_ACK);
    listener.expect(tpi::T_DISCON_IND);
    EXPECT_TRUE(file_shows(
        a.root(), "/framewatch.out",
        {"CALL REQUEST", "CCITT marker (0xf)", extension_shown("Called", b.addresses.transport_nsap),
         extension_shown("Calling", a.addresses.transport_nsap), "03 01 01 00", "CALL ACCEPT", "CLEAR REQUEST, 00 f1"}))
        << a.root().read("/framewatch.out").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);

    // An outside decoder reads the X.25 packets of the XOT connection, and the TPDUs in them (ISO 8878 call user
    // data 03 01 01 00 names ISO 8073), and finds nothing malformed.
    ASSERT_TRUE(capture.started()) << a.root().read("/dumpcap.err").value_or("");
    const std::string& path = capture.stop();
    // (The TSDUs are arbitrary octets, which the decoder would otherwise guess to be T.125.)
    const std::string as_xot = fmt::sprintf("-d tcp.port==%d,xot -d tcp.port==%d,xot --disable-protocol t125",
                                            a.addresses.xot_port, b.addresses.xot_port);
    const auto calls = tshark_count(path, "x25.type == 0x0b", as_xot);
    if (!calls) GTEST_SKIP() << "no outside decoder here";
    EXPECT_EQ(calls, 1) << "the call request";
    EXPECT_EQ(tshark_count(path, "cotp.type == 0x0e", as_xot), 1) << "CR";
    EXPECT_EQ(tshark_count(path, "cotp.type == 0x0d", as_xot), 1) << "CC";
    EXPECT_EQ(tshark_count(path, "cotp.type == 0x0f", as_xot), 2) << "DT";
    EXPECT_EQ(tshark_count(path, "x25.type == 0x13", as_xot), 1) << "the clear request";
    EXPECT_EQ(tshark_count(path, "_ws.malformed || _ws.expert.severity >= error", as_xot), 0);
}

TEST_F(ConsBetweenStacks, AnAssociationRunsOverTransportOverTheConnectionModeNetworkService) {
    const pid_t echo = start_echo();
    expect_call_echoed("3", "1000");
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
}

// Values many times what one X.25 packet, one NSDU, one TSDU fragment or one primitive of the programming interface
// holds go there and back over each class of transport, one association after another to one responder, and every
// octet comes back as it went.
TEST_F(ConsBetweenStacks, LargeValuesGoThereAndBackWholeOverEveryClass) {
    struct Case {
        const char* name;
        const char* proposal;  ///< The operator's text that makes node A propose the class; none for class 2.
        std::vector<std::pair<const char*, const char*>> values;  ///< Count and size of each association's values.
    };
    const Case cases[]{{"class 0", "vary entity 40 flag 0 7 on", {{"2", "65536"}, {"1", "1048576"}}},
                       {"class 2", nullptr, {{"2", "65536"}, {"1", "1048576"}, {"1", "4194304"}}},
                       {"class 3", "vary entity 40 flag 1 3 on", {{"2", "65536"}, {"1", "1048576"}}},
                       {"class 4", "vary entity 40 flag 1 1 on", {{"2", "65536"}, {"1", "1048576"}}}};
    const pid_t echo = start_echo();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        for (const char* choice : {"vary entity 40 flag 0 7 off", "vary entity 40 flag 1 1 off",
                                   "vary entity 40 flag 1 3 off", each.proposal}) {
            if (choice != nullptr) {
                ASSERT_TRUE(operator_text(a.root(), choice)) << choice;
            }
        }
        for (const auto& [count, size] : each.values) {
            SCOPED_TRACE(size);
            expect_call_echoed(count, size);
        }
    }
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
}

TEST_F(ConsBetweenStacks, FramewatchTracesAWholeAssociationOnTheX25SourceAndFramereaderReadsItsRawDumps) {
    const std::string called = "s/s/s/0x" + hex_of(b.addresses.transport_nsap).substr(1);
    const std::string calling = "c/c/c/0x" + hex_of(a.addresses.transport_nsap).substr(1);
    const std::vector<std::string> expression{"cons", "tp", "ses", "pres+"};
    std::vector<pid_t> watchers;
    a.root().select();
    for (const char* name : {"layers", "dumps"}) {
        std::vector<std::string> arguments{"-u", "-t", "-i", "/dev/x25"};
        if (name == std::string_view{"dumps"}) arguments.insert(arguments.end(), {"-a", "-x"});
        arguments.insert(arguments.end(), expression.begin(), expression.end());
        watchers.push_back(spawn_program(a.root(), build_path("usr/bin/framewatch"), arguments, name));
        ASSERT_TRUE(file_shows(a.root(), std::string{"/"} + name + ".out", {"Protocol"}))
            << a.root().read(std::string{"/"} + name + ".err").value_or("");
    }
    b.root().select();
    const pid_t echo = spawn_program(b.root(), build_path("usr/bin/assoc_echo"), {called}, "assoc_echo");
    ASSERT_TRUE(file_shows(b.root(), "/assoc_echo.out", {"waiting for associations"}));
    a.root().select();
    // One small value: a reader that falls behind loses records, and these must see every packet.
    int status = -1;
    waitpid(spawn_program(a.root(), build_path("usr/bin/assoc_call"), {"-c", "1", "-s", "100", calling, called},
                          "assoc_call"),
            &status, 0);
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << a.root().read("/assoc_call.err").value_or("");

    // The call with the NSAPs in its facilities and ISO 8073 in its user data, then each PDU of the association in
    // DATA packets, through the connection-mode network service, transport, session and presentation to ACSE.
    const std::initializer_list<std::string_view> traced{
        "X.25  Sent 43 bytes, lcn=001, CALL REQUEST,  DST:2222, SRC:1111, ",
        "X.25  Fast select CCITT marker (0xf)\n",
        "X.25  Called AEF 0x14",
        "X.25  4 bytes user data:",
        "CALL ACCEPT, \n",
        "CONS  Sent 29 bytes",
        "TP    Sent 29 bytes, Connect Request",
        "Class2",
        "TP    Rcvd 13 bytes, Connect Confirm",
        "TP    Rcvd 6 bytes, Disconnect Confirm"};
    const auto output = [&](const char* name) { return a.root().read(std::string{"/"} + name + ".out").value_or(""); };
    EXPECT_TRUE(file_shows(a.root(), "/layers.out", traced)) << output("layers");
    EXPECT_TRUE(file_shows(a.root(), "/dumps.out", {"Disconnect Confirm", " 00 00 00 00 00 00"})) << output("dumps");
    for (pid_t watcher : watchers) {
        kill(watcher, SIGTERM);
        waitpid(watcher, nullptr, 0);
    }
    EXPECT_TRUE(shows_small_association(output("layers"))) << output("layers");
    EXPECT_EQ(output("layers").find("**"), std::string::npos) << output("layers");

    // framereader reads the provider frames that framewatch saved, and prints them as framewatch did.
    const std::string reader =
        build_path("usr/bin/framereader") + " -i llc x25 cons tp ses pres+ < " + a.root().path("/dumps.out");
    waitpid(spawn_program(a.root(), "/bin/sh", {"-c", reader}, "framereader"), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(holds_in_order(output("framereader"), traced)) << output("framereader");
    EXPECT_TRUE(shows_small_association(output("framereader"))) << output("framereader");
    EXPECT_EQ(output("framereader").find("**"), std::string::npos) << output("framereader");
}

/// A call over a route of the X.25 (1980) to B's program with the route's disabled-feature mask (CONS signalling and
/// X.25 (1980) stay): its data, its release, what the trace of node A shows of it, and how many blocks went as
/// qualified data, as an outside decoder counts them.
void ConsBetweenStacks::call_over_1980_route(std::string_view disabled, std::initializer_list<std::string_view> traced,
                                             int qualified) {
    ASSERT_TRUE(
        operator_text(a.root(), fmt::sprintf("e2i add xgr 30 0 2 HFFFFFFFF %s 2 0 1 0 0 0 0 %s %s00000000000000",
                                             hex_of(b.addresses.nsap), packed(b.addresses.dte), disabled)));
    const pid_t watcher = trace_x25(a);
    LoopbackCapture capture{a.root(), a.addresses.xot_port, b.addresses.xot_port};
    NetworkUser called{b.root(), user_sap, true};
    NetworkUser caller{a.root(), user_sap, false};
    caller.connect(b.addresses.nsap, as_octets("hello"));
    const Received indication = called.expect(np::connect_indication);
    EXPECT_EQ(shown(indication.as<service::NetworkConnect>().remote.view()), shown(a.addresses.nsap))
        << "the calling NSAP, from the connect block";
    EXPECT_EQ(shown(indication.data), shown(as_octets("hello"))) << "the NS user data of the connect block";
    called.respond();
    caller.expect(np::connect_confirm);
    caller.send(Octets{1, 2, 3});
    EXPECT_EQ(called.receive_data(3), (Octets{1, 2, 3}));

    // The disconnect block goes as qualified data, and the peer clears the call.
    caller.disconnect(0);
    EXPECT_EQ(called.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 0);
    EXPECT_TRUE(file_shows(a.root(), "/framewatch.out", traced)) << a.root().read("/framewatch.out").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);

    ASSERT_TRUE(capture.started()) << a.root().read("/dumpcap.err").value_or("");
    const std::string& path = capture.stop();
    const std::string as_xot =
        fmt::sprintf("-d tcp.port==%d,xot -d tcp.port==%d,xot", a.addresses.xot_port, b.addresses.xot_port);
    const auto blocks = tshark_count(path, "x25.q == 1", as_xot);
    if (!blocks) GTEST_SKIP() << "no outside decoder here";
    EXPECT_EQ(blocks, qualified);
    EXPECT_EQ(tshark_count(path, "x25.type == 0x13", as_xot), 1) << "the clearing";
    EXPECT_EQ(tshark_count(path, "_ws.malformed || _ws.expert.severity >= error", as_xot), 0);
}

TEST_F(ConsBetweenStacks, ARouteOfTheX25Of1980CallsWith842D00AndCarriesTheConnectBlocksAsQualifiedData) {
    // Without fast select, size negotiation or the throughput class: the connect request, connect confirm and
    // disconnect blocks all go as qualified data.
    call_over_1980_route("H3E", {"CALL REQUEST", "3 bytes user data:", "84 2d 00", "CALL ACCEPT"}, 3);
}

TEST_F(ConsBetweenStacks, ARouteOfTheX25Of1980WithFastSelectCarriesTheConnectBlocksInTheCallAndItsAcceptance) {
    // The connect block, 84 and the DTE elements, is the call's user data and the connect-confirm block that of the
    // acceptance; only the disconnect block goes as qualified data.
    call_over_1980_route(
        "H3A", {"CALL REQUEST", "Fast select", "84 c9 05 08 49 00 02 22", "CALL ACCEPT", "1 bytes user data:"}, 1);
}

TEST_F(ConsBetweenStacks, APlainRouteCallsWithTheUsersDataAndNoDteFacilities) {
    const pid_t watcher = trace_x25(a);
    NetworkUser called{b.root(), plain_user_sap, true};
    NetworkUser caller{a.root(), user_sap, false};
    const Octets user_data = hex("03 68 65 6C 6C 6F");
    caller.connect(b.addresses.plain_nsap, user_data);
    const Received indication = called.expect(np::connect_indication);
    EXPECT_EQ(shown(indication.data), shown(user_data)) << "the call user data as the user gave it";
    called.respond();
    caller.expect(np::connect_confirm);
    caller.disconnect(0);
    EXPECT_EQ(called.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 0);
    ASSERT_TRUE(file_shows(a.root(), "/framewatch.out", {"CALL REQUEST", "03 68 65 6c 6c 6f", "CALL ACCEPT"}))
        << a.root().read("/framewatch.out").value_or("");
    EXPECT_EQ(a.root().read("/framewatch.out").value_or("").find("CCITT marker"), std::string::npos)
        << a.root().read("/framewatch.out").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

TEST_F(ConsBetweenStacks, AnAcceptanceWithAFacilityCutShortEndsTheCallAndAPacketSizeOf2To16KeepsTheDefault) {
    const Octets stranger_nsap = hex("49 00 03 33");
    ASSERT_TRUE(operator_text(a.root(), fmt::sprintf("e2i add xgr 30 0 2 HFFFFFFFF %s 0 0 1 0 0 0 0 %s",
                                                     hex_of(stranger_nsap), packed(std::string{stranger_dte}))));
    {
        NetworkUser caller{a.root(), user_sap, false};
        caller.connect(stranger_nsap);
        const Octets call = stranger.take_call();
        ASSERT_GE(call.size(), 3u);
        EXPECT_EQ(call[2], packet_type::call);
        // No address, then the facilities: the marker of the DTE facilities and a called address extension whose
        // length runs past the field.
        stranger.send(packet_type::call_accepted, hex("00 05 00 0F C9 09 04"));
        EXPECT_EQ(caller.expect(np::disconnect_indication).as<service::NetworkDisconnect>().reason, 34);
        const Octets clearing = stranger.next_packet();
        ASSERT_GE(clearing.size(), 3u);
        EXPECT_EQ(clearing[2], packet_type::clear);
        stranger.send(packet_type::clear_confirmation);
    }
    NetworkUser caller{a.root(), user_sap, false};
    caller.connect(stranger_nsap);
    ASSERT_GE(stranger.take_call().size(), 3u);
    stranger.send(packet_type::call_accepted, hex("00 03 42 10 10"));
    caller.expect(np::connect_confirm);
    // 300 octets in packets of 128, the default size, each of the first two marked for more.
    caller.send(pattern(300));
    Octets carried;
    std::vector<std::size_t> sizes;
    while (carried.size() < 300) {
        const Octets packet = stranger.next_packet();
        ASSERT_GE(packet.size(), 3u) << "after " << carried.size() << " octets";
        if (!packet_type::is_data(packet[2])) continue;
        sizes.push_back(packet.size() - 3);
        carried.insert(carried.end(), packet.begin() + 3, packet.end());
        const auto next = static_cast<std::uint8_t>((packet_type::send_sequence(packet[2]) + 1) % 8);
        stranger.send(static_cast<std::uint8_t>(next << 5 | packet_type::receive_ready));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(carried, pattern(300));
    caller.disconnect(0);
    Octets clearing = stranger.next_packet();
    while (clearing.size() >= 3 && clearing[2] != packet_type::clear) clearing = stranger.next_packet();
    ASSERT_GE(clearing.size(), 5u);
    EXPECT_EQ(clearing[4], 0xF1) << "the diagnostic of a normal release";
    stranger.send(packet_type::clear_confirmation);
}

/// The parameter codes of a CR that begins an X.25 data packet (after its three header octets).
std::vector<std::uint8_t> cr_parameter_codes(const Octets& packet) {
    std::vector<std::uint8_t> codes;
    if (packet.size() < 11 || (packet[4] & 0xF0) != 0xE0) return codes;
    const std::size_t end = std::min<std::size_t>(packet.size(), 4u + packet[3]);
    for (std::size_t at = 10; at + 1 < end; at += 2u + packet[at + 1]) codes.push_back(packet[at]);
    return codes;
}

TEST_F(ConsBetweenStacks, TheModuleVariableStackmuxSendPrioTakesThePriorityOutOfTheCrs) {
    const Octets stranger_nsap = hex("49 00 03 33");
    constexpr std::uint8_t priority_parameter = 0x87;
    for (const bool priority : {true, false}) {
        SCOPED_TRACE(priority ? "as shipped" : "StackmuxSendPrio = 0");
        if (!priority) {
            // Node A again, its host started with the variable.
            kill(a.daemon, SIGTERM);
            ASSERT_EQ(waitpid(a.daemon, nullptr, 0), a.daemon);
            a.daemon = 0;
            a.root().select();
            ASSERT_EQ(a.host->stop(), 0);
            a.root().write("/etc/DARIvave/stackplumb/stackhost.toml",
                           host_settings(a.addresses, b.addresses, {{std::string{stranger_dte}, stranger.port()}}) +
                               "[variables]\nStackmuxSendPrio = 0\n");
            auto started = a.host->start();
            ASSERT_EQ(started.status, 0) << started.errors;
            start_daemon(a, b);
        }
        ASSERT_TRUE(operator_text(a.root(), fmt::sprintf("e2i add xgr 30 0 2 HFFFFFFFF %s 0 0 1 0 0 0 0 %s",
                                                         hex_of(stranger_nsap), packed(std::string{stranger_dte}))));
        TransportUser caller{a.root(), "a", a.addresses.transport_nsap, false};
        caller.connect("s", stranger_nsap, 0x21);
        ASSERT_GE(stranger.take_call().size(), 3u);
        stranger.send(packet_type::call_accepted, hex("00 00"));
        Octets cr = stranger.next_packet();
        while (cr.size() >= 3 && !packet_type::is_data(cr[2])) cr = stranger.next_packet();
        const std::vector<std::uint8_t> codes = cr_parameter_codes(cr);
        ASSERT_FALSE(codes.empty()) << shown(cr);
        EXPECT_EQ(std::ranges::count(codes, priority_parameter), priority ? 1 : 0) << shown(cr);
    }
}

TEST_F(ConsBetweenStacks, TransportClassesTwoToFourCarryTsdusBothWaysAndRelease) {
    struct Case {
        const char* name;
        const char* proposal;  ///< The operator's text that makes node A propose the class; none for class 2.
    };
    const Case cases[]{
        {"class 2", nullptr}, {"class 3", "vary entity 40 flag 1 3 on"}, {"class 4", "vary entity 40 flag 1 1 on"}};
    const pid_t watcher = trace_x25(a);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(operator_text(a.root(), "vary entity 40 flag 1 1 off"));
        ASSERT_TRUE(operator_text(a.root(), "vary entity 40 flag 1 3 off"));
        if (each.proposal != nullptr) {
            ASSERT_TRUE(operator_text(a.root(), each.proposal));
        }
        TransportUser listener{b.root(), "b", b.addresses.transport_nsap, true};
        TransportUser caller{a.root(), "a", a.addresses.transport_nsap, false};
        caller.connect("b", b.addresses.transport_nsap, 0x21);
        listener.accept();
        caller.expect(tpi::T_CONN_CON);

        // TSDUs of several DTs each way, under the credit the receivers grant.
        const Octets tsdu = pattern(3000);
        caller.send(tsdu);
        EXPECT_EQ(listener.receive(tsdu.size()), tsdu);
        const Octets answer = pattern(1200);
        listener.send(answer);
        EXPECT_EQ(caller.receive(answer.size()), answer);

        caller.disconnect();
        caller.expect(tpi::T_OK_ACK);
        listener.expect(tpi::T_DISCON_IND);
    }
    // The CRs of classes 3 and 4: class 3 proposed, and class 4 always with its checksum parameter first.
    // When the lines are missing, what the tracer said and whether it still runs tell a reader that stopped from
    // records that stopped reaching it.
    EXPECT_TRUE(file_shows(a.root(), "/framewatch.out", {"30 c0    01 09", "40 c3    02"}))
        << a.root().read("/framewatch.out").value_or("") << "\nframewatch "
        << (waitpid(watcher, nullptr, WNOHANG) == 0 ? "still runs" : "has ended") << "; its errors:\n"
        << a.root().read("/framewatch.err").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

}  // namespace
}  // namespace kesta::test

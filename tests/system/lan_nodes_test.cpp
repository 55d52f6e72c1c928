// Two stacks on the two ends of a veth pair in a network of the test's own, each a LAN node routed by ES-IS: each
// announces its NSAP within ten seconds of its start, the first PDU to the other goes to all end systems, the
// other's ESH comes back to this node alone and later PDUs go straight to its MAC address; echoes pass both ways;
// an association over class 4 transport carries data from one to the other and back, also on a LAN that loses
// frames. Then three stacks on two LANs, the middle one an intermediate system that forwards between them.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/files.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "shipped_nodes.h"
#include "stream_messages.h"
#include "support/capture_file.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

/// An intermediate system between two LANs: subnetwork 2 on peer0 and subnetwork 1 on eth1, each sending ISHs and
/// ESHs with checksums, recording the ESHs it hears, and finding end systems in its ES tables.
std::string middle_node(const std::string& nsap) {
    std::string text = "timerdev = \"/dev/ticker\" type timer\n"
                       "opdv = \"/dev/stackmux0\" type oper\n";
    for (const char* lan : {"lan0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"peer\" ppa 0 fla 2 nla 255\n",
                            "lan1 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" ppa 1 fla 1 nla 255\n"}) {
        const std::string name{lan, 4};
        text += lan;
        text += "set multicast 0x09002b000004 " + name + "\nset multicast 0x09002b000005 " + name + "\n";
    }
    text += "sendoper \"def suf 130 H" + nsap + "\" on opdv\n" + "initoper \"def lecb_title 41 H" + nsap +
            "\" on opdv\n" + "initoper \"start\" on opdv\n" + "stack = \"/dev/stackmux1\" type kestax\n" +
            "link timerdev under stack\n";
    for (const char* subnetwork : {"2", "1"}) {
        const std::string at = std::string{"41 100 "} + subnetwork;
        text += "initoper \"e2i set " + at + " 1 60 30 30 30 0302\" on opdv\n" + "initoper \"e2i res " + at +
                " 50 50 50 50\" on opdv\n" + "sendoper \"e2i laup " + at + "\" on opdv\n";
    }
    text += "initoper \"e2i set 41 100 0 1 2048 30 30 30 0002\" on opdv\n"
            "sendoper \"e2i laup 41 100 0\" on opdv\n"
            "sendoper \"e2i add xgr 41 100 0 H# H" +
            nsap +
            " 4 0 1 0 130 5 4 H# H#\" on opdv\n"
            "link lan0 under stack\n"
            "link lan1 under stack\n"
            "close opdv\n";
    return text;
}

constexpr const char* alpha_nsap = "49000102000000000101";
constexpr const char* beta_nsap = "49000102000000000201";
const Octets all_end_systems = hex("09 00 2B 00 00 04");

/// One frame as an interface saw it.
struct SeenFrame {
    Octets destination;
    Octets source;
    Octets pdu;  ///< After the LLC header.
};

/// Every frame that passes an interface, either way, with the LLC SAP of the network layer.
class Tap {
public:
    explicit Tap(const char* interface) : socket_{::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))} {
        sockaddr_ll place{};
        place.sll_family = AF_PACKET;
        place.sll_protocol = htons(ETH_P_ALL);
        place.sll_ifindex = static_cast<int>(if_nametoindex(interface));
        EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&place), sizeof place), 0) << std::strerror(errno);
        const timeval wait{0, 100'000};
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }

    /// What passed until nothing more came for a tenth of a second.
    std::vector<SeenFrame> frames() {
        std::vector<SeenFrame> seen;
        std::array<std::uint8_t, 2048> frame{};
        for (;;) {
            const ssize_t got = recv(socket_.get(), frame.data(), frame.size(), 0);
            if (got <= 0) return seen;
            const OctetSpan octets{frame.data(), static_cast<std::size_t>(got)};
            if (octets.size() < 18 || octets[14] != 0xFE) continue;
            const std::size_t length = static_cast<std::size_t>(octets[12] << 8 | octets[13]);
            if (length < 3 || 14 + length > octets.size()) continue;
            raw_.push_back(to_octets(octets));
            seen.push_back({to_octets(octets.first(6)), to_octets(octets.subspan(6, 6)),
                            to_octets(octets.subspan(17, length - 3))});
        }
    }

    /// Every frame seen so far, whole.
    const std::vector<Octets>& raw() const { return raw_; }

private:
    FileDescriptor socket_;
    std::vector<Octets> raw_;
};

Octets mac_of(const char* interface) {
    FileDescriptor socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq request{};
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    if (ioctl(socket.get(), SIOCGIFHWADDR, &request) != 0) return {};
    const auto* address = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
    return Octets(address, address + 6);
}

bool is_clnp_echo_request(const SeenFrame& frame) {
    return frame.pdu.size() > 4 && frame.pdu[0] == 0x81 && (frame.pdu[4] & 0x1F) == 0x1E;
}

bool is_end_system_hello(const SeenFrame& frame) {
    return frame.pdu.size() > 4 && frame.pdu[0] == 0x82 && frame.pdu[4] == 0x02;
}

bool is_intermediate_system_hello(const SeenFrame& frame) {
    return frame.pdu.size() > 4 && frame.pdu[0] == 0x82 && frame.pdu[4] == 0x04;
}

/// Whether an outside decoder takes every frame for ES-IS or CLNP, finds hellos and the TPDUs of a class 4
/// connection among them, and nothing malformed; skips the test when the decoder cannot be run.
void expect_well_formed(const std::vector<Octets>& frames, const std::string& capture) {
    write_capture(capture, frames);
    const auto all = tshark_count(capture, "esis || clnp");
    if (!all) GTEST_SKIP() << "tshark cannot be run here";
    EXPECT_EQ(*all, static_cast<int>(frames.size()));
    EXPECT_GE(tshark_count(capture, "esis.type == 2"), 2);
    // Our NSAPs end in selector 01, by which the decoder would not take the data for transport TPDUs.
    const std::string transport_over_clnp = "-o clnp.always_decode_transport:TRUE";
    EXPECT_GE(tshark_count(capture, "cotp.type == 0x0e", transport_over_clnp), 1) << "CR";
    EXPECT_GE(tshark_count(capture, "cotp.type == 0x0d", transport_over_clnp), 1) << "CC";
    EXPECT_GE(tshark_count(capture, "cotp.type == 0x0f", transport_over_clnp), 6) << "DT";
    // (Its verdict on the transport checksum is left out: it rejects TPDUs whose ISO 8073 sums verify.)
    EXPECT_EQ(tshark_count(capture, "_ws.malformed", transport_over_clnp), 0);
    EXPECT_EQ(tshark_count(capture, "clnp.checksum.status == 0 || esis.chksum.status == 0"), 0);
}

/// One node: a stack host in a root of its own, built by stackplumbd from the LAN node's file, with a TCP port of its
/// own standing for 102.
struct Node : StackNode {
    explicit Node(const std::string& file) : StackNode(loopback_tcp_settings(), file) {}
};

class TwoNodes : public testing::Test {
protected:
    void SetUp() override { start_nodes(); }

    void start_nodes(const std::vector<std::string>& settings = {}) {
        KESTA_NEED_NETWORK_NAMESPACE();
        auto why_not = make_veth_pair("eth0", "peer0");
        ASSERT_FALSE(why_not) << *why_not;
        alpha.emplace(lan_node("eth", 0, alpha_nsap, settings));
        beta.emplace(lan_node("peer", 0, beta_nsap, settings));
        tap.emplace("eth0");
        auto failed = alpha->start();
        started = std::chrono::steady_clock::now();
        ASSERT_FALSE(failed) << *failed;
        failed = beta->start();
        ASSERT_FALSE(failed) << *failed;
    }

    void TearDown() override {
        alpha.reset();
        beta.reset();
        run_ip("link del eth0");
        (void)run_command("nft delete table netdev loss");
    }

    /// Runs a command in the test's network: whether it succeeded.
    static bool run_command(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    /// Runs assoc_echo on beta and assoc_call from alpha to it with `count` values of `size` octets: the caller's
    /// status.
    int associate(int count, int size = 1000) {
        beta->host.root.select();
        const pid_t echo = spawn_program(beta->host.root, build_path("usr/bin/assoc_echo"),
                                         {std::string{"s/s/s/0x"} + beta_nsap}, "assoc_echo");
        if (!file_shows(beta->host.root, "/assoc_echo.out", {"waiting for associations"})) {
            kill(echo, SIGTERM);
            waitpid(echo, nullptr, 0);
            return -1;
        }
        const int status = alpha->run("usr/bin/assoc_call",
                                      {"-c", std::to_string(count), "-s", std::to_string(size),
                                       std::string{"c/c/c/0x"} + alpha_nsap, std::string{"s/s/s/0x"} + beta_nsap},
                                      "assoc_call");
        kill(echo, SIGTERM);
        waitpid(echo, nullptr, 0);
        return status;
    }

    std::string association_errors() const {
        return alpha->host.root.read("/assoc_call.err").value_or("") +
               beta->host.root.read("/assoc_echo.err").value_or("");
    }

    std::optional<Node> alpha;
    std::optional<Node> beta;
    std::optional<Tap> tap;
    std::chrono::steady_clock::time_point started;
};

TEST_F(TwoNodes, TheFirstPduGoesToAllEndSystemsTheAnswerIsAHelloAndLaterPdusGoStraightToThePeer) {
    const Octets alpha_mac = mac_of("eth0");
    const Octets beta_mac = mac_of("peer0");

    // Soon after its start alpha tells the intermediate systems of its NSAP, and goes on every 30 seconds: on a
    // loaded machine the tap can miss the first hello, so the next one counts too.
    const auto is_alphas_hello = [&](const SeenFrame& frame) {
        return is_end_system_hello(frame) && frame.source == alpha_mac &&
               shown(frame.destination) == "09 00 2B 00 00 05" &&
               shown(frame.pdu) == "82 15 01 00 02 00 3C 00 00 01 0A " + shown(hex(alpha_nsap));
    };
    bool announced = false;
    while (!announced && std::chrono::steady_clock::now() - started < std::chrono::seconds(40))
        announced = std::ranges::any_of(tap->frames(), is_alphas_hello);
    EXPECT_TRUE(announced);

    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", beta_nsap}, "echoprobe"), 0) << alpha->output("echoprobe");
    EXPECT_EQ(alpha->output("echoprobe"), std::string{beta_nsap} + " is alive\n");
    const std::vector<SeenFrame> first = tap->frames();
    const auto request = std::ranges::find_if(
        first, [&](const SeenFrame& frame) { return is_clnp_echo_request(frame) && frame.source == alpha_mac; });
    ASSERT_NE(request, first.end());
    EXPECT_EQ(shown(request->destination), shown(all_end_systems));
    // The PDU reached beta through the group address: beta tells alpha alone of its NSAP.
    const auto hello = std::ranges::find_if(first, [&](const SeenFrame& frame) {
        return is_end_system_hello(frame) && frame.source == beta_mac && frame.destination == alpha_mac;
    });
    ASSERT_NE(hello, first.end());
    EXPECT_EQ(shown(OctetSpan{hello->pdu}.first(11)), "82 15 01 00 02 00 3C 00 00 01 0A");
    EXPECT_EQ(shown(OctetSpan{hello->pdu}.subspan(11)), shown(hex(beta_nsap)));

    // Now alpha knows where beta is, and beta alpha.
    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", beta_nsap}, "echoprobe"), 0) << alpha->output("echoprobe");
    EXPECT_EQ(beta->run("usr/bin/echoprobe", {"-n", alpha_nsap}, "echoprobe"), 0) << beta->output("echoprobe");
    const std::vector<SeenFrame> later = tap->frames();
    std::size_t requests = 0;
    for (const SeenFrame& frame : later) {
        if (!is_clnp_echo_request(frame)) continue;
        ++requests;
        EXPECT_EQ(shown(frame.destination), shown(frame.source == alpha_mac ? beta_mac : alpha_mac));
    }
    EXPECT_GE(requests, 2u);

    // The route of last resort takes any NSAP to all end systems, where nobody answers for this one.
    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", "4900AB"}, "echoprobe"), 3);
    EXPECT_EQ(alpha->output("echoprobe"), "no answer from 4900AB\n");
}

TEST_F(TwoNodes, AnAssociationOverClassFourCarriesDataBothWays) {
    EXPECT_EQ(associate(3), 0) << association_errors();
    EXPECT_NE(alpha->output("assoc_call").find("value 3 of 1000 octets came back intact"), std::string::npos)
        << alpha->output("assoc_call");

    // An outside decoder finds the hellos, CLNP and the class 4 TPDUs well formed.
    (void)tap->frames();
    expect_well_formed(tap->raw(), alpha->host.root.path("/lan.pcap"));
}

TEST_F(TwoNodes, ValuesOfAMegabyteGoOverClassFourThereAndBackWhole) {
    EXPECT_EQ(associate(2, 1048576), 0) << association_errors();
    EXPECT_NE(alpha->output("assoc_call").find("value 2 of 1048576 octets came back intact"), std::string::npos)
        << alpha->output("assoc_call");
}

/// Sends one Ethernet frame out of `interface`: the destination and source MAC addresses, the length, the LLC header
/// of the network layer's SAP, then the PDU.
void send_frame(const char* interface, const Octets& destination, const Octets& source, const Octets& pdu) {
    FileDescriptor socket{::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))};
    ASSERT_TRUE(socket) << std::strerror(errno);
    const Octets llc = hex("FE FE 03");
    const auto length = static_cast<std::uint16_t>(llc.size() + pdu.size());
    Octets frame =
        destination + source + Octets{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame = frame + llc + pdu;
    sockaddr_ll place{};
    place.sll_family = AF_PACKET;
    place.sll_ifindex = static_cast<int>(if_nametoindex(interface));
    place.sll_halen = 6;
    std::copy(destination.begin(), destination.end(), place.sll_addr);
    ASSERT_EQ(sendto(socket.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&place), sizeof place),
              static_cast<ssize_t>(frame.size()))
        << std::strerror(errno);
}

TEST_F(TwoNodes, AnErrorReportCarriesTheTitleTheConfigurationGaveTheNode) {
    // The daemon, which logs every command the engine refuses, took the title.
    for (Node* node : {&*alpha, &*beta})
        EXPECT_EQ(node->host.root.read("/stackplumbd.err").value_or("").find("refused"), std::string::npos)
            << node->host.root.read("/stackplumbd.err").value_or("");
    // Each learns where the other is.
    ASSERT_EQ(alpha->run("usr/bin/echoprobe", {"-n", beta_nsap}, "echoprobe"), 0) << alpha->output("echoprobe");
    ASSERT_EQ(beta->run("usr/bin/echoprobe", {"-n", alpha_nsap}, "echoprobe"), 0) << beta->output("echoprobe");
    (void)tap->frames();

    // A DT from alpha's NSAP to beta's that asks for error reports and carries an option ISO 8473 does not know
    // (code 0x99): beta discards it and reports the header's syntax, from its own title.
    const Octets header_after_length =
        hex("01 14 3C 00 27 00 00 0A") + hex(beta_nsap) + Octets{0x0A} + hex(alpha_nsap) + hex("99 01 00");
    const Octets dt = Octets{0x81, static_cast<std::uint8_t>(header_after_length.size() + 2)} + header_after_length +
                      to_octets(as_octets("hello"));
    ASSERT_EQ(dt.size(), 0x27u);
    send_frame("eth0", mac_of("peer0"), mac_of("eth0"), dt);

    std::vector<SeenFrame> seen;
    for (auto begun = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - begun < std::chrono::seconds(5);) {
        for (SeenFrame& frame : tap->frames()) seen.push_back(std::move(frame));
        if (std::ranges::any_of(seen, [](const SeenFrame& frame) {
                return frame.pdu.size() > 4 && frame.pdu[0] == 0x81 && (frame.pdu[4] & 0x1F) == 0x01;
            }))
            break;
    }
    const std::string capture = alpha->host.root.path("/report.pcap");
    write_capture(capture, tap->raw());
    const auto reports = tshark_count(capture, "clnp.type == 1");
    if (!reports) GTEST_SKIP() << "tshark cannot be run here";
    EXPECT_EQ(*reports, 1);
    const std::string from_beta = "clnp.type == 1 && clnp.ssap == 49:00:01:02:00:00:00:00:02:01 && "
                                  "clnp.dsap == 49:00:01:02:00:00:00:00:01:01";
    EXPECT_EQ(tshark_count(capture, from_beta), 1);
}

/// The TPI primitive of a message; -1 for none.
std::int32_t primitive_of(const StreamMessage& message) {
    return message.control.size() < 4 ? -1 : read_padded_record<tpi::TPrimitiveOnly>(message.control).PRIM_type.value();
}

/// How long a stream of a node has to answer.
constexpr std::chrono::seconds stream_patience{5};

/// A connectionless endpoint of the node whose root is selected, bound to `address`: a stream of `node`, with
/// `module` pushed on it when one is named; -1 when it cannot be had.
int connectionless_endpoint(const char* node, const char* module, const Octets& address) {
    const int stream = str_open(node, O_RDWR);
    if (stream < 0 || (module != nullptr && str_ioctl(stream, I_PUSH, module) != 0)) return -1;
    tpi::TBindReq bind;
    bind.ADDR_length = static_cast<std::int32_t>(address.size());
    bind.ADDR_offset = sizeof bind;
    if (put_message(stream, to_octets(octets_of(bind)) + address) != 0) return -1;
    return primitive_of(next_message(stream, stream_patience)) == tpi::T_BIND_ACK ? stream : -1;
}

/// The TSDU size that the provider of a stream reports; -1 when it gives no T_INFO_ACK.
std::int32_t reported_tsdu_size(int stream) {
    if (put_message(stream, to_octets(octets_of(tpi::TPrimitiveOnly{tpi::T_INFO_REQ})), std::nullopt, RS_HIPRI) != 0)
        return -1;
    const StreamMessage answer = next_message(stream, stream_patience);
    if (primitive_of(answer) != tpi::T_INFO_ACK) return -1;
    return read_padded_record<tpi::TInfoAck>(answer.control).TSDU_size.value();
}

int send_datagram(int stream, const Octets& destination, const Octets& datagram) {
    tpi::TUnitdataReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = sizeof request;
    return put_message(stream, to_octets(octets_of(request)) + destination, datagram);
}

Octets datagram_of(std::int32_t size) {
    Octets datagram(static_cast<std::size_t>(std::max(size, 0)));
    for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return datagram;
}

TEST_F(TwoNodes, ADatagramOfTheSizeEachConnectionlessProviderReportsGoesToThePeerWhole) {
    // Class 4's connectionless mode (ISO 8602) on /dev/cltsdev, from the TSEL "ud" of alpha to that of beta.
    const Octets alpha_address = hex("02 75 64 0A") + hex(alpha_nsap);
    const Octets beta_address = hex("02 75 64 0A") + hex(beta_nsap);
    beta->host.root.select();
    const int receiver = connectionless_endpoint("/dev/cltsdev", nullptr, beta_address);
    ASSERT_GE(receiver, 0);
    alpha->host.root.select();
    const int sender = connectionless_endpoint("/dev/cltsdev", nullptr, alpha_address);
    ASSERT_GE(sender, 0);
    const std::int32_t tsdu_size = reported_tsdu_size(sender);
    ASSERT_GT(tsdu_size, 0);
    const Octets datagram = datagram_of(tsdu_size);
    ASSERT_EQ(send_datagram(sender, beta_address, datagram), 0) << std::strerror(errno);
    const StreamMessage indication = next_message(receiver, stream_patience);
    EXPECT_EQ(primitive_of(indication), tpi::T_UNITDATA_IND);
    EXPECT_TRUE(indication.data == datagram) << indication.data.size() << " octets came of " << tsdu_size;
    // The sender's stream serves on.
    EXPECT_EQ(reported_tsdu_size(sender), tsdu_size);

    // CLNP itself through dgxport on /dev/clns, from an NSAP of alpha's own to beta's: the LAN carries the NSDU in
    // segments (ISO 8473 clause 6.8), which nobody on beta takes.
    const int network = connectionless_endpoint("/dev/clns", "dgxport", hex("49000102000000000102"));
    ASSERT_GE(network, 0);
    const std::int32_t nsdu_size = reported_tsdu_size(network);
    ASSERT_GT(nsdu_size, 0);
    (void)tap->frames();
    ASSERT_EQ(send_datagram(network, hex(beta_nsap), datagram_of(nsdu_size)), 0) << std::strerror(errno);
    std::size_t carried = 0;
    bool last = false;
    for (auto begun = std::chrono::steady_clock::now();
         !last && std::chrono::steady_clock::now() - begun < std::chrono::seconds(5);) {
        for (const SeenFrame& frame : tap->frames()) {
            const OctetSpan pdu{frame.pdu};
            // A DT of the datagram's source: its segment length less its header is the data it carries.
            if (pdu.size() < 9 || pdu[0] != 0x81 || (pdu[4] & 0x1F) != 0x1C || frame.source != mac_of("eth0")) continue;
            carried += static_cast<std::size_t>((pdu[5] << 8 | pdu[6]) - pdu[1]);
            last = last || (pdu[4] & 0x40) == 0;
        }
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(carried, static_cast<std::size_t>(nsdu_size));
    for (int stream : {receiver, sender, network}) str_close(stream);
}

/// Starts framewatch on a node's /dev/llc with the options and expression given, its output in "/NAME.out", and
/// waits until it is reading.
pid_t watch_lan(Node& node, std::vector<std::string> arguments, const std::string& name) {
    node.host.root.select();
    arguments.insert(arguments.begin(), {"-u", "-t", "-i", "/dev/llc"});
    const pid_t watcher = spawn_program(node.host.root, build_path("usr/bin/framewatch"), std::move(arguments), name);
    EXPECT_TRUE(file_shows(node.host.root, "/" + name + ".out", {"Protocol"}))
        << node.host.root.read("/" + name + ".err").value_or("");
    return watcher;
}

TEST_F(TwoNodes, FramewatchTracesAnEchoAndAnAssociationLayerByLayerAndFramereaderReadsItsRawDumps) {
    const std::vector<std::string> expression{"llc", "clnp", "or", "esis", "tp", "ses", "pres+"};
    const pid_t layers = watch_lan(*alpha, expression, "layers");
    std::vector<std::string> raw{"-a", "-x"};
    raw.insert(raw.end(), expression.begin(), expression.end());
    const pid_t dumps = watch_lan(*alpha, raw, "dumps");
    // With a count of one, framewatch ends after the first hello it prints: beta's answer to the echo request, or
    // one of the hellos that the nodes send after their start.
    const pid_t one_hello = watch_lan(*alpha, {"-c", "1", "esis"}, "hello");
    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", beta_nsap}, "echoprobe"), 0) << alpha->output("echoprobe");
    int ended = -1;
    for (int waited = 0; waited < 100 && waitpid(one_hello, &ended, WNOHANG) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << alpha->output("hello");
    if (!WIFEXITED(ended)) {
        kill(one_hello, SIGTERM);
        waitpid(one_hello, nullptr, 0);
    }
    const std::string hello = alpha->output("hello");
    EXPECT_TRUE(holds_in_order(hello, {"ES-IS ", "21 bytes, ESH Version 01", "NSAP[0] 49000102000000000"})) << hello;
    EXPECT_EQ(hello.find("ESH", hello.find("ESH") + 1), std::string::npos) << hello;
    EXPECT_EQ(associate(1), 0) << association_errors();

    // The echo request to all end systems, beta's hello to alpha alone and the echo reply; then the association,
    // each PDU through LLC and CLNP to its transport, session, presentation and ACSE layers, and its release.
    const std::initializer_list<std::string_view> traced{"LLC   Sent ",
                                                         "(All_ESN)",
                                                         "CLNP  Sent ",
                                                         "ERQ, ",
                                                         "ES-IS Rcvd ",
                                                         "ESH Version 01",
                                                         "NSAP[0] 49000102000000000201",
                                                         "CLNP  Rcvd ",
                                                         "ERP, ",
                                                         "CLNP  Sent ",
                                                         "TP    Sent 30 bytes, Connect Request",
                                                         "Called TSAP-ID = 0x73 <s>",
                                                         "TP    Rcvd 19 bytes, Connect Confirm",
                                                         "SES   Sent 102 bytes, Connect, ",
                                                         "Called session selector = 0x73 <s>",
                                                         "Called-presentation-selector = <s>",
                                                         "Abstract-syntax-name = <2.2.1.0.1>  (ACSE)",
                                                         "ACSE            A-Associate-Request",
                                                         "SES   Rcvd 90 bytes, Accept, ",
                                                         "Presentation-context-definition-result-list",
                                                         "A-Associate-Response",
                                                         "INTEGER = 0  (accepted)",
                                                         "EOT: no (fragmented)",
                                                         "SES   Sent 1019 bytes, Give token, ",
                                                         "Concatenated with: Data transfer, ",
                                                         "PRES  Sent 1015 bytes,",
                                                         "Presentation-context-identifier = 1",
                                                         "SES   Rcvd 1019 bytes, Give token, ",
                                                         "SES   Sent 18 bytes, Finish, ",
                                                         "A-Release-Request",
                                                         "SES   Rcvd 18 bytes, Disconnect, ",
                                                         "A-Release-Response",
                                                         "TP    Sent 7 bytes, Disconnect Request",
                                                         "TP    Rcvd 6 bytes, Disconnect Confirm"};
    EXPECT_TRUE(file_shows(alpha->host.root, "/layers.out", traced)) << alpha->output("layers");
    EXPECT_TRUE(file_shows(alpha->host.root, "/dumps.out", {"Disconnect Confirm", " 00 00 00 00 00 00"}))
        << alpha->output("dumps");
    for (pid_t watcher : {layers, dumps}) {
        kill(watcher, SIGTERM);
        waitpid(watcher, nullptr, 0);
    }
    EXPECT_EQ(alpha->output("layers").find("**"), std::string::npos) << alpha->output("layers");

    // framereader reads what framewatch saved, frame by frame, and prints it as framewatch did.
    alpha->host.root.select();
    int status = -1;
    const std::string reader = build_path("usr/bin/framereader") + " -i llc llc clnp esis tp ses pres+ < " +
                               alpha->host.root.path("/dumps.out");
    waitpid(spawn_program(alpha->host.root, "/bin/sh", {"-c", reader}, "framereader"), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(holds_in_order(alpha->output("framereader"), traced)) << alpha->output("framereader");
    EXPECT_EQ(alpha->output("framereader").find("**"), std::string::npos) << alpha->output("framereader");
}

/// Nodes whose transport retransmits after a second, on a LAN that loses one frame in twenty either way.
class LossyLan : public TwoNodes {
protected:
    void SetUp() override { start_nodes({"vary ent 41 parm 3 1"}); }
};

TEST_F(LossyLan, DataArrivesIntactWhenOneFrameInTwentyIsLost) {
    for (const char* end : {"eth0", "peer0"}) {
        const std::string chain = std::string{"in_"} + end;
        if (!run_command("nft add table netdev loss") ||
            !run_command("nft add chain netdev loss " + chain + " '{ type filter hook ingress device " + end +
                         " priority 0; }'") ||
            !run_command("nft add rule netdev loss " + chain + " numgen random mod 20 == 0 drop"))
            GTEST_SKIP() << "nftables cannot drop frames here";
    }
    EXPECT_EQ(associate(20), 0) << association_errors();
    EXPECT_NE(alpha->output("assoc_call").find("value 20 of 1000 octets came back intact"), std::string::npos)
        << alpha->output("assoc_call");
}

/// Two LANs with an intermediate system between them: alpha on eth0 and the middle node on peer0, the middle node
/// on eth1 and gamma on peer1.
class ThreeNodes : public testing::Test {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        for (const auto& [name, peer] : {std::pair{"eth0", "peer0"}, std::pair{"eth1", "peer1"}}) {
            auto why_not = make_veth_pair(name, peer);
            ASSERT_FALSE(why_not) << *why_not;
        }
        lan_a.emplace("eth0");
        lan_c.emplace("eth1");
        middle.emplace(middle_node(middle_nsap));
        // Every header on these LANs carries a checksum (flags 03).
        const std::vector<std::string> checksums{"e2i set 41 100 2 1 218 30 30 30 0302"};
        alpha.emplace(lan_node("eth", 0, alpha_nsap, checksums));
        gamma.emplace(lan_node("peer", 1, gamma_nsap, checksums));
        // The middle node first, so that it hears the first ESHs of the others.
        for (Node* node : {&*middle, &*alpha, &*gamma}) {
            auto failed = node->start();
            ASSERT_FALSE(failed) << *failed;
        }
    }

    void TearDown() override {
        alpha.reset();
        gamma.reset();
        middle.reset();
        run_ip("link del eth0");
        run_ip("link del eth1");
    }

    static constexpr const char* middle_nsap = "49000102000000000301";
    static constexpr const char* gamma_nsap = "49000102000000000401";
    std::optional<Tap> lan_a;
    std::optional<Tap> lan_c;
    std::optional<Node> middle;
    std::optional<Node> alpha;
    std::optional<Node> gamma;
};

TEST_F(ThreeNodes, TheMiddleNodeForwardsBetweenTheLans) {
    // Each LAN hears the middle node's ISH and its end system's ESH within the first pass of their timers.
    const auto heard = [](Tap& tap, const Octets& middle_mac, const Octets& end_mac) {
        bool intermediate = false, end = false;
        for (auto begun = std::chrono::steady_clock::now();
             !(intermediate && end) && std::chrono::steady_clock::now() - begun < std::chrono::seconds(12);) {
            for (const SeenFrame& frame : tap.frames()) {
                intermediate = intermediate || (is_intermediate_system_hello(frame) && frame.source == middle_mac);
                end = end || (is_end_system_hello(frame) && frame.source == end_mac);
            }
        }
        return intermediate && end;
    };
    ASSERT_TRUE(heard(*lan_a, mac_of("peer0"), mac_of("eth0")));
    ASSERT_TRUE(heard(*lan_c, mac_of("eth1"), mac_of("peer1")));

    // Alpha reaches gamma through the IS that its ISH named, and the middle node finds gamma in its ES table.
    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", gamma_nsap}, "echoprobe"), 0) << alpha->output("echoprobe");
    EXPECT_EQ(alpha->output("echoprobe"), std::string{gamma_nsap} + " is alive\n");
    const auto forwarded = [](Tap& tap, const Octets& from, const Octets& to) {
        const std::vector<SeenFrame> frames = tap.frames();
        return std::ranges::any_of(frames, [&](const SeenFrame& frame) {
            return is_clnp_echo_request(frame) && frame.source == from && frame.destination == to;
        });
    };
    EXPECT_EQ(gamma->run("usr/bin/echoprobe", {"-n", alpha_nsap}, "echoprobe"), 0) << gamma->output("echoprobe");
    EXPECT_TRUE(forwarded(*lan_c, mac_of("peer1"), mac_of("eth1")));
    EXPECT_TRUE(forwarded(*lan_a, mac_of("peer0"), mac_of("eth0")));

    // And an association over class 4 passes through it.
    gamma->host.root.select();
    const pid_t echo = spawn_program(gamma->host.root, build_path("usr/bin/assoc_echo"),
                                     {std::string{"s/s/s/0x"} + gamma_nsap}, "assoc_echo");
    ASSERT_TRUE(file_shows(gamma->host.root, "/assoc_echo.out", {"waiting for associations"}));
    const int status = alpha->run(
        "usr/bin/assoc_call",
        {"-c", "3", "-s", "1000", std::string{"c/c/c/0x"} + alpha_nsap, std::string{"s/s/s/0x"} + gamma_nsap},
        "assoc_call");
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    EXPECT_EQ(status, 0) << alpha->host.root.read("/assoc_call.err").value_or("");
    for (Tap* lan : {&*lan_a, &*lan_c}) {
        (void)lan->frames();
        const std::string capture = alpha->host.root.path("/lan.pcap");
        expect_well_formed(lan->raw(), capture);
        EXPECT_GE(tshark_count(capture, "clnp.checksum.status == 1"), 1);
        EXPECT_GE(tshark_count(capture, "esis.chksum.status == 1"), 1);
    }
}

}  // namespace
}  // namespace kesta::test

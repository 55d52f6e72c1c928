// /dev/llc on a veth pair in a network namespace of the test's own: the daemon's plumbing, and real frames to and
// from a raw socket on the far end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include "base/files.h"
#include "platform/drivers/dlpi_fixture.h"
#include "platform/drivers/llc/llc_driver.h"
#include "platform/drivers/llc/llc_frame.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace dlpi;

constexpr std::uint8_t iso_network_sap = 0xFE;
const Octets all_end_systems = hex("09 00 2B 00 00 04");

/// The far end of the veth pair: every frame that arrives there, and frames sent from it.
class FarEnd {
public:
    explicit FarEnd(const std::string& interface) {
        socket_ = FileDescriptor{::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))};
        sockaddr_ll place{};
        place.sll_family = AF_PACKET;
        place.sll_protocol = htons(ETH_P_ALL);
        place.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&place), sizeof place), 0);
    }

    void send(OctetSpan frame) { EXPECT_EQ(::send(socket_.get(), frame.data(), frame.size(), 0), frame.size()); }

    /// The next LLC frame that arrives from the other end within `milliseconds`.
    std::optional<Octets> receive(int milliseconds = 1000) {
        for (;;) {
            pollfd entry{socket_.get(), POLLIN, 0};
            if (poll(&entry, 1, milliseconds) <= 0) return std::nullopt;
            Octets frame(2048);
            sockaddr_ll origin{};
            socklen_t size = sizeof origin;
            ssize_t got =
                recvfrom(socket_.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&origin), &size);
            if (got < 14 || origin.sll_pkttype == PACKET_OUTGOING) continue;
            frame.resize(static_cast<std::size_t>(got));
            // Only 802.3 frames: the kernel's own IPv6 traffic has an Ethernet type.
            if ((frame[12] << 8 | frame[13]) > 1500) continue;
            return frame;
        }
    }

private:
    FileDescriptor socket_;
};

Octets mac_of(const std::string& interface) {
    FileDescriptor probe{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq request{};
    interface.copy(request.ifr_name, IFNAMSIZ - 1);
    if (ioctl(probe.get(), SIOCGIFHWADDR, &request) != 0) return {};
    return Octets(request.ifr_hwaddr.sa_data, request.ifr_hwaddr.sa_data + 6);
}

/// Whether an interface has joined a group, as the kernel's list of group memberships says.
bool joined(const std::string& interface, const std::string& group) {
    const std::string list = read_file("/proc/self/net/dev_mcast").value_or("");
    for (std::size_t start = 0, end = 0; start < list.size(); start = end + 1) {
        end = std::min(list.find('\n', start), list.size());
        const std::string line = list.substr(start, end - start);
        if (line.find(" " + interface + " ") != std::string::npos && line.ends_with(group)) return true;
    }
    return false;
}

Octets llc_frame(OctetSpan destination, OctetSpan source, std::uint8_t dsap, std::uint8_t ssap, OctetSpan information) {
    const std::size_t length = 3 + information.size();
    Octets frame = to_octets(destination) + source;
    frame.insert(frame.end(),
                 {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), dsap, ssap, 3});
    append(frame, information);
    if (frame.size() < 60) frame.resize(60, 0);
    return frame;
}

/// Takes CAP_NET_RAW out of the effective set of the process while it lives, and puts it back after.
class WithoutRawSockets {
public:
    WithoutRawSockets() {
        if (!get()) return;
        saved_ = data_[0].effective;
        data_[0].effective &= ~(1u << CAP_NET_RAW);
        dropped_ = set();
    }
    ~WithoutRawSockets() {
        if (!dropped_) return;
        data_[0].effective = saved_;
        set();
    }
    bool dropped() const { return dropped_; }

private:
    bool get() { return syscall(SYS_capget, &header_, data_) == 0; }
    bool set() { return syscall(SYS_capset, &header_, data_) == 0; }

    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data_[_LINUX_CAPABILITY_U32S_3]{};
    std::uint32_t saved_ = 0;
    bool dropped_ = false;
};

class LlcOnLan : public ::testing::Test {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        if (!run_ip("link show lan0")) {
            auto why_not = make_veth_pair("lan0", "lan1");
            ASSERT_FALSE(why_not) << *why_not;
        }
        llc::use_reactor(&reactor);
        harness.add(llc::llc_driver());
        harness.add_node("llc", "llc", 0, true, streams::NodeAccess::privileged);
        station = mac_of("lan0");
        peer = mac_of("lan1");
        far_end.emplace("lan1");
    }
    void TearDown() override { llc::use_reactor(nullptr); }

    /// The next message at a stream's head, pumping the sockets until one comes.
    streams::ReceivedMessage next(UserStream& stream) {
        for (int turn = 0; turn < 200; ++turn) {
            auto message = stream.get(400, 4096);
            if (message.error != EAGAIN) return message;
            reactor.pump(10);
            harness.run();
        }
        return {.error = ETIME};
    }

    std::int32_t answer(UserStream& stream, Octets primitive) {
        EXPECT_EQ(stream.put(std::move(primitive), std::nullopt), 0);
        return primitive_type(last = next(stream));
    }

    /// What the daemon does with a LAN device statement: the interface stream of `family` and PPA under a new
    /// LLC stream, its subnetwork, the attach and the bind.
    UserStream plumb(const std::string& family, std::uint32_t ppa, std::uint32_t subnetwork, std::uint8_t sap) {
        UserStream llc = harness.open("llc", StreamsHarness::privileged);
        UserStream mac = harness.open(family, StreamsHarness::privileged);
        EXPECT_EQ(answer(mac, attach_request(ppa)), DL_OK_ACK);
        const auto linked = llc.link(mac);
        EXPECT_EQ(linked.error, 0);
        mac.close(true);
        EXPECT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, linked.value)).error, 0);
        EXPECT_EQ(answer(llc, attach_request(subnetwork)), DL_OK_ACK);
        EXPECT_EQ(answer(llc, bind_request(sap)), DL_BIND_ACK);
        return llc;
    }

    /// Sends from the far end until the stream indicates it, or a second has gone.
    streams::ReceivedMessage indicated(UserStream& llc, OctetSpan frame) {
        far_end->send(frame);
        return next(llc);
    }

    PollReactor reactor;
    StreamsHarness harness;
    std::optional<FarEnd> far_end;
    Octets station;
    Octets peer;
    streams::ReceivedMessage last;
};

TEST_F(LlcOnLan, TheDaemonsPlumbingCarriesFramesBothWays) {
    UserStream llc = plumb("lan", 0, 2, iso_network_sap);
    auto bound = read_record<DlBindAck>(*last.control);
    EXPECT_EQ(shown(*slice(*last.control, bound->dl_addr_offset, bound->dl_addr_length)), shown(station + hex("FE")));

    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 1F 01 32")), 0);
    auto sent = far_end->receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(shown(*sent), shown(llc_frame(peer, station, 0xFE, 0xFE, hex("81 1F 01 32"))));

    auto indication = indicated(llc, llc_frame(station, peer, 0xFE, 0xFE, hex("81 28 01")));
    auto addresses = indicated_addresses(indication);
    ASSERT_TRUE(addresses);
    EXPECT_EQ(shown(addresses->source), shown(peer + hex("FE")));
    EXPECT_EQ(shown(*indication.data), "81 28 01");

    ASSERT_EQ(answer(llc, multicast_request(DL_ENABMULTI_REQ, all_end_systems)), DL_OK_ACK);
    // The interface itself now takes the group's frames.
    EXPECT_TRUE(joined("lan0", "09002b000004"));
    auto grouped = indicated(llc, llc_frame(all_end_systems, peer, 0xFE, 0xFE, hex("82 15")));
    ASSERT_TRUE(indicated_addresses(grouped));
    EXPECT_TRUE(indicated_addresses(grouped)->group);

    // Unbound and detached, the stream lets the group go.
    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{DL_UNBIND_REQ})), DL_OK_ACK);
    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{DL_DETACH_REQ})), DL_OK_ACK);
    for (int turn = 0; turn < 5; ++turn) reactor.pump(10), harness.run();
    EXPECT_FALSE(joined("lan0", "09002b000004"));
}

TEST_F(LlcOnLan, AFrameOfManySmallBlocksLeavesWhole) {
    UserStream llc = plumb("lan", 0, 2, iso_network_sap);
    // As the engine's buffers leave: the data in many small fragments.
    streams::Message request = streams::message_of(streams::M_PROTO, unitdata_request(peer + hex("FE")));
    const Octets data = pattern(300);
    for (std::uint8_t octet : data) streams::linkb(request, streams::message_of(streams::M_DATA, {&octet, 1}));
    streams::putnext(llc.stream().head_write(), std::move(request));
    harness.run();
    auto sent = far_end->receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(shown(*sent), shown(llc_frame(peer, station, 0xFE, 0xFE, data)));
}

TEST_F(LlcOnLan, ABurstSendsItsFirstFrameAtOnceAndTheRestFromTheLoopInOrder) {
    UserStream llc = plumb("lan", 0, 2, iso_network_sap);
    for (int round = 0; round < 2; ++round) {
        constexpr std::uint8_t burst = 5;
        // Put down in one turn, as the engine puts the segments of a TPDU.
        for (std::uint8_t index = 0; index < burst; ++index) {
            streams::Message request = streams::message_of(streams::M_PROTO, unitdata_request(peer + hex("FE")));
            const Octets data{0x81, index};
            streams::linkb(request, streams::message_of(streams::M_DATA, data));
            streams::putnext(llc.stream().head_write(), std::move(request));
        }
        harness.run();
        auto first = far_end->receive();
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)[18], 0);
        EXPECT_FALSE(far_end->receive(50)) << "the rest waits for the loop";
        for (int turn = 0; turn < 5; ++turn) reactor.pump(10), harness.run();
        for (std::uint8_t index = 1; index < burst; ++index) {
            auto sent = far_end->receive();
            ASSERT_TRUE(sent) << "frame " << int{index};
            EXPECT_EQ((*sent)[18], index);
        }
        // A lone frame after a burst leaves at once, in each round.
        ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 AA")), 0);
        auto lone = far_end->receive();
        ASSERT_TRUE(lone);
        EXPECT_EQ((*lone)[18], 0xAA);
    }
}

TEST_F(LlcOnLan, ItDoesNotHandBackItsOwnFrames) {
    UserStream first = plumb("lan", 0, 2, iso_network_sap);
    UserStream second = plumb("lan0", 5, 3, 0x42);
    ASSERT_EQ(first.put(unitdata_request(hex("FF FF FF FF FF FF FF")), hex("81 01")), 0);
    ASSERT_TRUE(far_end->receive());
    for (int turn = 0; turn < 20; ++turn) reactor.pump(10), harness.run();
    EXPECT_EQ(first.get().error, EAGAIN);
    EXPECT_EQ(second.get().error, EAGAIN);
    // What the far end sends to all reaches both.
    auto indication = indicated(second, llc_frame(llc::broadcast_address, peer, 0xFF, 0xFE, hex("82")));
    EXPECT_TRUE(indicated_addresses(indication));
}

TEST_F(LlcOnLan, ItOutlivesTheInterfaceGoingDownAndUp) {
    UserStream llc = plumb("lan", 0, 2, iso_network_sap);
    ASSERT_TRUE(run_ip("link set lan0 down"));
    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 AA")), 0);
    for (int turn = 0; turn < 10; ++turn) reactor.pump(10), harness.run();
    ASSERT_TRUE(run_ip("link set lan0 up"));
    // The frame sent while it was down is lost; the next, once the link is back, is not.
    std::optional<Octets> sent;
    for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
        ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 BB")), 0);
        reactor.pump(20);
        harness.run();
        sent = far_end->receive();
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[17], 0x81);
    EXPECT_EQ((*sent)[18], 0xBB);
    auto indication = indicated(llc, llc_frame(station, peer, 0xFE, 0xFE, hex("81 CC")));
    ASSERT_TRUE(indication.data);
    EXPECT_EQ(shown(*indication.data), "81 CC");
}

TEST_F(LlcOnLan, ABurstWaitsInTheSocketWhileTheStreamAboveIsFull) {
    UserStream llc = plumb("lan", 0, 2, iso_network_sap);
    // More than the stream head holds, sent before it reads any.
    constexpr int burst = 20;
    for (int index = 0; index < burst; ++index)
        far_end->send(llc_frame(station, peer, 0xFE, 0xFE, pattern(1000, static_cast<unsigned>(index))));
    for (int turn = 0; turn < 20; ++turn) reactor.pump(10), harness.run();
    for (int index = 0; index < burst; ++index) {
        auto message = next(llc);
        ASSERT_TRUE(message.data) << "frame " << index;
        EXPECT_EQ(*message.data, pattern(1000, static_cast<unsigned>(index)));
    }
}

TEST_F(LlcOnLan, AnInterfaceThatAppearsLaterHasItsNodesAtTheNextOpen) {
    EXPECT_TRUE(harness.open("llc", StreamsHarness::privileged).open());
    if (!run_ip("link show late0")) {
        ASSERT_FALSE(make_veth_pair("late0", "late1"));
    }
    EXPECT_EQ(harness.open_error("late", StreamsHarness::privileged), ENOENT);
    EXPECT_TRUE(harness.open("llc", StreamsHarness::privileged).open());
    UserStream mac = harness.open("late", StreamsHarness::privileged);
    ASSERT_TRUE(mac.open());
    EXPECT_EQ(answer(mac, attach_request(1)), DL_OK_ACK);
    EXPECT_TRUE(harness.open("late0", StreamsHarness::privileged).open());
}

TEST_F(LlcOnLan, AnUnknownInterfaceIsAClearErrorThatNamesIt) {
    std::vector<std::string> warnings;
    streams::set_log_sink([&](const streams::LogEntry& entry) { warnings.push_back(entry.text); });
    // The first open of /dev/llc makes the interface nodes.
    EXPECT_TRUE(harness.open("llc", StreamsHarness::privileged).open());
    UserStream mac = harness.open("lan", StreamsHarness::privileged);
    EXPECT_EQ(answer(mac, attach_request(7)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_BADPPA);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("lan7"), std::string::npos) << warnings.back();
    EXPECT_EQ(harness.open_error("nosuch0", StreamsHarness::privileged), ENOENT);
    {
        // A host that may not have packet sockets says so, naming the interface.
        WithoutRawSockets without;
        ASSERT_TRUE(without.dropped());
        EXPECT_EQ(answer(mac, attach_request(0)), DL_ERROR_ACK);
        EXPECT_EQ(dlpi_error(last), DL_ACCESS);
    }
    streams::set_log_sink(nullptr);
    EXPECT_NE(warnings.back().find("lan0"), std::string::npos) << warnings.back();
    EXPECT_NE(warnings.back().find("CAP_NET_RAW"), std::string::npos) << warnings.back();
    // With the capability back, the same stream attaches.
    EXPECT_EQ(answer(mac, attach_request(0)), DL_OK_ACK);
}

}  // namespace
}  // namespace kesta::test

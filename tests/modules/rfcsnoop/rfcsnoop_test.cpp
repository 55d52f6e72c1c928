/*
 * Drives the trace multiplexer in one process, between a scripted TCP below and user streams
 * above, and checks what each end receives. Messages go down through `upper.put` and come up
 * through `up` or `up_data`, which also run the harness so that queued work is done before a
 * check. A test then drains the ends: `records` for a trace reader, `written` for TCP, `delivered`
 * for the upper stream. Draining takes the messages away, so each call shows just what came since
 * the one before, and checks depend on that order.
 */
#include "modules/rfcsnoop/rfcsnoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "messages/stream_ioctls.h"
#include "messages/tpi.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace streams;
using rfcsnoop::Direction;
using rfcsnoop::TraceRecordHeader;

/// One record as a trace reader reads it.
struct Record {
    TraceRecordHeader header;
    Octets data;

    std::string source() const { return dotted(header.source_address) + ":" + std::to_string(header.source_port); }
    std::string destination() const {
        return dotted(header.destination_address) + ":" + std::to_string(header.destination_port);
    }
    static std::string dotted(const std::uint8_t (&address)[4]) {
        return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
               std::to_string(address[3]);
    }
};

tpi::InetAddress inet(std::array<std::uint8_t, 4> address, std::uint16_t port) {
    tpi::InetAddress socket{.port = port};
    std::ranges::copy(address, socket.address);
    return socket;
}

/// A primitive's fixed part followed by the socket addresses it points at.
template <WireRecord T>
Octets primitive(const T& fixed, std::initializer_list<tpi::InetAddress> addresses = {}) {
    // The addresses follow the fixed part without padding, so the offsets a caller puts in `fixed`
    // must match. In a T_ADDR_ACK with a fixed part of 20 octets the first 16-octet address lies
    // at 20 and the second at 36.
    Octets octets = to_octets(octets_of(fixed));
    for (const auto& address : addresses) {
        auto more = octets_of(address);
        octets.insert(octets.end(), more.begin(), more.end());
    }
    return octets;
}

// Cast once here, since the length fields of TPI primitives are signed 32-bit numbers.
constexpr auto address_size = static_cast<std::int32_t>(sizeof(tpi::InetAddress));

/// A TCP stream linked under a stream of the driver; that stream's head stands for the stack's multiplexer.
struct Tap {
    UserStream upper;
    // Borrowed from the scripted driver, which owns the unit.
    ScriptedUnit* tcp;
    // The number that the link ioctl returned; an unlink has to name it.
    int mux_id;
};

// Each test starts with a fresh harness and ends with a count of message blocks, so a message
// leaked on any path fails the test that leaked it.
class RfcSnoop : public ::testing::Test {
protected:
    RfcSnoop() {
        harness.add(rfcsnoop::rfcsnoop_linkage);
        harness.add_node("rfcsn", "rfcsnoop", 0, true, NodeAccess::privileged);
        // A node that lets everyone through, so that a refused open on it comes from the driver's
        // own check and not from the node's access rule.
        harness.add_node("rfcsn_open", "rfcsnoop", 0, true, NodeAccess::anyone);
        harness.add(tcp);
    }
    ~RfcSnoop() override {
        // Order matters: open streams and TCP's list of written messages both hold blocks, so both
        // are emptied before the blocks are counted.
        harness.registry.close_all();
        tcp.discard_written();
        EXPECT_EQ(block_census(), harness.blocks_at_start());
    }

    UserStream open() { return harness.open("rfcsn", StreamsHarness::privileged); }

    Tap link_on(UserStream upper) {
        UserStream lower = harness.open("tcp", StreamsHarness::privileged);
        // The newest unit belongs to the stream just opened, so no other open of TCP may come
        // between the two lines.
        ScriptedUnit* unit = &tcp.units().back().operator*();
        auto linked = upper.link(lower);
        EXPECT_EQ(linked.error, 0);
        // The link keeps the TCP stream in place under the multiplexer, so the user's own handle
        // on it can go.
        lower.close();
        return {upper, unit, linked.value};
    }
    Tap link_tcp() { return link_on(open()); }

    UserStream reader() {
        UserStream stream = open();
        // This ioctl turns an ordinary stream into a reader. Records made before it do not arrive,
        // so a test calls it ahead of the traffic it wants to see.
        EXPECT_EQ(stream.ioctl(rfcsnoop::RFCSNOOP_TRACE).error, 0);
        return stream;
    }

    // Control and data travel as one message: the data is an M_DATA block chained behind the
    // control block.
    void up(Tap& tap, Octets control, std::optional<Octets> data = std::nullopt, MessageType type = M_PROTO) {
        Message message = message_of(type, control);
        if (data) linkb(message, message_of(M_DATA, *data));
        tcp.send_up(*tap.tcp, std::move(message));
        harness.run();
    }
    void up_data(Tap& tap, Octets data) {
        tcp.send_up(*tap.tcp, message_of(M_DATA, data));
        harness.run();
    }

    /// What TCP was given, as control octets (or the data of an M_DATA).
    std::vector<std::string> written(Tap& tap) {
        // Shows the first block alone, so a T_DATA_REQ appears as its control octets without the
        // data behind it.
        std::vector<std::string> messages;
        while (auto message = tcp.take(*tap.tcp)) messages.push_back(shown((*message)->data()));
        return messages;
    }

    static std::vector<Record> records(UserStream& reader) {
        std::vector<Record> all;
        // The data buffer of 65536 octets takes the largest record used here, 60000 octets, in one
        // read. The loop ends at the first error, which is how an empty stream answers.
        for (auto message = reader.get(256, 65536); message.error == 0; message = reader.get(256, 65536)) {
            auto header = read_record<TraceRecordHeader>(message.control.value_or(Octets{}));
            EXPECT_TRUE(header && message.control->size() == sizeof(TraceRecordHeader));
            if (header) all.push_back({*header, message.data.value_or(Octets{})});
        }
        return all;
    }

    /// What reached the multiplexer, as control octets (or data).
    static std::vector<std::string> delivered(UserStream& upper) {
        std::vector<std::string> messages;
        for (auto message = upper.get(); message.error == 0; message = upper.get())
            messages.push_back(shown(message.control ? *message.control : message.data.value_or(Octets{})));
        return messages;
    }

    // Declared before the harness and therefore destroyed after it, so the driver outlives the
    // registry it was added to.
    ScriptedDriver tcp{"tcp"};
    StreamsHarness harness;
};

TEST_F(RfcSnoop, OnlyThePrivilegedMayOpenAndClonesTakeTheLowestFreeMinor) {
    EXPECT_EQ(harness.open_error("rfcsn_open", StreamsHarness::user), EPERM);
    UserStream first = open();
    UserStream second = open();
    UserStream third = open();
    EXPECT_EQ(getminor(second.stream().device()), 1u);
    first.close();
    UserStream again = open();
    // Minors 0, 1 and 2 were in use; closing the first stream freed 0, which goes out again before
    // 3 does.
    EXPECT_EQ(getminor(again.stream().device()), 0u);
    EXPECT_EQ(getminor(open().stream().device()), 3u);
    EXPECT_EQ(third.ioctl(rfcsnoop::RFCSNOOP_TRACE).error, 0);
}

TEST_F(RfcSnoop, TheInformationRoutineGivesTheHandleOnlyWhileAttachedButAlwaysTheInstance) {
    const auto& linkage = rfcsnoop::rfcsnoop_linkage;
    ASSERT_NE(linkage.getinfo, nullptr);
    [[maybe_unused]] UserStream stream = open();  // loads and attaches the driver
    const DeviceInfo* info = nullptr;
    int instance = -1;
    EXPECT_EQ(harness.registry.device_info("rfcsnoop", DeviceInfoQuery::device_info, 0, &info, &instance), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(ddi_get_name(info), "rfcsnoop");
    // Calls detach directly, past the registry, so the handle is gone while the driver is still
    // loaded. The pointer had to be fetched first, because detach needs it and getinfo no longer
    // gives it afterwards.
    EXPECT_EQ(linkage.detach(const_cast<DeviceInfo*>(info), DDI_DETACH), DDI_SUCCESS);
    EXPECT_EQ(linkage.getinfo(DeviceInfoQuery::device_info, 0, &info, &instance), DDI_FAILURE);
    EXPECT_EQ(linkage.getinfo(DeviceInfoQuery::instance, 0, &info, &instance), 0);
    EXPECT_EQ(instance, 0);
}

TEST_F(RfcSnoop, IoctlsThatCannotBeDoneAreRefused) {
    UserStream stream = open();
    EXPECT_EQ(stream.ioctl(0x5299).error, EINVAL);
    // A second link under one stream would lose the first one's context.
    Tap once = link_tcp();
    UserStream lower = harness.open("tcp", StreamsHarness::privileged);
    EXPECT_EQ(once.upper.link(lower).error, ENOLINK);
}

TEST_F(RfcSnoop, LinksAreNumberedInPairsAndAnUnlinkStartsAgainAtZero) {
    UserStream trace = reader();
    Tap first = link_tcp();
    Tap second = link_tcp();
    auto traffic = [&](Tap& tap) {
        EXPECT_EQ(tap.upper.put(std::nullopt, hex("01 02")), 0);
        up_data(tap, hex("03"));
    };
    // Each call makes one record per direction, down before up. The first link therefore yields
    // streams 0 and 1, the second 2 and 3.
    traffic(first);
    traffic(second);
    auto seen = records(trace);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].header.stream, seen[1].header.stream, seen[2].header.stream,
                                          seen[3].header.stream}),
              (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(seen[0].header.direction, Direction::towards_tcp);
    EXPECT_EQ(seen[1].header.direction, Direction::from_tcp);
    EXPECT_EQ(seen[0].header.kind, rfcsnoop::TracedKind::data);
    EXPECT_EQ(seen[0].header.record_type, 250);
    EXPECT_EQ(shown(seen[0].data), "01 02");
    EXPECT_EQ(shown(seen[1].header.reserved1) + shown(seen[1].header.reserved2) + shown(seen[1].header.reserved3),
              "00 0000 00 0000 00");

    // The first link stays in place, yet the next link is numbered 0 and 1 again, not 2 and 3 or 4
    // and 5.
    EXPECT_EQ(second.upper.unlink(second.mux_id).error, 0);
    Tap third = link_on(second.upper);
    traffic(third);
    seen = records(trace);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header.stream, 0u);
    EXPECT_EQ(seen[1].header.stream, 1u);
}

TEST_F(RfcSnoop, AnActiveConnectionShowsItsAddressesAndByteOffsets) {
    UserStream trace = reader();
    Tap tap = link_tcp();
    ASSERT_EQ(tap.upper.put(primitive(tpi::TBindReq{}), std::nullopt), 0);
    up(tap, primitive(tpi::TBindAck{.ADDR_length = address_size, .ADDR_offset = 16}, {inet({0, 0, 0, 0}, 1100)}));
    ASSERT_EQ(tap.upper.put(
                  primitive(tpi::TConnReq{.DEST_length = address_size, .DEST_offset = 20}, {inet({192, 0, 2, 7}, 102)}),
                  std::nullopt),
              0);
    up(tap, primitive(tpi::TConnCon{}));
    // The confirmation makes the driver ask TCP for the addresses; the answer stays with the driver.
    auto to_tcp = written(tap);
    ASSERT_EQ(to_tcp.size(), 3u);
    EXPECT_EQ(to_tcp[2], "00 00 00 18");
    up(tap, primitive(tpi::TAddrAck{.LOCADDR_length = address_size,
                                    .LOCADDR_offset = 20,
                                    .REMADDR_length = address_size,
                                    .REMADDR_offset = 36},
                      {inet({10, 0, 0, 1}, 1100), inet({192, 0, 2, 7}, 102)}));
    EXPECT_EQ(delivered(tap.upper).size(), 2u);  // the T_BIND_ACK and T_CONN_CON only

    const Octets hundred(100, 0x41);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tap.upper.put(primitive(tpi::TData{tpi::T_DATA_REQ}), hundred), 0);
    up(tap, primitive(tpi::TData{tpi::T_DATA_IND}), hex("05 06 07"));
    up_data(tap, hex("08"));

    // Eight records: bind request and acknowledgement, connect request and confirmation, two data
    // requests, one data indication and one bare M_DATA. The driver's own address request and its
    // answer are not traced.
    auto seen = records(trace);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[1].source(), "0.0.0.0:0");
    EXPECT_EQ(seen[1].destination(), "129.0.0.1:1100");
    EXPECT_EQ(seen[2].destination(), "192.0.2.7:102");
    EXPECT_EQ(seen[2].source(), "129.0.0.1:1100");
    EXPECT_EQ(seen[4].header.offset, 0u);
    // Offsets count user data only: the second request starts at 100, although each record also
    // carries the primitive.
    EXPECT_EQ(seen[5].header.offset, 100u);
    EXPECT_EQ(seen[4].source(), "10.0.0.1:1100");
    EXPECT_EQ(seen[4].destination(), "192.0.2.7:102");
    EXPECT_EQ(seen[4].header.kind, rfcsnoop::TracedKind::primitive);
    EXPECT_EQ(seen[4].data.size(), sizeof(tpi::TData) + 100);
    EXPECT_EQ(seen[6].header.direction, Direction::from_tcp);
    EXPECT_EQ(seen[6].source(), "192.0.2.7:102");
    EXPECT_EQ(seen[6].destination(), "10.0.0.1:1100");
    // Each direction has its own offset: three octets came up before this one, whatever went down.
    EXPECT_EQ(seen[7].header.offset, 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].header.sequence, static_cast<std::uint16_t>(i));
}

TEST_F(RfcSnoop, IndicationsAreRememberedUntilAnsweredRefusedOrWithdrawn) {
    UserStream trace = reader();
    Tap listener = link_tcp();
    auto indication = [&](std::int32_t sequence, std::uint16_t port) {
        up(listener, primitive(tpi::TConnInd{.SRC_length = address_size, .SRC_offset = 24, .SEQ_number = sequence},
                               {inet({192, 0, 2, 1}, port)}));
    };
    // Reading the trace here also empties it, so the last record is that of the response just
    // sent.
    auto response = [&](std::int32_t sequence) {
        EXPECT_EQ(listener.upper.put(primitive(tpi::TConnRes{.SEQ_number = sequence}), std::nullopt), 0);
        return records(trace).back().destination();
    };

    indication(5, 3000);
    EXPECT_EQ(records(trace).back().source(), "192.0.2.1:3000");
    EXPECT_EQ(response(5), "192.0.2.1:3000");
    // The first response used the entry up, so the same number now finds no address.
    EXPECT_EQ(response(5), "0.0.0.0:0");

    // A refusal leaves the other pending indications at the multiplexer, and ends the memory of the refused one.
    indication(6, 3001);
    indication(7, 3002);
    indication(8, 3003);
    EXPECT_EQ(listener.upper.put(primitive(tpi::TDisconReq{.SEQ_number = 6}), std::nullopt), 0);
    up(listener, primitive(tpi::TDisconInd{.SEQ_number = 7}));
    // Four indications and the T_DISCON_IND for 7. Had refusing 6 flushed the read side, the
    // waiting indications would be missing.
    EXPECT_EQ(delivered(listener.upper).size(), 5u);
    EXPECT_EQ(response(6), "0.0.0.0:0");
    EXPECT_EQ(response(7), "0.0.0.0:0");
    EXPECT_EQ(response(8), "192.0.2.1:3003");

    // A disconnect of the connection itself drops the data not yet delivered.
    up(listener, primitive(tpi::TData{tpi::T_DATA_IND}), hex("01"));
    // Sequence number -1 names no pending indication, so this request ends the connection itself.
    EXPECT_EQ(listener.upper.put(primitive(tpi::TDisconReq{.SEQ_number = -1}), std::nullopt), 0);
    EXPECT_TRUE(delivered(listener.upper).empty());
}

TEST_F(RfcSnoop, EveryReaderGetsEachRecordAndAFullOneLosesOnlyItsOwn) {
    UserStream quick = reader();
    UserStream stalled = reader();
    Tap tap = link_tcp();
    const Octets big(60000, 0x55);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(tap.upper.put(std::nullopt, big), 0);
        // Reading in every round keeps this reader from filling up, while the other one is left
        // alone.
        EXPECT_EQ(records(quick).back().header.sequence, i);
    }
    ASSERT_EQ(tap.upper.put(std::nullopt, hex("01")), 0);
    EXPECT_EQ(records(quick).back().header.sequence, 4);
    EXPECT_EQ(written(tap).size(), 5u);  // tracing never holds the traffic up

    auto kept = records(stalled);
    // The stalled reader holds records 0 to 2; 3 and even the tiny 4 are lost because it is still
    // full. Once drained it gets 5, so the jump in the sequence shows the loss.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back().header.sequence, 2);
    ASSERT_EQ(tap.upper.put(std::nullopt, hex("02")), 0);
    EXPECT_EQ(records(stalled).back().header.sequence, 5);
}

TEST_F(RfcSnoop, TheSequenceNumberRunsRoundAfter65535) {
    Tap tap = link_tcp();
    // These messages take the numbers 0 to 65533 with no reader present: the sequence advances
    // whether or not anyone traces.
    for (int i = 0; i < 65534; ++i) {
        ASSERT_EQ(tap.upper.put(std::nullopt, hex("01")), 0);
        // Takes each message at once so that they do not pile up at TCP.
        tcp.take(*tap.tcp);
    }
    UserStream trace = reader();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(tap.upper.put(std::nullopt, hex("01")), 0);
    auto seen = records(trace);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header.sequence, 65534);
    EXPECT_EQ(seen[1].header.sequence, 65535);
    EXPECT_EQ(seen[2].header.sequence, 0);
}

TEST_F(RfcSnoop, HighPriorityMessagesPassAFullTcpAndItsFlushesStayBelow) {
    Tap tap = link_tcp();
    tcp.hold(*tap.tcp, true);
    const Octets block(1000, 0x33);
    // Writes until flow control refuses a block; the limit of 100 ends the loop if that never
    // happens.
    std::size_t sent = 0;
    while (sent < 100 && tap.upper.put(std::nullopt, block) == 0) ++sent;
    ASSERT_LT(sent, 100u);
    ASSERT_EQ(tap.upper.put(primitive(tpi::TPrimitiveOnly{tpi::T_INFO_REQ}), std::nullopt, true), 0);
    tcp.hold(*tap.tcp, false);
    harness.run();
    auto to_tcp = written(tap);
    ASSERT_FALSE(to_tcp.empty());
    EXPECT_EQ(to_tcp.front(), "00 00 00 05");
    // Expects the refused write to have left nothing behind: the accepted blocks plus the one
    // T_INFO_REQ. The backlog may need several runs to come down, and an empty round ends the
    // wait.
    while (to_tcp.size() < sent + 1) {
        harness.run();
        auto more = written(tap);
        if (more.empty()) break;
        to_tcp.insert(to_tcp.end(), more.begin(), more.end());
    }
    EXPECT_EQ(to_tcp.size(), sent + 1);

    up(tap, hex("03"), std::nullopt, M_FLUSH);
    EXPECT_TRUE(delivered(tap.upper).empty());
}

TEST_F(RfcSnoop, AnAcceptedConnectionMakesEachBoundStreamAskForItsAddressesOnce) {
    Tap listener = link_tcp();
    Tap acceptor = link_tcp();
    ASSERT_EQ(acceptor.upper.put(primitive(tpi::TBindReq{}), std::nullopt), 0);
    written(acceptor);
    // A T_OK_ACK does not say which stream took the connection, so the bound stream asks for its
    // addresses. The second one must not make it ask again, and the unbound listener does not ask
    // at all.
    for (int i = 0; i < 2; ++i) up(listener, primitive(tpi::TOkAck{.CORRECT_prim = tpi::T_CONN_RES}));
    EXPECT_EQ(written(acceptor), std::vector<std::string>{"00 00 00 18"});
    EXPECT_TRUE(written(listener).empty());
    EXPECT_EQ(delivered(listener.upper).size(), 2u);
}

TEST_F(RfcSnoop, AFlushFromAboveTurnsBackWithoutReachingTcp) {
    Tap tap = link_tcp();
    up(tap, primitive(tpi::TData{tpi::T_DATA_IND}), hex("01"));
    EXPECT_EQ(tap.upper.stream().flush(FLUSHRW), 0);
    harness.run();
    EXPECT_TRUE(delivered(tap.upper).empty());
    EXPECT_TRUE(written(tap).empty());
    // The stream still carries data after the flush.
    EXPECT_EQ(tap.upper.put(std::nullopt, hex("02")), 0);
    EXPECT_EQ(written(tap), std::vector<std::string>{"02"});
}

}  // namespace
}  // namespace kesta::test

// The DLPI side of /dev/llc over a scripted interface stream: no socket, the frames it sends and receives written
// and read by the test.
#include <gtest/gtest.h>

#include "platform/drivers/dlpi_fixture.h"
#include "platform/drivers/llc/llc_driver.h"
#include "platform/drivers/llc/llc_frame.h"
#include "support/octets.h"
#include "support/streams/scripted_driver.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace dlpi;
using streams::Message;

const Octets station = hex("02 00 00 00 00 0A");
const Octets peer = hex("02 00 00 00 00 0B");
constexpr std::uint8_t iso_network_sap = 0xFE;
constexpr std::uint32_t subnetwork = 2;

Message data_message(streams::MessageType type, OctetSpan octets) {
    return streams::message_of(type, octets);
}

/// An 802.3 frame with an LLC header: addresses, length, DSAP, SSAP, control, information, then `padding` zeros.
Octets frame(OctetSpan destination, OctetSpan source, std::uint8_t dsap, std::uint8_t ssap, std::uint8_t control,
             OctetSpan information, std::size_t padding = 0) {
    const std::size_t length = 3 + information.size();
    Octets octets = to_octets(destination) + source;
    octets.push_back(static_cast<std::uint8_t>(length >> 8));
    octets.push_back(static_cast<std::uint8_t>(length));
    octets.insert(octets.end(), {dsap, ssap, control});
    append(octets, information);
    octets.resize(octets.size() + padding, 0);
    return octets;
}

class LlcProvider : public ::testing::Test {
protected:
    LlcProvider() {
        harness.add(llc::llc_driver());
        harness.add_node("llc", "llc", 0, true, streams::NodeAccess::privileged);
        harness.add(interface, streams::NodeAccess::privileged);
    }

    UserStream open_llc() { return harness.open("llc", StreamsHarness::privileged); }

    /// Links a scripted interface stream under `llc`, which asks its address; the interface answers it.
    int link_interface(UserStream& llc, OctetSpan address = station) {
        UserStream below = harness.open(interface.name(), StreamsHarness::privileged);
        const auto linked = llc.link(below);
        EXPECT_EQ(linked.error, 0);
        below.close(true);
        ScriptedUnit& unit = interface.units().back().operator*();
        auto asked = interface.take(unit);
        EXPECT_TRUE(asked.has_value());
        DlInfoAck ack{};
        ack.dl_addr_length = static_cast<std::uint32_t>(address.size());
        ack.dl_addr_offset = sizeof ack;
        interface.send_up(unit, data_message(streams::M_PCPROTO, dlpi_primitive(ack, address)));
        harness.run();
        return linked.value;
    }

    ScriptedUnit& below() { return *interface.units().back(); }

    /// An LLC stream over a linked interface, attached to the subnetwork and bound to `sap`.
    UserStream bound_stream(std::uint8_t sap = iso_network_sap) {
        UserStream llc = open_llc();
        const int mux = link_interface(llc);
        EXPECT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, mux)).error, 0);
        EXPECT_EQ(answer(llc, attach_request(subnetwork)), DL_OK_ACK);
        EXPECT_EQ(answer(llc, bind_request(sap)), DL_BIND_ACK);
        return llc;
    }

    /// Sends a primitive and reads the type of the answer.
    std::int32_t answer(UserStream& stream, Octets primitive) {
        EXPECT_EQ(stream.put(std::move(primitive), std::nullopt), 0);
        return primitive_type(last = stream.get());
    }

    /// Attaches `member` to the subnetwork and has it ask to join the all-end-systems group, which the interface
    /// is asked in turn and has yet to answer.
    void ask_to_join(UserStream& member) {
        EXPECT_EQ(answer(member, attach_request(subnetwork)), DL_OK_ACK);
        ASSERT_EQ(member.put(multicast_request(DL_ENABMULTI_REQ, hex("09 00 2B 00 00 04")), std::nullopt), 0);
        ASSERT_TRUE(interface.take(below()));
    }

    /// The interface's positive answer to the request it was asked first, `primitive`.
    void interface_acknowledges(std::int32_t primitive) {
        interface.send_up(below(), data_message(streams::M_PCPROTO, dlpi_primitive(DlOkAck{DL_OK_ACK, primitive})));
        harness.run();
    }

    /// That the interface was asked to leave a group, which it then does.
    void expect_group_left() {
        auto asked = interface.take(below());
        ASSERT_TRUE(asked);
        EXPECT_EQ(primitive_type({.control = streams::gathered_octets(asked->get())}), DL_DISABMULTI_REQ);
        interface_acknowledges(DL_DISABMULTI_REQ);
    }

    /// What the LLC stream sent down the interface since the last call, each frame's octets.
    std::vector<Octets> sent_frames() {
        std::vector<Octets> frames;
        while (auto message = interface.take(below()))
            if ((*message)->type() == streams::M_DATA) frames.push_back(streams::gathered_octets(message->get()));
        return frames;
    }

    void receive(OctetSpan octets) {
        interface.send_up(below(), data_message(streams::M_DATA, octets));
        harness.run();
    }

    ScriptedDriver interface {
        "fakeeth"
    };
    StreamsHarness harness;
    streams::ReceivedMessage last;
};

TEST_F(LlcProvider, ItAttachesToANumberedSubnetworkAndBindsItsSapAtTheInterfacesAddress) {
    UserStream llc = open_llc();
    // Nothing to attach to before a link has the number.
    EXPECT_EQ(answer(llc, attach_request(subnetwork)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_BADPPA);
    const int mux = link_interface(llc);
    EXPECT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, mux + 1)).error, EINVAL);
    EXPECT_EQ(llc.ioctl(llc::LLC_SETSNID, hex("02 00 00")).error, EINVAL);
    ASSERT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, mux)).error, 0);
    EXPECT_EQ(answer(llc, bind_request(iso_network_sap)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_OUTSTATE);
    EXPECT_EQ(answer(llc, attach_request(subnetwork)), DL_OK_ACK);
    EXPECT_EQ(answer(llc, attach_request(subnetwork)), DL_ERROR_ACK);

    // Group and null SAPs are no SAPs to bind.
    EXPECT_EQ(answer(llc, bind_request(0xFF)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_BADADDR);
    EXPECT_EQ(answer(llc, bind_request(0)), DL_ERROR_ACK);
    ASSERT_EQ(answer(llc, bind_request(iso_network_sap)), DL_BIND_ACK);
    auto ack = read_record<DlBindAck>(*last.control);
    auto address = slice(*last.control, ack->dl_addr_offset, ack->dl_addr_length);
    ASSERT_TRUE(address);
    EXPECT_EQ(shown(*address), shown(station + hex("FE")));

    // A second stream may not have the same SAP on the subnetwork.
    UserStream other = open_llc();
    EXPECT_EQ(answer(other, attach_request(subnetwork)), DL_OK_ACK);
    EXPECT_EQ(answer(other, bind_request(iso_network_sap)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_NOADDR);
    EXPECT_EQ(answer(other, bind_request(0x42)), DL_BIND_ACK);

    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{DL_UNBIND_REQ})), DL_OK_ACK);
    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{DL_DETACH_REQ})), DL_OK_ACK);
    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{DL_INFO_REQ})), DL_INFO_ACK);
    EXPECT_EQ(read_record<DlInfoAck>(*last.control)->dl_current_state.value(), DL_UNATTACHED);
    EXPECT_EQ(answer(llc, dlpi_primitive(DlPrimitiveOnly{0x77})), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_BADPRIM);
}

TEST_F(LlcProvider, OnlyThePrivilegedOpenIt) {
    EXPECT_EQ(harness.open_error("llc", StreamsHarness::user), EACCES);
    // An interface node made by the driver itself lets anyone reach the open, which refuses them.
    harness.add_node("eth", "llc", 1, true);
    EXPECT_EQ(harness.open_error("eth", StreamsHarness::user), EPERM);
}

TEST_F(LlcProvider, UnitDataLeavesAsOnePaddedLlcFrameInEachRequest) {
    UserStream llc = bound_stream();
    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 1F 01")), 0);
    ASSERT_EQ(llc.put(unitdata_request(peer), pattern(100)), 0);
    auto frames = sent_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(shown(frames[0]), shown(frame(peer, station, 0xFE, 0xFE, 0x03, hex("81 1F 01"), 40)));
    // A six-octet address sends to the stream's own SAP; no padding beyond the minimum.
    EXPECT_EQ(shown(frames[1]), shown(frame(peer, station, 0xFE, 0xFE, 0x03, pattern(100))));
}

TEST_F(LlcProvider, UnitDataThatCannotLeaveIsAnsweredWithAnError) {
    UserStream llc = bound_stream();
    struct Case {
        Octets destination;
        Octets data;
        std::uint32_t error;
    };
    const Case cases[]{
        {hex("02 00 00 00"), hex("81"), DL_BADADDR},
        {peer + hex("FE"), {}, DL_BADDATA},
        {peer + hex("FE"), Octets(llc::maximum_information + 1, 0x55), DL_BADDATA},
    };
    for (const auto& [destination, data, error] : cases) {
        ASSERT_EQ(llc.put(unitdata_request(destination), data.empty() ? std::nullopt : std::optional{data}), 0);
        auto answer = llc.get();
        EXPECT_EQ(primitive_type(answer), DL_UDERROR_IND);
        EXPECT_EQ(dlpi_error(answer), error) << shown(destination);
    }
    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), Octets(llc::maximum_information, 0x55)), 0);
    EXPECT_EQ(sent_frames().size(), 1u);
}

TEST_F(LlcProvider, FramesForItsSapComeUpWithoutHeaderOrPadding) {
    UserStream llc = bound_stream();
    UserStream other = open_llc();
    EXPECT_EQ(answer(other, attach_request(subnetwork)), DL_OK_ACK);
    EXPECT_EQ(answer(other, bind_request(0x42)), DL_BIND_ACK);

    receive(frame(station, peer, 0xFE, 0xFE, 0x03, hex("81 1F 01 32"), 30));
    auto indication = llc.get();
    auto addresses = indicated_addresses(indication);
    ASSERT_TRUE(addresses);
    EXPECT_EQ(shown(addresses->destination), shown(station + hex("FE")));
    EXPECT_EQ(shown(addresses->source), shown(peer + hex("FE")));
    EXPECT_FALSE(addresses->group);
    EXPECT_EQ(shown(*indication.data), "81 1F 01 32");
    EXPECT_EQ(other.get().error, EAGAIN);

    // The global SAP reaches both; broadcast is a group.
    receive(frame(llc::broadcast_address, peer, 0xFF, 0x43, 0x03, hex("82")));
    EXPECT_TRUE(indicated_addresses(llc.get())->group);
    auto second = other.get();
    ASSERT_TRUE(indicated_addresses(second));
    EXPECT_EQ(shown(indicated_addresses(second)->source), shown(peer + hex("42")));

    struct Dropped {
        const char* why;
        Octets octets;
    };
    const Octets all_end_systems = hex("09 00 2B 00 00 04");
    Octets beyond = frame(station, peer, 0xFE, 0xFE, 0x03, hex("81 01"));
    beyond[13] = 0x20;  // a length beyond the frame
    const Dropped dropped[]{
        {"another station's", frame(peer, station, 0xFE, 0xFE, 0x03, hex("81"))},
        {"another SAP's", frame(station, peer, 0x42 + 2, 0xFE, 0x03, hex("81"))},
        {"a group not enabled", frame(all_end_systems, peer, 0xFE, 0xFE, 0x03, hex("82"))},
        {"an Ethernet type", hex("02 00 00 00 00 0A 02 00 00 00 00 0B 08 00 45 00 00 00")},
        {"a length beyond the frame", beyond},
        {"too short", hex("02 00 00 00 00 0A 02 00 00 00 00 0B 00 03 FE FE")},
        {"an I frame", frame(station, peer, 0xFE, 0xFE, 0x00, hex("81"))},
        // ISO 8802-3 clause 3.2.3: the first bit of a source address is reserved and 0; no station sends from a group.
        {"from a group address", frame(station, llc::broadcast_address, 0xFE, 0xFE, 0x03, hex("81"))},
    };
    for (const auto& [why, octets] : dropped) {
        receive(octets);
        EXPECT_EQ(llc.get().error, EAGAIN) << why;
    }

    // Once enabled, the group's frames come up, marked as a group's.
    ASSERT_EQ(llc.put(multicast_request(DL_ENABMULTI_REQ, all_end_systems), std::nullopt), 0);
    auto passed = interface.take(below());
    ASSERT_TRUE(passed);
    EXPECT_EQ(primitive_type({.control = streams::gathered_octets(passed->get())}), DL_ENABMULTI_REQ);
    interface.send_up(below(), data_message(streams::M_PCPROTO, dlpi_primitive(DlOkAck{DL_OK_ACK, DL_ENABMULTI_REQ})));
    harness.run();
    EXPECT_EQ(primitive_type(llc.get()), DL_OK_ACK);
    receive(frame(all_end_systems, peer, 0xFE, 0xFE, 0x03, hex("82 15")));
    auto grouped = llc.get();
    ASSERT_TRUE(indicated_addresses(grouped));
    EXPECT_EQ(shown(indicated_addresses(grouped)->destination), shown(all_end_systems + hex("FE")));
    EXPECT_EQ(shown(*grouped.data), "82 15");

    // A group the interface refuses is refused to the stream.
    const Octets all_intermediate_systems = hex("09 00 2B 00 00 05");
    ASSERT_EQ(llc.put(multicast_request(DL_ENABMULTI_REQ, all_intermediate_systems), std::nullopt), 0);
    ASSERT_TRUE(interface.take(below()));
    interface.send_up(below(), data_message(streams::M_PCPROTO,
                                            dlpi_primitive(DlErrorAck{DL_ERROR_ACK, DL_ENABMULTI_REQ, DL_SYSERR, 0})));
    harness.run();
    EXPECT_EQ(dlpi_error(llc.get()), DL_SYSERR);
    EXPECT_EQ(answer(llc, multicast_request(DL_DISABMULTI_REQ, all_intermediate_systems)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_NOTENAB);
    EXPECT_EQ(answer(llc, multicast_request(DL_ENABMULTI_REQ, station)), DL_ERROR_ACK);
    EXPECT_EQ(dlpi_error(last), DL_BADADDR);
}

TEST_F(LlcProvider, FramesAStreamCannotTakeYetWaitAndComeUpInOrder) {
    UserStream llc = bound_stream();
    UserStream other = open_llc();
    EXPECT_EQ(answer(other, attach_request(subnetwork)), DL_OK_ACK);
    EXPECT_EQ(answer(other, bind_request(0x42)), DL_BIND_ACK);
    // More than the stream head holds, before its user reads any; the other stream's frame waits behind them.
    constexpr int burst = 12;
    for (int index = 0; index < burst; ++index)
        receive(frame(station, peer, 0xFE, 0xFE, 0x03, pattern(1000, static_cast<unsigned>(index))));
    receive(frame(station, peer, 0x42, 0xFE, 0x03, hex("82")));
    for (int index = 0; index < burst; ++index) {
        auto indication = llc.get(400, 4096);
        ASSERT_TRUE(indication.data) << "frame " << index;
        EXPECT_EQ(*indication.data, pattern(1000, static_cast<unsigned>(index)));
    }
    EXPECT_EQ(llc.get().error, EAGAIN);
    auto indication = other.get();
    ASSERT_TRUE(indication.data);
    EXPECT_EQ(shown(*indication.data), "82");
}

// Frames held for a full stream wait for it only while it can still take them: once it has closed or unbound, the
// frames behind them go on to the other streams.
TEST_F(LlcProvider, FramesHeldForAStreamThatLeavesGoOnToTheOthers) {
    // The interface is linked under a stream of its own, which stays.
    [[maybe_unused]] UserStream controller = bound_stream(0x20);
    UserStream other = open_llc();
    EXPECT_EQ(answer(other, attach_request(subnetwork)), DL_OK_ACK);
    EXPECT_EQ(answer(other, bind_request(0x42)), DL_BIND_ACK);
    for (bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "closed" : "unbound");
        UserStream full = open_llc();
        EXPECT_EQ(answer(full, attach_request(subnetwork)), DL_OK_ACK);
        EXPECT_EQ(answer(full, bind_request(iso_network_sap)), DL_BIND_ACK);
        for (int index = 0; index < 12; ++index) receive(frame(station, peer, 0xFE, 0xFE, 0x03, pattern(1000)));
        receive(frame(station, peer, 0x42, 0xFE, 0x03, hex("82")));
        ASSERT_EQ(other.get().error, EAGAIN);
        if (closing)
            full.close(true);
        else
            EXPECT_EQ(answer(full, dlpi_primitive(DlPrimitiveOnly{DL_UNBIND_REQ})), DL_OK_ACK);
        harness.run();
        auto indication = other.get();
        ASSERT_TRUE(indication.data);
        EXPECT_EQ(shown(*indication.data), "82");
    }
}

// The groups a stream enabled are the interface's to leave again once the stream detaches or closes.
TEST_F(LlcProvider, AStreamThatDetachesOrClosesLeavesItsGroups) {
    [[maybe_unused]] UserStream controller = bound_stream(0x20);
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closed" : "detached");
        UserStream member = open_llc();
        ask_to_join(member);
        interface_acknowledges(DL_ENABMULTI_REQ);
        ASSERT_EQ(primitive_type(member.get()), DL_OK_ACK);
        if (closing)
            member.close(true);
        else
            EXPECT_EQ(answer(member, dlpi_primitive(DlPrimitiveOnly{DL_DETACH_REQ})), DL_OK_ACK);
        harness.run();
        expect_group_left();
    }
}

// A stream that closes or detaches while the interface is still joining a group for it: the group is left once
// joined, and the answer reaches neither that stream nor one opened since under the same minor.
TEST_F(LlcProvider, AGroupJoinedForAStreamThatLetItsSubnetworkGoMeanwhileIsLeftAgain) {
    [[maybe_unused]] UserStream controller = bound_stream(0x20);
    UserStream closed = open_llc();
    ask_to_join(closed);
    closed.close(true);
    harness.run();
    UserStream next = open_llc();
    interface_acknowledges(DL_ENABMULTI_REQ);
    expect_group_left();
    EXPECT_EQ(next.get().error, EAGAIN);

    UserStream detached = open_llc();
    ask_to_join(detached);
    EXPECT_EQ(answer(detached, dlpi_primitive(DlPrimitiveOnly{DL_DETACH_REQ})), DL_OK_ACK);
    interface_acknowledges(DL_ENABMULTI_REQ);
    expect_group_left();
    EXPECT_EQ(detached.get().error, EAGAIN);
}

TEST_F(LlcProvider, XidAndTestCommandsToItsSapsAreAnswered) {
    UserStream llc = bound_stream();
    receive(frame(station, peer, 0xFE, 0x04, 0xBF, {}));
    receive(frame(station, peer, 0xFE, 0x04, 0xE3, hex("01 02 03")));
    receive(frame(station, peer, 0x00, 0x04, 0xAF, {}));
    // Not a SAP of ours, a response, and commands from group addresses, whose answers would go to every station of
    // the group: no answer.
    receive(frame(station, peer, 0x10, 0x04, 0xAF, {}));
    receive(frame(station, peer, 0xFE, 0x05, 0xAF, {}));
    receive(frame(station, llc::broadcast_address, 0xFE, 0x04, 0xE3, Octets(1400, 0x55)));
    receive(frame(station, hex("09 00 2B 00 00 04"), 0xFE, 0x04, 0xBF, {}));
    auto frames = sent_frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(shown(frames[0]), shown(frame(peer, station, 0x04, 0xFF, 0xBF, hex("81 01 00"), 40)));
    EXPECT_EQ(shown(frames[1]), shown(frame(peer, station, 0x04, 0xFF, 0xE3, hex("01 02 03"), 40)));
    EXPECT_EQ(shown(frames[2]), shown(frame(peer, station, 0x04, 0x01, 0xAF, hex("81 01 00"), 40)));
    EXPECT_EQ(llc.get().error, EAGAIN);
}

TEST_F(LlcProvider, HeldUnitDataLeavesInOrderWhenTheInterfaceTakesFramesAgain) {
    UserStream llc = bound_stream();
    interface.hold(below(), true);
    // The interface's queue fills, then the stream's, and then the user is held back.
    std::uint8_t accepted = 0;
    while (accepted < 200 && llc.put(unitdata_request(peer + hex("FE")), Octets(1000, accepted)) == 0) ++accepted;
    EXPECT_EQ(llc.put(unitdata_request(peer + hex("FE")), Octets(1000, 0)), EAGAIN);
    EXPECT_GT(accepted, 10);
    interface.hold(below(), false);
    harness.run();
    auto frames = sent_frames();
    ASSERT_EQ(frames.size(), accepted);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i][17], i);
}

TEST_F(LlcProvider, ATraceReaderSeesEveryFrameAndASlowOneLosesRecordsWithoutSlowingTraffic) {
    UserStream llc = bound_stream();
    UserStream tracer = open_llc();
    Octets start(1036, 0);
    start[0] = 1;
    start[8] = 1;
    ASSERT_EQ(tracer.ioctl(llc::LLC_TRACE, start).error, 0);
    // A stream that traces carries no traffic of its own, and one that carries traffic does not trace.
    EXPECT_EQ(answer(tracer, attach_request(subnetwork)), DL_ERROR_ACK);
    EXPECT_EQ(llc.ioctl(llc::LLC_TRACE, start).error, EINVAL);

    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81 1F")), 0);
    receive(frame(station, peer, 0xFE, 0xFE, 0x03, hex("82 15 01"), 20));
    auto sent = tracer.get(400, 4096);
    ASSERT_EQ(sent.control->size(), sizeof(llc::LlcTraceRecord));
    auto record = *read_record<llc::LlcTraceRecord>(*sent.control);
    EXPECT_EQ(record.kind, 0x65);
    EXPECT_EQ(record.record_type, 202);
    EXPECT_EQ(record.subnetwork.value(), subnetwork);
    EXPECT_EQ(record.received, 0);
    EXPECT_EQ(shown(record.source), shown(station));
    EXPECT_EQ(shown(record.destination), shown(peer));
    EXPECT_EQ(shown(*sent.data), "FE FE 03 81 1F");
    auto received = tracer.get(400, 4096);
    record = *read_record<llc::LlcTraceRecord>(*received.control);
    EXPECT_EQ(record.received, 1);
    EXPECT_EQ(shown(record.source), shown(peer));
    EXPECT_EQ(shown(*received.data), "FE FE 03 82 15 01");

    // A reader that falls behind for a while loses nothing: 100 frames are some 54 000 octets of records.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), Octets(500, 1)), 0);
    std::size_t kept = 0;
    while (tracer.get(400, 4096).error == 0) ++kept;
    EXPECT_EQ(kept, 100u);

    // The reader stops reading: records are lost, frames all leave.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), Octets(500, 1)), 0);
    EXPECT_EQ(sent_frames().size(), 2101u);
    std::size_t records = 0;
    while (tracer.get(400, 4096).error == 0) ++records;
    EXPECT_GT(records, 0u);
    EXPECT_LT(records, 2000u);
}

TEST_F(LlcProvider, UnlinkingTheInterfaceLeavesTheStreamWithoutItsSubnetwork) {
    UserStream llc = open_llc();
    const int mux = link_interface(llc);
    ASSERT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, mux)).error, 0);
    ASSERT_EQ(answer(llc, attach_request(subnetwork)), DL_OK_ACK);
    ASSERT_EQ(answer(llc, bind_request(iso_network_sap)), DL_BIND_ACK);
    ASSERT_EQ(llc.unlink(mux).error, 0);
    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81")), 0);
    EXPECT_EQ(dlpi_error(llc.get()), DL_UNDELIVERABLE);
    // Linked again under the same number, it carries on.
    const int again = link_interface(llc);
    ASSERT_EQ(llc.ioctl(llc::LLC_SETSNID, subnetwork_setting(subnetwork, again)).error, 0);
    ASSERT_EQ(llc.put(unitdata_request(peer + hex("FE")), hex("81")), 0);
    EXPECT_EQ(sent_frames().size(), 1u);
}

TEST(LlcFrame, ReadsTheHeadersAndFindsTheInformationByTheLengthField) {
    auto read = llc::read_frame(hex("09 00 2B 00 00 05  02 00 00 00 00 0B  00 05  FE FF 13  81 1F  00 00 00"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dsap, 0xFE);
    EXPECT_EQ(read->ssap, 0xFF);
    EXPECT_TRUE(read->is_response());
    EXPECT_EQ(read->kind(), llc::Control::ui);
    EXPECT_EQ(read->information_offset, 17u);
    EXPECT_EQ(read->information_length, 2u);
    EXPECT_TRUE(llc::is_group(read->destination));
    EXPECT_EQ(llc::padding_for(0), 43u);
    EXPECT_EQ(llc::padding_for(43), 0u);
}

}  // namespace
}  // namespace kesta::test

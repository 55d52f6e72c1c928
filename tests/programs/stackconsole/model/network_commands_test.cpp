// The console's e2i commands against a played engine that answers as the CLNP entity's ES-IS function does.
#include <gtest/gtest.h>

#include "../../../lib/cmd/scripted_stream.h"
#include "base/octet_writer.h"
#include "lib/cmd/connection.h"
#include "programs/stackconsole/model/network_commands.h"

namespace kesta::console {
namespace {

using test::PutMessage;
using test::ScriptedStreams;

// High octet first, as in the records: 0x0482 becomes 04 82.
Octets number(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

/// An address item's value: the octets, as the engine sends them.
Octets address(Octets octets) {
    return octets;
}

/// An answer record of the CLNP entity (41) with the e2i result item first: the engine's error and the code.
Octets e2i_record(int code, int error, std::initializer_list<std::pair<std::uint16_t, Octets>> items = {},
                  std::uint8_t entity = 41) {
    // The head of the record, with the entity in its fourth and fifth octets. The items follow it,
    // and a zero octet ends the record.
    Octets record{0, 0, 0, entity, entity, 1, 13, 0x80};
    // The result item packs two values into one number, the error in the high octet and the
    // command code in the low one: error 4 on code 0x25 is 0x0425.
    OctetWriter{record}.u16(0x109).u8(2).octets(number(static_cast<std::uint16_t>(error << 8 | code)));
    for (const auto& [tag, value] : items)
        OctetWriter{record}.u16(tag).u8(static_cast<std::uint8_t>(value.size())).octets(value);
    record.push_back(0);
    return record;
}

// Plays the engine behind a real connection: a test queues records in `answers`, runs a command
// and finds the text that was sent in `texts`. `ctx` is declared before `commands`, which is built
// from it.
class PlayedNetworkLayer : public testing::Test {
protected:
    void SetUp() override {
        engine.responder = [this](ScriptedStreams& streams, const PutMessage& put) {
            auto& head = streams.heads[put.descriptor];
            // A message with 0x41 in the third control octet carries no operator text, so it is
            // answered at once and not recorded.
            if (put.control.size() >= 4 && put.control[2] == 0x41) {
                head.push_back(ScriptedStreams::operator_answer(0x8263));
                return;
            }
            // Drops the final octet, which ends the text on the wire, so that the tests can
            // compare plain strings.
            std::string text(put.data->begin(), put.data->end() - 1);
            // This query is answered here with a fixed record and kept out of `texts`, so the
            // tests see the e2i commands alone and need not queue an answer for it.
            if (text == "sh used 99") {
                head.push_back(ScriptedStreams::operator_answer(0x826D, Octets{0, 0, 0, 'c', 'c', 0x80, '2', 0x40, 0}));
                return;
            }
            texts.push_back(text);
            // The queued records all go to the first command that comes, and the queue is then
            // emptied. A test with several commands has to queue again for each of them.
            for (auto& answer : answers) head.push_back(ScriptedStreams::operator_answer(0x826D, answer));
            answers.clear();
        };
        ASSERT_EQ(cmd::kesta_init(cmd::transport_kind::device, nullptr), 0);
        ASSERT_EQ(cmd::kesta_connect("/dev/stackmux", nullptr, &ctx, nullptr), 0);
    }
    void TearDown() override { cmd::kesta_disconnect(ctx, nullptr); }

    ScriptedStreams engine;
    cmd::ConnectionContext ctx;
    std::vector<Octets> answers;
    std::vector<std::string> texts;
    NetworkCommands commands{ctx};
};

TEST_F(PlayedNetworkLayer, AnEmptyDisplayIsAnEmptyList) {
    answers = {e2i_record(e2i_code::show_esi, 0, {{0x10B, number(2)}, {0x8100, number(0)}, {0x8110, number(0)}})};
    // The list starts with one entry, so an empty result proves that the display cleared it and
    // did not just add nothing.
    std::vector<route_entry> systems{route_entry{}};
    EXPECT_EQ(commands.show_esi(systems, 2, false), E2iResult::ok);
    EXPECT_TRUE(systems.empty());
    EXPECT_EQ(texts, std::vector<std::string>{"e2i show esi 41 100 2 L"});
}

TEST_F(PlayedNetworkLayer, ListsTheSystemsNewestFirst) {
    // Two items open the display, the first giving subnet 3; then each system is a group of four:
    // its address, its SNPA and two numbers.
    answers = {e2i_record(e2i_code::show_isi, 0,
                          {{0x10B, number(3)},
                           {0x8100, number(1)},
                           {0x603, address({0x49, 0x01})},
                           {0x601, address({0x08, 0x00, 0x2b, 0, 0, 1})},
                           {0x10C, number(7)},
                           {0x810E, number(8)},
                           {0x603, address({0x49, 0x02})},
                           {0x601, address({0x08, 0x00, 0x2b, 0, 0, 2})},
                           {0x10C, number(9)},
                           {0x810E, number(10)}})};
    std::vector<route_entry> systems;
    ASSERT_EQ(commands.show_isi(systems, 3, true), E2iResult::ok);
    ASSERT_EQ(systems.size(), 2u);
    // The record names 4901 first and 4902 second, and the list holds them the other way round.
    EXPECT_EQ(systems[0].address, "4902");
    EXPECT_EQ(systems[1].es_snpa, "08002b000001");
    // The entry is the subnet from the opening item, shared by all systems of the record; the
    // groups themselves carry 7 and 9.
    EXPECT_EQ(systems[1].entry, 3);
    EXPECT_EQ(format_type(systems[0]), "I D");

    // A group cut short fails the display and keeps the list as it was.
    answers = {
        e2i_record(e2i_code::show_isi, 0, {{0x10B, number(3)}, {0x8100, number(1)}, {0x603, address({0x49, 0x01})}})};
    EXPECT_EQ(commands.show_isi(systems, 3, true), E2iResult::failed);
    EXPECT_EQ(systems.size(), 2u);
}

// The engine reports every subnetwork its SAP tree gives, also those that nothing set or brought up: such a one
// is no subnet of the console's, while one that was set runs in the engine, with its link down or up.
TEST_F(PlayedNetworkLayer, ASubnetThatNothingSetIsFree) {
    // One subnet as the engine reports it, with the state the console should read from it. Its
    // index in the list below is its subnet number.
    struct Reported {
        std::uint16_t state, partial, features, timer;
        SubnetState read_as;
    };
    const std::vector<Reported> reported{
        {2, 0, 0, 1, SubnetState::free},              // as the engine created it
        {2, 1, 0, 1, SubnetState::running_down},      // set, with the console's Partial 1
        {2, 0, 0x482, 1, SubnetState::running_down},  // set by hand with Partial 0
        {2, 0, 0, 30, SubnetState::running_down},     // set, timers only
        {3, 0, 0, 1, SubnetState::running_up},        // brought up without a set
    };
    // One record holds them all: the items go before the octet that ends it.
    answers = {e2i_record(e2i_code::show_sbn, 0)};
    Octets& record = answers.front();
    // Takes off the octet that ends the record so that more items can be appended; it is put back
    // after the loop.
    record.pop_back();
    auto item = [&](std::uint16_t tag, std::uint16_t value) {
        OctetWriter{record}.u16(tag).u8(2).octets(number(value));
    };
    for (std::size_t subnet = 0; subnet < reported.size(); ++subnet) {
        const Reported& one = reported[subnet];
        item(0x10B, static_cast<std::uint16_t>(subnet));
        item(0x8100, 0);
        item(0x10C, 1);
        // State, partial and two timers share the tag 0x8100, so only their order tells them
        // apart. Moving one of these calls would change what the reader sees.
        item(0x8100, one.state);
        item(0x8100, one.partial);
        item(0x8101, 2);
        item(0x8101, one.features);
        item(0x8100, one.timer);
        item(0x8100, one.timer);
        item(0x10E, one.timer);
    }
    record.push_back(0);
    SubnetTable subnets;
    // No subnet number asks for all of them, which goes out as -1.
    ASSERT_EQ(commands.show_sbn(subnets, std::nullopt), E2iResult::ok);
    EXPECT_EQ(texts, std::vector<std::string>{"e2i show sbn 41 100 -1"});
    for (std::size_t subnet = 0; subnet < reported.size(); ++subnet)
        EXPECT_EQ(subnets[static_cast<int>(subnet)].state, reported[subnet].read_as) << subnet;
    // Subnet 2 is the one that reported the features 0x482, or 1154, the value the writer gives
    // the X.25 subnet by default.
    EXPECT_EQ(subnets[2].type, SubnetKind::x25);
}

TEST_F(PlayedNetworkLayer, ReadsTheRoutesAndHoldsTheirSnpaFormat) {
    // A single route in the order the reader expects. As several items share the tag 0x8100, the
    // SNPA format 6 is known by its place after the 0x10C item.
    answers = {e2i_record(e2i_code::show_gri, 0,
                          {{0x10D, number(10)},
                           {0x604, address({0xff, 0xff, 0xf0})},
                           {0x602, address({0x47, 0x00, 0x50})},
                           {0x10B, number(2)},
                           {0x8100, number(0)},
                           {0x10C, number(3)},
                           {0x8100, number(6)},
                           {0x8100, number(9)},
                           {0x8100, number(0)},
                           {0x810E, number(0)}})};
    std::vector<route_entry> routes;
    ASSERT_EQ(commands.show_gri(routes, 41, std::nullopt), E2iResult::ok);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].entry, 10);
    EXPECT_EQ(routes[0].snpa_format, 6);
    EXPECT_EQ(kind_of(routes[0]), RouteKind::extract_prefix);
    EXPECT_EQ(texts.back(), "e2i show gri 41 100 -1");
}

TEST_F(PlayedNetworkLayer, KeepsTheEnginesRefusalForTheNotice) {
    answers = {e2i_record(e2i_code::add_isi, 4)};
    EXPECT_EQ(commands.add_isi(200, "H4901", "H08002b000001", 1), E2iResult::refused);
    // The refusal is kept as it came, error and command code together: 4 in the high octet and
    // 0x25 for "add isi".
    EXPECT_EQ(commands.e2i_errno(), 0x425);
    EXPECT_EQ(commands.refusal_text(), "Invalid Subnet. Command: E2I ADD ISI\n");

    // Names only the fields that matter; the others go out with their defaults, such as H# for the
    // mask.
    RouteCommand route{.entity = 30,
                       .destination = "H4901",
                       .nature = 4,
                       .snpa_format = 6,
                       .next_hop = "H412340",
                       .private_data = "H0f00000000000000"};
    answers = {e2i_record(e2i_code::add_xgr, 4, {}, 30)};
    EXPECT_EQ(commands.add_xgr(route), E2iResult::refused);
    EXPECT_EQ(texts.back(), "e2i add xgr 30 0 0 H# H4901 4 0 1 0 0 0 6 H412340 H0f00000000000000");
    // The same error 4 read "Invalid Subnet" for "add isi" above, so the wording depends on the
    // command as well as on the error.
    EXPECT_EQ(commands.refusal_text(), "Duplicate entry. Command: E2I ADD XGR\n");

    // An error the command does not know, or a text that is no address, fails without ending anything.
    answers = {e2i_record(e2i_code::set, 2)};
    EXPECT_EQ(commands.set(2, 0x10da, 30, 30, 30, 0x2102), E2iResult::failed);
    // The features 0x10da go out as 218, which is 0xda: the bit 0x1000 is not sent.
    EXPECT_EQ(texts.back(), "e2i set 41 100 2 1 218 30 30 30 2102");
    auto sent = texts.size();
    // "4901" lacks the leading H or C of an address, so the command fails before anything is sent
    // and the count of texts stays the same.
    EXPECT_EQ(commands.add_esi(2, "4901", "H00", 1), E2iResult::failed);
    EXPECT_EQ(texts.size(), sent);
}

// Replacing the local route takes a delete and an add. The second half of the test has the engine
// refuse the add, which must bring the old route back.
TEST_F(PlayedNetworkLayer, TheLocalRouteFollowsTheClnpNsap) {
    RouteLists routes;
    answers = {e2i_record(e2i_code::add_xgr, 0)};
    // The list holds no local route yet, so a single add is enough and one queued answer covers
    // it.
    ASSERT_EQ(update_local_route(commands, routes, "490001"), E2iResult::ok);
    EXPECT_EQ(texts.back(), "e2i add xgr 41 100 0 H# H490001 4 0 1 0 130 5 4 H# H#");
    ASSERT_EQ(routes.clnp.size(), 1u);
    EXPECT_EQ(kind_of(routes.clnp.front()), RouteKind::local_nsap);

    // A refused new route puts the old one back, and the list keeps it.
    answers = {e2i_record(e2i_code::del_xgr, 0, {{0x8100, number(0)}})};
    // Wraps the fixture's responder, which is copied into the capture before the assignment
    // replaces it. The inner one answers the command and empties the queue; the lines after it
    // then queue the answer for the following command, chosen by the text just sent.
    engine.responder = [this, responder = engine.responder](ScriptedStreams& streams, const PutMessage& put) {
        responder(streams, put);
        if (texts.empty()) return;
        // After the delete the next command is the add of the new route, which is refused with
        // error 1. After that add, the next is the old route coming back, which succeeds.
        if (texts.back().starts_with("e2i del xgr")) answers = {e2i_record(e2i_code::add_xgr, 1)};
        if (texts.back().find("H490002") != std::string::npos) answers = {e2i_record(e2i_code::add_xgr, 0)};
    };
    EXPECT_EQ(update_local_route(commands, routes, "490002"), E2iResult::refused);
    ASSERT_GE(texts.size(), 3u);
    // Counted from the end, since `texts` still holds the add from the first half: delete the old,
    // try the new, add the old again.
    EXPECT_EQ(texts[texts.size() - 3], "e2i del xgr 41 100 0 H# H490001 4 0 0");
    EXPECT_EQ(texts[texts.size() - 2], "e2i add xgr 41 100 0 H# H490002 4 0 1 0 130 5 4 H# H#");
    EXPECT_EQ(texts.back(), "e2i add xgr 41 100 0 H# H490001 4 0 1 0 130 5 4 H# H#");
    EXPECT_EQ(routes.clnp.front().nsap, "490001");
}

}  // namespace
}  // namespace kesta::console

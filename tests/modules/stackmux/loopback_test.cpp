/*
 * Runs the loopback access method inside a test engine with no device below it. The network entity
 * issues primitives on SAPs that name the method, `ActivateKesta()` lets the engine work on them,
 * and the tests read what comes back in `deliveries`. A connection needs two lower contexts, one
 * for each side, so the tests follow the context count through calls, disconnects, refusals and
 * the daemon's ioctls. Since the installed methods outlast a test, the fixture clears entries when
 * it starts and takes its own out when it ends.
 */
#include "modules/stackmux/access/loopback_lam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/kernel/contexts.h"
#include "engine/kernel/environment.h"
#include "engine/service/network_unitdata.h"
#include "engine/service/subnetwork_primitives.h"
#include "messages/prelink_block.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/access/timer_method.h"
#include "modules/stackmux/control/daemon_channel.h"
#include "modules/stackmux/run_loop.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::stackmux {
namespace {

using kernel::chcb;
using kernel::test::Delivery;
using test::hex;
using test::shown;
namespace sn = service::subnetwork_primitive;

// Entity numbers: `lower` provides the four SAPs and owns the contexts counted below, `network`
// uses the SAPs and receives the deliveries. No SAP here names `users`.
constexpr int lower = 0;
constexpr int network = 30;
constexpr int users = 80;
// SAP indexes. The root is the parent of the other three; connections run on the circuit SAP, unit
// data on the two SAPs of the LAN service.
constexpr int root_sap = 10;
constexpr int circuit_sap = 11;
constexpr int loop_sap = 12;
constexpr int other_sap = 13;

// A literal converts to a view that ends before its terminating zero, so text("LOOP") gives the
// four octets 4C 4F 4F 50, the same ones the unit data addresses carry behind their length.
Octets text(std::string_view characters) {
    const OctetSpan octets = as_octets(characters);
    return Octets(octets.begin(), octets.end());
}

// The contexts are of the kind `Lctx`, and `contexts` limits how many the entity has. A test that
// wants calls refused passes a small number here.
kernel::EntityConfiguration lower_boundary(std::int16_t contexts) {
    return {lower, 0, "lower", 8, contexts, kernel::context_kind<Lctx>(), -1, {}, false, false};
}

class Loopback : public kernel::test::EngineTest {
protected:
    // The steps depend on each other: stale methods go first, then come the layer and the
    // entities, then the SAPs that refer to them by number, and the start after that.
    explicit Loopback(std::int16_t contexts = 8) {
        // A multiplexer started before may have left the methods of its own tree in place.
        install_access_method(kernel::access_method::lan, nullptr);
        install_access_method(kernel::access_method::x25, nullptr);
        add_layer(lower_boundary(contexts), {.event = kernel::procib});
        add_entity({network});
        add_entity({users, 8, 8, true}).entity.event = kernel::procih;
        // `lower_access` is set on the root as well as on the three SAPs below it, so the table
        // names the loopback method in each of its entries.
        add_sap({root_sap, network, lower, -1, kernel::service::x25_subnetwork, hex("00"),
                 kernel::selector_flag::not_in_address, 0, kernel::sap_state::root})
            .lower_access = kernel::access_method::loopback;
        add_sap({circuit_sap, network, lower, root_sap, kernel::service::x25_subnetwork, hex("01")}).lower_access =
            kernel::access_method::loopback;
        add_sap({loop_sap, network, lower, root_sap, kernel::service::lan_subnetwork, text("LOOP")}).lower_access =
            kernel::access_method::loopback;
        add_sap({other_sap, network, lower, root_sap, kernel::service::lan_subnetwork, text("ELSE")}).lower_access =
            kernel::access_method::loopback;
        start();
        // Comes after the SAPs, because it is the table's naming of the method that gets the
        // method installed.
        install_loopback_if_configured();
    }
    // The table of methods outlives the fixture. An entry left behind would be found by a later
    // test that expects a stack without the loopback method.
    ~Loopback() override { install_access_method(kernel::access_method::loopback, nullptr); }

    /// The network entity opens a channel on the circuit SAP and calls with user data and facilities.
    chcb* call(std::string_view user_data = "hello", std::string_view facilities = "\x02\x42\x08") {
        // The string views are built from C strings, so user data or facilities with a zero octet
        // inside would be cut there unless the caller passes a view with its length.
        chcb* channel = open_channel(circuit_sap, network);
        // The first octet of an address is its length: 03, then the three octets 03 12 34.
        const auto called = hex("03 03 12 34");
        // The facilities are passed before the user data, but the indication carries them the
        // other way round: user data in `chain1`, facilities in `chain2`.
        service::xsncon(channel, circuit_sap, service::sn_address(called.data()), service::absent_sn_address, 1, 0,
                        1024, chain_of(as_octets(facilities)), chain_of(as_octets(user_data)), sn::connect_request);
        // The engine has to run before the return, because `connected()` takes the callee's
        // channel from the newest delivery.
        ActivateKesta();
        return channel;
    }
    /// Calls and answers: the caller's channel and the callee's.
    std::pair<chcb*, chcb*> connected() {
        // Needs two free lower contexts. With fewer, the newest delivery is a disconnect on the
        // caller's own channel, and `callee` would be that channel.
        chcb* caller = call();
        chcb* callee = last().channel;
        act_as(network);
        const auto responding = hex("03 03 56 78");
        // The size of 512 differs from the caller's 1024, so a confirm that merely echoed the
        // request would show.
        service::xsncon(callee, circuit_sap, service::sn_address(responding.data()), service::absent_sn_address, 0, 0,
                        512, {}, {}, sn::connect_response);
        ActivateKesta();
        return {caller, callee};
    }
    void send(chcb* channel, kernel::CodeWord code, std::uint8_t value = 0, std::string_view data = "") {
        act_as(network);
        // Empty data is sent as an empty chain, not as a chain holding a buffer of length zero.
        kernel::xferb(channel, data.empty() ? kernel::BufferChain{} : chain_of(as_octets(data)), {}, value, code);
        ActivateKesta();
    }
    // Needs at least one delivery, since `back()` on an empty container is undefined.
    const Delivery& last() const { return deliveries.back(); }
    // Walks the context list of the first entity, which is `lower` here. One open loop connection
    // counts as 2.
    int contexts_in_use() const {
        int count = 0;
        for (const kernel::xcb* context = kernel::GCB.first_entity->first_context; context; context = context->next)
            ++count;
        return count;
    }
};

template <class Parameters>
Parameters parameters_of(const Delivery& delivery) {
    return read_padded_record<Parameters>(delivery.parameters);
}

TEST_F(Loopback, TheMethodIsInPlaceForATableThatGivesItASap) {
    EXPECT_EQ(access_method_desc(kernel::access_method::loopback), &dscLOOP);
    EXPECT_EQ(dscLOOP.name, "LAM_LOOP");
    EXPECT_EQ(OsiInitAndCheck(), 0);
    // `none_of` also holds for an empty console, so the return value of the check above is the
    // stronger statement.
    EXPECT_TRUE(std::ranges::none_of(console, [](auto& line) { return line.find("LAM(2)") != line.npos; }));
}

TEST_F(Loopback, ACallComesBackOnANewChannelOfTheSameSap) {
    chcb* caller = call();
    ASSERT_EQ(deliveries.size(), 1u);
    const Delivery& indication = last();
    EXPECT_EQ(indication.code, sn::connect_indication);
    EXPECT_EQ(indication.sap_index, circuit_sap);
    EXPECT_NE(indication.channel, caller);
    EXPECT_EQ(indication.parameters.size(), 72u);
    const auto parameters = parameters_of<service::SnConnect>(indication);
    EXPECT_EQ(parameters.local_sap.value(), static_cast<std::uint32_t>(circuit_sap));
    // The address called, 03 03 12 34, arrives as the calling address. The called address of the
    // indication has just two octets behind its length, 02 00.
    EXPECT_EQ(shown(parameters.called.with_length()), shown(hex("02 02 00")));
    EXPECT_EQ(shown(parameters.calling.with_length()), shown(hex("03 03 12 34")));
    EXPECT_EQ(parameters.option, 1);
    EXPECT_EQ(parameters.flow, 0);
    EXPECT_EQ(parameters.size.value(), 1024u);
    EXPECT_EQ(indication.chain1, text("hello"));
    EXPECT_EQ(indication.chain2, hex("02 42 08"));
    // One context for the caller and one for the callee, already before the call is answered.
    EXPECT_EQ(contexts_in_use(), 2);
}

TEST_F(Loopback, TheResponseConfirmsTheCallWithTheRespondingAddress) {
    auto [caller, callee] = connected();
    const Delivery& confirm = last();
    EXPECT_EQ(confirm.code, sn::connect_confirm);
    EXPECT_EQ(confirm.channel, caller);
    const auto parameters = parameters_of<service::SnConnect>(confirm);
    // The responding address comes back in the `called` field. The calling address has length 1
    // and a single zero octet.
    EXPECT_EQ(shown(parameters.called.with_length()), shown(hex("03 03 56 78")));
    EXPECT_EQ(shown(parameters.calling.with_length()), shown(hex("01 00")));
    EXPECT_EQ(parameters.size.value(), 512u);
}

TEST_F(Loopback, DataReadyExpeditedAndResetAreMirroredBothWays) {
    auto [caller, callee] = connected();
    struct Case {
        kernel::CodeWord request;
        std::uint8_t value;
        std::string_view data;
        kernel::CodeWord answer;
        Octets parameters;
    };
    // The value of a data request passes through, 0x03 to 03, while the 0x55 of the expedited
    // request and the 0x77 of the reset arrive as zeros. Both reset cases are sent by the same
    // side, so the response answers no reset that side received, and the loop still mirrors it as
    // a confirm.
    const Case cases[] = {
        {sn::data_request, 0x03, "payload", sn::data_indication, hex("03")},
        {sn::ready_request, 0, "", sn::ready_indication, hex("00")},
        {sn::expedited_request, 0x55, "x", sn::expedited_indication, hex("00")},
        {sn::expedited_ready_request, 0, "", sn::expedited_ready_indication, hex("00")},
        {sn::reset_request, 0x77, "", sn::reset_indication, hex("00 00")},
        {sn::reset_response, 0, "", sn::reset_confirm, hex("00")},
    };
    for (auto [from, to] : {std::pair{caller, callee}, std::pair{callee, caller}}) {
        for (const Case& item : cases) {
            SCOPED_TRACE(item.request);
            // Exactly one delivery may follow a request: the other side's indication, with no echo
            // to the sender.
            const std::size_t before = deliveries.size();
            send(from, item.request, item.value, item.data);
            ASSERT_EQ(deliveries.size(), before + 1);
            EXPECT_EQ(last().code, item.answer);
            EXPECT_EQ(last().channel, to);
            EXPECT_EQ(shown(last().parameters), shown(item.parameters));
            EXPECT_EQ(last().chain1, text(item.data));
        }
    }
}

TEST_F(Loopback, ADisconnectFromEitherSideReachesTheOtherAndReleasesBothContexts) {
    // The second round runs on the same engine, so it also shows that the contexts released by the
    // first can be taken again.
    for (bool from_caller : {true, false}) {
        SCOPED_TRACE(from_caller);
        auto [caller, callee] = connected();
        ASSERT_EQ(contexts_in_use(), 2);
        act_as(network);
        const auto responding = hex("03 03 99 99");
        service::xsndis(from_caller ? caller : callee, 0xC3, 0x41, service::sn_address(responding.data()), {},
                        chain_of(as_octets("bye")), sn::disconnect_request);
        ActivateKesta();
        const Delivery& indication = last();
        EXPECT_EQ(indication.code, sn::disconnect_indication);
        EXPECT_EQ(indication.channel, from_caller ? callee : caller);
        const auto parameters = parameters_of<service::SnDisconnect>(indication);
        EXPECT_EQ(parameters.cause, 0xC3);
        EXPECT_EQ(parameters.diagnostic, 0x41);
        EXPECT_EQ(shown(parameters.responding.with_length()), shown(responding));
        EXPECT_EQ(indication.chain1, text("bye"));
        // One request is enough: both contexts are gone without any answer from the side that got
        // the indication.
        EXPECT_EQ(contexts_in_use(), 0);
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(Loopback, CrossedDisconnectsLeaveNothingBehind) {
    auto [caller, callee] = connected();
    act_as(network);
    service::xsndis(caller, 0, 1, service::absent_sn_address, {}, {}, sn::disconnect_request);
    // Issued before the engine has run, so the callee disconnects without having seen the caller's
    // request. The "late" buffer has nobody left to reach and must still be freed.
    service::xsndis(callee, 0, 2, service::absent_sn_address, {}, chain_of(as_octets("late")), sn::disconnect_request);
    ActivateKesta();
    EXPECT_EQ(contexts_in_use(), 0);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Loopback, UnitDataFromLoopToLoopComesBackOneIndicationABuffer) {
    act_as(network);
    kernel::BufferChain data = chain_of(as_octets("one"));
    // `release()` gives up the ownership of each buffer to the link before it, so the three
    // buffers travel and are freed as one chain.
    data->next = chain_of(as_octets("two")).release();
    data->next->next = chain_of(as_octets("three")).release();
    // Length 4, then the letters LOOP, which are the selector of `loop_sap`.
    const auto loop = hex("04 4C 4F 4F 50");
    service::xnudta(loop_sap, loop.data(), std::move(data), 0x12, service::clns_primitive::unitdata_request, nullptr);
    ActivateKesta();
    ASSERT_EQ(deliveries.size(), 3u);
    const char* texts[] = {"one", "two", "three"};
    for (std::size_t index = 0; index < 3; ++index) {
        const Delivery& indication = deliveries[index];
        EXPECT_EQ(indication.code, service::clns_primitive::unitdata_indication);
        EXPECT_EQ(indication.sap_index, loop_sap);
        EXPECT_EQ(indication.chain1, text(texts[index]));
        const auto parameters = parameters_of<service::NetworkUnitdata>(indication);
        EXPECT_EQ(parameters.local_sap.value(), static_cast<std::uint32_t>(loop_sap));
        // The remote address is the one the data was sent to, because both ends are the same SAP.
        // The local address stays empty, and the 0x12 of the request does not show in the option.
        EXPECT_EQ(shown(parameters.remote.with_length()), shown(loop));
        EXPECT_EQ(parameters.option, 0);
        EXPECT_EQ(parameters.local.length, 0);
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(Loopback, UnitDataOutsideTheLoopIsDiscarded) {
    const auto loop = hex("04 4C 4F 4F 50");
    const auto other = hex("04 45 4C 53 45");
    // LOOP to ELSE, ELSE to LOOP, and LOOP to an address of length zero: data comes back when both
    // ends are the loop, and in none of these cases.
    const std::pair<int, Octets> cases[] = {{loop_sap, other}, {other_sap, loop}, {loop_sap, hex("00")}};
    for (const auto& [sap, remote] : cases) {
        act_as(network);
        service::xnudta(static_cast<std::uint32_t>(sap), remote.data(), chain_of(as_octets("lost")), 0,
                        service::clns_primitive::unitdata_request, nullptr);
        ActivateKesta();
    }
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(nothing_held());
}

/// One ioctl of the daemon's control channel, with its data part: the outcome and the error of a refusal.
std::pair<int, int> daemon_ioctl(std::uint32_t command, OctetSpan data) {
    streams::IoctlBlock block{};
    block.ioc_cmd = be32{command};
    block.ioc_count = sbe32{static_cast<std::int32_t>(data.size())};
    streams::Message ioctl = streams::message_of(streams::M_IOCTL, octets_of(block));
    streams::linkb(ioctl, streams::message_of(streams::M_DATA, data));
    // Starts at 0 so that a success compares as the pair (0, 0).
    int error = 0;
    // Calls the handler directly, without a stream: the queue is null, and the outcome and error
    // are read here instead of from an answer message.
    const int outcome = OsiDmnIoctl(nullptr, ioctl, DMNCB, error);
    return {outcome, error};
}

TEST_F(Loopback, TheDaemonsIoctlsLeaveAnOpenLoopConnectionAlone) {
    // The fixture installs just the loopback method, and the allocation below asks for the
    // timer's.
    install_access_method(kernel::access_method::timer, &dscTIMER);
    auto [caller, callee] = connected();
    ASSERT_EQ(contexts_in_use(), 2);
    act_as(lower);
    // Only an allocation makes a context pending: a REL_MOD before it finds none to release.
    EXPECT_EQ(daemon_ioctl(messages::REL_MOD, {}), std::pair(-1, daemon_error::no_such_context));
    const messages::TimerPrelink timer{.quantum = be32{1}};
    EXPECT_EQ(daemon_ioctl(messages::ALLOC_MOD, octets_of(timer)), std::pair(0, 0));
    EXPECT_EQ(contexts_in_use(), 3);
    const Lctx* allocated = findq(lower_state::pending, 0, 0);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated->lam, kernel::access_method::timer);
    // The first context in the list belongs to the loop connection. Handling that took the first
    // one instead of the pending one would hit the connection.
    EXPECT_NE(allocated, kernel::GCB.first_entity->first_context);
    // Copied now, because the release below ends the life of the context behind `allocated`.
    const std::int16_t allocated_number = allocated->number;
    // The allocation given back again is the daemon's own, and the loop still carries data both ways.
    EXPECT_EQ(daemon_ioctl(messages::REL_MOD, {}), std::pair(0, 0));
    EXPECT_EQ(contexts_in_use(), 2);
    send(caller, sn::data_request, 0, "there");
    EXPECT_EQ(last().channel, callee);
    EXPECT_EQ(last().chain1, text("there"));
    send(callee, sn::data_request, 0, "back");
    EXPECT_EQ(last().channel, caller);
    EXPECT_EQ(last().chain1, text("back"));
    // A second call takes the number the allocation gave back; that context is no more pending for it.
    call();
    // Two contexts for each of the two connections.
    EXPECT_EQ(contexts_in_use(), 4);
    act_as(lower);
    ASSERT_NE(kernel::osilxcb(allocated_number), nullptr);
    EXPECT_EQ(daemon_ioctl(messages::REL_MOD, {}), std::pair(-1, daemon_error::no_such_context));
    EXPECT_EQ(contexts_in_use(), 4);
    install_access_method(kernel::access_method::timer, nullptr);
}

class ShortOfContexts : public Loopback {
protected:
    // One connection takes two of the three contexts, which leaves a second call one short.
    ShortOfContexts() : Loopback(3) {}
};

TEST_F(ShortOfContexts, ACallIsRefusedWith244ForNoSecondContextAnd227ForNone) {
    connected();
    ASSERT_EQ(contexts_in_use(), 2);
    // One context is left: the caller's is taken and given back.
    chcb* refused = call("data");
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, refused);
    EXPECT_EQ(parameters_of<service::SnDisconnect>(last()).diagnostic, 244);
    EXPECT_EQ(contexts_in_use(), 2);
    // Three contexts in use leave none for a call at all.
    act_as(lower);
    // Zero says that a context can be had. Taking it directly brings the count to three with no
    // second connection involved.
    ASSERT_EQ(kernel::ositxcb(), 0);
    kernel::xcb* held = kernel::osigxcb();
    chcb* caller = call();
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, caller);
    EXPECT_EQ(parameters_of<service::SnDisconnect>(last()).diagnostic, 227);
    act_as(lower);
    // This context belongs to no connection, so no disconnect would give it back.
    kernel::osirxcb(held);
}

}  // namespace
}  // namespace kesta::stackmux

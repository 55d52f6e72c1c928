// The flow-control module "fcgate" pushed on an OPI stream of the multiplexer, over a session SAP whose provider
// side the test plays: the engine's ready exchange paces the user's data requests, and the user's reading paces the
// engine's data indications.
#include <gtest/gtest.h>

#include <algorithm>

#include "../multiplexer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "modules/flowgate/gate.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/engine_assembly.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

constexpr int session_sap = 92;
constexpr int recording_root = 93;
kernel::Selector session_selector;
kernel::SapEntry session_entry;
kernel::SapEntry root_entry;

/// The timer's SAP, and a session SAP offered to OPI users whose provider is the lower boundary, under a root of
/// the recording method.
void install_session_sap() {
    install_timer_sap();
    root_entry = kernel::SapEntry{};
    root_entry.user = kernel::GCB.upper_boundary;
    root_entry.provider = kernel::GCB.first_entity;
    root_entry.state = kernel::sap_state::root;
    root_entry.index = recording_root;
    root_entry.selector_flags = kernel::selector_flag::not_in_address;
    root_entry.lower_access = recording_method;
    kernel::install_sap(root_entry);
    session_selector = kernel::make_selector(16, as_octets("SSAP"));
    session_entry = kernel::SapEntry{};
    session_entry.user = kernel::GCB.upper_boundary;
    session_entry.provider = kernel::GCB.first_entity;
    session_entry.parent = recording_root;
    session_entry.selector = &session_selector;
    session_entry.index = session_sap;
    session_entry.service = kernel::service::session;
    session_entry.lower_access = recording_method;
    session_entry.upper_access = kernel::upper_access::programming_interface;
    kernel::install_sap(session_entry);
}

const Octets session_registration = hex("88 00 41 41 00 00 00 00 00 20 00 01 00 10 00 00 00 00 00 5C 00 00 00 08 "
                                        "00 00 00 00");

class FlowControlTest : public OpiStreamTest {
protected:
    FlowControlTest() {
        stackmux::use_sap_tree(install_session_sap);
        harness.add(flowgate::linkage());
    }
    ~FlowControlTest() override {
        // The module goes before the multiplexer it depends on.
        harness.registry.close_all();
        harness.registry.unload("fcgate", StreamsHarness::privileged);
        remove_recording_method();
    }

    /// A connected session user with "fcgate" pushed on its stream; the channel the test answers on.
    kernel::chcb* connected(UserStream& user) {
        EXPECT_EQ(user.push("fcgate"), 0);
        EXPECT_EQ(user.put(session_registration, std::nullopt), 0);
        EXPECT_EQ(waiting(user).size(), 1u);
        EXPECT_EQ(user.put(hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(76), std::nullopt), 0);
        kernel::chcb* channel = stackmux::bound_streams(session_sap).first->retry.channel;
        provider_sends(channel, 0x1201);
        EXPECT_EQ(waiting(user).size(), 1u) << "the confirmation";
        sent_down().clear();
        return channel;
    }

    std::size_t count_down(kernel::CodeWord word) const {
        return static_cast<std::size_t>(std::ranges::count(sent_down(), word));
    }
};

TEST_F(FlowControlTest, DataRequestsLeaveOnePerReadyIndication) {
    auto operator_stream = register_operator();
    install_recording_method();
    start(operator_stream);
    auto user = harness.open("stackmux");
    kernel::chcb* channel = connected(user);
    // User data travels in buffer 2.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(user.put(hex("88 10 22 02 00 00 00 00 00 00 00 00 00"), Octets(5, 1)), 0);
    EXPECT_EQ(sent_down(), std::vector<kernel::CodeWord>{0x2282}) << "marked, and the second held back";
    provider_sends(channel, 0x121A);
    EXPECT_EQ(sent_down(), (std::vector<kernel::CodeWord>{0x2282, 0x2282}));
    EXPECT_TRUE(waiting(user).empty()) << "the ready indication stays below the application";
}

TEST_F(FlowControlTest, AReaderThatStopsStallsTheIndicationsWithoutLosingOne) {
    auto operator_stream = register_operator();
    install_recording_method();
    start(operator_stream);
    auto user = harness.open("stackmux");
    kernel::chcb* channel = connected(user);
    // As the session entity does, the provider sends the next indication only once it was asked for one.
    std::size_t sent = 0;
    while (sent < 200 && count_down(0x2218) == sent) {
        provider_sends(channel, 0x1202, 1, 1000);
        ++sent;
    }
    EXPECT_LT(sent, 200u) << "the module stopped asking";
    EXPECT_EQ(count_down(0x2218), sent - 1);
    std::size_t read = 0;
    for (auto message = user.get(); message.error == 0; message = user.get()) ++read;
    EXPECT_EQ(read, sent) << "nothing was lost";
    EXPECT_EQ(count_down(0x2218), sent) << "reading asked for the next";
}

TEST_F(FlowControlTest, AReadyRequestOfHighPriorityOvertakesDataUnderWayOrIsRefusedWithItsCode) {
    auto operator_stream = register_operator();
    install_recording_method();
    start(operator_stream);
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(session_registration, std::nullopt), 0);
    ASSERT_EQ(waiting(user).size(), 1u);
    ASSERT_EQ(user.put(hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(76), std::nullopt), 0);
    provider_sends(stackmux::bound_streams(session_sap).first->retry.channel, 0x1201);
    ASSERT_EQ(waiting(user).size(), 1u);
    sent_down().clear();

    // A data request whose first message waits for the rest.
    ASSERT_EQ(user.put(hex("88 30 22 02 00 00 00 00 00 00 00 00 00"), Octets(5, 1)), 0);
    EXPECT_TRUE(sent_down().empty());
    const Octets ready = hex("88 00 22 18 00 00 00 00 00 00 00 00");
    ASSERT_EQ(user.put(ready, std::nullopt, true), 0);
    EXPECT_EQ(sent_down(), std::vector<kernel::CodeWord>{0x2218}) << "handed to the engine at once";
    EXPECT_TRUE(waiting(user).empty());

    struct Case {
        const char* what;
        Octets control;
        std::optional<Octets> data;
        std::uint16_t code;
    };
    const Case refused[]{
        {"with parameter data", ready, Octets(3, 2), 82},
        {"with user data", hex("88 10 22 18 00 00 00 00 00 00 00 00"), Octets(3, 2), 83},
        {"asking for an acknowledgement", hex("A8 00 22 18 00 00 00 00 00 00 00 00"), std::nullopt, 76},
        {"with more to follow", hex("88 20 22 18 00 00 00 00 00 00 00 00"), std::nullopt, 80},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(user.put(c.control, c.data, true), 0);
        EXPECT_EQ(waiting(user), std::vector{error_answer(c.code, 0x2218)});
    }
    EXPECT_EQ(sent_down().size(), 1u);

    // The data request under way was not disturbed.
    ASSERT_EQ(user.put(hex("80 00 22 02 00 00 00 00 00 00 00 00"), Octets(5, 2)), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{});
    EXPECT_EQ(sent_down(), (std::vector<kernel::CodeWord>{0x2218, 0x2202}));
}

}  // namespace
}  // namespace kesta::test

/*
 * Sets up and takes down the streams environment of the multiplexer tests and holds the steps they
 * share. The constructor registers the SAP tree, the test's programming interface, the drivers and
 * their nodes; the first open of a node then loads the module. The helpers build on each other:
 * registering an operator, sending it the Start command, and linking a timer under the daemon's
 * stream. The destructor undoes this in order and checks that no message block is left over.
 */
#include "multiplexer_fixture.h"

#include <algorithm>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/stop.h"
#include "messages/opi_header.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/stackmux_module.h"
#include "modules/stackmux/user_interfaces.h"
#include "modules/ticker/ticker.h"
#include "platform/streams/kernel_log.h"

namespace kesta::test {
namespace {

using namespace streams;
using stackmux::AdmCb;

/// The operator requests of the programming interface, as its down path hands them on.
void test_interface_down(Queue*, Message message, AdmCb& stream) {
    const auto header = read_padded_record<kesta::opi::MessageHeader>(message->data());
    switch (header.Event.value()) {
    case stackmux::operator_event::registration:
        // The stream is marked as a registered operator before the request is handed on, and of
        // these events registration alone does it.
        stream.state = stackmux::opi::state::operator_registered;
        stackmux::OsiOpRq(std::move(message), stream, 0);
        return;
    case stackmux::operator_event::mode_change:
    case stackmux::operator_event::status: stackmux::OsiOpRq(std::move(message), stream, 0); return;
    case stackmux::operator_event::text_command:
    case stackmux::operator_event::binary_command: stackmux::OsiOpMsgRq(std::move(message), stream); return;
    case stop_the_engine: kernel::osiexit(kernel::stop::layer_error);
    // Any other event is dropped without an answer.
    default: return;
    }
}

// Takes a closing or broken stream off the operator list, so that the counts kept there go down
// with it.
void test_interface_clean(AdmCb& stream, std::uint32_t) {
    stackmux::OsiUnlinkOper(stream);
}

constexpr stackmux::HiamOps test_interface{
    .down = test_interface_down,
    .clean = test_interface_clean,
};

// At namespace scope because the SAP entry points at the selector, and both have to outlive the
// function that fills them.
kernel::Selector timer_selector;
kernel::SapEntry timer_sap;

}  // namespace

void install_timer_sap() {
    timer_selector = kernel::make_selector(16, as_octets("DUMMY"));
    // The function runs again for each load of the module, so the entry starts from its defaults
    // each time.
    timer_sap = kernel::SapEntry{};
    // The entities are read from `GCB` at the time of the call. This is why the tree is registered
    // as a function and not built in the constructor.
    timer_sap.user = kernel::GCB.upper_boundary;
    timer_sap.provider = kernel::GCB.first_entity;
    timer_sap.state = kernel::sap_state::root;
    timer_sap.selector = &timer_selector;
    timer_sap.index = 90;
    timer_sap.selector_flags = kernel::selector_flag::not_in_address;
    timer_sap.lower_access = kernel::access_method::timer;
    kernel::install_sap(timer_sap);
}

MultiplexerTest::MultiplexerTest() {
    // The tree and the interface must be in place before the first open, which loads the module.
    stackmux::use_sap_tree(install_timer_sap);
    stackmux::install_user_interface(stackmux::DeviceFamily::opi, &test_interface);
    harness.add(stackmux::stackmux_linkage);
    harness.add(ticker::ticker_linkage);
    // A clone node, open to users without privilege. Minors 0 and 1 below are the operator's and
    // the daemon's.
    harness.add_node("stackmux", "stackmux", 0, true);
    harness.add_node("stackmux0", "stackmux", 0, false, NodeAccess::privileged);
    harness.add_node("stackmux1", "stackmux", 1, false, NodeAccess::privileged);
    harness.add_node("ticker", "ticker", 0, true, NodeAccess::privileged);
    // The sink captures `this`, so the destructor has to remove it.
    set_log_sink([this](const LogEntry& entry) { log.push_back(entry.text); });
}

MultiplexerTest::~MultiplexerTest() {
    // Unloading answers EBUSY while a stream is open.
    harness.registry.close_all();
    EXPECT_EQ(harness.registry.unload("stackmux", StreamsHarness::privileged), 0);
    // Not every test opens the ticker, so the result is not checked.
    harness.registry.unload("ticker", StreamsHarness::privileged);
    // Counted after both unloads, when the drivers have given back what they held.
    EXPECT_EQ(block_census(), harness.blocks_at_start());
    set_log_sink(nullptr);
    stackmux::install_user_interface(stackmux::DeviceFamily::opi, nullptr);
    stackmux::use_sap_tree(nullptr);
}

UserStream MultiplexerTest::register_operator() {
    UserStream operator_stream = harness.open("stackmux0", StreamsHarness::privileged);
    EXPECT_TRUE(operator_stream.open());
    // Octets 2 and 3 are the event, the last two the mode, here 0x100. The answer repeats the
    // mode.
    EXPECT_EQ(operator_stream.put(hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{"88 00 82 63 00 00 00 00 00 00 00 00 00 10 01 00"});
    return operator_stream;
}

std::vector<Octets> MultiplexerTest::command(UserStream& operator_stream, std::string_view text) {
    Octets data = to_octets(as_octets(text));
    // The command text goes out with a terminating zero.
    data.push_back(0);
    EXPECT_EQ(operator_stream.put(hex("88 00 42 66 00 00 00 00 00 00 00 00"), data), 0);
    std::vector<Octets> reports;
    for (auto message = operator_stream.get(); message.error == 0 && !ends_stream(message);
         message = operator_stream.get())
        if (message.data) reports.push_back(*message.data);
    return reports;
}

UserStream MultiplexerTest::start_engine() {
    UserStream operator_stream = register_operator();
    command(operator_stream, "Start");
    EXPECT_TRUE(kernel::engine_started());
    return operator_stream;
}

UserStream MultiplexerTest::link_timer() {
    UserStream daemon = harness.open("stackmux1", StreamsHarness::privileged);
    EXPECT_TRUE(daemon.open());
    UserStream timer = harness.open("ticker", StreamsHarness::privileged);
    // The allocation must come first: a link that finds no pending context is refused with 126.
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, timer_prelink()).error, 0);
    EXPECT_EQ(daemon.link(timer).error, 0);
    // The link keeps the timer's stream alive below the daemon after its own descriptor is closed.
    timer.close();
    return daemon;
}

std::vector<std::string> MultiplexerTest::waiting(UserStream& stream) {
    std::vector<std::string> messages;
    for (auto message = stream.get(); message.error == 0 && !ends_stream(message); message = stream.get()) {
        std::string shown_message = shown(message.control.value_or(Octets{}));
        if (message.data) shown_message += " | " + shown(*message.data);
        messages.push_back(shown_message);
    }
    return messages;
}

int MultiplexerTest::logged(std::string_view text) const {
    // Counts lines, so a line that holds the text twice counts once.
    return static_cast<int>(
        std::ranges::count_if(log, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

Octets timer_prelink() {
    return to_octets(octets_of(messages::TimerPrelink{.quantum = be32{1}}));
}

}  // namespace kesta::test

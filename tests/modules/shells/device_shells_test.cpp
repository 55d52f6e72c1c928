#include <gtest/gtest.h>

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/sap_table.h"
#include "modules/shells/device_shells.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/engine_lock.h"
#include "modules/stackmux/stackmux_module.h"
#include "platform/streams/kernel_log.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace streams;

kernel::Selector root_selector;
kernel::SapEntry root_sap;

/// One root SAP between the boundary entities: the least tree an engine starts with.
void install_root_sap() {
    root_selector = kernel::make_selector(16, as_octets("ROOT"));
    root_sap = kernel::SapEntry{};
    root_sap.user = kernel::GCB.upper_boundary;
    root_sap.provider = kernel::GCB.first_entity;
    root_sap.state = kernel::sap_state::root;
    root_sap.selector = &root_selector;
    root_sap.index = 90;
    root_sap.selector_flags = kernel::selector_flag::not_in_address;
    root_sap.lower_access = kernel::access_method::timer;
    kernel::install_sap(root_sap);
}

/// The multiplexer and the four shells in a test's STREAMS layer, with the engine not yet started.
class DeviceShellsTest : public ::testing::Test {
protected:
    DeviceShellsTest() {
        set_log_sink([](const LogEntry&) {});
        stackmux::use_sap_tree(install_root_sap);
        harness.add(stackmux::stackmux_linkage);
        for (const auto* shell :
             {&shells::vcdev_linkage, &shells::itotdev_linkage, &shells::cltsdev_linkage, &shells::clns_linkage})
            harness.add(*shell);
        for (const char* node : {"vcdev", "itotdev", "cltsdev", "clns"}) harness.add_node(node, node, 0, true);
    }
    ~DeviceShellsTest() override {
        harness.registry.close_all();
        stackmux::use_sap_tree(nullptr);
        set_log_sink(nullptr);
    }

    void start_engine() {
        int error = 0;
        ASSERT_NE(harness.registry.acquire("stackmux", &error), nullptr);
        stackmux::EngineLockGuard lock;
        kernel::osiinit();
        ASSERT_TRUE(kernel::engine_started());
    }

    StreamsHarness harness;
};

TEST_F(DeviceShellsTest, EveryShellRefusesOpensUntilTheEngineRunsAndCountsNothingForThem) {
    for (const char* node : {"vcdev", "itotdev", "cltsdev", "clns"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(harness.open_error(node), ENXIO);
    }
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), 0) << "no refused open keeps it";
}

TEST_F(DeviceShellsTest, EachOpenIsANewStreamOfTheMultiplexerAndAnOpenStreamKeepsItsShellLoaded) {
    start_engine();
    auto first = harness.open("vcdev");
    auto second = harness.open("vcdev");
    ASSERT_TRUE(first.open() && second.open());
    EXPECT_NE(first.stream().device(), second.stream().device());
    for (const char* node : {"itotdev", "cltsdev", "clns"}) {
        SCOPED_TRACE(node);
        auto stream = harness.open(node);
        EXPECT_TRUE(stream.open());
        stream.close();
    }
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), EBUSY);
    first.close();
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), EBUSY);
    second.close();
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), 0);
    EXPECT_EQ(harness.registry.unload("stackmux", StreamsHarness::privileged), EBUSY)
        << "the other shells still need the multiplexer";
}

}  // namespace
}  // namespace kesta::test

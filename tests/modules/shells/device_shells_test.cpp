/*
 * Checks the four shell drivers through which users open streams of the stack's multiplexer. Each
 * shell is a driver with a node of the same name, loaded by an open and held by its open streams,
 * while the loaded shells in turn hold the multiplexer. The tests follow that chain through opens,
 * closes and unloads, with the engine stopped and running.
 */
#include <gtest/gtest.h>

#include "../stackmux/multiplexer_fixture.h"
#include "modules/shells/device_shells.h"

namespace kesta::test {
namespace {

/// The multiplexer of the common fixture, with the four shells beside it.
class DeviceShellsTest : public MultiplexerTest {
protected:
    DeviceShellsTest() {
        for (const auto* shell :
             {&shells::vcdev_linkage, &shells::itotdev_linkage, &shells::cltsdev_linkage, &shells::clns_linkage})
            harness.add(*shell);
        for (const char* node : shell_nodes) harness.add_node(node, node, 0, true);
    }
    /// The shells go first, so that the fixture can unload the multiplexer that they need.
    ~DeviceShellsTest() override {
        // An open stream makes an unload fail with EBUSY, so the streams are closed before the
        // shells are unloaded.
        harness.registry.close_all();
        for (const char* node : shell_nodes) harness.registry.unload(node, StreamsHarness::privileged);
    }

    // One list serves as driver names and node names alike, so an entry must match the name of its
    // linkage.
    static constexpr const char* shell_nodes[] = {"vcdev", "itotdev", "cltsdev", "clns"};
};

TEST_F(DeviceShellsTest, EveryShellRefusesOpensUntilTheEngineRunsAndCountsNothingForThem) {
    for (const char* node : shell_nodes) {
        SCOPED_TRACE(node);
        EXPECT_EQ(harness.open_error(node), ENXIO);
    }
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), 0) << "no refused open keeps it";
}

TEST_F(DeviceShellsTest, EachOpenIsANewStreamOfTheMultiplexerAndAnOpenStreamKeepsItsShellLoaded) {
    [[maybe_unused]] auto operator_stream = start_engine();  // keeps the engine running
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
    // One of two streams is closed, and the other is enough to keep the shell loaded.
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), EBUSY);
    second.close();
    EXPECT_EQ(harness.registry.unload("vcdev", StreamsHarness::privileged), 0);
    // The streams of the other three shells are closed, but the shells stay loaded, and that alone
    // holds the multiplexer.
    EXPECT_EQ(harness.registry.unload("stackmux", StreamsHarness::privileged), EBUSY)
        << "the other shells still need the multiplexer";
}

TEST_F(DeviceShellsTest, TheInformationRoutineGivesTheHandleOnlyOnceAttachedButAlwaysTheInstance) {
    using streams::DeviceInfoQuery;
    const streams::DeviceInfo* info = nullptr;
    int instance = -1;
    // No open has attached the shell yet, so there is no handle to give; the instance needs none.
    EXPECT_EQ(shells::vcdev_linkage.getinfo(DeviceInfoQuery::device_info, 0, &info, &instance), -1);
    EXPECT_EQ(shells::vcdev_linkage.getinfo(DeviceInfoQuery::instance, 0, &info, &instance), 0);
    EXPECT_EQ(instance, 0);
    [[maybe_unused]] auto operator_stream = start_engine();
    for (const char* node : shell_nodes) {
        SCOPED_TRACE(node);
        auto stream = harness.open(node);  // loads and attaches the shell
        ASSERT_TRUE(stream.open());
        // Cleared in each round, so that a handle left from the shell before cannot pass the
        // check.
        info = nullptr;
        EXPECT_EQ(harness.registry.device_info(node, DeviceInfoQuery::device_info, 0, &info, &instance), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(streams::ddi_get_name(info), node);
    }
}

}  // namespace
}  // namespace kesta::test

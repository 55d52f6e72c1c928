/*
 * Runs ActivateKesta over interactions that a network entity has queued and checks where each one
 * ends up. The fixture installs two user interfaces and one access method whose routines append
 * the route, SAP and code to the vector behind `recorded`, then builds SAPs that lead to those
 * routines or to nothing. A test queues with send(), runs the loop, and compares the routes, the
 * console warnings and the buffers still held. The multiplexer's control block and the installed
 * routines are global, so the fixture resets them around each test.
 */
#include "modules/stackmux/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/kernel/environment.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/user_interfaces.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::stackmux {
namespace {

constexpr int lower = 0;
constexpr int network = 41;
constexpr int users = 80;
constexpr int opi_sap = 135;
constexpr int tpi_sap = 143;
constexpr int unserved_sap = 150;
constexpr int test_method_sap = 8;
constexpr int timer_sap = 9;
constexpr int test_method = 2;

/// What left the engine, and where it went.
struct Left {
    std::string route;
    int sap;
    kernel::CodeWord code;
};
// The up and down routines are plain functions with no fixture at hand, so they reach its `routes`
// through this pointer. It is set in the fixture's constructor and null again after its
// destructor.
std::vector<Left>* recorded = nullptr;
/// Work an up routine does once, from inside the run loop.
std::function<void()> inside_delivery;

// The SAP and the code are read from the engine's current interaction, so they are stored before
// the extra work runs, which may itself send and call the loop.
void record(std::string route) {
    recorded->push_back({std::move(route), kernel::GSAP, kernel::GIP->code_word()});
    // The exchange empties `inside_delivery` before the call, so a delivery that the work causes
    // finds nothing to run and cannot recurse.
    if (auto work = std::exchange(inside_delivery, nullptr)) work();
}

void opi_up(void*) {
    record("opi");
}
void tpi_up(void*) {
    record("tpi");
}
void no_down(streams::Queue*, streams::Message, AdmCb&) {}
// Releases the chain of the current interaction itself; without that, the nothing_held() check
// after a down interaction would fail.
void method_down() {
    record("method");
    kernel::osirelb(kernel::GIP->chain1);
}

constexpr HiamOps opi_interface{.up = opi_up};
constexpr HiamOps tpi_interface{.up = tpi_up, .down = no_down};
constexpr AccessMethodDesc test_method_desc{.name = "LAM_TEST", .down_interaction = method_down};

class RunLoop : public kernel::test::EngineTest {
protected:
    // Interfaces, method, entities and SAPs are all in place before start(). SAPs 135, 143 and 150
    // join the network entity to the users above it, SAPs 8 and 9 join it to entity 0 below, and
    // the SAP given to send() thereby picks the direction.
    RunLoop() {
        // The multiplexer's control block outlives a test: one that ended with its engine down leaves it so.
        CBG = DriverControl{};
        recorded = &routes;
        install_user_interface(DeviceFamily::opi, &opi_interface);
        install_user_interface(DeviceFamily::tpi, &tpi_interface);
        install_access_method(test_method, &test_method_desc);
        add_entity({lower, 8, 8, true}).entity.event = kernel::procib;
        add_entity({network});
        add_entity({users, 8, 8, true}).entity.event = kernel::procih;
        add_sap({opi_sap,
                 users,
                 network,
                 -1,
                 kernel::service::connectionless_network,
                 {},
                 0,
                 0,
                 kernel::sap_state::open,
                 kernel::upper_access::programming_interface});
        add_sap({tpi_sap,
                 users,
                 network,
                 -1,
                 kernel::service::transport,
                 {},
                 0,
                 0,
                 kernel::sap_state::open,
                 kernel::upper_access::service_routine});
        add_sap({unserved_sap, users, network, -1, kernel::service::connectionless_network});
        add_sap({test_method_sap, network, lower}).lower_access = test_method;
        add_sap({timer_sap, network, lower}).lower_access = kernel::access_method::timer;
        start();
    }
    ~RunLoop() override {
        CBG = DriverControl{};
        install_access_method(test_method, nullptr);
        install_user_interface(DeviceFamily::opi, nullptr);
        install_user_interface(DeviceFamily::tpi, nullptr);
        recorded = nullptr;
    }

    /// The network entity sends a connectionless interaction to a SAP.
    void send(int sap, kernel::CodeWord code, std::string_view data = "") {
        act_as(network);
        // Empty text becomes an empty chain, so such an interaction carries no buffer at all.
        kernel::osiyfer(interaction_of(code, {}, data.empty() ? kernel::BufferChain{} : chain_of(as_octets(data))),
                        sap);
    }
    int warnings(std::string_view text) const {
        // Counts the console lines that begin with the text; whatever follows it on the line is
        // ignored.
        return static_cast<int>(std::ranges::count_if(console, [&](auto& line) { return line.find(text) == 0; }));
    }

    std::vector<Left> routes;
};

std::vector<std::string> routes_of(const std::vector<Left>& routes) {
    std::vector<std::string> shown;
    for (const Left& route : routes) shown.push_back(route.route + " " + std::to_string(route.sap));
    return shown;
}

TEST_F(RunLoop, WhatLeavesGoesUpByTheSapsUpperAccessAndDownByItsMethod) {
    send(opi_sap, 0x1000, "up");
    send(tpi_sap, 0x1000, "up");
    send(test_method_sap, 0x2000, "down");
    ActivateKesta();
    EXPECT_EQ(routes_of(routes), (std::vector<std::string>{"opi 135", "tpi 143", "method 8"}));
    EXPECT_TRUE(nothing_held());
}

TEST_F(RunLoop, AnInteractionWithNowhereToGoIsDroppedWithItsBuffers) {
    send(unserved_sap, 0x1000, "lost");
    send(timer_sap, 0x2000, "lost");
    ActivateKesta();
    EXPECT_TRUE(routes.empty());
    // This message gives the SAP in hexadecimal: 0x96 is 150. The start check below prints the
    // same SAP in decimal.
    EXPECT_EQ(warnings("[ActivateKesta]: SAP(96) HAM(0) mismatch"), 1);
    EXPECT_TRUE(nothing_held());
}

TEST_F(RunLoop, ARunAskedForFromInsideTheRunIsDoneByTheOuterOne) {
    inside_delivery = [this] {
        send(opi_sap, 0x1001);
        ActivateKesta();
        // Still one route after the nested call: it returned without delivering 0x1001, which the
        // outer run picks up once this routine is done.
        EXPECT_EQ(routes.size(), 1u);
    };
    send(opi_sap, 0x1000);
    ActivateKesta();
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[1].code, 0x1001);
    EXPECT_FALSE(Osiactive);
}

// Two interactions are dropped but one warning appears, because the first drop moves the state
// from down to down_reported.
TEST_F(RunLoop, OnceTheEngineIsDownDownInteractionsAreDroppedAndTheFirstIsReported) {
    CBG.crash_state = CrashState::down;
    send(test_method_sap, 0x2000, "one");
    send(test_method_sap, 0x2000, "two");
    ActivateKesta();
    EXPECT_TRUE(routes.empty());
    EXPECT_EQ(warnings("[ActivateKesta]: WARNING KESTA is down, messages from all stack users rejected"), 1);
    EXPECT_EQ(CBG.crash_state, CrashState::down_reported);
    EXPECT_TRUE(nothing_held());
}

TEST_F(RunLoop, TheStartCheckCountsFaultySapsAndMethodsWithoutALowerSap) {
    // SAP 150 offers users no way up, SAP 9 names a method that is not there, and the test method has no root SAP.
    EXPECT_EQ(OsiInitAndCheck(), -3);
    // Each of the three faults has its own warning, and the check returns their number negated,
    // hence -3.
    EXPECT_EQ(warnings("HAM(0) not supported [sap:150]"), 1);
    EXPECT_EQ(warnings("LAM(5) not supported [sap:9]"), 1);
    EXPECT_EQ(warnings("LAM(2) has no lower SAP"), 1);
}

}  // namespace
}  // namespace kesta::stackmux

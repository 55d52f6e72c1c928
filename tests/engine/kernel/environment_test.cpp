#include "engine/kernel/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scope.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/stop.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"

namespace kesta::kernel {
namespace {

/// Records which access-method operations ran, for which SAP.
std::vector<std::string> calls;
template <char Name>
void record() {
    calls.push_back(std::string{Name} + std::to_string(GSAP) + "/" + std::to_string(GAM));
}
const AccessMethodOperations timer_method{.open = record<'o'>, .close = record<'c'>};
const AccessMethodOperations lan_method{.on = record<'n'>, .off = record<'f'>};

std::vector<Octets> reports;
std::array<std::uint8_t, report_buffer_size> report_buffer{};
void keep_report(OctetSpan message) {
    reports.push_back(to_octets(message));
    lend_report_buffer(report_buffer);
}

class LowerAccessMethods : public ::testing::Test {
protected:
    LowerAccessMethods() {
        calls.clear();
        reports.clear();
        bmr = {};
        bmr.binexit = keep_report;
        lend_report_buffer(report_buffer);
        lower.entity_number = 0;
        upper.entity_number = 80;
        saptable.fill(nullptr);
        for (auto [index, state, method, provider] : {std::tuple{3, sap_state::root, access_method::timer, &lower},
                                                      {7, sap_state::open, access_method::lan, &lower},
                                                      {5, sap_state::root, access_method::lan, &lower},
                                                      {9, sap_state::stopped, access_method::lan, &lower},
                                                      {11, sap_state::open, access_method::lan, &upper}}) {
            SapEntry& sap = entries[static_cast<std::size_t>(index)];
            sap.index = static_cast<std::int16_t>(index);
            sap.state = state;
            sap.lower_access = method;
            sap.provider = provider;
            saptable[static_cast<std::size_t>(index)] = &sap;
        }
        driver.access_method = [](int number) -> const AccessMethodOperations* {
            return number == access_method::timer ? &timer_method
                   : number == access_method::lan ? &lan_method
                                                  : nullptr;
        };
    }
    ~LowerAccessMethods() override {
        saptable.fill(nullptr);
        driver = {};
        bmr = {};
    }

    lecb lower;
    lecb upper;
    std::array<SapEntry, 12> entries{};
    std::uint8_t work_area = 0;
    std::vector<std::string> console;
};

TEST_F(LowerAccessMethods, GoOnRootsFirstAndOffRootsLast) {
    OsiLienOn();
    EXPECT_TRUE(calls.empty()) << "nothing while the engine is not started";

    ScopedValue started{LPDUP, &work_area};
    OsiLienOn();
    EXPECT_EQ(calls, (std::vector<std::string>{"o3/5", "n7/7", "n9/7"}));
    calls.clear();
    OsiLienOff(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"f7/7", "f9/7", "c3/5"}));
    EXPECT_EQ(GSAP, 5) << "the last SAP walked is current, though its method has no close";
    EXPECT_EQ(GAM, access_method::lan);
}

TEST_F(LowerAccessMethods, AStopSwitchesThemOffUnlessTheConfigurationCheckFailed) {
    streams::set_log_sink([&](const streams::LogEntry& entry) { console.push_back(entry.text); });
    ScopedValue started{LPDUP, &work_area};
    EXPECT_THROW(osiexit(10), EngineStop);
    EXPECT_EQ(console, std::vector<std::string>{"KESTA CRASH [10]: Magic number mismatch"});
    ASSERT_EQ(reports.size(), 1u) << "the operator hears of the stop at once";
    std::string report = kesta::test::shown(reports[0]);
    EXPECT_NE(report.find("63 63"), std::string::npos) << report;
    EXPECT_NE(report.find("81 09 01 0A"), std::string::npos) << report;
    EXPECT_NE(report.find("02 06 16 " + kesta::test::shown(as_octets("Magic number mismatch"))), std::string::npos)
        << report;
    streams::set_log_sink(nullptr);
    EXPECT_EQ(LPDUP, nullptr);
    EXPECT_EQ(calls.size(), 3u);

    calls.clear();
    LPDUP = &work_area;
    driver.check_configuration = [] { return -1; };
    try {
        inlspec(spec_code::start, nullptr);
        FAIL() << "the engine did not stop";
    } catch (const EngineStop& stop) {
        EXPECT_EQ(stop.code(), stop::inconsistent_configuration);
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kesta::kernel

namespace kesta::kernel {
namespace {

TEST_F(LowerAccessMethods, ShowAndErrorReachTheMethodOfTheConnectionOrSap) {
    static const AccessMethodOperations watched{.show = record<'s'>, .error = record<'e'>};
    driver.access_method = [](int) { return &watched; };
    struct RfcConnection : xcb {
        LowerConnection lower{rfc1006_connection, 7, access_method::rfc1006};
    } connection;
    ScopedValue context{GCCP, static_cast<void*>(static_cast<xcb*>(&connection))};
    inlshow();
    ScopedValue sap{GSAP, 9};
    inlerr();
    EXPECT_EQ(calls, (std::vector<std::string>{"s7/10", "e9/7"}));

    driver.access_method = [](int) -> const AccessMethodOperations* { return &lan_method; };
    GSAP = GAM = 0;
    inlshow();
    EXPECT_EQ(GSAP, 7) << "the connection's SAP and method are current even without a show";
    EXPECT_EQ(GAM, access_method::rfc1006);
    GSAP = 9;
    inlerr();
    EXPECT_EQ(GAM, access_method::lan);
    EXPECT_EQ(calls.size(), 2u) << "a method without the operation is skipped";
}

}  // namespace
}  // namespace kesta::kernel

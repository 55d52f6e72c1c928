// The ES-IS Configuration editor and the Route Manager on a running LAN node of the test's own network: the link
// of a subnet switched off in the engine, and a CLNP route over the LAN added to the engine's table.
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/model/network_commands.h"
#include "running_console.h"

namespace kesta::console {
namespace {

class LanNode : public test::RunningConsole {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        auto why_not = kesta::test::make_veth_pair("eth0", "peer0");
        ASSERT_FALSE(why_not) << *why_not;
        start_stack(*read_file(kesta::test::source_path("etc/DARIvave/stackplumb/lan-node.conf")));
        answer_notices("Save");
        start_console();
        EXPECT_EQ(notices(), std::vector<std::string>{});
    }
    void TearDown() override {
        RunningConsole::TearDown();
        kesta::test::run_ip("link del eth0");
    }
    std::string saved() { return root.read(configuration_path).value_or(""); }
    /// The state of a subnet as the engine reports it now.
    SubnetState engine_state(int subnet) {
        SubnetTable subnets;
        NetworkCommands commands{console->connection()};
        EXPECT_EQ(commands.show_sbn(subnets, subnet), E2iResult::ok);
        return subnets[subnet].state;
    }
};

TEST_F(LanNode, SwitchesTheLinkOfTheLanSubnetOffInTheEngine) {
    in<toolkit::Button>("Osimain_window1", "button4").press();
    auto& list = in<toolkit::ScrollingList>("Esis_popup4", "list1");
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.text(1), " 2 LLC    lan0           Full Protocol ");
    EXPECT_EQ(engine_state(2), SubnetState::running_up);
    list.click(1);
    in<toolkit::Choice>("Esis_popup4", "StatusSetting").choose(1);
    EXPECT_EQ(notices(), std::vector<std::string>{"Do you want to save the new configuration of this subnet"});
    EXPECT_EQ(engine_state(2), SubnetState::running_down);
    EXPECT_NE(saved().find("sendoper \"e2i ladown 41 100 2\" on opdv\n"), std::string::npos) << saved();

    // The stack starts with the link down, and the console, reading the file again, keeps it down.
    in<toolkit::MenuButton>("Osimain_window1", "button9").menu().items().at(1)->choose();
    ASSERT_TRUE(restart_ends());
    ASSERT_NE(console_text().find("*** OSI daemon is up and running now."), std::string::npos) << console_text();
    EXPECT_EQ(engine_state(2), SubnetState::running_down);
    list.click(1);
    auto& status = in<toolkit::Choice>("Esis_popup4", "StatusSetting");
    EXPECT_EQ(status.value(), 1);
    EXPECT_FALSE(status.inactive());
    in<toolkit::Button>("Osimain_window1", "button6").press();
    EXPECT_NE(saved().find("sendoper \"e2i ladown 41 100 2\" on opdv\n"), std::string::npos) << saved();
}

TEST_F(LanNode, TheSubnetsOfADeviceComeAndGoWithItInTheEsisList) {
    in<toolkit::Button>("Osimain_window1", "button4").press();
    auto& subnets = in<toolkit::ScrollingList>("Esis_popup4", "list1");
    ASSERT_EQ(subnets.count(), 2);
    in<toolkit::Button>("Osimain_window1", "button1").press();
    in<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(1)->choose();
    in<toolkit::MenuButton>("Device_popup1", "button1").menu().items().at(0)->choose();
    in<toolkit::TextField>("Device_popup1", "textfield7").set_value("lan1");
    in<toolkit::Button>("Device_popup1", "button6").press();
    ASSERT_EQ(subnets.count(), 3);
    EXPECT_EQ(subnets.text(2), " 3 LLC    lan1           Full Protocol ");

    // Deleting lan0 takes its subnet out of the list and its link down in the engine.
    auto& devices = in<toolkit::ScrollingList>("Device_popup1", "list1");
    ASSERT_NE(devices.text(0).find("lan0"), std::string::npos) << devices.text(0);
    devices.click(0);
    in<toolkit::Button>("Device_popup1", "button3").press();
    ASSERT_EQ(subnets.count(), 2);
    EXPECT_EQ(subnets.text(1), " 3 LLC    lan1           Full Protocol ");
    EXPECT_EQ(engine_state(2), SubnetState::running_down);
    EXPECT_EQ(saved().find("lan0"), std::string::npos);
}

TEST_F(LanNode, AddsAClnpHostRouteOverTheLan) {
    in<toolkit::Button>("Osimain_window1", "button2").press();
    in<toolkit::Choice>("Route_popup1", "setting16").choose(1);
    in<toolkit::Button>("Route_popup1", "button1").press();
    auto type = [&](std::string_view field, std::u32string_view text) {
        auto& entry = in<toolkit::TextField>("Route_popup1", field);
        entry.set_value("");
        entry.type(text);
    };
    // The LAN subnet 2 comes after the X.25 subnet 1 in the Subnet choice.
    auto& subnet = in<toolkit::Choice>("Route_popup1", "SubnetNumberSetting");
    ASSERT_EQ(subnet.choices(), (std::vector<std::string>{"1", "2"}));
    subnet.choose(1);
    type("textfield15", U"49000102000000000201");
    type("textfield18", U"080020000002");
    in<toolkit::Button>("Route_popup1", "button6").press();
    EXPECT_EQ(notices(), std::vector<std::string>{});
    ASSERT_TRUE(console->route_manager().tables().update_clnp_static());
    auto& routes = console->configuration().routes.clnp;
    auto found = std::ranges::find(routes, std::string{"49000102000000000201"}, &route_entry::nsap);
    ASSERT_NE(found, routes.end());
    EXPECT_EQ(found->snpa, "080020000002");
    EXPECT_EQ(found->subnet, 2);
}

}  // namespace
}  // namespace kesta::console

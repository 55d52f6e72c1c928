// A user's road through the console on a running stack: a transport parameter applied, the CLNP NSAP set, the
// RFC 1006 pool changed, everything saved from the main window, and the stack restarted from the Command menu;
// the stack comes back with all three. And the main window's menus, and its question before quitting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console_fixture.h"
#include "programs/stackconsole/model/engine.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {
namespace {

using test::ConsoleOnAStack;

TEST_F(ConsoleOnAStack, TheStackComesBackWithWhatTheUserAppliedAndSaved) {
    test::NoticeAnswers notices;
    // With a logging daemon, which the stack's daemon gives two seconds before it goes on, a backup copied after
    // the start returned would be read old.
    root.write("/usr/sbin/logkeeper", "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(root.path("/usr/sbin/logkeeper").c_str(), 0755), 0);
    start_console();
    auto& main = *windows.record("Osimain_window1");

    // The Stack Manager: the CLNS transport's credit window.
    main.get<toolkit::Button>("button1")->press();
    control<toolkit::ScrollingList>("Stackmgr_popup4", "list3").click(2);
    auto& credit = control<toolkit::NumericField>("Stackmgr_popup4", "textfield17");
    credit.set_value("");
    credit.type(U"11");
    credit.press_return();
    control<toolkit::Button>("Stackmgr_popup4", "button6").press();

    // The Network Layer Addresses: the CLNP NSAP in the public hexadecimal family.
    main.get<toolkit::Button>("button2")->press();
    control<toolkit::Choice>("Nsap_popup1", "setting1").choose(5);
    control<toolkit::TextField>("Nsap_popup1", "textfield37").type(U"49001122334455");
    control<toolkit::Button>("Nsap_popup1", "button15").press();

    // The Device Configuration: the RFC 1006 device's pool.
    control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(1)->choose();
    auto& pool = control<toolkit::NumericField>("Device_popup1", "textfield1");
    pool.set_value("");
    pool.type(U"40");
    notices.answer("Save");
    control<toolkit::Button>("Device_popup1", "button4").press();
    EXPECT_TRUE(notices.taken().size() == 1);
    EXPECT_FALSE(console->unapplied_changes());

    main.get<toolkit::Button>("button6")->press();
    auto saved = *root.read(configuration_path);
    EXPECT_NE(saved.find("sendoper \"vary entity 41 parm 1 11\" on opdv"), std::string::npos) << saved;
    EXPECT_NE(saved.find("sendoper \"def suf 130 H49001122334455\" on opdv"), std::string::npos);
    EXPECT_NE(saved.find("tcpres40 = "), std::string::npos);

    main.get<toolkit::MenuButton>("button9")->menu().items().at(1)->choose();
    ASSERT_TRUE(restart_ends());
    EXPECT_NE(console_text().find("*** OSI daemon is up and running now."), std::string::npos) << console_text();
    EXPECT_TRUE(notices.all_answered());

    auto& configuration = console->configuration();
    configuration.entities.load(console->connection());
    EXPECT_EQ(configuration.entities.by_number(41).parameters[1].current, 11);
    read_addresses(console->connection(), configuration);
    EXPECT_EQ(configuration.addresses.clnp.text, "49001122334455");
    int slot = configuration.backup().devices.find(DeviceKind::rfc1006);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(configuration.backup().devices[slot].connections, 40);
    // The Stack Manager shows the running stack again.
    EXPECT_FALSE(frame("Stackmgr_popup4").busy());
    EXPECT_EQ(control<toolkit::NumericField>("Stackmgr_popup4", "textfield17").int_value(), 11);
}

// The shipped node has RFC 1006 only. Its engine still holds the subnetworks of its SAP tree, which nothing set:
// the save writes the X.25 CLNP subnet with the console's defaults, link down, and the node booted from the file
// gives the same section back.
TEST_F(ConsoleOnAStack, ANodeWithoutSubnetsSavesTheX25SubnetAtItsDefaults) {
    test::NoticeAnswers notices;
    start_console();
    auto& main = *windows.record("Osimain_window1");
    auto esis_section = [&] {
        main.get<toolkit::Button>("button6")->press();
        auto saved = root.read(configuration_path).value_or("");
        auto begin = saved.find("# Commands for subnet 0.");
        auto end = saved.find("### Start commands for CONS network.");
        return begin < end && end != std::string::npos ? saved.substr(begin, end - begin) : saved;
    };
    const auto first = esis_section();
    EXPECT_EQ(first.find("e2i set  41 100 1 1 0 "), std::string::npos) << first;
    EXPECT_NE(first.find("initoper \"e2i set  41 100 1 1 1154 30 30 30 0002\" on opdv\n"
                         "initoper \"e2i res  41 100 1 50 50 50 50\" on opdv\n"
                         "sendoper \"e2i ladown 41 100 1\" on opdv\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("41 100 2"), std::string::npos) << first;

    main.get<toolkit::MenuButton>("button9")->menu().items().at(1)->choose();
    ASSERT_TRUE(restart_ends());
    EXPECT_NE(console_text().find("*** OSI daemon is up and running now."), std::string::npos) << console_text();
    EXPECT_EQ(esis_section(), first);
    EXPECT_TRUE(notices.all_answered());
}

TEST_F(ConsoleOnAStack, TheMainWindowAsksBeforeQuittingWithUnappliedEdits) {
    test::NoticeAnswers notices;
    start_console();
    auto& main = *windows.record("Osimain_window1");
    main.get<toolkit::MenuButton>("button9")->menu().items().at(0)->choose();
    EXPECT_TRUE(frame("Osimain_popup1").shown());
    EXPECT_FALSE(control<toolkit::TextPane>("Osimain_popup1", "textpane1").read_only());
    main.get<toolkit::MenuButton>("button5")->menu().items().at(1)->choose();
    EXPECT_TRUE(frame("Osimain_popup3").shown());

    main.get<toolkit::Button>("button2")->press();
    control<toolkit::TextField>("Nsap_popup1", "textfield2").type(U"01");
    notices.answer("Cancel, do NOT Quit");
    main.frame()->dismiss();
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"You have not Saved/Applied all your changes.\nYou may "
                                                        "discard edits now and quit\nor cancel the request to Quit."});
    EXPECT_TRUE(root.read(pid_file_path)) << "the console goes on";

    notices.answer("Discard edits, then Quit");
    main.frame()->dismiss();
    EXPECT_FALSE(root.read(pid_file_path));
}

}  // namespace
}  // namespace kesta::console

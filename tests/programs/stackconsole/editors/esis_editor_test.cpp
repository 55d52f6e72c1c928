// The ES-IS Configuration editor over a played engine with a LAN device: the subnets read from the engine, their
// options applied into the configuration file, a link switched off at once, and the subsets a device may have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "played_engine.h"
#include "programs/stackconsole/editors/esis_editor.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/notice.h"

namespace kesta::console {
namespace {

// The number is padded to two places, the type to seven and the device name to fifteen, of which
// at most ten are the name's: "averylongdevicename" becomes "averylongd" and five spaces. A number
// of three digits is not cut but moves the rest of its row one place to the right.
TEST(SubnetRows, LineUpInColumnsAndSortAsText) {
    DeviceTable devices;
    devices[3].name = "averylongdevicename";
    SubnetRecord lan = SubnetRecord::fresh();
    lan.device = 3;
    lan.type = SubnetKind::lan;
    lan.subset = Subset::full;
    EXPECT_EQ(editors::subnet_row_text(2, lan, devices), " 2 LLC    averylongd     Full Protocol ");
    devices[3].name = "lan0";
    lan.subset = Subset::null;
    EXPECT_EQ(editors::subnet_row_text(100, lan, devices), "100 LLC    lan0           Null Protocol ");
    auto x25 = SubnetRecord::x25_defaults();
    EXPECT_EQ(editors::subnet_row_text(1, x25, devices), " 1 X25    x25            Full Protocol ");
    // Rows compare character by character, so the order is 10, 100, 11: after "10" a space comes
    // before the "0" of "100", and the second character of "100" comes before that of "11".
    EXPECT_LT(editors::subnet_row_text(10, lan, devices), editors::subnet_row_text(100, lan, devices));
    EXPECT_LT(editors::subnet_row_text(100, lan, devices), editors::subnet_row_text(11, lan, devices));
}

// Each slot stands for one pairing of the two tables: 2 is in both, 3 is in the edited one alone,
// 5 in the engine's alone, and 6 and 7 are down in the file while the engine has them down and up.
// Slots 0 and 1 are given no type here, so the types checked below come from the merge itself.
TEST(SubnetMerge, TakesTheEnginesSubnetsIntoTheEditedTable) {
    SubnetTable edited, running;
    edited[2].state = SubnetState::configured_up;
    edited[2].device = 4;
    running[2].state = SubnetState::running_up;
    running[2].ct_is = 40;
    edited[3].state = SubnetState::configured_up;  // not in the engine, which knows no partial subnet
    edited[5].state = SubnetState::free;
    running[5].state = SubnetState::running_up;
    // Left down by the file: the engine's subnet while it has the link down, and up with the engine's.
    edited[6].state = SubnetState::configured_down;
    running[6].state = SubnetState::running_down;
    edited[7].state = SubnetState::configured_down;
    running[7].state = SubnetState::running_up;
    // The default subnet is the configuration's, also where the running stack was started with another.
    edited[2].is_default = 1;
    edited[1].is_default = 1;
    editors::merge_running_subnets(edited, running);
    EXPECT_EQ(edited[0].type, SubnetKind::loopback);
    EXPECT_EQ(edited[1].type, SubnetKind::x25);
    EXPECT_EQ(edited[2].state, SubnetState::running_up);
    EXPECT_EQ(edited[2].ct_is, 40);
    // The running record was given no device, so the 4 shows that the merge takes state and timers
    // from the engine but keeps the device of the edited table.
    EXPECT_EQ(edited[2].device, 4);
    EXPECT_EQ(edited[3].state, SubnetState::configured_up);
    // A subnet the engine runs in a slot that is free in the edited table is not added to it.
    EXPECT_EQ(edited[5].state, SubnetState::free);
    EXPECT_EQ(edited[6].state, SubnetState::running_down);
    EXPECT_EQ(edited[7].state, SubnetState::running_up);
    EXPECT_EQ(edited[2].is_default, 1);
    // Slot 1 is filled with the X.25 defaults by the merge, and its default mark must outlast
    // that.
    EXPECT_EQ(edited[1].is_default, 1);
    EXPECT_EQ(edited[1].features, SubnetRecord::x25_defaults().features);
}

/// The engine's record of one subnet in the answer to "e2i show sbn", and one SNPA of its attachment.
using test::number;

// Several item codes occur more than once, 0x100 for the state as well as for timers, so an item
// is known by its place in the list and the order must be kept. The four parameters are what the
// tests vary; the rest is the same for each subnet.
std::vector<std::pair<std::uint16_t, Octets>> subnet_items(int subnet, SubnetState state, int protocol, int features) {
    return {{0x10B, number(static_cast<std::uint16_t>(subnet))},
            {0x100, number(0)},
            {0x605, Octets{}},
            {0x10C, number(1)},
            {0x100, number(static_cast<std::uint16_t>(state))},
            {0x100, number(1)},
            {0x101, number(static_cast<std::uint16_t>(protocol))},
            {0x101, number(static_cast<std::uint16_t>(features))},
            {0x100, number(30)},
            {0x100, number(30)},
            {0x10E, number(30)},
            {0x601, Octets{'L', 'O', 'O', 'P'}}};
}

/// The ES-IS editor over a played engine whose CLNP entity runs the loopback and one LAN subnet (2, link up)
/// of the DLPI device lan0; every operator text is recorded.
class EsisEditing : public testing::Test, public test::WithApplication {
protected:
    static constexpr std::string_view esis = "Esis_popup4";

    // The models must be complete before the editor starts, since it merges them with what the
    // engine answers and fills its list from the result. The notice observer is also in place by
    // then, so that a notice raised during the start would be answered too.
    void SetUp() override {
        ASSERT_TRUE(windows.create());

        // Stack and backup get the same device and subnet, because switching a link off changes
        // the backup as well.
        for (auto selector : {ModelSelector::stack, ModelSelector::backup}) {
            auto& model = configuration.model(selector);
            model.devices[0].kind = DeviceKind::dlpi;
            model.devices[0].in_use = true;
            model.devices[0].name = "lan0";
            model.devices[0].fla = 2;
            // The device's place for a Null Protocol subnet stays empty, while fla already names
            // subnet 2 as its Full Protocol one. The tests that add a subnet or change the subset
            // rest on this.
            model.devices[0].nla = no_subnet_slot;
            model.subnets.set_lan_defaults(2);
        }
        for (auto selector : {ModelSelector::stack, ModelSelector::backup}) {
            // These fields are set after set_lan_defaults(2), so that they stand over the
            // defaults.
            auto& subnet = configuration.model(selector).subnets[2];
            subnet.device = 0;
            subnet.type = SubnetKind::lan;
            subnet.subset = Subset::full;
        }
        // Each notice is recorded and then answered by the position of its button: with the
        // buttons "Save" and "Cancel" and answer_with "Cancel", button 1 is pressed. A notice
        // without the wanted button gets "Ok", and one without that either gets its first button,
        // so no notice is left waiting.
        toolkit::set_notice_observer([this](toolkit::ShownNotice& shown) {
            asked.push_back(shown.request().text);
            const auto& buttons = shown.request().buttons;
            auto found = std::ranges::find(buttons, answer_with);
            if (found == buttons.end()) found = std::ranges::find(buttons, std::string{"Ok"});
            shown.press(found == buttons.end() ? 0 : static_cast<int>(found - buttons.begin()));
        });
        // The editor is built with a reference to the route manager, which must therefore exist
        // first.
        routes.emplace(services);
        editor.emplace(services, *routes);
        editor->start();
        routes->start();
        // Drops the commands of the start, so that a test sees just those it causes itself.
        engine.texts.clear();
    }
    // The observer holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { toolkit::set_notice_observer({}); }

    /// The subnets 0 (the loopback) and 2 (the LAN, link up) of the engine, and empty route tables.
    static std::vector<Octets> answer(const std::string& text) {
        // Commands are matched by their beginning, so one that asks for a single subnet gets this
        // same answer with both.
        if (text.starts_with("e2i show sbn")) {
            auto items = subnet_items(0, SubnetState::running_up, 2, feature::loopback);
            auto lan = subnet_items(2, SubnetState::running_up, 2, 0xda);
            items.insert(items.end(), lan.begin(), lan.end());
            return {test::e2i_record(e2i_code::show_sbn, 0, items)};
        }
        if (text.starts_with("e2i show gri")) return {test::e2i_record(e2i_code::show_gri)};
        if (text.starts_with("e2i show esi") || text.starts_with("e2i show isi")) {
            int code = text.starts_with("e2i show esi") ? e2i_code::show_esi : e2i_code::show_isi;
            return {test::e2i_record(code, 0, {{0x10B, number(2)}, {0x8100, number(0)}, {0x8110, number(0)}})};
        }
        // Any other command, such as "e2i ladown" or "def allsubnet", gets a bare record with code
        // 0.
        return {test::e2i_record(0)};
    }

    template <class T>
    T& control(std::string_view name) {
        // The result of get is used without a check, so the name must be that of a control of type
        // T in this window.
        return *windows.record(esis)->get<T>(name);
    }
    toolkit::ScrollingList& list() { return control<toolkit::ScrollingList>("list1"); }
    /// Selects the row of the LAN subnet 2, after that of the X.25 subnet 1.
    void select_lan_subnet() { list().click(1); }
    // Made from the stack model at the time of the call, not read from a file, so it shows what an
    // apply has put into the model.
    std::string section() { return esis_section(configuration.stack().subnets, false); }
    // Hands over the recorded texts and empties the record, so each call gives the notices since
    // the last one.
    std::vector<std::string> notices() { return std::exchange(asked, {}); }

    // Declared first because texts refers into it and services takes its ctx; members are built in
    // the order of their declaration.
    test::PlayedEngine engine{answer};
    std::vector<std::string>& texts = engine.texts;
    windows::ConsoleWindowSet windows;
    Configuration configuration;
    std::vector<ModelSelector> saves;
    // Saving writes no file here: it notes which model was to be saved, in order.
    editors::ConsoleServices services{
        .windows = windows, .configuration = configuration, .ctx = engine.ctx, .save = [this](ModelSelector selector) {
            saves.push_back(selector);
        }};
    std::string answer_with = "Save";
    std::vector<std::string> asked;
    // Declared before the editor, so that it is destroyed after the editor that refers to it.
    std::optional<editors::RouteManager> routes;
    std::optional<editors::EsisEditor> editor;
};

// The engine reports subnets 0 and 2, yet the list holds 1 and 2: the loopback gets no row, and
// the X.25 subnet gets one without being reported. Taking over the engine's state does not count
// as a change to apply.
TEST_F(EsisEditing, ListsTheSubnetsTheEngineRuns) {
    ASSERT_EQ(list().count(), 2);
    EXPECT_EQ(list().text(0), " 1 X25    x25            Full Protocol ");
    EXPECT_EQ(list().text(1), " 2 LLC    lan0           Full Protocol ");
    EXPECT_EQ(configuration.stack().subnets[2].state, SubnetState::running_up);
    EXPECT_FALSE(editor->unapplied_changes());
}

// A subnet's "Type:" and "Entry Name:" say what its row says, also for an LLC subnet whose device is gone (an
// engine may run one that no device of the file names).
TEST_F(EsisEditing, TheIdentityOfASubnetIsTheOneItsRowShows) {
    auto& type = control<toolkit::Choice>("TypeSetting");
    auto& name = control<toolkit::Choice>("EntryNameSetting");
    list().click(0);
    EXPECT_EQ(type.choices(), std::vector<std::string>{"X25"});
    EXPECT_EQ(name.choices(), std::vector<std::string>{"x25"});
    select_lan_subnet();
    EXPECT_EQ(name.choices(), std::vector<std::string>{"lan0"});

    // Going to the other row and back makes the editor show the subnet afresh, now that its device
    // has been taken away in the model.
    list().click(0);
    configuration.stack().subnets[2].device = -1;
    select_lan_subnet();
    // The type comes from the subnet's own record, so it outlasts the device; the name is the
    // device's and becomes one empty choice.
    EXPECT_EQ(type.choices(), std::vector<std::string>{"LLC"});
    EXPECT_EQ(name.choices(), std::vector<std::string>{""});
    EXPECT_EQ(editors::subnet_row_text(2, configuration.stack().subnets[2], configuration.stack().devices),
              " 2 LLC                   Full Protocol ");
}

TEST_F(EsisEditing, AppliesBothProtocolOptionsAndATimerTypedButNotConfirmed) {
    select_lan_subnet();
    control<toolkit::Toggles>("ProtocolUseSetting").toggle(0);
    control<toolkit::Toggles>("ProtocolUseSetting").toggle(1);
    auto& timer = control<toolkit::NumericField>("SendISHTimerTextfield");
    // No Return follows, so the 45 stands in the field alone until Apply reads it.
    timer.set_value("45");
    EXPECT_TRUE(editor->unapplied_changes());
    control<toolkit::Button>("ApplyButton").press();
    EXPECT_EQ(notices(), std::vector<std::string>{"This modification will not take effect\nuntil the configuration is "
                                                  "saved\nand the stack is restarted"});
    EXPECT_FALSE(editor->unapplied_changes());
    EXPECT_EQ(saves, std::vector<ModelSelector>{ModelSelector::stack});
    EXPECT_NE(section().find("initoper \"e2i set  41 100 2 1 218 45 30 30 2102\" on opdv\n"), std::string::npos)
        << section();
    // The ISH timer was typed; the ESH timer, kept in ct_es, stays at the engine's 30.
    EXPECT_EQ(configuration.stack().subnets[2].ct_es, 30);
}

TEST_F(EsisEditing, ANumberThatTheEngineWouldRefuseIsRefusedWithItsRange) {
    select_lan_subnet();
    auto& timer = control<toolkit::NumericField>("SendESHTimerTextfield");
    auto& sizes = control<toolkit::NumericField>("StaticEntriesTextfield");
    // Remembered from the model before anything is typed, as the value that a refusal has to bring
    // back.
    const int timer_before = configuration.stack().subnets[2].ct_es;
    // 70000 would be cut to 4464 by a 16-bit field; an emptied field is no number at all.
    for (auto [field, text, refusal] :
         {std::tuple{&timer, "70000", "Send ESH Timer must be a whole number in the range [1-1000]."},
          {&timer, "", "Send ESH Timer must be a whole number in the range [1-1000]."},
          {&sizes, "1001", "Static Entries must be a whole number in the range [0-1000]."}}) {
        field->set_value(text);
        control<toolkit::Button>("ApplyButton").press();
        EXPECT_EQ(notices(), std::vector<std::string>{refusal}) << text;
        // For the two timer cases this checks that the refused text has given way to the old
        // number; for the third it checks that the timer is unchanged when another field is
        // refused.
        EXPECT_EQ(field == &timer ? field->int_value() : timer.int_value(), timer_before);
        EXPECT_TRUE(saves.empty());
    }
    EXPECT_EQ(configuration.stack().subnets[2].ct_es, timer_before);
    // A refused value is not kept as a pending change, so closing the window would have nothing to
    // ask about.
    EXPECT_FALSE(editor->unapplied_changes());
}

// Neither Return nor Apply comes after the typing: the question asked on dismissal is answered
// "Save", and that answer has to read the field as Apply does.
TEST_F(EsisEditing, ClosingWithSaveTakesTheTypedValuesToo) {
    select_lan_subnet();
    control<toolkit::NumericField>("SIIEntriesTextfield").set_value("77");
    windows.record(esis)->frame()->show();
    windows.record(esis)->frame()->dismiss();
    EXPECT_EQ(notices(), std::vector<std::string>{"Do you want to save the new configuration of this subnet"});
    EXPECT_EQ(configuration.stack().subnets[2].sii_entries, 77);
    EXPECT_FALSE(editor->unapplied_changes());
}

TEST_F(EsisEditing, SwitchesTheLinkOffInTheEngineAtOnce) {
    select_lan_subnet();
    control<toolkit::Choice>("StatusSetting").choose(1);
    // The whole list is compared, so the switch sends this one command and no other.
    EXPECT_EQ(texts, std::vector<std::string>{"e2i ladown 41 100 2"});
    EXPECT_EQ(notices(), std::vector<std::string>{"Do you want to save the new configuration of this subnet"});
    EXPECT_EQ(configuration.backup().subnets[2].state, SubnetState::running_down);
    // The order counts as well: the backup is saved before the stack model, each of them once.
    EXPECT_EQ(saves, (std::vector<ModelSelector>{ModelSelector::backup, ModelSelector::stack}));
    EXPECT_NE(section().find("sendoper \"e2i ladown 41 100 2\" on opdv\n"), std::string::npos) << section();
}

// Subnet 2 fills the device's Full Protocol place, so the added subnet becomes a Null Protocol one
// in the free slot 3. With both places filled nothing more can be added, and neither subnet can
// move to the family of the other.
TEST_F(EsisEditing, ADeviceHasOneSubnetOfEachFamily) {
    control<toolkit::Button>("AddButton").press();
    EXPECT_TRUE(editor->unapplied_changes());
    // Cancelling the apply keeps the subnet being added pending.
    answer_with = "Cancel";
    control<toolkit::Button>("ApplyButton").press();
    EXPECT_TRUE(editor->unapplied_changes());
    // While a subnet is being added the Route Manager's window is kept busy; it is released when
    // the subnet has been applied.
    EXPECT_TRUE(windows.record("Route_popup1")->frame()->busy());
    answer_with = "Save";
    control<toolkit::Button>("ApplyButton").press();
    EXPECT_FALSE(editor->unapplied_changes());
    EXPECT_FALSE(windows.record("Route_popup1")->frame()->busy());
    ASSERT_EQ(list().count(), 3);
    EXPECT_EQ(list().text(2), " 3 LLC    lan0           Null Protocol ");
    EXPECT_EQ(configuration.stack().devices[0].nla, 3);
    EXPECT_TRUE(control<toolkit::Control>("AddButton").inactive());
    // Throws away the notices of the two applies, so that the next check sees just the refusal.
    notices();

    select_lan_subnet();
    control<toolkit::Choice>("ProtocolSubsetSetting").choose(1);
    EXPECT_EQ(notices(), std::vector<std::string>{"You already have a Null Protocol subnet for this device"});
    // The refusal puts the choice back to 0, the Full Protocol that the subnet has, and leaves no
    // change pending.
    EXPECT_EQ(control<toolkit::Choice>("ProtocolSubsetSetting").value(), 0);
    EXPECT_FALSE(editor->unapplied_changes());
    EXPECT_NE(section().find("initoper \"e2i res  41 100 3 50 50 50 50\" on opdv\n"), std::string::npos) << section();
    // This test has two LAN subnets in the list, so it also takes the editor's picture when a
    // gallery directory is named; without one the block is passed over.
    if (const char* directory = std::getenv("KESTA_CONSOLE_GALLERY")) {
        std::filesystem::create_directories(directory);
        auto* frame = windows.record(esis)->frame();
        frame->show();
        for (int settle = 0; settle < 20; ++settle) test::offscreen_application().process_pending();
        EXPECT_TRUE(frame->save_screenshot((std::filesystem::path{directory} / "esis-configuration.png").string()));
    }
}

/// The slot that a subnet holds itself is not another subnet of its family: a subnet taken to another subset in
/// its working copy may come back to the one it has.
TEST_F(EsisEditing, ASubnetMayGoBackToTheSubsetItHolds) {
    select_lan_subnet();
    auto& subset = control<toolkit::Choice>("ProtocolSubsetSetting");
    subset.choose(1);
    EXPECT_TRUE(editor->unapplied_changes());
    // The choice already stands at 1, so the walk is 1, 2, 0, 1, 0. It comes back to 0 twice, and
    // each time the subnet's own entry in fla must not be taken for another subnet's.
    for (int choice : {2, 0, 1, 0}) {
        subset.choose(choice);
        EXPECT_EQ(subset.value(), choice);
    }
    EXPECT_EQ(notices(), std::vector<std::string>{});
    answer_with = "Save";
    control<toolkit::Button>("ApplyButton").press();
    // The choices changed the working copy alone and ended where they began, so after the apply
    // the device still names subnet 2 in fla and nothing in nla.
    EXPECT_EQ(configuration.stack().devices[0].fla, 2);
    EXPECT_EQ(configuration.stack().devices[0].nla, no_subnet_slot);
    EXPECT_EQ(configuration.stack().subnets[2].subset, Subset::full);
}

/// Before a subnet is chosen, "Use IS on" already shows the configuration's mode (the default subnet only, as
/// the file names no "def allsubn"), and the rule of its activation: without a default subnet it cannot be chosen.
TEST_F(EsisEditing, UseIsOnShowsTheConfiguredModeBeforeASubnetIsChosen) {
    // SetUp selects no row; the check makes sure that the values below are not those of a selected
    // subnet.
    EXPECT_EQ(list().selected_row(), -1);
    EXPECT_EQ(control<toolkit::Choice>("AllSubnet").value(), 1);
    EXPECT_TRUE(control<toolkit::Control>("AllSubnet").inactive());
}

TEST_F(EsisEditing, TheDefaultSubnetAndTheDefaultISOnAllSubnets) {
    select_lan_subnet();
    auto& chosen = control<toolkit::Choice>("DefaultSetting");
    EXPECT_EQ(chosen.choices(), (std::vector<std::string>{"None", "1", "2"}));
    EXPECT_TRUE(control<toolkit::Control>("AllSubnet").inactive());
    // With "None" in front, a choice's position here is the same as its subnet number, so 2 is the
    // LAN subnet.
    chosen.choose(2);
    EXPECT_EQ(notices(), std::vector<std::string>{"This modification will not take effect\nuntil the configuration is "
                                                  "saved\nand the stack is restarted"});
    EXPECT_EQ(configuration.default_subnet, 2);
    EXPECT_EQ(configuration.stack().subnets[2].is_default, 1);
    // Now that there is a default subnet, the choice of all subnets or the default one opens up.
    EXPECT_FALSE(control<toolkit::Control>("AllSubnet").inactive());
    // Choosing what is already so asks nothing.
    chosen.choose(2);
    EXPECT_EQ(notices(), std::vector<std::string>{});

    control<toolkit::Choice>("AllSubnet").choose(0);
    EXPECT_EQ(notices(), std::vector<std::string>{"This modification will not take effect\nuntil the configuration is "
                                                  "saved\nbut the stack does not need to be restarted"});
    // Unlike the default subnet, this mode is sent to the running engine at once, which is why its
    // notice asks for no restart.
    EXPECT_EQ(texts.back(), "def allsubnet 01");
    EXPECT_EQ(configuration.unmanaged.all_subnets, "01");
    answer_with = "Cancel";
    control<toolkit::Choice>("AllSubnet").choose(1);
    // After "Cancel" the choice goes back to 0, and the configuration keeps the "01" it had.
    EXPECT_EQ(control<toolkit::Choice>("AllSubnet").value(), 0);
    EXPECT_EQ(configuration.unmanaged.all_subnets, "01");
}

// A second subnet is added and applied first, so the deletion has a neighbour that must stay:
// afterwards the list holds the X.25 subnet and subnet 3.
TEST_F(EsisEditing, DeletingASubnetTakesItsLinkDownAndItsRoutes) {
    control<toolkit::Button>("AddButton").press();
    control<toolkit::Button>("ApplyButton").press();
    select_lan_subnet();
    // Clears the commands of the adding, so that the first text is the first command of the
    // deletion.
    texts.clear();
    control<toolkit::Button>("DeleteButton").press();
    // The link is taken down before any other command of the deletion goes to the engine.
    EXPECT_EQ(texts.front(), "e2i ladown 41 100 2");
    EXPECT_EQ(configuration.stack().subnets[2].state, SubnetState::free);
    // The device's Full Protocol place is given back along with the slot, so that it does not name
    // a free subnet.
    EXPECT_EQ(configuration.stack().devices[0].fla, no_subnet_slot);
    ASSERT_EQ(list().count(), 2);
    EXPECT_EQ(section().find("41 100 2 "), std::string::npos) << section();
}

}  // namespace
}  // namespace kesta::console

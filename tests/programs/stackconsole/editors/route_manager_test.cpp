// The Route Manager as a user drives it, against a running stack: routes go to the engine when applied, into the
// configuration file when saved, and come back from the engine after a restart.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/editors/route_tables.h"
#include "programs/stackconsole/editors/x25_features.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "running_console.h"

namespace kesta::console {
namespace {

using editors::decode_private;
using editors::encode_private;
using editors::identifier_between;
using editors::X25Features;
namespace x25_option = editors::x25_option;

TEST(PrefixIdentifiers, ANewRouteTakesTheMiddleOfItsNeighboursOrAsksForARenumbering) {
    struct Case {
        std::optional<std::uint16_t> above, below, identifier;
    };
    const Case cases[] = {
        {{}, {}, 10}, {{}, 10, 5},  {10, {}, 16388}, {16388, {}, 24577}, {10, 30, 20},
        {{}, 1, {}},  {10, 11, {}}, {32765, {}, {}}, {32764, {}, 32765}, {10, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identifier_between(c.above, c.below), c.identifier)
            << (c.above ? *c.above : -1) << " " << (c.below ? *c.below : -1);
}

TEST(RemoteX25Features, CodeTheFacilitiesOfTheCall) {
    struct Case {
        X25Features features;
        std::string coded;
    };
    X25Features flow{.options = x25_option::flow_control, .local_window = 2, .remote_window = 2};
    X25Features throughput{.options = x25_option::throughput, .local_throughput = 7, .remote_throughput = 7};
    X25Features cug{
        .options = x25_option::closed_user_group, .cug_format = editors::CugFormat::extended, .cug_value = 1234};
    X25Features cons_80{.link_type = editors::LinkType::year_1980, .addressing = editors::Addressing::cons_80};
    const Case cases[] = {
        {{}, "0f00000000000000"},  {flow, "0700000077020200"},    {throughput, "0d000000000000aa"},
        {cug, "0f09123400000000"}, {cons_80, "bf00000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_private(c.features, true, false), c.coded);
        auto decoded = decode_private(c.coded, true, false);
        ASSERT_TRUE(decoded && decoded->link_type && decoded->addressing);
        decoded->values.link_type = *decoded->link_type;
        decoded->values.addressing = *decoded->addressing;
        EXPECT_EQ(encode_private(decoded->values, true, false), c.coded);
    }
    // A CLNP route has no CONS-80 mark, and with ISO 8878 a 1980 link stands for CONS-80 addressing.
    EXPECT_EQ(encode_private(cons_80, false, false), "3f00000000000000");
    EXPECT_EQ(decode_private("3f00000000000000", true, true)->addressing, editors::Addressing::cons_80);
    EXPECT_EQ(decode_private("3f00000000000000", true, false)->addressing, editors::Addressing::cons_84_88);
    EXPECT_FALSE(decode_private("bf00000000000000", false, false)->addressing);
    EXPECT_FALSE(decode_private("", true, false));
    EXPECT_FALSE(decode_private("0f000000", true, false));
}

TEST(RemoteX25Features, AFieldThatHoldsNoValueOfItsControlShowsTheEmptyValue) {
    // CUG digits above 9, a fourth CUG format, size and class codes beyond the choices.
    auto decoded = decode_private("0003a1b2ff0303ff", true, false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->values.cug_format, editors::CugFormat::basic);
    EXPECT_EQ(decoded->values.cug_value, 0);
    EXPECT_EQ(decoded->values.local_packet_size, editors::no_packet_size);
    EXPECT_EQ(decoded->values.remote_packet_size, editors::no_packet_size);
    EXPECT_EQ(decoded->values.local_throughput, editors::no_throughput_class);
    // A basic CUG cannot hold 1234.
    EXPECT_EQ(decode_private("0f08123400000000", true, false)->values.cug_value, 0);
}

/// The console with its Route Manager open on a running stack.
class RouteManagerOnAStack : public test::RunningConsole {
protected:
    static constexpr std::string_view manager = "Route_popup1";
    static constexpr std::string_view features = "Route_popup3";

    void SetUp() override {
        start_stack(x25_configuration(), x25_host_settings());
        answer_notices("Ok");
        start_console();
        EXPECT_EQ(notices(), std::vector<std::string>{});
        in<toolkit::Button>("Osimain_window1", "button2").press();
        ASSERT_TRUE(windows.record(manager)->frame()->shown());
    }

    template <class T>
    T& control(std::string_view name) {
        return in<T>(manager, name);
    }
    toolkit::ScrollingList& list(std::string_view name) { return control<toolkit::ScrollingList>(name); }
    void type(std::string_view field, std::u32string_view text) {
        auto& entry = control<toolkit::TextField>(field);
        entry.set_value("");
        entry.type(text);
    }
    void add_prefix(int item) {
        control<toolkit::MenuButton>("button7").menu().items().at(static_cast<std::size_t>(item))->choose();
    }
    /// The route lines of the saved configuration file.
    std::vector<std::string> saved_routes() {
        std::vector<std::string> lines;
        std::string text = root.read(configuration_path).value_or("");
        for (std::size_t at = 0; (at = text.find("sendoper \"e2i add xgr 30", at)) != std::string::npos; ++at)
            lines.push_back(text.substr(at, text.find('\n', at) - at));
        return lines;
    }
    /// What the engine holds now of the CONS routes; the lists show them afresh.
    std::list<route_entry>& engine_cons_routes() {
        EXPECT_TRUE(route_manager().tables().update_cons());
        route_manager().show_route();
        return console->configuration().routes.cons;
    }
    /// Restarts the stack from the console and waits until its X.25 lines carry the CONS routes again: until
    /// then the engine has no network entity to answer for them.
    void restart_stack() {
        console->restart();
        ASSERT_TRUE(restart_ends());
        for (int turn = 0; turn < 100 && !route_manager().tables().update_cons(); ++turn) poll(nullptr, 0, 20);
        notices();
        route_manager().restart();
        EXPECT_EQ(notices(), std::vector<std::string>{}) << console_text();
    }
    editors::RouteManager& route_manager() { return console->route_manager(); }
};

TEST_F(RouteManagerOnAStack, AddsACONSHostRouteThatSurvivesSaveAndRestart) {
    control<toolkit::Button>("button1").press();
    EXPECT_EQ(list("list10").text(0), "<Enter new route and press \"Apply\">");
    type("textfield15", U"4901");
    type("textfield18", U"1234");
    EXPECT_EQ(windows.record(manager)->frame()->right_footer(), "Modified");
    control<toolkit::Button>("button6").press();
    EXPECT_EQ(notices(), std::vector<std::string>{});
    EXPECT_EQ(windows.record(manager)->frame()->right_footer(), "");
    ASSERT_EQ(list("list10").count(), 1);
    EXPECT_EQ(list("list10").text(0).substr(0, 12), "D S     4901");

    console->save();
    const std::string line = "sendoper \"e2i add xgr 30 0 0 H# H4901 4 0 1 0 0 0 6 H412340 H0f00000000000000\" on opdv";
    EXPECT_EQ(saved_routes(), std::vector<std::string>{line});
    EXPECT_NE(root.read(backup_path)->find(line), std::string::npos);

    restart_stack();
    ASSERT_EQ(console->configuration().routes.cons.size(), 1u);
    const auto& route = console->configuration().routes.cons.front();
    EXPECT_EQ(route.nsap, "4901");
    EXPECT_EQ(route.snpa, "412340");
    EXPECT_EQ(route.private_data, "0f00000000000000");
    ASSERT_EQ(list("list10").count(), 1);

    // The same route again is the engine's duplicate; the placeholder stays for the user to mend.
    control<toolkit::Button>("button1").press();
    type("textfield15", U"4901");
    type("textfield18", U"1234");
    control<toolkit::Button>("button6").press();
    EXPECT_EQ(notices(), std::vector<std::string>{"Duplicate entry. Command: E2I ADD XGR\n"});
    EXPECT_EQ(list("list10").count(), 2);
    EXPECT_EQ(engine_cons_routes().size(), 1u);
}

TEST_F(RouteManagerOnAStack, RefusesAnIncompleteRouteBeforeAnythingIsSent) {
    control<toolkit::Button>("button1").press();
    control<toolkit::Button>("button6").press();
    type("textfield15", U"490");
    control<toolkit::Button>("button6").press();
    type("textfield15", U"4901");
    control<toolkit::Button>("button6").press();
    control<toolkit::Choice>("setting7").choose(1);
    EXPECT_EQ(control<toolkit::Choice>("setting7").value(), 0);
    // Characters that give more digits than the record holds, as a field that stores 40 of them (the NET of
    // a relayed route) may hold.
    auto& first = control<toolkit::TextField>("textfield15");
    first.set_value("");
    control<toolkit::Choice>("setting5").choose(1);
    first.set_stored(40);
    first.set_value("abcdefghijklmnopqrstu");
    type("textfield18", U"1234");
    control<toolkit::Button>("button6").press();
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "NSAP/NET: An NSAP/NET is required.", "NSAP/NET: Must be an integral number of octets.",
                             "SNPA/NET: An SNPA/NET is required.", "You can only have Direct routes for CONS.",
                             "NSAP/NET: At most 40 digits (20 octets) are allowed."}));
    EXPECT_TRUE(console->unapplied_changes());
    ASSERT_EQ(list("list10").count(), 1);

    // Discarding the edit takes the placeholder away.
    answer_notices("Discard Changes");
    control<toolkit::Choice>("setting20").choose(1);
    EXPECT_EQ(notices(), std::vector<std::string>{"Changes to this category have not been applied."});
    EXPECT_EQ(list("list10").count(), 0);
    EXPECT_FALSE(console->unapplied_changes());
    // Reading the engine's table again fills the lists afresh: it comes last, as it would drop the placeholder.
    EXPECT_TRUE(engine_cons_routes().empty());
}

TEST_F(RouteManagerOnAStack, NumbersPrefixRoutesInTheOrderTheEngineTriesThem) {
    control<toolkit::Choice>("setting20").choose(1);
    auto add = [&](int item, std::u32string_view prefix) {
        add_prefix(item);
        type("textfield2", prefix);
        type("textfield7", U"1234");
        control<toolkit::Button>("button10").press();
    };
    add(3, U"47005");  // Bottom of an empty list
    add(3, U"4701");   // Bottom
    add(2, U"4702");   // Top
    EXPECT_EQ(notices(), std::vector<std::string>{});
    std::vector<std::pair<std::uint16_t, std::string>> held;
    for (const auto& route : engine_cons_routes()) held.emplace_back(route.entry, route.nsap + "/" + route.mask);
    EXPECT_EQ(held, (std::vector<std::pair<std::uint16_t, std::string>>{
                        {5, "4702/ffff"}, {10, "470050/fffff0"}, {16388, "4701/ffff"}}));
    ASSERT_EQ(list("list12").count(), 3);
    EXPECT_EQ(list("list12").text(1).substr(0, 13), "D S     47005");
    list("list12").click(1);
    picture(manager, "route-manager-prefix");

    // 47005 made 470050 is a change, though the stored prefix reads the same.
    list("list12").click(1);
    type("textfield2", U"470050");
    control<toolkit::Button>("button10").press();
    auto routes = engine_cons_routes();
    EXPECT_EQ(std::ranges::count_if(routes, [](const route_entry& r) { return r.mask == "ffffff"; }), 1);
}

TEST_F(RouteManagerOnAStack, RenumbersThePrefixRoutesOnceWhenANewOneFindsNoRoom) {
    control<toolkit::Choice>("setting20").choose(1);
    for (auto prefix : {U"4710", U"4711", U"4712", U"4713", U"4714"}) {
        add_prefix(2);  // Top
        type("textfield2", prefix);
        type("textfield7", U"1234");
        control<toolkit::Button>("button10").press();
    }
    EXPECT_EQ(notices(), std::vector<std::string>{});
    std::vector<std::pair<std::uint16_t, std::string>> held;
    for (const auto& route : engine_cons_routes()) held.emplace_back(route.entry, route.nsap);
    // 10, then 5, 2 and 1 above it; then no room above 1: 10 to 40, and the new route 5 above them.
    EXPECT_EQ(held, (std::vector<std::pair<std::uint16_t, std::string>>{
                        {5, "4714"}, {10, "4713"}, {20, "4712"}, {30, "4711"}, {40, "4710"}}));
}

TEST_F(RouteManagerOnAStack, ARefusedChangeLeavesTheOldRouteAndAnExtractRouteMadeDirectKeepsNoOffset) {
    control<toolkit::Choice>("setting20").choose(1);
    add_prefix(3);
    control<toolkit::Choice>("setting21").choose(2);
    type("textfield2", U"4700");
    type("textfield16", U"2");
    type("textfield17", U"4");
    control<toolkit::Button>("button10").press();
    ASSERT_EQ(engine_cons_routes().size(), 1u);
    EXPECT_EQ(engine_cons_routes().front().snpa_length, 4);

    // A length beyond the field's 48, or an offset emptied, is refused with the range before anything is sent,
    // and the route stays as it was, there and here.
    for (auto [field, text, refusal] :
         {std::tuple{"textfield17", U"99", "SNPA Length"}, {"textfield16", U"", "SNPA Offset"}}) {
        list("list12").click(0);
        type("textfield16", U"2");
        type("textfield17", U"4");
        type(field, text);
        control<toolkit::Button>("button10").press();
        EXPECT_EQ(notices(),
                  std::vector<std::string>{std::string{refusal} + " must be a whole number in the range [0-48]."});
        EXPECT_EQ(console->configuration().routes.cons.front().snpa_length, 4);
        ASSERT_EQ(engine_cons_routes().size(), 1u);
        EXPECT_EQ(engine_cons_routes().front().snpa_length, 4);
    }

    list("list12").click(0);
    control<toolkit::Choice>("setting21").choose(0);
    type("textfield7", U"1234");
    control<toolkit::Button>("button10").press();
    EXPECT_EQ(notices(), std::vector<std::string>{});
    console->save();
    EXPECT_EQ(saved_routes(), std::vector<std::string>{"sendoper \"e2i add xgr 30 0 10 Hffff H4700 0 0 1 0 0 0 6 "
                                                       "H412340 H0f00000000000000\" on opdv"});
}

TEST_F(RouteManagerOnAStack, TheFeaturesWindowEditsTheRoutesClosedUserGroup) {
    control<toolkit::Button>("button1").press();
    type("textfield15", U"4901");
    type("textfield18", U"1234");
    control<toolkit::Button>("button16").press();
    ASSERT_TRUE(windows.record(features)->frame()->shown());
    auto& options = in<toolkit::Toggles>(features, "setting8");
    auto& value = in<toolkit::NumericField>(features, "textfield5");
    // A new route has no option, so nothing that only an option uses can be typed yet.
    EXPECT_TRUE(value.inactive());
    EXPECT_TRUE(in<toolkit::NumericField>(features, "textfield6").inactive());
    options.toggle(5);
    EXPECT_FALSE(value.inactive());
    in<toolkit::Choice>(features, "setting14").choose(1);
    value.set_value("");
    value.type(U"1234");
    value.press_return();
    // Basic cannot hold it.
    in<toolkit::Choice>(features, "setting14").choose(0);
    EXPECT_EQ(notices(), std::vector<std::string>{"The basic CUG value should be in range [0-99]."});
    EXPECT_EQ(in<toolkit::Choice>(features, "setting14").value(), 1);
    // Flow control switched on takes the smallest window ISO 8208 allows.
    options.toggle(1);
    EXPECT_EQ(in<toolkit::NumericField>(features, "textfield6").int_value(), 2);
    control<toolkit::Button>("button6").press();
    ASSERT_EQ(engine_cons_routes().size(), 1u);
    EXPECT_EQ(engine_cons_routes().front().private_data, "0709123477020200");

    // Shown again, the route reads back as it was coded.
    list("list10").click(0);
    EXPECT_EQ(value.int_value(), 1234);
    EXPECT_EQ(in<toolkit::Choice>(features, "setting14").value(), 1);
    EXPECT_EQ(options.value(), x25_option::closed_user_group | x25_option::flow_control);
    picture(features, "remote-x25-features");
    windows.record(features)->frame()->hide();
    picture(manager, "route-manager-host");
}

TEST_F(RouteManagerOnAStack, ARestartDropsTheRouteBeingAddedAndLaterDiscardsKeepRealRoutes) {
    control<toolkit::Button>("button1").press();
    type("textfield15", U"4901");
    type("textfield18", U"1234");
    control<toolkit::Button>("button6").press();
    console->save();
    control<toolkit::Button>("button1").press();
    type("textfield15", U"4902");
    EXPECT_TRUE(console->unapplied_changes());
    answer_notices("Discard edits, then Restart");
    restart_stack();
    EXPECT_FALSE(console->unapplied_changes());

    list("list10").click(0);
    type("textfield18", U"1235");
    answer_notices("Discard Changes");
    control<toolkit::Choice>("setting20").choose(1);
    EXPECT_EQ(engine_cons_routes().size(), 1u);
    EXPECT_EQ(list("list10").count(), 1);
}

}  // namespace
}  // namespace kesta::console

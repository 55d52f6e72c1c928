// The route lists' changes against a played engine: a change is a removal and an addition, and when the engine
// refuses the addition the old route is put back, so that the engine and the list still agree.
#include <gtest/gtest.h>

#include "played_engine.h"
#include "programs/stackconsole/editors/route_tables.h"

namespace kesta::console {
namespace {

// Members are built in the order of their declaration: `commands` takes the engine's `ctx`, and
// `tables` takes the commands, the lists and the subnets, so `engine` has to come first and
// `tables` last.
class PlayedRouteTables : public testing::Test {
protected:
    /// Removals succeed; additions succeed unless they name the refused next hop.
    static std::vector<Octets> answer(const std::string& text) {
        if (text.starts_with("e2i del xgr"))
            return {test::e2i_record(e2i_code::del_xgr, 0, {{0x8100, test::number(1)}})};
        // Each show command gets a bare record of its own code with no entries, which lets a
        // refresh run to its end and leave the lists empty.
        for (auto [show, code] : {std::pair{"e2i show gri", e2i_code::show_gri},
                                  {"e2i show esi", e2i_code::show_esi},
                                  {"e2i show isi", e2i_code::show_isi}})
            if (text.starts_with(show)) return {test::e2i_record(code)};
        // The last number of the record is the result, 1 for a refusal and 0 for success. A
        // command that matches none of the prefixes above also ends here and is answered as a
        // successful addition.
        bool refused = text.starts_with("e2i add xgr") && text.find("H512345") != std::string::npos;
        return {test::e2i_record(e2i_code::add_xgr, refused ? 1 : 0)};
    }

    route_entry cons_route(std::string snpa) {
        route_entry route;
        route.entity = cons_entity;
        route.nsap = "4901";
        route.snpa = std::move(snpa);
        route.snpa_format = 6;
        return route;
    }

    test::PlayedEngine engine{answer};
    NetworkCommands commands{engine.ctx};
    RouteLists lists;
    SubnetTable subnets;
    int refusals = 0;
    editors::RouteTables tables{commands, lists, subnets, [this] { ++refusals; }};
};

// The old route's next hop differs from the refused one, so the third command, which restores it,
// succeeds. `replace` still returns false, and the callback counts one refusal for the whole
// change.
TEST_F(PlayedRouteTables, ARefusedChangePutsTheOldRouteBack) {
    auto old = cons_route("412340");
    const auto wanted = cons_route("512345");
    EXPECT_FALSE(tables.replace(old, wanted));
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(old.snpa, "412340");
    EXPECT_EQ(engine.texts, (std::vector<std::string>{
                                "e2i del xgr 30 0 0 H# H4901 1 0 0",
                                "e2i add xgr 30 0 0 H# H4901 4 0 1 0 0 0 6 H512345 H#",
                                "e2i add xgr 30 0 0 H# H4901 4 0 1 0 0 0 6 H412340 H#",
                            }));

    // With an accepted next hop, `replace` writes the wanted route into `old`; after a refusal it
    // left `old` as it was.
    EXPECT_TRUE(tables.replace(old, cons_route("3123")));
    EXPECT_EQ(old.snpa, "3123");
}

TEST_F(PlayedRouteTables, TheStaticRefreshAsksTheRunningLanSubnetsThenSubnetsOneAndTwo) {
    subnets[3].state = SubnetState::running_up;
    subnets[4].state = SubnetState::running_down;
    EXPECT_TRUE(tables.update_clnp_static());
    // Comparing the whole list fixes the order and also shows what is not sent: subnet 3, which is
    // up, is asked for its end systems, while subnet 4, which is down, appears in no command.
    EXPECT_EQ(engine.texts, (std::vector<std::string>{
                                "e2i show gri 41 100 -1",
                                "e2i show esi 41 100 3 L",
                                "e2i show esi 41 100 1 L",
                                "e2i show isi 41 100 2 L",
                                "e2i show isi 41 100 1 L",
                            }));
    EXPECT_EQ(refusals, 0);
}

// Two CLNP routes go through `add` and `remove`. The first shows where skip 2, length 6 and format
// 5 land, as "2 6 5" after the subnet; its empty strings are sent as "H#".
TEST_F(PlayedRouteTables, TheCommandsOfEachKindOfRoute) {
    route_entry extract;
    extract.entity = clnp_entity;
    extract.entry = 20;
    extract.mask = "ffff";
    extract.nsap = "4700";
    extract.skip = 2;
    extract.snpa_length = 6;
    extract.snpa_format = 5;
    extract.subnet = 2;
    route_entry is = cons_route("");
    is.entity = clnp_entity;
    // With `nsap` empty the address comes from `net`, so both the addition and the removal name
    // H4902.
    is.nsap.clear();
    is.net = "4902";
    is.snpa = "080020000001";
    is.subnet = 2;
    is.private_data = "0f00000000000000";
    for (const auto& route : {extract, is}) {
        EXPECT_TRUE(tables.add(route));
        EXPECT_TRUE(tables.remove(route));
    }
    EXPECT_EQ(engine.texts, (std::vector<std::string>{
                                "e2i add xgr 41 100 20 Hffff H4700 0 2 1 0 2 6 5 H# H#",
                                "e2i del xgr 41 100 20 Hffff H4700 0 0 0",
                                "e2i add xgr 41 100 0 H# H4902 5 2 1 0 0 0 6 H080020000001 H0f00000000000000",
                                "e2i del xgr 41 100 0 H# H4902 1 0 0",
                            }));
    // A record of no kind sends nothing.
    EXPECT_TRUE(tables.add(route_entry{}));
    // The count is still the four commands from above, although `add` returned true for the empty
    // record.
    EXPECT_EQ(engine.texts.size(), 4u);
}

}  // namespace
}  // namespace kesta::console

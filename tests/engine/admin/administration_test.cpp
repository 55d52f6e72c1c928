/*
 * Drives the administration through operator commands, as text and as binary octets, and checks
 * the records that come back by their codes and tagged items. Helpers reduce an answer to its
 * codes or cut a long SAP report into one item list per SAP, so that it can be held against a
 * table. One fixture installs the default SAP tree, another brings up a connected channel and a
 * context, and the remaining tests build what they need themselves. The steps inside a test build
 * on kernel state left by the steps before them, so reordering them changes the answers.
 */
#include "engine/admin/administration.h"

#include <fmt/format.h>

#include "admin_fixture.h"
#include "base/endian.h"
#include "base/hex.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/transfer.h"
#include "support/octets.h"

namespace kesta::admin::test {
namespace {

using kesta::test::shown;

// Keeps order and duplicates, so comparing the result with a vector pins the number and sequence
// of the answers as well as their kinds.
std::vector<int> codes(const std::vector<Record>& records) {
    std::vector<int> found;
    for (const auto& record : records) found.push_back(record.code);
    return found;
}

// Code of the record that closes a listing. A nested listing brings its own: "show ent 41 ctx 1"
// ends with one, "find ctx 41 y" with two.
constexpr int end_of_list = 0;

/// The items of one SAP of a SAP report: from its 0x8108 item up to the next one.
std::vector<std::vector<Item>> saps_of(const Record& record) {
    std::vector<std::vector<Item>> saps;
    for (const auto& item : record.items) {
        if (item.tag == 0x8108) saps.emplace_back();
        // Items ahead of the first 0x8108 belong to no SAP and are dropped, because there is no
        // list yet to put them in.
        if (!saps.empty()) saps.back().push_back(item);
    }
    return saps;
}

// Finds the given occurrence of a tag, counted from 0. The counter drops only on a matching tag,
// since && skips the decrement otherwise: with occurrence 1 the first match compares 1 with 0 and
// leaves 0, and the second match is returned.
std::int64_t value_of(const std::vector<Item>& sap, std::uint16_t tag, std::size_t occurrence = 0) {
    for (const auto& item : sap)
        if (item.tag == tag && occurrence-- == 0) return item.number();
    // ADD_FAILURE does not end the test, so a value must still be returned; -99 occurs nowhere in
    // the table and cannot pass for a match.
    ADD_FAILURE() << "no item " << std::hex << tag;
    return -99;
}

// Returns the value of the first item with the tag. A missing tag fails the test without ending
// it, and the caller goes on with an empty value.
Octets octets_of(const std::vector<Item>& sap, std::uint16_t tag) {
    for (const auto& item : sap)
        if (item.tag == tag) return item.value;
    ADD_FAILURE() << "no item " << std::hex << tag;
    return {};
}

/// The console's table of the default SAPs; a null selector is the station's name, which is a setting.
struct DefaultSap {
    // The parent is -1 in the rows whose state is 2; the other rows name the SAP below them.
    int sap, parent, state, user, provider, upper_access, lower_access;
    // Compared as four octets with the high one first, not as numbers, because the report carries
    // them as octet strings.
    std::uint32_t private_value, features;
    int mount;
    // Hex of the selector without the count octet that the report puts in front of it.
    const char* selector;
};
// Rows stand in ascending SAP number, the order of the report, because the two are compared index
// by index and their sizes must agree. A SAP added to the default tree needs its row at the right
// place here, and it also changes the totals the search test expects.
constexpr DefaultSap console_table[] = {
    {0, 80, 0, 30, 0, 0, 12, 0x00000000, 0x00000000, 0x0, "0202030202840102"},
    {1, 80, 0, 41, 0, 0, 12, 0x00000000, 0x00000000, 0x0, "020281020282"},
    {8, -1, 2, 80, 0, 0, 2, 0x00000000, 0x00000000, 0x0,
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000"},
    {30, 0, 0, 40, 30, 0, 0, 0x00000000, 0x00000000, 0x0, "5200"},
    {40, 30, 0, 50, 40, 0, 0, 0x00000000, 0x00000000, 0x0, "736573"},
    {41, 30, 0, 50, 40, 0, 0, 0x00000000, 0x00000000, 0x4000, "736573"},
    {42, 30, 0, 80, 40, 3, 0, 0x00000000, 0x00000000, 0x0, "777472"},
    {43, 30, 0, 80, 40, 4, 0, 0x00000000, 0x01000000, 0x0, ""},
    {50, 40, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x0, "707273"},
    {51, 41, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x4000, "707273"},
    {52, 40, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x0, "777372"},
    {53, 41, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {60, 51, 0, 80, 60, 3, 0, 0x00000000, 0xC0000000, 0x4000, ""},
    {61, 50, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {62, 50, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6d6873"},
    {63, 50, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6674616d"},
    {64, 50, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "667472"},
    {65, 50, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "636d6973"},
    {66, 50, 0, 80, 60, 3, 0, 0x00000000, 0x40000000, 0x0, "7674"},
    {80, -1, 2, 80, 0, 0, 12, 0x00000000, 0x00000000, 0x0, ""},
    {90, -1, 2, 80, 0, 0, 5, 0x00000000, 0x00000000, 0x0, "44554d4d59"},
    {100, 180, 0, 41, 0, 0, 7, 0x33000000, 0x00000000, 0x0, "4c4f4f50"},
    {130, 100, 0, 41, 41, 0, 0, 0x00000000, 0x00000000, 0x0, nullptr},
    {135, 100, 0, 80, 41, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {140, 130, 0, 50, 41, 0, 0, 0x00000000, 0x00000000, 0x0, "736573"},
    {141, 130, 0, 50, 41, 0, 0, 0x00000000, 0x00000000, 0x4000, "736573"},
    {142, 130, 0, 80, 41, 3, 0, 0x00000000, 0x00000000, 0x0, "777472"},
    {143, 130, 0, 80, 41, 4, 0, 0x00000000, 0x01000000, 0x0, ""},
    {150, 140, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x0, "707273"},
    {151, 141, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x4000, "707273"},
    {152, 140, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x0, "777372"},
    {153, 141, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {160, 151, 0, 80, 60, 3, 0, 0x00000000, 0xC0000000, 0x4000, ""},
    {161, 150, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {162, 150, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6d6873"},
    {163, 150, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6674616d"},
    {164, 150, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "667472"},
    {165, 150, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "636d6973"},
    {166, 150, 0, 80, 60, 3, 0, 0x00000000, 0x40000000, 0x0, "7674"},
    {180, -1, 2, 80, 0, 0, 7, 0x037F0000, 0x00000000, 0x0,
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000"},
    {200, 280, 0, 50, 0, 0, 10, 0x00000000, 0x00000000, 0x4000, ""},
    {250, 200, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x0, "707273"},
    {251, 200, 0, 60, 50, 0, 0, 0x00000000, 0x00000000, 0x4000, "707273"},
    {252, 200, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x0, "777372"},
    {253, 200, 0, 80, 50, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {260, 251, 0, 80, 60, 3, 0, 0x00000000, 0xC0000000, 0x4000, ""},
    {261, 250, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x4000, ""},
    {262, 250, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6d6873"},
    {263, 250, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "6674616d"},
    {264, 250, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "667472"},
    {265, 250, 0, 80, 60, 3, 0, 0x00000000, 0x00000000, 0x0, "636d6973"},
    {266, 250, 0, 80, 60, 3, 0, 0x00000000, 0x40000000, 0x0, "7674"},
    {280, -1, 2, 80, 0, 0, 10, 0x00000000, 0x00000000, 0x0, "726b36"},
    {354, 280, 0, 80, 0, 4, 10, 0x00000000, 0x00000000, 0x0, ""},
};

// The default SAP tree in an engine that has not been started; tests that mount or mark call
// start() themselves.
class DefaultTree : public AdminTest {
protected:
    // The base class is constructed first, so the tree is installed into a kernel the fixture has
    // already set up.
    DefaultTree() : AdminTest({30, 40, 41, 50, 60}) { kernel::install_default_sap_tree(); }
};

TEST_F(DefaultTree, ReportsEverySapAsTheConsoleKnowsIt) {
    run("show sap 0 1023");
    ASSERT_GT(reports.size(), 1u) << "the report spans several messages";
    // The split report is chained by flags: 0x01 on the last record of a message says that more
    // follows, and 0x02 on the first record of the next says that it continues.
    EXPECT_EQ(records_of(reports[0]).back().flags & 0x01, 0x01);
    EXPECT_EQ(records_of(reports[1]).front().flags & 0x02, 0x02);
    // Joining the pieces must leave one record. Without it a SAP whose items straddle two messages
    // would be cut in half.
    auto records = joined_records(reports);
    ASSERT_EQ(codes(records), std::vector<int>{answer::sap});
    auto saps = saps_of(records[0]);
    // Has to be an ASSERT: the loop below uses the report's size to index the table, so a longer
    // report would read past its end.
    ASSERT_EQ(saps.size(), std::size(console_table));
    for (std::size_t i = 0; i < saps.size(); ++i) {
        const auto& expected = console_table[i];
        const auto& sap = saps[i];
        // Adds the SAP number to any failure below, including those raised inside value_of and
        // octets_of.
        SCOPED_TRACE(expected.sap);
        EXPECT_EQ(value_of(sap, 0x8108), expected.sap);
        EXPECT_EQ(value_of(sap, 0x010B), expected.parent);
        EXPECT_EQ(value_of(sap, 0x010C), expected.state);
        EXPECT_EQ(value_of(sap, 0x010E), expected.user);
        EXPECT_EQ(value_of(sap, 0x010F), expected.provider);
        EXPECT_EQ(value_of(sap, 0x0111), expected.upper_access);
        // Tag 0x810E occurs twice within a SAP, and the lower access method is the second one,
        // hence occurrence 1.
        EXPECT_EQ(value_of(sap, 0x810E, 1), expected.lower_access);
        EXPECT_EQ(value_of(sap, 0x0128), expected.mount);
        EXPECT_EQ(shown(octets_of(sap, 0x0600)), shown(octets_of(kesta::be32{expected.private_value})));
        EXPECT_EQ(shown(octets_of(sap, 0x060D)), shown(octets_of(kesta::be32{expected.features})));
        if (expected.selector) {
            auto selector = *from_hex(expected.selector);
            // Puts the count octet in front, as the report has it: "5200" becomes 02 52 00. The
            // size is taken before the insertion, so it does not count itself.
            selector.insert(selector.begin(), static_cast<std::uint8_t>(selector.size()));
            EXPECT_EQ(shown(octets_of(sap, 0x8605)), shown(selector));
        }
    }
}

// The first and third commands differ only in the parent, so the refusal of the first is due to
// SAP 40 naming itself. The second puts 30 under 40, which already has 30 as its parent, so
// following parents would go round between the two.
TEST_F(DefaultTree, RefusesAParentThatWouldCloseALoop) {
    EXPECT_EQ(codes(run("def sap 40 40 Cses 50 40 7")), std::vector<int>{answer::sap_refused});
    EXPECT_EQ(codes(run("def sap 30 40 H5200 40 30 1")), std::vector<int>{answer::sap_refused}) << "a child";
    EXPECT_EQ(codes(run("def sap 40 30 Cses 50 40 7")), std::vector<int>{answer::sap});
    // The address is gathered from the SAP downwards: 150 has parent 140, and 140 has parent 130,
    // which gives three parts. It ends at 130 although that SAP has a parent too.
    EXPECT_EQ(run("show address 150")[0].all(0x8604).size(), 3u) << "prs, ses, then the network address";
}

TEST_F(DefaultTree, ShowsFullAddressesAndSearchesByService) {
    auto address = run("show address 140");
    ASSERT_EQ(codes(address), std::vector<int>{answer::texts});
    // The parts come from the top down: the selector of 140 itself first, then that of its parent
    // 130.
    auto parts = address[0].all(0x8604);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->text(), "ses");
    EXPECT_EQ(parts[1]->text(), kernel::default_station_name);

    // A "?" leaves a search criterion open, so only the range and the last value restrict this
    // search.
    auto found = run("find sap n 0 999 ? ? ? 29");
    ASSERT_EQ(codes(found), (std::vector<int>{answer::sap_search, end_of_list}));
    // Counts the SAPs examined, not those found: the tree has 54, and their numbers all lie within
    // 0 to 999.
    EXPECT_EQ(found[0].item(0x011E).number(), 54);
    EXPECT_EQ(found[0].item(0x0120).number(), 6) << "61, 65, 161, 165, 261, 265";
    // Matches are listed in ascending order, so the last item is the highest match.
    EXPECT_EQ(found[0].all(0x8108).back()->number(), 265);

    // This criterion names a child and finds its parent: 63 has parent 50, and since a SAP has one
    // parent, there is one match.
    auto children = run("find sap n 0 999 ? ? ? ? ? 63");
    EXPECT_EQ(children[0].item(0x0120).number(), 1);
    EXPECT_EQ(children[0].item(0x8108).number(), 50);

    // With Y the summary is followed by a record for the SAP found, which also carries its full
    // address; with n the listing goes straight from the summary to its end.
    auto with_addresses = run("find sap Y 140 1");
    ASSERT_EQ(codes(with_addresses), (std::vector<int>{answer::sap_search, answer::sap, end_of_list}));
    EXPECT_TRUE(with_addresses[1].has(0x8604));
}

// Follows one path through a shared mount, a second mount and a conflicting one, then marks
// templates in the static tree. The engine has to be started before any of this.
TEST_F(DefaultTree, MountsAPathAndMarksTemplates) {
    start();
    auto mounted = run("ds mount 60 0 Cp Cs Ct H5200");
    ASSERT_EQ(codes(mounted), std::vector<int>{answer::sap_path});
    EXPECT_EQ(mounted[0].item(0x8206).text(), "Mount : ");
    auto index = mounted[0].item(0x8108).number();
    // An ASSERT, because the next line dereferences the SAP that was looked up.
    ASSERT_NE(kernel::sap_at(static_cast<int>(index)), nullptr);
    EXPECT_TRUE(kernel::sap_at(static_cast<int>(index))->is_dynamic());
    // Mode 0 shares: the same path mounted again yields the same SAP number instead of a new SAP.
    // Mode 2 on that path is then refused, because the shared mount is still there.
    EXPECT_EQ(run("ds mount 60 0 Cp Cs Ct H5200")[0].item(0x8108).number(), index) << "shared";
    EXPECT_EQ(run("ds mount 60 2 Cp Cs Ct H5200")[0].item(0x8100).number(), kernel::mount_error::mode_conflict);

    // The depth counts the SAP itself, so 2 marks 62 and its parent 50.
    auto mark = run("ds mark 62 2");
    EXPECT_EQ(mark[0].item(0x8206).text(), "Mark : ");
    auto marked = mark[0].all(0x8108);
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0]->number(), 62);
    EXPECT_EQ(marked[1]->number(), 50);
    // By the same count, depth 6 from 60 takes in 51, 41, 30, 0 and finally 80, which has no
    // parent.
    EXPECT_EQ(run("ds mark 60 6")[0].item(0x8100).number(), kernel::mark_error::unusable);
}

TEST_F(DefaultTree, BinaryMountTakesOnlyTheShareModesOfTheTextCommand) {
    start();
    // SAP 60, then the presentation, session and transport selectors and SAP 30's address.
    constexpr std::string_view request = "02 09 01 70 01 73 01 74 02 52 00 00";
    // The modes 4, 3, -1 and 65536, each as type, length and value. The last one has sixteen zero
    // low bits, so it would pass for mode 0 if it were narrowed before being checked.
    for (std::string_view mode : {"01 01 04", "01 01 03", "01 01 FF", "01 04 00 01 00 00"}) {
        auto refused = run_binary(fmt::format("63 16 00 00 01 01 3C {} {}", mode, request));
        ASSERT_EQ(codes(refused), std::vector<int>{answer::binary_command}) << mode;
        // Tag 0x0201 places the refusal in the parameters, not in the choice of the command.
        EXPECT_EQ(refused[0].items.at(0).tag, 0x0201) << mode;
    }
    // Every dynamic SAP record is still free, so the refused requests left nothing half built
    // behind.
    EXPECT_EQ(kernel::dynamic_sap_census().records, kernel::dynamic_sap_census().free) << "nothing mounted";

    // Mode 2 is accepted, and a successful binary mount sends no answer at all.
    EXPECT_TRUE(run_binary(fmt::format("63 16 00 00 01 01 3C 01 01 02 {}", request)).empty());
    auto census = kernel::dynamic_sap_census();
    // One record each for the selectors 70, 73 and 74; SAP 30 exists already and takes none.
    EXPECT_EQ(census.records - census.free, 3);
    // The text command names the same path as the octets did, so its request to share meets the
    // binary mount.
    auto again = run("ds mount 60 0 Cp Cs Ct H5200");
    EXPECT_EQ(again[0].item(0x8100).number(), kernel::mount_error::mode_conflict) << "the exclusive mount is kept";
}

// Lives at namespace scope because the hook is a plain function that can capture nothing. It
// outlives a test, so RunningEngine sets it back to 0.
int errors = 0;
void count_error() {
    ++errors;
}

/// A started engine with one channel on SAP 42, provided by entity 41 to the upper boundary, and one context of 41.
class RunningEngine : public AdminTest {
protected:
    RunningEngine() {
        // Two 16-bit counters and one 32-bit counter, which covers the highest ones the counter
        // test touches, counters16[1] and counters32[0].
        entity(41).entity.entity_counters = {2, 1};
        add_sap(42, 80, 41, -1, "wtr");
        start();
        // Entity 41 answers the connect event 0x2100 with 0x1201 on the current channel. This must
        // be in place before the event is dispatched below, or the connection would stay
        // unanswered.
        entity(41).on_event = [](const kernel::test::Delivery& delivery) {
            if (delivery.code == 0x2100) kernel::xfer(kernel::GCP, 0, 0x1201);
        };
        // The channel is requested in the role of entity 80, the user of SAP 42; the context
        // further down is requested in the role of its owner, 41.
        act_as(80);
        EXPECT_EQ(kernel::xtstsap(0, kernel::SapSide::user, 42), 0);
        channel = kernel::getchcb(kernel::SapSide::user, 42);
        kernel::xfer(channel, 0, 0x2100);
        // Qualified because run alone is the fixture's command runner. This one dispatches the
        // queued events, so the channel is connected before a test begins.
        EngineTest::run();
        act_as(41);
        EXPECT_EQ(kernel::ositxcb(), 0);
        context = kernel::osigxcb();
        // A recognisable value, which the context report is expected to return under tag 0x0106.
        context->entity_word_private = 3;
        errors = 0;
    }
    // Both point to blocks the kernel hands out. The test that gives the context back sets its
    // pointer to null afterwards.
    kernel::chcb* channel = nullptr;
    kernel::xcb* context = nullptr;
};

TEST_F(RunningEngine, ReportsChannelsAndContexts) {
    auto shown_channel = run("show ent 41 cnx 1");
    ASSERT_EQ(codes(shown_channel), std::vector<int>{answer::channel});
    EXPECT_EQ(shown_channel[0].item(0x041A).text(), "A");
    EXPECT_EQ(shown_channel[0].item(0x011B).number(), 80);
    EXPECT_EQ(shown_channel[0].item(0x011C).number(), 41);
    // Channel 2 exists but is idle, while 5 lies outside the entity's channels; the answers keep
    // the two apart. Contexts do the same below, and as they are numbered from 1, 0 is no context.
    EXPECT_EQ(codes(run("show ent 41 cnx 2")), std::vector<int>{answer::channel_not_in_use});
    EXPECT_EQ(codes(run("show ent 41 cnx 5")), std::vector<int>{answer::no_such_channel});

    auto shown_context = run("show ent 41 ctx 1");
    ASSERT_EQ(codes(shown_context), (std::vector<int>{answer::context, end_of_list}));
    EXPECT_EQ(shown_context[0].item(0x0106).number(), 3);
    EXPECT_EQ(codes(run("show ent 41 ctx 2")), std::vector<int>{answer::context_not_in_use});
    EXPECT_EQ(codes(run("show ent 41 ctx 0")), std::vector<int>{answer::no_such_context});

    auto found = run("find ctx 41");
    ASSERT_EQ(codes(found), (std::vector<int>{answer::context_search, end_of_list}));
    EXPECT_EQ(found[0].item(0x011E).number(), 1);
    EXPECT_EQ(found[0].item(0x0120).number(), 1) << "an entity that does not search finds every context";
    EXPECT_EQ(found[0].item(0x8103).number(), 1);
    // The search uses two bits of the context's own word as marks and must clear both, or a later
    // search would start with old results.
    EXPECT_EQ(context->entity_word & (context_mark::found | context_mark::searching), 0);
    auto reported = run("find ctx 41 y");
    EXPECT_EQ(codes(reported), (std::vector<int>{answer::context_search, answer::context, end_of_list, end_of_list}));
    EXPECT_EQ(codes(run("find ctx 12")), (std::vector<int>{answer::unknown_entity, answer::unknown_entity}));
}

TEST_F(RunningEngine, AsksTheEntityToSearchItsContexts) {
    // The hook is called with the context under search as the current one in GCCP and the criteria
    // in area. Codes it does not handle go back unchanged.
    entity(41).on_spec = [](int code, void* area) {
        if (code != kernel::spec_code::find_context) return code;
        auto* context = static_cast<kernel::xcb*>(kernel::GCCP);
        const auto& criteria = *static_cast<const ContextCriteria*>(area);
        // Clearing the searching mark tells the kernel that the entity did the search itself. Left
        // set, the context would count as found whatever the criteria say.
        context->entity_word &= ~context_mark::searching;
        if (*criteria.local_sap == 42) context->entity_word |= context_mark::found;
        return code;
    };
    // The one context matches local SAP 42 and not 43, so the count follows the hook's decision.
    EXPECT_EQ(run("find ctx 41 n 0 999 ? 42")[0].item(0x0120).number(), 1);
    EXPECT_EQ(run("find ctx 41 n 0 999 ? 43")[0].item(0x0120).number(), 0);
}

TEST_F(RunningEngine, CountsAndClearsTheEntitysCounters) {
    entity(41).entity.counters->counters16[1] = 7;
    // The top bit is not part of the reported count: 0x80000005 is shown as 5.
    entity(41).entity.counters->counters32[0] = 0x80000005;
    // The trailing 1 clears the counters once they are reported: this answer still holds the 7,
    // and the next one shows 0.
    auto summary = run("show ent 41 all 1");
    ASSERT_EQ(codes(summary), (std::vector<int>{5, 1, 44, answer::counters, 27, end_of_list}));
    const auto& counters = summary[3];
    EXPECT_EQ(counters.item(0x8507).number(), 0);
    EXPECT_EQ(counters.item(0x8515).number(), 7);
    EXPECT_EQ(counters.item(0x850F).number(), 5) << "without its top bit";
    EXPECT_EQ(run("show ent 41 all")[3].item(0x8515).number(), 0);
    EXPECT_EQ(summary[0].item(0x0102).number(), 1) << "contexts in use";
}

TEST_F(RunningEngine, TracesStopsAndRestartsAnEntity) {
    EXPECT_EQ(run("vary ent 41 trace 1 on")[0].item(0x8104).number(), 1);
    EXPECT_TRUE(channel->traced());
    EXPECT_EQ(codes(run("vary ent 41 trace 3 on")), std::vector<int>{answer::no_such_channel});
    // Closing a channel goes through the entity's error hook, so it is refused until one is set
    // two lines below.
    EXPECT_EQ(codes(run("vary ent 41 cnx 1")), std::vector<int>{answer::no_error_hook});

    entity(41).entity.error = count_error;
    EXPECT_EQ(codes(run("vary ent 41 cnx 1")), std::vector<int>{answer::channel_closed});
    // The hook merely counts and leaves the channel in place, which is why the forced stop below
    // reaches it again and brings the count to 2.
    EXPECT_EQ(errors, 1);

    // Records what the entity is told: -1 for a stop, 0 for a start, then -1 for the second stop.
    std::vector<int> spec_codes;
    entity(41).on_spec = [&](int code, void*) {
        spec_codes.push_back(code);
        return code;
    };
    EXPECT_EQ(codes(run("vary ent 41 force")), (std::vector<int>{answer::entity_off, end_of_list}));
    EXPECT_EQ(errors, 2) << "the connected channel was broken";
    // The entity stays in state 'S' while it still holds a channel or a context; switching it on
    // from there returns it to 'a'.
    EXPECT_EQ(entity(41).configuration.state, 'S');
    EXPECT_EQ(codes(run("vary ent 41 on")), std::vector<int>{answer::entity_on});
    EXPECT_EQ(entity(41).configuration.state, 'a');
    EXPECT_EQ(codes(run("vary ent 41 off")), (std::vector<int>{answer::entity_off, end_of_list}));
    EXPECT_EQ(spec_codes, (std::vector<int>{-1, 0, -1}));

    // The context is given back in the role of its owner. That alone does not complete the stop,
    // since the channel remains.
    act_as(41);
    kernel::osirxcb(context);
    context = nullptr;
    EXPECT_EQ(entity(41).configuration.state, 'S') << "its channel is still there";
}

int checks = 0;
int lan_switched_on = 0;
int timer_opened = 0;
// Accepts the configuration once and refuses it from then on, so a restart that checked it again
// would be noticed.
int check_once() {
    return ++checks == 1 ? 0 : -1;
}
void lan_on() {
    // The LAN method builds its address table when it is switched on; a second time finds a second LAN SAP.
    if (++lan_switched_on > 1) kernel::osiexit(kernel::stop::inconsistent_configuration);
}
void timer_open() {
    ++timer_opened;
}
// Only the operation under test is set, on for the LAN and open for the timer; the others keep
// their defaults.
constexpr kernel::AccessMethodOperations lan{.on = lan_on};
constexpr kernel::AccessMethodOperations timer{.open = timer_open};
// Hands out pointers to constants of static lifetime, and null for any other method number.
const kernel::AccessMethodOperations* lan_and_timer(int number) {
    if (number == kernel::access_method::lan) return &lan;
    return number == kernel::access_method::timer ? &timer : nullptr;
}

TEST_F(AdminTest, StopsAndRestartsTheLowerBoundary) {
    // These counters are shared by the whole program, so they start from 0 here and not from
    // whatever an earlier run left.
    checks = lan_switched_on = timer_opened = 0;
    // The driver's hooks must be set before start(), which already calls the check, the LAN's on
    // and the timer's open.
    kernel::driver.check_configuration = check_once;
    kernel::driver.access_method = lan_and_timer;
    entity(0).entity.spec = kernel::inlspec;
    add_sap(90, 80, 0, -1, "DUMMY").state = kernel::sap_state::root;
    kernel::sap_at(90)->lower_access = kernel::access_method::timer;
    add_sap(180, 80, 0, -1, "").state = kernel::sap_state::root;
    // SAP 100 hangs under root 180 and brings in the LAN method, as the root SAP 90 brings in the
    // timer.
    add_sap(100, 41, 0, 180, "LOOP").lower_access = kernel::access_method::lan;
    start();
    EXPECT_EQ(lan_switched_on, 1);

    EXPECT_EQ(codes(run("vary ent 0 off")), (std::vector<int>{answer::entity_off, answer::entity_closed, end_of_list}));
    EXPECT_EQ(codes(run("vary ent 0 on")), std::vector<int>{answer::entity_on});
    EXPECT_TRUE(kernel::engine_started());
    // Restarting the boundary is less than starting the engine: the configuration is not checked
    // again and the LAN is not switched on again, while the timer is opened a second time.
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(lan_switched_on, 1);
    EXPECT_EQ(timer_opened, 2) << "the timer was reopened";
    EXPECT_EQ(codes(run("show used 99")), std::vector<int>{answer::buffers_held});
    tick(3);
    EXPECT_EQ(stops, 0);
    // The driver is global, so the hooks are taken out again before another test starts an engine.
    kernel::driver = {};
}

TEST_F(AdminTest, ReportsAndSizesThePools) {
    auto pools = run("show buf");
    ASSERT_EQ(codes(pools), (std::vector<int>{answer::frame_pool, answer::buffer_pool, answer::stream_frames}));
    EXPECT_EQ(pools[0].item(0x0105).number(), 64);
    auto sized = run("def pool 10 60 40");
    // The thresholds follow the new pool size without being asked for: 40 frames give 40 / 4 = 10.
    ASSERT_EQ(codes(sized), (std::vector<int>{3, 4, 38, answer::thresholds}));
    EXPECT_EQ(sized[0].item(0x0105).number(), 64) << "rounded up to a multiple of 8";
    EXPECT_EQ(sized[0].item(0x0104).number(), 40);
    EXPECT_EQ(sized[3].item(0x0129).number(), 10) << "a quarter of 40 frames, as 50 of 200 were";
    // The pools can be sized only until the engine starts. The same kind of command that was
    // accepted above is refused from here on.
    start();
    EXPECT_EQ(codes(run("def pool 10 64 10")), std::vector<int>{answer::refused_now});
    EXPECT_EQ(codes(run("def interactions 30")), std::vector<int>{answer::refused_now});
}

TEST_F(AdminTest, ListsTheEntities) {
    auto listed = run_binary("63 01 00 00 01 01 6E 00");
    EXPECT_EQ(codes(listed), std::vector<int>{answer::dispatch_trace});
    // Calls the administration directly with its command letters instead of through run, so the
    // answer is read from the collected messages.
    osiadm(kernel_entity, 's', 'e', 0);
    auto entities = joined_records(reports);
    // The entity list is the last record, whatever was reported before it.
    ASSERT_EQ(entities.back().code, answer::entities);
    EXPECT_EQ(entities.back().all(0x8105).size(), 3u);
    EXPECT_EQ(entities.back().all(0x8201)[1]->text(), "test");
}

}  // namespace
}  // namespace kesta::admin::test

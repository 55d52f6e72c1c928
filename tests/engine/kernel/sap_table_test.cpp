/*
 * Checks the SAP table from mounting to marking. The fixture loads the static tree and starts the
 * engine before each test, so tests can name static SAPs by index. A mount takes a template SAP
 * and a request, a row of length-prefixed selectors running from the user level down to the
 * network address, and builds dynamic SAPs above static SAP 30. Tests then read `saptable`, the
 * censuses and `nothing_held()` to see that whatever a mount took comes back, whether by
 * unmounting, by releasing the last channel or by resetting the table.
 */
#include "engine/kernel/sap_table.h"

#include <gtest/gtest.h>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/segment_allocator.h"
#include "platform/streams/allocation_faults.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;

/// The configured entities with the default SAP tree.
class SapTableTest : public EngineTest {
protected:
    void SetUp() override {
        for (const EntityConfiguration& configuration : configured_entities) add_configured_entity(configuration);
        install_default_sap_tree();
        start();
    }
};

// The request splits into 01 70, 01 73, 01 74 and 02 52 00. The first three become new user,
// session and transport entries; the last is the address of static SAP 30, so the transport entry
// hangs there. Three records are taken, which leaves 1047 - 3 = 1044 free.
TEST_F(SapTableTest, MountsShareDynamicSapsAndTheLastUnmountFreesThem) {
    const Octets request = hex("01 70 01 73 01 74 02 52 00");
    const int mounted = SapLMount(60, mount_mode::shared, request);
    ASSERT_GT(mounted, 0);
    const DynamicSapCensus census = dynamic_sap_census();
    // Slots 2 to 1100 are 1099 slots; static SAPs occupy 52 of them, which leaves 1047 for dynamic
    // records.
    EXPECT_EQ(census.records, 1047) << "every empty slot from 2 to 1100";
    EXPECT_EQ(census.free, 1044);
    EXPECT_EQ(SapLMount(60, mount_mode::shared, request), mounted);

    const SapEntry& user_level = *saptable[mounted];
    const SapEntry& session_level = *saptable[user_level.parent];
    const SapEntry& transport_level = *saptable[session_level.parent];
    EXPECT_EQ(transport_level.parent, 30);
    // The mount word combines the dynamic flag with a count, so 0x8002 is a dynamic SAP mounted
    // twice. Each level of the chain is counted, not just the one whose index the mount returned.
    EXPECT_EQ(user_level.mount, 0x8002);
    EXPECT_EQ(session_level.mount, 0x8002);
    EXPECT_EQ(transport_level.mount, 0x8002);
    EXPECT_EQ(user_level.options, (std::array<std::uint8_t, 4>{0xC0, 0, 0, 0})) << "a mount copies the options";
    // The first octet gives the length of what follows: 2 + 2 + 2 + 3 = 9, then the request
    // itself, 10 octets in all.
    EXPECT_EQ(Octets(nsapresolvess(mounted), nsapresolvess(mounted) + 10), hex("09 01 70 01 73 01 74 02 52 00"));

    // Three near misses on a path that is already mounted: another mode, a trailing length of 7
    // with no octets behind it, and a network address ending in 01 where SAP 30 has 00.
    EXPECT_EQ(SapLMount(60, mount_mode::exclusive, request), mount_error::mode_conflict);
    EXPECT_EQ(SapLMount(60, mount_mode::shared, request + hex("07")), mount_error::bad_selectors);
    EXPECT_EQ(SapLMount(60, mount_mode::shared, hex("01 70 01 73 01 74 02 52 01")), mount_error::address_mismatch);

    // Two mounts need two unmounts: the first only lowers the counts to 1, the second frees all
    // three levels.
    SapUmount(mounted, false);
    EXPECT_EQ(dynamic_sap_census().free, 1044);
    SapUmount(mounted, false);
    EXPECT_EQ(dynamic_sap_census().free, 1047);
    EXPECT_EQ(saptable[30]->first_child, 40) << "SAP 30 has only its static children again";
    EXPECT_TRUE(nothing_held());
}

TEST_F(SapTableTest, TheDefaultTreeHasItsFiftyFourSaps) {
    EXPECT_EQ(std::ranges::count_if(saptable, [](const SapEntry* sap) { return sap != nullptr; }), 54);
    EXPECT_EQ(saptable[43]->options, (std::array<std::uint8_t, 4>{0x01, 0, 0, 0}));
    EXPECT_EQ(saptable[166]->options, (std::array<std::uint8_t, 4>{0x40, 0, 0, 0}));
    // Compares pointers, not contents: both SAPs refer to one buffer, so a change made through one
    // shows in the other.
    EXPECT_EQ(saptable[8]->selector, saptable[180]->selector) << "one root selector buffer";
    EXPECT_EQ(saptable[100]->aliases->selector, saptable[80]->selector);
    EXPECT_EQ(saptable[180]->subnetwork[1], 0x7F);
    EXPECT_EQ(saptable[30]->first_child, 40);
    EXPECT_EQ(saptable[40]->next_sibling, 41) << "children are linked in increasing order";
}

TEST_F(SapTableTest, AMountCountNeverPassesItsLimit) {
    const Octets request = hex("01 70 01 73 01 74 02 52 00");
    const int mounted = SapLMount(60, mount_mode::shared, request);
    ASSERT_GT(mounted, 0);
    // Writes a full count straight into the word instead of mounting that often. The count bits
    // cannot hold one more, so the next mount has to be refused.
    saptable[mounted]->mount = mount_word::dynamic | mount_word::count_mask;
    EXPECT_EQ(SapLMount(60, mount_mode::shared, request), mount_error::no_record);
    // Puts the true count of 1 back, so that a single unmount brings it to zero and frees the SAP.
    saptable[mounted]->mount = mount_word::dynamic | 1;
    SapUmount(mounted, true);
    EXPECT_TRUE(nothing_held());
}

TEST_F(SapTableTest, TheDynamicPoolComesFromTheEnginesMemoryAndIsMadeOnce) {
    const Octets request = hex("01 70 01 73 01 74 02 52 00");
    const SegmentCensus before = segment_census();
    // The first mount builds the pool, so a failing sub-allocator makes that step fail. The
    // failure is remembered: the second mount is refused although memory is available again.
    streams::fail_allocations(streams::Allocator::sub_allocation);
    EXPECT_EQ(SapLMount(60, mount_mode::shared, request), mount_error::no_record);
    streams::stop_failing_allocations(streams::Allocator::sub_allocation);
    EXPECT_EQ(segment_census(), before) << "nothing is kept of a pool that could not be made";
    EXPECT_EQ(SapLMount(60, mount_mode::shared, request), mount_error::no_record) << "nor is it tried again";
    EXPECT_EQ(dynamic_sap_census().records, 0);
    reset_sap_table();
    EXPECT_EQ(segment_census(), before);
}

TEST_F(SapTableTest, TheDynamicPoolIsGivenBackWithTheTable) {
    // Taken before the first mount, because the pool outlives the unmount and goes back only with
    // `reset_sap_table`.
    const SegmentCensus before = segment_census();
    const int mounted = SapLMount(60, mount_mode::shared, hex("01 70 01 73 01 74 02 52 00"));
    ASSERT_GT(mounted, 0);
    EXPECT_EQ(segment_census().used_segments, before.used_segments + 2) << "the records and the cleanup list";
    SapUmount(mounted, false);
    reset_sap_table();
    EXPECT_EQ(segment_census(), before);
}

TEST_F(SapTableTest, AMountedSapWithAChannelLivesUntilTheChannelIsReleased) {
    const int mounted = SapLMount(60, mount_mode::shared, hex("01 70 01 73 01 74 02 52 00"));
    ASSERT_GT(mounted, 0);
    chcb* channel = open_channel(mounted, 80);
    ASSERT_NE(channel, nullptr);
    xfer(channel, 0, 0x2100);
    // Drops the only mount. The entry must stay, since the open channel still refers to it; once
    // 0x2403 has ended the channel, the run frees the SAP and then its parents.
    SapUmount(mounted, true);
    EXPECT_NE(saptable[mounted], nullptr) << "a channel still uses it";
    run();
    act_as(80);
    xfer(channel, 0, 0x2403);
    run();
    EXPECT_EQ(saptable[mounted], nullptr);
    EXPECT_EQ(dynamic_sap_census().free, dynamic_sap_census().records) << "its unused ancestors went with it";
    EXPECT_TRUE(nothing_held());
}

TEST_F(SapTableTest, MountRefusals) {
    const Octets static_path =
        hex("04") + as_octets("ftam") + hex("03") + as_octets("prs") + hex("03") + as_octets("ses") + hex("02 52 00");
    struct Case {
        int template_index;
        Octets request;
        int expected;
    };
    // The path below template 60 has four selectors, so two or five of them are well formed but
    // unusable. A selector of 33 octets, or a long row of valid ones, already fails as bad
    // selectors.
    const std::vector<Case> cases{
        {60, static_path, mount_error::static_sap},
        {60, {}, mount_error::no_request},
        {40, hex("01 70"), mount_error::bad_template},
        {60, hex("21") + Octets(33, 0x41) + hex("01 73 01 74 02 52 00"), mount_error::bad_selectors},
        {60, hex("01 70 01 70 01 70 01 70 01 70 01 70 01 70 01 70 01 70 01 70 01 70"), mount_error::bad_selectors},
        {60, hex("01 70 01 73"), mount_error::unusable},
        {60, hex("01 70 01 73 01 74 02 52 00 01 01"), mount_error::unusable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SapLMount(c.template_index, mount_mode::shared, c.request), c.expected)
            << kesta::test::shown(c.request);
    }
    EXPECT_TRUE(nothing_held());
}

// `osibuild` takes a parent index and a length-prefixed selector and returns the index of the
// matching child, or -1. A null pointer stands for no selector at all.
TEST_F(SapTableTest, ChildLookupHonoursMarksWildcardsAndAliases) {
    EXPECT_EQ(osibuild(30, nullptr), 43) << "the wildcard with the empty selector";
    EXPECT_EQ(osibuild(30, hex("03 73 65 73").data()), 40);
    EXPECT_EQ(osibuild(41, hex("03 70 72 73").data()), -1) << "nothing is found below a marked SAP";
    EXPECT_EQ(osibuild(50, (hex("14") + as_octets("x410.1984.CONNECT-ID")).data()), 62);
    // With 61 62 as its selector, wildcard SAP 43 matches by prefix: 61 62 63 begins with it and
    // is found, while 61 alone is too short.
    Selector ab = make_selector(32, hex("61 62"));
    saptable[43]->selector = &ab;
    EXPECT_EQ(osibuild(30, hex("03 61 62 63").data()), 43);
    EXPECT_EQ(osibuild(30, hex("01 61").data()), -1);
}

// Overwrites alias buffers in place, so a reload must restore contents and lengths, not just
// links. The change made through SAP 62 is checked through SAP 162, and the station selector cut
// to 2 octets must be 7 long again.
TEST_F(SapTableTest, EveryLoadStartsFromTheDefaultSelectorsAlsoWhereSapsShareThem) {
    saptable[30]->aliases->selector->assign(hex("01 02"));
    saptable[62]->aliases->selector->assign(as_octets("changed"));
    saptable[100]->aliases->next->selector->assign(hex("0A 0B"));
    install_default_sap_tree();
    EXPECT_EQ(saptable[30]->aliases->selector->length(), 0);
    const OctetSpan connect_id = saptable[162]->aliases->selector->octets();
    EXPECT_EQ(Octets(connect_id.begin(), connect_id.end()),
              hex("78 34 31 30 2E 31 39 38 34 2E 43 4F 4E 4E 45 43 54 2D 49 44"));
    const SapAlias* station = saptable[100]->aliases->next;
    EXPECT_EQ(station->selector->length(), 7);
    EXPECT_NE(station->selector, station->next->selector) << "each station alias has a buffer of its own";
}

TEST_F(SapTableTest, AddressesCollectTheSelectorsUpToTheNetworkAddress) {
    const std::uint8_t* address = nsapresolvess(140);
    // The length 9 is 1 + 3 for the session selector plus 1 + 4 for the station name.
    EXPECT_EQ(Octets(address, address + address[0] + 1), hex("09 03 73 65 73 04") + as_octets(default_station_name));
    address = nsapresolvess(30);
    EXPECT_EQ(Octets(address, address + 4), hex("03 02 52 00"));
}

// The second argument is the number of SAPs to mark, starting at the given one and following its
// parents. From 62 a count of 2 marks 62 and its parent 50.
TEST_F(SapTableTest, MarkingWalksDownTheTree) {
    EXPECT_EQ(SapMark(60, 9), mark_error::unusable);
    EXPECT_EQ(SapMark(60, 6), mark_error::unusable) << "the sixth SAP of the chain is the root SAP 80";
    EXPECT_EQ(SapMark(60, 0), mark_error::no_levels);
    EXPECT_EQ(SapMark(40, 1), mark_error::not_upper_boundary);
    EXPECT_EQ(SapMark(62, 2), 0);
    EXPECT_EQ(saptable[62]->mount, mount_word::marked);
    EXPECT_EQ(saptable[50]->mount, mount_word::marked);
}

}  // namespace
}  // namespace kesta::kernel::test

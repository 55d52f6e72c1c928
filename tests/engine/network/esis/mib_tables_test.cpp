// The ES-IS tables as the CLNS MIB's route and net-to-media tables.
#include "esis_fixture.h"

#include "engine/network/esis/mib_tables.h"

namespace kesta::network::esis::test {
namespace {

using MibTables = EsisFixture;

TEST_F(MibTables, LearnedSystemsGiveOneEntryForEachSnpaAndConfiguredRoutesFollow) {
    std::vector<EsisBlock*> blocks{&block};
    EXPECT_TRUE(route_table(blocks).empty());
    EXPECT_TRUE(net_to_media_table(blocks).empty());

    reserve(subnetwork(1));
    // Three pairs of ES and SNPA on subnetwork 1: the peer at two SNPAs and our NSAP at one. The
    // first number shows up below as the age, and the pair recorded with 0 and 40 is the one
    // expected as static media with holding time 40.
    block.record_end_system(subnetwork(1), peer_nsap, 30, 30, peer_mac);
    block.record_end_system(subnetwork(1), peer_nsap, 0, 40, other_mac);
    block.record_end_system(subnetwork(1), our_nsap, 30, 30, other_mac);
    block.record_intermediate_system(subnetwork(1), is_title, 50, 50, peer_mac);
    // A prefix entry put together by hand: a one-octet mask of FF with the result 39 covers
    // addresses whose first octet is 39.
    auto entry = block.entry_pool.take();
    entry->mask_length = 1;
    entry->mask[0] = 0xFF;
    entry->result.assign(hex("39"));
    for (RouteType type : {RouteType::snpa, RouteType::titled_is, RouteType::any_is}) {
        // The record is taken off the free list before the entry refers to it, so the block cannot
        // hand it out a second time.
        RouteRecord* record = block.free_routes.back();
        block.free_routes.pop_back();
        record->type = type;
        record->subnetwork = &subnetwork(1);
        record->target.assign(type == RouteType::snpa ? OctetSpan{other_mac} : OctetSpan{is_title});
        entry->routes.push_back(record);
    }
    block.prefix_entries.push_back(std::move(entry));

    const auto routes = route_table(blocks);
    // Three ES pairs, one IS and two configured routes make six. The any_is route names no
    // particular system and gives no entry.
    ASSERT_EQ(routes.size(), 6u);
    // The newest ES first, each at its SNPAs in order, then the IS, then the direct and the titled route.
    EXPECT_EQ(shown(OctetSpan{routes[0].destination, routes[0].destination_length.value()}), shown(our_nsap));
    EXPECT_EQ(routes[1].metric1.value(), -1);
    EXPECT_EQ(routes[1].age.value(), 30);
    EXPECT_EQ(routes[2].age.value(), 0);
    EXPECT_EQ(routes[3].metric1.value(), 1);
    EXPECT_EQ(routes[3].interface_index.value(), 1u);
    EXPECT_EQ(routes[4].type.value(), mib::route_direct);
    EXPECT_EQ(routes[4].protocol.value(), mib::configured);
    EXPECT_EQ(routes[4].next_hop_length.value(), 0u);
    EXPECT_EQ(routes[5].type.value(), mib::route_remote);
    // The next hop of the titled route is the SNPA recorded for that IS, not its title, so the
    // route depends on the IS having been recorded above.
    EXPECT_EQ(shown(OctetSpan{routes[5].next_hop, routes[5].next_hop_length.value()}), shown(peer_mac));
    EXPECT_EQ(shown(OctetSpan{routes[5].destination, routes[5].destination_length.value()}), "39");
    // Nothing unset leaves: the octets past each field's value are zero.
    EXPECT_EQ(routes[5].destination[1], 0);

    const auto media = net_to_media_table(blocks);
    // Three ES pairs, the IS, and the SNPA of the direct route; the titled and any_is routes add
    // nothing here.
    ASSERT_EQ(media.size(), 5u);
    EXPECT_EQ(media[2].type.value(), mib::media_static);
    EXPECT_EQ(media[2].holding_time.value(), 40);
    EXPECT_EQ(media[1].type.value(), mib::media_dynamic);
    EXPECT_EQ(shown(OctetSpan{media[4].physical, media[4].physical_length.value()}), shown(other_mac));
    // A configured SNPA has no age to count down, which is shown as -1.
    EXPECT_EQ(media[4].age.value(), -1);
}

}  // namespace
}  // namespace kesta::network::esis::test

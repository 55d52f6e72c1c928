// Route resolution: the cache, the address-mapping rules, the ES and IS tables, the routing entries and their
// routes, SNPA extraction, and what hellos and redirects change in cached routes.
#include "esis_fixture.h"

#include "engine/network/esis/reception.h"
#include "engine/network/esis/routing.h"

namespace kesta::network::esis::test {
namespace {

TEST(SnpaExtraction, EachFormatTakesItsPartOfTheAddress) {
    const Octets address = hex("12 34 56");
    // In formats 0 and 5 the skip counts octets, in formats 1, 2, 3 and 6 semi-octets: a skip of 1
    // into 12 34 56 starts at 34 in the first two and at the digit 2 in the others. Format 2 fills
    // an odd digit count with F (3 4 5 gives 34 5F), format 3 gives each digit as a character, and
    // format 4 returns the skip itself. Format 6 puts the digit count first and shortens a request
    // to what is left: nine digits asked after one give 5, then 2 3 4 5 6. Addresses too short for
    // formats 0 and 3, nothing left to take, and the unknown format 7 give no SNPA.
    const struct {
        unsigned skip, length, format;
        Octets extra;
        std::optional<std::string> snpa;
    } cases[] = {
        {1, 2, 0, {}, "34 56"},      {2, 2, 0, {}, std::nullopt},      {1, 3, 1, {}, "03 23 45"},
        {2, 3, 2, {}, "34 5F"},      {0, 4, 3, {}, "31 32 33 34"},     {5, 2, 3, {}, std::nullopt},
        {7, 0, 4, {}, "07"},         {1, 0, 5, hex("AA"), "34 56 AA"}, {3, 0, 5, {}, std::nullopt},
        {0, 4, 6, {}, "41 23 40"},   {1, 9, 6, {}, "52 34 56"},        {1, 2, 6, {}, "22 34"},
        {6, 1, 6, {}, std::nullopt}, {0, 0, 7, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto snpa = extract_snpa(address, c.skip, c.length, c.format, c.extra);
        ASSERT_EQ(snpa.has_value(), c.snpa.has_value()) << c.format << " " << c.skip;
        // The assertion above has shown that both SNPAs are present or both absent, so the
        // expected one can be read here too.
        if (snpa) {
            EXPECT_EQ(shown(snpa->snpa), *c.snpa) << c.format << " " << c.skip;
        }
    }
    // Private octets past the longest SNPA are cut, and so is their count.
    auto cut = extract_snpa(Octets(22, 1), 0, 0, 5, hex("01 02 03 04 05 06 07 08"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->snpa.size(), 23u);
    EXPECT_EQ(cut->extra_count, 8u);
}

// Two usable subnetworks to route over: attachment 0 serves the subnetwork with index 0 and
// attachment 1 the other, so a test makes one unusable by taking its attachment down. The helpers
// put rules, entries and routes straight into the block's own lists, from the block's own pools,
// as resolution will find them.
struct Routes : EsisFixture {
    Routes() {
        for (auto& held : block.subnetworks) {
            reserve(*held);
            block.attachment_up(held->index == 0 ? 0 : 1, std::nullopt);
        }
    }

    // An empty mask matches every destination. The mask's length is the one length kept, so the
    // result must be as long as the mask. The defaults extract nothing, which suits rules that
    // lead to the all-ES group.
    MappingRule& add_rule(Subnetwork& target, OctetSpan mask, OctetSpan result, std::uint16_t length = 0,
                          std::uint16_t format = 0, std::uint16_t skip = 0) {
        auto rule = target.rule_pool.take();
        rule->mask_length = static_cast<std::uint16_t>(mask.size());
        std::ranges::copy(mask, rule->mask.begin());
        std::ranges::copy(result, rule->result.begin());
        rule->snpa_length = length;
        rule->snpa_format = format;
        rule->skip = skip;
        target.rules.push_back(std::move(rule));
        return *target.rules.back();
    }

    // An entry of kind title is searched with the title of an IS, not with the destination, so
    // both kinds may have the same mask and result without hiding each other.
    RoutingEntry& add_entry(OctetSpan mask, OctetSpan result, KeyKind kind = KeyKind::nsap) {
        auto entry = block.entry_pool.take();
        entry->mask_length = static_cast<std::uint16_t>(mask.size());
        std::ranges::copy(mask, entry->mask.begin());
        entry->result.assign(result);
        entry->kind = kind;
        block.prefix_entries.push_back(std::move(entry));
        return *block.prefix_entries.back();
    }

    // The records belong to the block and the entry holds pointers to them, so a free record must
    // be left when this is called. The rank is the position counted from one: the second route of
    // an entry gets rank 2 and is tried after the first.
    RouteRecord& add_route(RoutingEntry& entry, RouteType type, Subnetwork& target, OctetSpan given) {
        RouteRecord* record = block.free_routes.back();
        block.free_routes.pop_back();
        record->type = type;
        record->subnetwork = &target;
        record->target.assign(given);
        record->rank = static_cast<std::uint8_t>(entry.routes.size() + 1);
        record->set_stamp(block.next_route_stamp());
        entry.routes.push_back(record);
        return *record;
    }
};

TEST_F(Routes, NothingMatchedAndTooLongDestinations) {
    EXPECT_EQ(resolve_route(block, peer_nsap, 0).result, route_result::unmatched);
    add_rule(subnetwork(), {}, {});
    // The rule just added matches everything, so it is the length that stops this one: an NSAP
    // address has at most 20 octets, and this has 24.
    EXPECT_EQ(resolve_route(block, Octets(24, 0x49), 0).result, route_result::unmatched);
}

TEST_F(Routes, AnAllEsRouteBecomesDirectOnAUnicastEsh) {
    subnetwork().features = feature::default_all_es | feature::record_es_hellos;
    add_rule(subnetwork(), {}, {});
    // The rule has no SNPA to extract, so the route goes to the group address of all end systems,
    // as the feature allows.
    Resolution route = resolve_route(block, peer_nsap, 0);
    ASSERT_EQ(route.result, route_result::found);
    EXPECT_EQ(route.entry->flags, route_flag::all_es);
    EXPECT_EQ(shown(route.entry->snpa.view()), "09 00 2B 00 00 04");
    // Relay mode takes no group route.
    block.cache.remove(*route.entry);
    EXPECT_EQ(resolve_route(block, peer_nsap, route_mode::relay).result, route_result::unusable);
    // The cached route was removed and relay mode made none, so a new group route is needed for
    // the hello to change.
    route = resolve_route(block, peer_nsap, 0);

    receive_pdu(block, 0, cast::individual, peer_mac,
                encode_end_system_hello(std::array{OctetSpan{peer_nsap}}, 90, false));
    // The hello changes the cached entry in place: the pointer taken before it shows the new flag,
    // the sender's SNPA and the hello's holding time of 90.
    EXPECT_EQ(route.entry->flags, route_flag::direct);
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(peer_mac));
    EXPECT_EQ(route.entry->timer.remaining(), 90);

    // The next resolution finds it in the cache, and a later one from the ES table.
    EXPECT_EQ(resolve_route(block, peer_nsap, 0).entry, route.entry);
    // With the cache emptied, the answer has to come from what the hello left in the ES table, and
    // the new route takes over the 90 seconds that remain there.
    block.cache.remove(*route.entry);
    Resolution again = resolve_route(block, peer_nsap, 0);
    ASSERT_TRUE(again.entry);
    EXPECT_EQ(again.entry->flags, route_flag::direct);
    EXPECT_EQ(again.entry->timer.remaining(), 90);
}

TEST_F(Routes, ARuleOnAnUnusableSubnetworkLeavesItToTheRoutingEntries) {
    add_rule(subnetwork(), hex("FF"), hex("49"), 6, 0, 4);
    block.attachment_down(0);
    // The rule matches but its subnetwork is down, and there is no routing entry yet to fall back
    // on. That is unusable, not unmatched.
    EXPECT_EQ(resolve_route(block, peer_nsap, 0).result, route_result::unusable);
    RoutingEntry& entry = add_entry(hex("FF"), hex("49"));
    add_route(entry, RouteType::snpa, subnetwork(1), peer_mac);
    Resolution route = resolve_route(block, peer_nsap, 0);
    ASSERT_EQ(route.result, route_result::found);
    EXPECT_EQ(route.entry->subnetwork, &subnetwork(1));
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(peer_mac));

    // A cached route whose subnetwork went down is dropped at its next use.
    block.attachment_down(1);
    EXPECT_EQ(resolve_route(block, peer_nsap, 0).result, route_result::unusable);
    EXPECT_TRUE(block.cache.in_use().empty());
}

TEST_F(Routes, ARouteFromARuleOrTheEsTableLeavesTheRouteMemoryEmpty) {
    RoutingEntry& entry = add_entry(hex("FF"), hex("49"));
    add_route(entry, RouteType::snpa, subnetwork(1), peer_mac);
    // Resolves through the routing entry and checks that the memory names the route taken: its
    // identifier is in the upper 16 bits, and the lower 16 stay 0 because no title was followed.
    // The memory is cleared first, or the search would go on after the route of the last walk. A
    // failed assertion leaves the lambda, not the test.
    const auto walked = [&] {
        block.route_memory = 0;
        ASSERT_EQ(resolve_route(block, peer_nsap, route_mode::next_route).result, route_result::found);
        ASSERT_EQ(block.route_memory, std::uint32_t{entry.routes[0]->identifier} << 16);
    };

    walked();
    add_rule(subnetwork(), hex("FF FF FF FF FF"), hex("49 00 01 02 02"), 6, 0, 4);
    ASSERT_EQ(resolve_route(block, hex("49 00 01 02 02 00 00 00 00 07 01"), 0).result, route_result::found);
    EXPECT_EQ(block.route_memory, 0u) << "an address-mapping rule";

    // The memory must be filled again, since the rule cleared it; otherwise the check after the ES
    // table would pass on the old zero. The peer's NSAP does not match the new rule, so this still
    // walks the entry.
    walked();
    const Octets far_nsap = hex("49 00 01 02 03 00 00 00 00 08 01");
    subnetwork(1).partial = 1;
    ASSERT_EQ(block.record_end_system(subnetwork(1), far_nsap, 50, 50, other_mac), TableError::none);
    const Resolution route = resolve_route(block, far_nsap, 0);
    ASSERT_EQ(route.result, route_result::found);
    // The routing entry for 49 matches this destination too and would give the peer's SNPA, so the
    // other SNPA shows that the ES table was asked first.
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(other_mac));
    EXPECT_EQ(block.route_memory, 0u) << "the ES table";
}

TEST_F(Routes, ExtractionFromTheDestinationAndItsFailure) {
    add_rule(subnetwork(), hex("FF"), hex("49"), 6, 0, 4);
    Resolution route = resolve_route(block, hex("49 00 01 02 02 00 00 00 00 07 01"), 0);
    ASSERT_EQ(route.result, route_result::found);
    // Skipping four octets and taking six of 49 00 01 02 02 00 00 00 00 07 01 leaves 02 00 00 00
    // 00 07.
    EXPECT_EQ(shown(route.entry->snpa.view()), "02 00 00 00 00 07");
    EXPECT_EQ(route.entry->flags, route_flag::direct);
    // Three octets end before the skip of four does. The rule still matched, so the result is
    // unusable and not unmatched.
    EXPECT_EQ(resolve_route(block, hex("49 00 01"), 0).result, route_result::unusable);
}

TEST_F(Routes, TheUseListMovesEverySixthHitAndTheOldestEntryMakesRoom) {
    subnetwork().features = feature::default_all_es;
    add_rule(subnetwork(), {}, {});
    std::vector<RouteCacheEntry*> made;
    // The last octet tells the destinations apart while the cache has at most 255 entries, which
    // also leaves 49 FF unused for the step below.
    for (std::size_t i = 0; i < block.cache.size(); ++i)
        made.push_back(resolve_route(block, hex("49") + Octets{static_cast<std::uint8_t>(i)}, 0).entry);
    EXPECT_EQ(block.cache.in_use().front(), made.back());
    // The caller hands back the entry and stamp it kept from an earlier resolution. Five such hits
    // only count; the sixth moves the entry to the front and sets its count back to 0, so the list
    // is not relinked at every hit.
    for (int i = 0; i < 5; ++i) resolve_route(block, hex("49 00"), 0, made[0], made[0]->stamp);
    EXPECT_EQ(block.cache.in_use().back(), made[0]);
    resolve_route(block, hex("49 00"), 0, made[0], made[0]->stamp);
    EXPECT_EQ(block.cache.in_use().front(), made[0]);
    EXPECT_EQ(made[0]->uses, 0);

    // With made[0] now in front, made[1] is the oldest and is reused for 49 FF. Its stamp has to
    // change, because a caller may still hold the pointer with the old stamp and would otherwise
    // take the new destination's route for its own.
    const std::uint16_t old_stamp = made[1]->stamp;
    Resolution fresh = resolve_route(block, hex("49 FF"), 0);
    EXPECT_EQ(fresh.entry, made[1]);
    EXPECT_NE(fresh.entry->stamp, old_stamp);
    EXPECT_EQ(block.cache.find(hex("49 01")), nullptr);
}

TEST_F(Routes, TitledRoutesFollowOneIndirectionAndNeverLoop) {
    // A route through an IS named by a title, whose routing entry names the same title again.
    RoutingEntry& entry = add_entry(hex("FF"), hex("49"));
    add_route(entry, RouteType::titled_is, subnetwork(), is_title);
    RoutingEntry& titled = add_entry(hex("FF"), hex("49"), KeyKind::title);
    add_route(titled, RouteType::titled_is, subnetwork(), is_title);
    EXPECT_EQ(resolve_route(block, peer_nsap, 0).result, route_result::unusable);

    // Once the title has a route of its own, the destination goes there, through the IS.
    add_route(titled, RouteType::snpa, subnetwork(1), other_mac);
    Resolution route = resolve_route(block, peer_nsap, route_mode::next_route);
    ASSERT_EQ(route.result, route_result::found);
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(other_mac));
    EXPECT_EQ(route.entry->flags, route_flag::through_is);
    EXPECT_EQ(shown(route.entry->is_title.view()), shown(is_title));
    // The upper half holds the route of the destination's entry, the lower half that of the
    // title's entry: identifiers 3 and 5 would give 0x00030005. The title's first route names the
    // title itself and is passed over, so its second is remembered.
    EXPECT_EQ(block.route_memory, std::uint32_t{entry.routes[0]->identifier} << 16 | titled.routes[1]->identifier);
    // No alternative is left after it.
    EXPECT_EQ(resolve_route(block, peer_nsap, route_mode::next_route).result, route_result::unusable);

    // A known IS is taken directly.
    ASSERT_EQ(block.record_intermediate_system(subnetwork(), is_title, 50, 50, peer_mac), TableError::none);
    // The search starts again from the first route; with the old memory it would end as unusable,
    // as just above.
    block.route_memory = 0;
    route = resolve_route(block, peer_nsap, route_mode::next_route);
    ASSERT_TRUE(route.entry);
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(peer_mac));
}

TEST_F(Routes, ARedirectMovesACachedRouteAndDropsItsPrivatePart) {
    subnetwork().features = feature::obey_redirects;
    RoutingEntry& entry = add_entry(hex("FF"), hex("49"));
    RouteRecord& record = add_route(entry, RouteType::snpa, subnetwork(), other_mac);
    record.extra.assign(hex("AA BB"));
    Resolution route = resolve_route(block, peer_nsap, 0);
    ASSERT_TRUE(route.entry);
    EXPECT_EQ(route.entry->extra_count, 2u);
    EXPECT_EQ(shown(route.entry->plain_snpa()), shown(other_mac));

    // This redirect came to a group and from a station that is not the route's next hop, so the
    // route stays as it is. The next one comes to this node alone, from the SNPA the route uses,
    // and is obeyed.
    receive_pdu(block, 0, cast::all_es, peer_mac, encode_redirect(peer_nsap, peer_mac, {}, 40, false));
    EXPECT_EQ(route.entry->extra_count, 2u);
    receive_pdu(block, 0, cast::individual, other_mac, encode_redirect(peer_nsap, peer_mac, is_title, 40, false));
    EXPECT_EQ(shown(route.entry->snpa.view()), shown(peer_mac));
    // The private octets AA BB belonged to the old SNPA and must not be sent with the new one.
    EXPECT_EQ(route.entry->extra_count, 0u);
    EXPECT_EQ(route.entry->holding_time, 40);
    EXPECT_EQ(shown(route.entry->is_title.view()), shown(is_title));
    // A redirect for a destination that has no cached route changes nothing.
    receive_pdu(block, 0, cast::individual, other_mac, encode_redirect(our_nsap, peer_mac, {}, 40, false));
    EXPECT_EQ(block.cache.find(our_nsap), nullptr);
}

TEST_F(Routes, RedirectsGoOnlyToSourcesOnTheSubnetwork) {
    subnetwork().features = feature::default_all_es;
    add_rule(subnetwork(), {}, {});
    Resolution route = resolve_route(block, peer_nsap, 0);
    ASSERT_TRUE(route.entry);
    EXPECT_TRUE(send_redirect(block, *block.attachment(0), *route.entry, {peer_nsap, peer_nsap, other_mac}));
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(shown(port.sent[0].snpa), shown(other_mac));
    // The route lies on the first subnetwork, so a source heard on the second could not use the
    // SNPA that the redirect would name.
    EXPECT_FALSE(send_redirect(block, *block.attachment(1), *route.entry, {peer_nsap, peer_nsap, other_mac}));
}

TEST_F(Routes, TrafficRefreshesARouteOrMakesAGroupRouteDirect) {
    subnetwork().features = feature::default_all_es;
    subnetwork().local_holding_time = 40;
    add_rule(subnetwork(), {}, {});
    RouteCacheEntry& route = *resolve_route(block, peer_nsap, 0).entry;
    // Traffic heard on another subnetwork says nothing of this route.
    refresh_route(block, peer_nsap, peer_mac, subnetwork(1));
    EXPECT_EQ(route.flags, route_flag::all_es);
    // The first traffic from the peer replaces the group address by its own SNPA and starts the
    // local holding time of 40.
    refresh_route(block, peer_nsap, peer_mac, subnetwork());
    EXPECT_EQ(route.flags, route_flag::direct);
    EXPECT_EQ(shown(route.snpa.view()), shown(peer_mac));
    passes(2);
    EXPECT_EQ(route.timer.remaining(), 20);
    // The same NSAP at another SNPA does not show that the cached SNPA still answers, so the 20
    // seconds left are not extended.
    refresh_route(block, peer_nsap, other_mac, subnetwork());
    EXPECT_EQ(route.timer.remaining(), 20);
    refresh_route(block, peer_nsap, peer_mac, subnetwork());
    EXPECT_EQ(route.timer.remaining(), 40);
    // Four passes of ten seconds use up the 40, and the entry leaves the cache. From here on the
    // reference must not be read for this route.
    passes(4);
    EXPECT_EQ(block.cache.find(peer_nsap), nullptr);
}

}  // namespace
}  // namespace kesta::network::esis::test

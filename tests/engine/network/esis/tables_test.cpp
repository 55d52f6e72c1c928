// The ES-IS block: its subnetworks as the LAN SAP describes them, the ES and IS tables, the timer list and hellos.
#include "esis_fixture.h"

#include "engine/network/esis/pdu.h"
#include "engine/network/esis/reception.h"

namespace kesta::network::esis::test {
namespace {

TEST(SubnetworkDescriptions, SemiOctetsGiveTypesAndAttachmentsNamedInOrder) {
    const std::vector<Address> names{address(hex("0A")), address(hex("0B")), address(hex("0C"))};
    auto described = describe_subnetworks(hex("51"), 2, names);
    ASSERT_EQ(described.size(), 2u);
    EXPECT_EQ(described[0].type, 1u);
    // The names are dealt out in order, two to each subnetwork: 0A and 0B go to the first, 0C to
    // the second, whose other attachment stays without a name.
    ASSERT_EQ(described[0].attachment_names.size(), 2u);
    EXPECT_EQ(shown(described[0].attachment_names[1].view()), "0B");
    ASSERT_EQ(described[1].attachment_names.size(), 2u);
    EXPECT_EQ(shown(described[1].attachment_names[0].view()), "0C");
    EXPECT_TRUE(described[1].attachment_names[1].empty());

    // One octet describes two subnetworks, yet 200 are asked for: the count is cut to the most
    // there can be, and the missing descriptions do not stop it.
    EXPECT_EQ(describe_subnetworks(hex("00"), 200, {}).size(), most_subnetworks);
    // A type that does not exist is taken as a LAN.
    EXPECT_EQ(describe_subnetworks(hex("F0"), 1, {})[0].type, 0u);
}

// Time is gathered until it makes a full pass of 20 units, and each pass takes ten seconds from
// every armed element. Between passes the remaining times do not move.
TEST(TimerLists, MoveInTenSecondPasses) {
    TimerList timers;
    TimerElement soon, later;
    int fired_soon = 0, fired_later = 0;
    soon.on_expiry = [&] { ++fired_soon; };
    later.on_expiry = [&] { ++fired_later; };
    timers.arm(soon, 1, TimerKind::route_cache);
    timers.arm(later, 15, TimerKind::route_cache);
    for (int i = 0; i < 19; ++i) timers.elapse(1);
    // Nineteen units are one short of a pass, so even the one-second timer has not moved. The
    // twentieth fires it and takes the other from 15 to 5.
    EXPECT_EQ(soon.remaining(), 1);
    timers.elapse(1);
    EXPECT_EQ(fired_soon, 1);
    EXPECT_EQ(fired_later, 0);
    EXPECT_EQ(later.remaining(), 5);
    timers.elapse(25);  // The excess over one pass is dropped.
    // The call with 25 made one pass, which ended the last 5 seconds, and dropped the 5 units left
    // over. These 19 units therefore make no further pass.
    timers.elapse(19);
    EXPECT_EQ(fired_later, 1);
    EXPECT_EQ(timers.size(), 0u);
}

TEST(TimerLists, AnElementThatDiesLeavesItsList) {
    TimerList timers;
    auto element = std::make_unique<TimerElement>();
    timers.arm(*element, 5, TimerKind::es_snpa);
    element.reset();
    EXPECT_EQ(timers.size(), 0u);
    // A link left behind by the destroyed element would be followed into freed memory here.
    timers.elapse(TimerList::pass_length);
}

// Both elements expire in the same pass and each handler destroys the other element, never its
// own. Whichever fires first, the second is gone before its turn, so the list must not go on from
// a pointer it took before calling the handler. The count is 1 in either order.
TEST(TimerLists, AHandlerMayDestroyAnotherExpiringElement) {
    TimerList timers;
    auto first = std::make_unique<TimerElement>();
    auto second = std::make_unique<TimerElement>();
    int fired = 0;
    first->on_expiry = [&] { ++fired, second.reset(); };
    second->on_expiry = [&] { ++fired, first.reset(); };
    timers.arm(*first, 1, TimerKind::route_cache);
    timers.arm(*second, 1, TimerKind::route_cache);
    timers.elapse(TimerList::pass_length);
    EXPECT_EQ(fired, 1);
}

using EndSystems = EsisFixture;

TEST_F(EndSystems, AnNsapAtTwoSnpasLivesUntilBothExpire) {
    reserve(subnetwork());
    ASSERT_EQ(block.record_end_system(subnetwork(), peer_nsap, 15, 15, peer_mac), TableError::none);
    ASSERT_EQ(block.record_end_system(subnetwork(), peer_nsap, 25, 25, other_mac), TableError::none);
    StationEntry* entry = subnetwork().end_systems.find(peer_nsap);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->elements.size(), 2u);
    passes(2);
    // Two passes end the element with 15 seconds and leave the other with 5. The entry itself
    // stays in place, since it lives as long as one of its elements does.
    ASSERT_EQ(subnetwork().end_systems.find(peer_nsap), entry);
    EXPECT_EQ(entry->elements.size(), 1u);
    passes(1);
    EXPECT_EQ(subnetwork().end_systems.find(peer_nsap), nullptr);
    // Expiry gives the elements and the entry back to their pools: 8 and 4 are what the fixture
    // reserved.
    EXPECT_EQ(subnetwork().element_pool.available(), 8u);
    EXPECT_EQ(subnetwork().end_systems.entries.available(), 4u);
}

TEST_F(EndSystems, EmptyPoolsAndLockedSnpasRefuseWithTheirReasons) {
    EXPECT_EQ(block.record_end_system(subnetwork(), peer_nsap, 0, 20, peer_mac), TableError::no_entry);
    ASSERT_TRUE(subnetwork().end_systems.entries.reserve(1));
    // The single entry must not stay taken by this refused attempt, for the successful one below
    // needs it and no second entry is reserved.
    EXPECT_EQ(block.record_end_system(subnetwork(), peer_nsap, 0, 20, peer_mac), TableError::no_element);
    ASSERT_TRUE(subnetwork().element_pool.reserve(1));
    EXPECT_EQ(block.record_end_system(subnetwork(), peer_nsap, 0, 20, peer_mac), TableError::none);
    // A first time of 0 records the SNPA without a limit, although the second time is 20. Such an
    // element is locked against being recorded again, and the thousand seconds below do not remove
    // it.
    EXPECT_EQ(block.record_end_system(subnetwork(), peer_nsap, 0, 20, peer_mac), TableError::locked);
    passes(100);
    EXPECT_NE(subnetwork().end_systems.find(peer_nsap), nullptr);
}

TEST_F(EndSystems, AnIsHelloWithHoldingTimeZeroWithdrawsTheSnpa) {
    reserve(subnetwork());
    // Withdrawing what was never recorded is no error and creates nothing.
    EXPECT_EQ(block.record_intermediate_system(subnetwork(), is_title, 0, 0, peer_mac), TableError::none);
    EXPECT_EQ(subnetwork().intermediate_systems.size(), 0u);
    ASSERT_EQ(block.record_intermediate_system(subnetwork(), is_title, 40, 40, peer_mac), TableError::none);
    ASSERT_EQ(block.record_intermediate_system(subnetwork(), is_title, 40, 40, other_mac), TableError::none);
    EXPECT_EQ(block.record_intermediate_system(subnetwork(), is_title, 0, 0, peer_mac), TableError::none);
    // The title was known at two SNPAs, so withdrawing one leaves the entry with the other. It
    // goes with the last one, and both elements return to the pool.
    ASSERT_NE(subnetwork().intermediate_systems.find(is_title), nullptr);
    EXPECT_EQ(block.record_intermediate_system(subnetwork(), is_title, 0, 0, other_mac), TableError::none);
    EXPECT_EQ(subnetwork().intermediate_systems.find(is_title), nullptr);
    EXPECT_EQ(subnetwork().element_pool.available(), 8u);
}

TEST_F(EndSystems, ReceivedHellosFillTheTablesAndZeroHoldingTimeWithdraws) {
    reserve(subnetwork());
    subnetwork().features = feature::record_es_hellos | feature::record_is_hellos;
    const Octets esh = encode_end_system_hello(std::array{OctetSpan{peer_nsap}}, 60, true);
    receive_pdu(block, 0, cast::all_is, peer_mac, esh);
    StationEntry* entry = subnetwork().end_systems.find(peer_nsap);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->first_element()->timer.remaining(), 60);

    // No station may lock itself into the table.
    receive_pdu(block, 0, cast::all_is, peer_mac, encode_end_system_hello(std::array{OctetSpan{peer_nsap}}, 0, false));
    EXPECT_EQ(subnetwork().end_systems.find(peer_nsap), nullptr);
    // The first hello with time 0 removed the entry; this one finds none. Both matter, because the
    // same 0 given directly to the table would make a locked element.
    receive_pdu(block, 0, cast::all_is, peer_mac, encode_end_system_hello(std::array{OctetSpan{peer_nsap}}, 0, false));
    EXPECT_EQ(subnetwork().end_systems.find(peer_nsap), nullptr);

    // Holding times beyond what the timers hold are cut.
    receive_pdu(block, 0, cast::all_is, peer_mac,
                encode_end_system_hello(std::array{OctetSpan{peer_nsap}}, 65535, false));
    ASSERT_NE(subnetwork().end_systems.find(peer_nsap), nullptr);
    EXPECT_EQ(subnetwork().end_systems.find(peer_nsap)->first_element()->timer.remaining(), 32767);

    receive_pdu(block, 0, cast::all_es, peer_mac, encode_intermediate_system_hello(is_title, 30, false));
    ASSERT_NE(subnetwork().intermediate_systems.find(is_title), nullptr);
    receive_pdu(block, 0, cast::all_is, other_mac, encode_intermediate_system_hello(is_title, 30, false));
    // The hello from the second station came to the group of all intermediate systems, where this
    // node takes no IS hello, so the title keeps its one SNPA.
    EXPECT_EQ(subnetwork().intermediate_systems.find(is_title)->elements.size(), 1u);
}

using Hellos = EsisFixture;

TEST_F(Hellos, AnAttachmentUpSendsEsHellosToAllIntermediateSystems) {
    subnetwork().features = feature::send_es_hellos;
    subnetwork().es_hello_period = 30;
    EXPECT_EQ(block.attachment_up(0, std::nullopt), 0);
    // An attachment already up answers 1 and keeps its name, and an index that does not exist
    // answers 4.
    EXPECT_EQ(block.attachment_up(0, hex("02 00 00 00 00 99")), 1);
    EXPECT_EQ(shown(block.attachment(0)->name.view()), "02 00 00 00 00 01");
    EXPECT_EQ(block.attachment_up(7, std::nullopt), 4);
    EXPECT_EQ(subnetwork().state, subnetwork_state::usable);
    // The first hello goes out at the first pass, without waiting for the period of 30 seconds.
    passes(1);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(shown(port.sent[0].snpa), "09 00 2B 00 00 05");
    // The length 0x15 is 21: nine octets of fixed header, one for the number of addresses, one for
    // the address length and ten for the address. The holding time 0x3C is 60, twice the period,
    // so one lost hello does not remove this node from its neighbours' tables.
    EXPECT_EQ(shown(port.sent[0].pdu), "82 15 01 00 02 00 3C 00 00 01 0A " + shown(our_nsap));
    passes(2);
    EXPECT_EQ(port.sent.size(), 1u);
    passes(1);
    EXPECT_EQ(port.sent.size(), 2u);

    // While the port is inactive a whole period passes without a hello, but the timer stays armed,
    // so hellos can resume without a new attachment up.
    port.is_active = false;
    passes(3);
    EXPECT_EQ(port.sent.size(), 2u);
    EXPECT_TRUE(block.attachment(0)->hello_es.armed());

    EXPECT_EQ(block.attachment_down(0), 0);
    // A second down answers 1, as a second up does.
    EXPECT_EQ(block.attachment_down(0), 1);
    EXPECT_FALSE(block.attachment(0)->hello_es.armed());
    EXPECT_EQ(subnetwork().state, subnetwork_state::defined);
}

TEST_F(Hellos, IsHellosCarryTheTitleAndAChecksumWhenAsked) {
    subnetwork().features = feature::send_is_hellos;
    subnetwork().flags = subnetwork_flag::esis_checksum;
    port.own_nsaps.clear();
    block.attachment_up(0, std::nullopt);
    passes(1);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(shown(port.sent[0].snpa), "09 00 2B 00 00 04");
    const Octets& ish = port.sent[0].pdu;
    // The length 0x13 is 19: nine octets of header, one for the title's length and nine for the
    // title. The comparison ends before octets eight and nine, which hold the checksum.
    EXPECT_EQ(shown(OctetSpan{ish}.first(7)), "82 13 01 00 04 00 02");
    auto decoded = decode_pdu(ish, cast::individual);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(shown(std::get<IntermediateSystemHello>(*decoded).title), shown(block.title.view()));

    // Without a title there is no ISH to send, but the timer goes on.
    block.title.clear();
    port.sent.clear();
    passes(1);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(block.attachment(0)->hello_is.armed());
}

TEST_F(Hellos, AnX25SubnetworkArmsTheIdleCheckAndNoEsHello) {
    subnetwork().features = feature::send_es_hellos | feature::x25_circuits;
    block.attachment_up(0, std::nullopt);
    // The timer that would send ES hellos serves here as the idle check, so its kind has to be
    // looked at when it expires. Seven passes go beyond its 60 seconds, and still nothing is sent.
    EXPECT_EQ(block.attachment(0)->hello_es.kind(), TimerKind::circuit_idle);
    EXPECT_EQ(block.attachment(0)->hello_es.remaining(), 60);
    passes(7);
    EXPECT_TRUE(port.sent.empty());
}

}  // namespace
}  // namespace kesta::network::esis::test

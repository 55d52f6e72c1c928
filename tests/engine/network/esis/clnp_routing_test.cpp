// ES-IS as the routing of CLNP inside the class 4 entity, configured by the "E2I" commands of a LAN node: the hellos
// that leave once the attachment is up, the first PDU to a peer going to all end systems until the peer's ESH makes
// the route direct, the ESH that answers a PDU heard through a group address, local delivery by rule, redirects
// when this system forwards back onto the LAN a PDU came from, and requests with no route at all.
#include "esis_routing_fixture.h"

#include "engine/admin/text_commands.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/network_seam.h"

namespace kesta::network::esis::test {
namespace {

using kesta::test::shown;

TEST_F(EsisRouting, TheStartBuildsTheBlockAndAnUpAttachmentSendsItsEndSystemHelloWithinTenSeconds) {
    ASSERT_NE(clnp_esis(), nullptr);
    ASSERT_EQ(block().subnetworks.size(), 3u);
    configure(lan_node);
    frames.clear();
    // The ES-IS timers run in passes of ten seconds; the first hello leaves at the first pass.
    for (int tenth = 0; tenth < 100 && frames.empty(); ++tenth) tick();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].sap_word, lan_word);
    EXPECT_EQ(shown(frames[0].snpa), shown(all_intermediate_systems));
    EXPECT_EQ(shown(frames[0].octets),
              "82 20 01 00 02 00 3C 00 00 02 0A " + shown(our_nsap) + " 0A " + shown(user_nsap));
}

TEST_F(EsisRouting, TheFirstPduGoesToAllEndSystemsUntilThePeersHelloMakesTheRouteDirect) {
    configure(lan_node);
    frames.clear();
    request(peer_nsap, hex("01 02 03"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sap_word, lan_word);
    EXPECT_EQ(shown(frames[0].snpa), shown(all_end_systems));
    // Headers on this LAN carry no checksum: its flags say so.
    EXPECT_EQ(shown(OctetSpan{frames[0].octets}.subspan(7, 2)), "00 00");

    // A hello sent to us alone turns the group route into one to the peer's MAC address.
    inject(hello_of(peer_nsap));
    frames.clear();
    request(peer_nsap, hex("04 05 06"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));

    // The LAN's largest SDU is 1487 octets: behind a header of 40, 3000 octets leave as 1440, 1440 and 120.
    frames.clear();
    request(peer_nsap, Octets(3000, 0x5A));
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].octets[1], 40) << i;
        EXPECT_EQ(frames[i].octets.size() - 40, i < 2 ? 1440u : 120u) << i;
        EXPECT_EQ(shown(frames[i].snpa), shown(peer_mac)) << i;
    }

    // A hello heard on a group address changes nothing of a route.
    request(far_nsap, hex("07"));
    inject(hello_of(far_nsap), far_mac, cast::all_is);
    frames.clear();
    request(far_nsap, hex("08"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(all_end_systems));
}

TEST_F(EsisRouting, APduHeardThroughTheGroupAddressIsAnsweredWithAHelloToItsSender) {
    configure(lan_node);
    frames.clear();
    Pdu pdu;
    pdu.destination = user_nsap;
    inject(pdu.octets(), peer_mac, cast::all_es);
    ASSERT_EQ(indications().size(), 1u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));
    EXPECT_EQ(shown(frames[0].octets), "82 15 01 00 02 00 3C 00 00 01 0A " + shown(user_nsap));

    // Sent to us alone, it is only delivered.
    frames.clear();
    inject(pdu.octets());
    EXPECT_EQ(indications().size(), 2u);
    EXPECT_TRUE(frames.empty());

    // An error report for our NSAP heard through the group is delivered and answered the same way.
    Pdu report;
    report.flags_and_type = 0x01;
    report.destination = user_nsap;
    report.options = hex("C1 02 81 00");
    report.data = Pdu{}.octets();
    inject(report.octets(), peer_mac, cast::all_es);
    EXPECT_EQ(indications().size(), 3u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));
    EXPECT_EQ(shown(frames[0].octets), "82 15 01 00 02 00 3C 00 00 01 0A " + shown(user_nsap));
}

TEST_F(EsisRouting, ARuleDeliversToALocalSapAndCountsGoToTheAttachment) {
    configure(lan_node);
    frames.clear();
    request(user_nsap, hex("0A 0B"));
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(indications().size(), 1u);
    EXPECT_EQ(shown(indications()[0].chain1), "0A 0B");

    // What arrives on the LAN is counted on its attachment: one DT of eight octets, and one header error.
    inject(Pdu{}.octets());
    inject(hex("81 05 01 32 1C 00 05 00 00"));
    const Attachment& lan = *block().attachment(2);
    EXPECT_EQ(lan.long_counters[2], 1u);
    EXPECT_EQ(lan.long_counters[3], 8u);
    EXPECT_EQ(lan.short_counters[0], 1u);
}

TEST_F(EsisRouting, AnNsapOfThisNodeNeedsNoRuleButNothingLeavesWithoutTheEsisTables) {
    // Before any subnetwork is up, the user's own NSAP is still reached through the SAP table; another is not.
    request(user_nsap, hex("0A"));
    ASSERT_EQ(indications().size(), 1u);
    EXPECT_EQ(shown(indications()[0].chain1), "0A");
    request(peer_nsap, hex("0B"));
    EXPECT_TRUE(frames.empty());

    // A LAN SAP that came after the start has no ES-IS block, and so no route: nothing goes out to any group.
    add_sap({.index = 140,
             .user = clnp_entity,
             .provider = lan_entity,
             .parent = parent_sap,
             .service = kernel::service::lan_subnetwork,
             .flags = kernel::selector_flag::not_in_address});
    add_sap({.index = 141,
             .user = user_entity,
             .provider = clnp_entity,
             .parent = 140,
             .service = kernel::service::connectionless_network,
             .selector = hex("49 00 01 02 00 00 00 00 04 05")});
    act_as(user_entity);
    service::NetworkAddressField remote;
    ASSERT_TRUE(remote.assign(peer_nsap));
    const service::NetworkUnitdata parameters{be32{141}, remote, transport::class4::nsdu_option::error_report, {}, {}};
    kernel::osiyfer(
        interaction_of(service::clns_primitive::unitdata_request, octets_of(parameters), chain_of(hex("0C"))), 141);
    run();
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(indications().size(), 2u);
    EXPECT_EQ(shown(indications()[1].chain1), "0C");
}

TEST_F(EsisRouting, WithoutARouteARequestComesBackAndTheEchoSaysSo) {
    configure({lan_node[0], lan_node[1], lan_node[2]});
    frames.clear();
    request(peer_nsap, hex("01 02"), transport::class4::nsdu_option::error_report);
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(indications().size(), 1u);
    EXPECT_EQ(indications()[0].chain1, hex("01 02"));

    // "Ping" finds no route to the NSAP: code 14 with the NSAP.
    reports.clear();
    std::string help;
    ASSERT_TRUE(admin::osicommand("ping 4900AB ? 8 l ", help)) << help;
    run();
    const auto answer = records();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().code, 14);
    ASSERT_EQ(answer.back().values(0x607).size(), 1u);
    EXPECT_EQ(shown(answer.back().values(0x607)[0]), "49 00 AB");
    EXPECT_TRUE(frames.empty());
}

TEST_F(EsisRouting, DataAndEchoRequestsComeFromTheAliasThatNamesTheSapOnTheDepartureSubnetwork) {
    // On subnetwork 2, the LAN, the network SAPs are known by their second alias; the first is left empty.
    const Octets user_alias = hex("49 00 01 02 00 00 00 00 01 09");
    const Octets our_alias = hex("49 00 01 02 00 00 00 00 01 08");
    // Static: the SAP table may read them until the engine is taken down.
    static std::array<kernel::Selector, 4> selectors{kernel::make_selector(20), kernel::make_selector(20, user_alias),
                                                     kernel::make_selector(20), kernel::make_selector(20, our_alias)};
    static std::array<kernel::SapAlias, 4> aliases;
    aliases = {{{&selectors[0], &aliases[1]},
                {&selectors[1], nullptr},
                {&selectors[2], &aliases[3]},
                {&selectors[3], nullptr}}};
    kernel::sap_at(user_sap)->aliases = &aliases[0];
    kernel::sap_at(network_sap)->aliases = &aliases[2];
    configure(lan_node);
    frames.clear();

    // The source address of a DT follows its destination address (octet 9 is that address's length).
    const auto source_of = [](const Frame& frame) {
        const std::size_t at = 10 + frame.octets[9];
        return shown(OctetSpan{frame.octets}.subspan(at + 1, frame.octets[at]));
    };
    request(peer_nsap, hex("01 02"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(source_of(frames[0]), shown(user_alias));

    // An address the user gives is its own choice.
    frames.clear();
    act_as(user_entity);
    service::NetworkAddressField remote;
    service::NetworkAddressField local;
    ASSERT_TRUE(remote.assign(peer_nsap));
    ASSERT_TRUE(local.assign(user_nsap));
    const service::NetworkUnitdata parameters{be32{user_sap}, remote, 0, local, {}};
    kernel::osiyfer(
        interaction_of(service::clns_primitive::unitdata_request, octets_of(parameters), chain_of(hex("03"))),
        user_sap);
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(source_of(frames[0]), shown(user_nsap));

    // Without a title of its own, the entity sends an echo request from the first network SAP's alias.
    frames.clear();
    std::string help;
    ASSERT_TRUE(admin::osicommand("ping 49000102000000000201 100 8 l ", help)) << help;
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].octets[4] & 0x1F, 0x1E);
    EXPECT_EQ(source_of(frames[0]), shown(our_alias));
}

TEST_F(EsisRouting, APduForwardedBackOntoItsLanRedirectsItsSender) {
    // Features 0xFB: the LAN records hellos, sends redirects, and finds end systems in its ES table (Partial 1).
    configure({"e2i set 41 100 2 1 251 30 30 30 0002", lan_node[1], lan_node[2], lan_node[3]});
    inject(hello_of(peer_nsap), peer_mac, cast::all_is);
    inject(hello_of(far_nsap), far_mac, cast::all_is);
    frames.clear();
    Pdu pdu;
    pdu.destination = far_nsap;
    pdu.source = peer_nsap;
    inject(pdu.octets(), peer_mac);
    ASSERT_EQ(frames.size(), 2u);
    // First the redirect to the sender, naming the far system's MAC address; then the PDU itself, to that address.
    EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));
    const auto redirect = decode_pdu(frames[0].octets, cast::individual);
    ASSERT_TRUE(redirect);
    const auto* told = std::get_if<Redirect>(&*redirect);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(shown(told->destination), shown(far_nsap));
    EXPECT_EQ(shown(told->subnetwork_address), shown(far_mac));
    EXPECT_TRUE(told->title.empty());
    EXPECT_EQ(shown(frames[1].snpa), shown(far_mac));
    EXPECT_EQ(frames[1].octets[0], 0x81);

    // A sender that is no end system of the LAN is not redirected.
    frames.clear();
    pdu.source = hex("49 00 01 02 00 00 00 00 09 01");
    inject(pdu.octets(), peer_mac);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(far_mac));
}

TEST_F(EsisRouting, EachProtocolSubsetSendsItsOwnFormAndTakesInactiveSubsetData) {
    configure(lan_node);
    // The user's SAP first below the LAN SAP, so that it is the one that takes inactive-subset data.
    kernel::sap_at(network_sap)->next_sibling = -1;
    kernel::sap_at(user_sap)->next_sibling = network_sap;
    kernel::sap_at(lan_sap)->first_child = user_sap;
    const Octets data = hex("0A 0B 0C");
    const Octets inactive_pdu = hex("00 0D 0E");
    const struct {
        const char* subset;
        std::uint8_t flags_and_type;  ///< Of the PDU sent; 0 for the inactive subset's one octet.
        std::size_t header_length;
        bool takes_inactive;
    } cases[] = {
        {"00", 0, 1, true},
        {"01", 0x1C, 34, true},
        {"02", 0x9C, 40, true},
        {"03", 0x9C, 40, false},
    };
    for (const auto& c : cases) {
        configure({std::string{"e2i set 41 100 2 1 218 30 30 30 00"} + c.subset});
        frames.clear();
        request(peer_nsap, data);
        ASSERT_EQ(frames.size(), 1u) << c.subset;
        const Octets& sent = frames[0].octets;
        ASSERT_EQ(sent.size(), c.header_length + data.size()) << c.subset;
        EXPECT_EQ(Octets(sent.end() - 3, sent.end()), data) << c.subset;
        if (c.flags_and_type == 0) {
            EXPECT_EQ(sent[0], 0x00) << c.subset;
        } else {
            EXPECT_EQ(sent[4], c.flags_and_type) << c.subset;
            EXPECT_EQ(sent[1], c.header_length) << c.subset;
        }

        // Inactive-subset data goes without its octet to the first network SAP, unless the subset refuses it.
        deliveries.clear();
        inject(inactive_pdu);
        ASSERT_EQ(indications().size(), c.takes_inactive ? 1u : 0u) << c.subset;
        if (c.takes_inactive) {
            EXPECT_EQ(shown(indications()[0].chain1), "0D 0E") << c.subset;
        }
    }
    EXPECT_EQ(block().attachment(2)->short_counters[2], 1u);
}

TEST_F(EsisRouting, OnlyDataThatCannotGoOnCountsAsUndeliverable) {
    // Relay mode finds no route to the far NSAP: the route of last resort leads through an IS chosen for lack of
    // a better rule. The data counts once; an error report or an echo that cannot go on does not count.
    configure(lan_node);
    const Attachment& lan = *block().attachment(2);
    const struct {
        const char* pdu;
        std::uint8_t flags_and_type;
        std::uint8_t last_octet;
    } cases[] = {
        {"data", 0x9C, 0x01},
        {"error report", 0x01, 0x01},
        {"echo request", 0x9E, 0x01},
        {"short-term echo reply", 0x9C, 31},
    };
    for (const auto& c : cases) {
        Pdu pdu;
        pdu.flags_and_type = c.flags_and_type;
        pdu.destination = far_nsap;
        pdu.destination.back() = c.last_octet;
        inject(pdu.octets());
        EXPECT_EQ(lan.short_counters[2], 1u) << c.pdu;
    }
}

TEST_F(EsisRouting, ErrorReportsGoOnlyBackAlongRoutesThatRelayModeAccepts) {
    Octets bad_checksum = Pdu{}.octets();
    bad_checksum[8] ^= 0x01;
    Pdu short_lived;
    short_lived.lifetime = 1;

    // The route of last resort is no route back in relay mode: the reports are dropped.
    configure(lan_node);
    frames.clear();
    inject(bad_checksum);
    inject(short_lived.octets());
    EXPECT_TRUE(frames.empty());

    // Once the sender's ESH is in the ES table (Features 0xFA, Partial 1), the reports go back to it.
    configure({"e2i set 41 100 2 1 250 30 30 30 0002"});
    inject(hello_of(peer_nsap), peer_mac, cast::all_is);
    for (const auto& [pdu, reason] : {std::pair{bad_checksum, "C1 02 02 00"}, {short_lived.octets(), "C1 02 A0 00"}}) {
        frames.clear();
        inject(pdu);
        ASSERT_EQ(frames.size(), 1u) << reason;
        EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));
        EXPECT_EQ(frames[0].octets[4], 0x01);
        EXPECT_EQ(shown(clnp::test::reason_option(frames[0].octets)), reason);
    }
    // Error reports count among neither the PDUs nor the octets the attachment sent.
    const Attachment& lan = *block().attachment(2);
    EXPECT_EQ(lan.long_counters[0], 0u);
    EXPECT_EQ(lan.long_counters[1], 0u);
}

}  // namespace
}  // namespace kesta::network::esis::test

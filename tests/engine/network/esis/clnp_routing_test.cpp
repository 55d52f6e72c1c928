// ES-IS as the routing of CLNP inside the class 4 entity, configured by the "E2I" commands of a LAN node: the hellos
// that leave once the attachment is up, the first PDU to a peer going to all end systems until the peer's ESH makes
// the route direct, the ESH that answers a PDU heard through a group address, local delivery by rule, redirects
// when this system forwards back onto the LAN a PDU came from, and requests with no route at all.
#include <gtest/gtest.h>

#include "../clnp/clnp_fixture.h"
#include "engine/admin/text_commands.h"
#include "engine/network/esis/clnp_routing.h"
#include "engine/network/esis/pdu.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::network::esis {
namespace {

using clnp::test::Frame;
using clnp::test::Pdu;
using kernel::test::Delivery;
using test::hex;
using test::shown;

namespace clns = service::clns_primitive;

constexpr int lan_entity = 1;
constexpr int clnp_entity = 41;
constexpr int user_entity = 50;
constexpr int parent_sap = 99;
constexpr int lan_sap = 100;
constexpr int network_sap = 130;
constexpr int user_sap = 131;
/// The LAN is subnetwork 2 of the three that the parent SAP describes, reached through attachment 2.
constexpr std::uint32_t lan_word = 2 << 8 | lan_sap;

const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
const Octets user_nsap = hex("49 00 01 02 00 00 00 00 01 05");
const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");
const Octets far_nsap = hex("49 00 01 02 00 00 00 00 03 01");
const Octets peer_mac = hex("02 00 00 00 00 02");
const Octets far_mac = hex("02 00 00 00 00 03");
const Octets all_end_systems = hex("09 00 2B 00 00 04");
const Octets all_intermediate_systems = hex("09 00 2B 00 00 05");

/// The configuration of a LAN node as its file sends it: the LAN as subnetwork 2 with a route of last resort to all
/// end systems, and subnetwork 0 delivering the user's NSAP to its SAP.
const std::vector<std::string> lan_node{
    "e2i set 41 100 2 1 218 30 30 30 0002",
    "e2i res 41 100 2 50 50 50 50",
    "e2i laup 41 100 2",
    "e2i add xgr 41 100 32767 H# H# 0 2 1 1 0 0 0 H# H#",
    "e2i set 41 100 0 1 2048 30 30 30 0002",
    "e2i laup 41 100 0",
    "e2i add xgr 41 100 0 H# H49000102000000000105 4 0 1 0 131 5 4 H# H#",
};

class EsisRouting : public kernel::test::EngineTest {
protected:
    // The "E2I" and "Ping" commands register once, at the first start, and serve every test after it.
    EsisRouting() {
        transport::class4::CD_41.restore_defaults();
        add_entity({.number = 0, .boundary = true});
        auto& lan = add_entity({.number = lan_entity});
        kernel::lecb& entity = add_layer(transport::class4::class4_entity_configuration(),
                                         {transport::class4::proct4, transport::class4::t4show,
                                          transport::class4::t4error, transport::class4::t4spec},
                                         &transport::class4::CD_41);
        transport::class4::attach_class4_entity(entity);
        add_entity({.number = user_entity, .channels = 8, .contexts = 8});
        add_entity({.number = 80, .boundary = true});
        clnp::attach_clnp();
        attach_esis_routing();
        auto& parent = add_sap({.index = parent_sap,
                                .user = 80,
                                .provider = 0,
                                .service = kernel::service::none,
                                .selector = hex("00 00")});
        parent.subnetwork[0] = 3;
        add_sap({.index = lan_sap,
                 .user = clnp_entity,
                 .provider = lan_entity,
                 .parent = parent_sap,
                 .service = kernel::service::lan_subnetwork,
                 .flags = kernel::selector_flag::not_in_address});
        add_sap({.index = network_sap,
                 .user = clnp_entity,
                 .provider = clnp_entity,
                 .parent = lan_sap,
                 .service = kernel::service::connectionless_network,
                 .selector = our_nsap});
        add_sap({.index = user_sap,
                 .user = user_entity,
                 .provider = clnp_entity,
                 .parent = lan_sap,
                 .service = kernel::service::connectionless_network,
                 .selector = user_nsap});
        lan.on_event = [this](const Delivery& delivery) {
            if (delivery.code != clns::unitdata_request) return;
            const auto parameters = service::parameters_of<service::NetworkUnitdata>(*kernel::GIP);
            for (const kernel::bcb* pdu = kernel::GIP->chain1.get(); pdu != nullptr; pdu = pdu->next)
                frames.push_back({parameters.local_sap.value(), to_octets(parameters.remote.view()), parameters.option,
                                  service::buffer_octets(*pdu), pdu->pri2, 0});
        };
        start();
    }

    ~EsisRouting() override {
        clnp::clear_reassembly();
        detach_esis_routing();
        EXPECT_TRUE(nothing_held());
        transport::class4::attach_network_layer({});
        transport::class4::CD_41.restore_defaults();
    }

    void configure(const std::vector<std::string>& commands) {
        for (const std::string& text : commands) {
            std::string help;
            EXPECT_TRUE(admin::osicommand(text, help)) << text << ": " << help;
        }
        run();
    }

    /// A frame from a station of the LAN; `cast` tells which group address it came to.
    void inject(OctetSpan pdu, OctetSpan from = peer_mac, std::uint8_t cast = 0) {
        act_as(lan_entity);
        service::NetworkAddressField remote;
        (void)remote.assign(from);
        const service::NetworkUnitdata parameters{be32{lan_word}, remote, cast, {}, {}};
        kernel::osiyfer(interaction_of(clns::unitdata_indication, octets_of(parameters), chain_of(pdu)), lan_sap);
        run();
    }

    /// An N-UNITDATA request of the connectionless-network user.
    void request(OctetSpan destination, OctetSpan data, std::uint8_t option = 0) {
        act_as(user_entity);
        service::NetworkAddressField remote;
        (void)remote.assign(destination);
        const service::NetworkUnitdata parameters{be32{user_sap}, remote, option, {}, {}};
        kernel::osiyfer(interaction_of(clns::unitdata_request, octets_of(parameters), chain_of(data)), user_sap);
        run();
    }

    /// The ESH that a station of the LAN sends for its NSAP.
    static Octets hello_of(OctetSpan nsap, std::uint16_t holding_time = 60) {
        const std::array<OctetSpan, 1> nsaps{nsap};
        return encode_end_system_hello(nsaps, holding_time, false);
    }

    std::vector<Delivery> indications() const {
        std::vector<Delivery> found;
        std::ranges::copy_if(deliveries, std::back_inserter(found), [](const Delivery& delivery) {
            return delivery.entity == user_entity && delivery.code == clns::unitdata_indication;
        });
        return found;
    }

    EsisBlock& block() { return *clnp_esis()->block(lan_sap); }

    std::vector<Frame> frames;
};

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
    // Headers on the LAN carry no checksum when its flags say so, and the LAN's largest SDU is 1487 octets.
    EXPECT_EQ(frames[0].octets[0], 0x81);

    // A hello sent to us alone turns the group route into one to the peer's MAC address.
    inject(hello_of(peer_nsap));
    frames.clear();
    request(peer_nsap, hex("04 05 06"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(frames[0].snpa), shown(peer_mac));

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
}

}  // namespace
}  // namespace kesta::network::esis

/*
 * Drives a class 4 transport entity with hand-written TPDUs on the network side and service
 * primitives on the user side, then compares what it sends and reports with exact octets. The
 * first tests cover expedited data, from the hold an unacknowledged ED puts on DTs to
 * retransmission. The later ones cover unitdata, malformed or stray input, routing by the
 * dispatcher and error reports. State runs through the fixture: take_sent() hands over the NSDUs
 * sent since its last call, while to_user() leaves deliveries in place, so its counts grow through
 * a test unless deliveries is cleared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "class4_fixture.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_unitdata.h"

namespace kesta::transport::class4::test {
namespace {

using kesta::test::hex;
using kesta::test::pattern;
using kesta::test::shown;
namespace tp = kesta::service::transport_primitive;

class Expedited : public Class4Test {
protected:
    // Opens a connection from the calling side by answering its CR with a CC. The CC carries 08 01
    // as DST-REF and 12 34 as SRC-REF, so later TPDUs to the peer must show 12 34 and those fed in
    // must show 08 01. The final take_sent() discards the opening exchange, so a test's first
    // take_sent() holds just what the test caused.
    chcb* open() {
        chcb* channel = connect(0xA1);
        receive(hex("0C D5 08 01 12 34 40 C0 01 09 C6 01 03"));
        take_sent();
        return channel;
    }
    // Octet 0 is the length indicator, so the TPDU code stands in octet 1. An ED has 0x10 there.
    static bool is_dt(const SentNsdu& nsdu) { return nsdu.octets[1] == 0xF0; }
};

TEST_F(Expedited, AnEdHoldsDtsBackUntilItsEa) {
    chcb* channel = open();
    // Sixteen octets is the most an ED may carry; SeventeenOctetsEndTheConnection covers one more.
    request(channel, tp::expedited_request, 0, pattern(16));
    std::vector<SentNsdu> ed = take_sent();
    ASSERT_EQ(ed.size(), 1u);
    // The length indicator does not count itself: 04 covers the code 10, the two reference octets
    // and 80, which is the end mark with ED number 0. User data follows from octet 5.
    EXPECT_EQ(shown(Octets(ed[0].octets.begin(), ed[0].octets.begin() + 5)), shown(hex("04 10 12 34 80")));
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("after"));
    EXPECT_TRUE(take_sent().empty());
    // The ED goes again on time-out, with the time-out doubled, and still no DT.
    tick(40);
    std::vector<SentNsdu> again = take_sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].octets[1], 0x10);
    // An EA for ED number 0, addressed to our reference 08 01. This one TPDU both releases the
    // waiting DT and tells the user that another ED may be requested.
    receive(hex("04 20 08 01 00"));
    std::vector<SentNsdu> after = take_sent();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(is_dt(after[0]));
    EXPECT_EQ(to_user(tp::expedited_ready_indication).size(), 1u);
}

TEST_F(Expedited, DataInTwoBuffersTravelsWholeInOneEd) {
    chcb* channel = open();
    BufferChain data = chain_of(as_octets("abcdefgh"));
    // release() gives up ownership of the second buffer so that the first buffer's next pointer
    // can take it; from then on the whole chain travels with data.
    data->next = chain_of(as_octets("ijklmnop")).release();
    act_as(user_entity);
    const std::array<std::uint8_t, 1> no_flags{0};
    // The request is built by hand because the request() helper is given flat octets, and this
    // test depends on where the buffer boundary falls. The two parts of 8 octets add up to exactly
    // the limit of 16, so a length check that looked at one buffer, or a copy that stopped after
    // it, would show here.
    kernel::osixfer(interaction_of(tp::expedited_request, no_flags, std::move(data)), channel);
    run();
    std::vector<SentNsdu> ed = take_sent();
    ASSERT_EQ(ed.size(), 1u);
    EXPECT_EQ(shown(ed[0].octets), shown(hex("04 10 12 34 80") + as_octets("abcdefghijklmnop")));
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
}

TEST_F(Expedited, SeventeenOctetsEndTheConnection) {
    chcb* channel = open();
    request(channel, tp::expedited_request, 0, pattern(17));
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 255);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    // In a DR the reason follows the length indicator, the code and two references of two octets
    // each: 1 + 1 + 2 + 2 puts it at index 6.
    EXPECT_EQ(dr[0].octets[6], 0x80);
    // The interface error is reported with the request that broke the rules and the state it met.
    const std::vector<kernel::test::ReportRecord> reports = records();
    // The records are held in a named vector because find_if returns an iterator into it, which is
    // dereferenced further down.
    const auto error = std::ranges::find_if(reports, [](const auto& record) { return record.code == 4; });
    ASSERT_NE(error, reports.end());
    EXPECT_EQ(error->record_class, 0xC2);
    EXPECT_EQ(error->values(0x8106), std::vector<Octets>{hex("22 05")});
    EXPECT_EQ(error->values(0x810E), std::vector<Octets>{hex("05")});
}

TEST_F(Expedited, AnEdAskedForBeforeTheConnectionCompletesGoesFirstOnceItDoes) {
    // Here the entity is the called side: the CR has DST-REF 0, the peer's reference 12 34 and the
    // called TSEL 62 62, "bb". The length 10 is 16 octets: 6 fixed, then parameters of 3, 4 and 3.
    receive(hex("10 E0 00 00 12 34 40 C0 01 09 C2 02 62 62 C6 01 03"), nsap_a(), network_sap_b);
    chcb* channel = to_user(tp::connect_indication).at(0).channel;
    const std::vector<SentNsdu> cc = take_sent();
    ASSERT_EQ(cc.size(), 1u);
    // The low half of a CC's code octet carries the initial credit, so it is masked off before the
    // comparison.
    ASSERT_EQ(cc[0].octets[1] & 0xF0, 0xD0);
    // Octets 4 and 5 of the CC are its SRC-REF, the reference the entity chose for itself. The
    // peer's AK and EA must carry it as DST-REF, so it is read from the wire instead of being
    // assumed.
    const Octets reference{cc[0].octets[4], cc[0].octets[5]};
    request(channel, tp::expedited_request, 0, as_octets("now"));
    request(channel, tp::data_request, 0x80, as_octets("later"));
    EXPECT_TRUE(take_sent().empty());

    // The peer's first AK completes the connection: the ED goes, the DT waits for its EA.
    receive(hex("04 65") + reference + hex("00"), nsap_a(), network_sap_b);
    std::vector<SentNsdu> after_ak = take_sent();
    ASSERT_EQ(after_ak.size(), 1u);
    EXPECT_EQ(shown(after_ak[0].octets), shown(hex("04 10 12 34 80") + as_octets("now")));
    receive(hex("04 20") + reference + hex("00"), nsap_a(), network_sap_b);
    EXPECT_EQ(to_user(tp::expedited_ready_indication).size(), 1u);
    std::vector<SentNsdu> after_ea = take_sent();
    ASSERT_EQ(after_ea.size(), 1u);
    EXPECT_EQ(shown(after_ea[0].octets), shown(hex("04 F0 12 34 80") + as_octets("later")));
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
}

// An ED whose first copy finds no buffer is not lost: the retransmission timer sends it, whether it was asked for
// on an open connection or waited for the connection to complete.
TEST_F(Expedited, AnEdThatFindsNoBufferForItsCopyGoesAtTheTimersExpiry) {
    const std::array<std::uint8_t, 1> no_flags{0};
    struct Case {
        const char* name;
        bool open_first;
    };
    // Both cases run in one fixture, so the first connection is still there during the second case
    // and deliveries add up across them.
    for (const Case& c : {Case{"asked for on an open connection", true}, Case{"waiting for completion", false}}) {
        SCOPED_TRACE(c.name);
        const Octets ed_header = hex("04 10 12 34 80");
        // Set in whichever branch runs and called at the end of the loop body, once that branch's
        // locals are gone.
        std::function<void()> answer_ea;
        if (c.open_first) {
            chcb* channel = open();
            act_as(user_entity);
            // The request's own buffer is allocated here, before the shortage begins; inside
            // without_buffers() the entity runs and finds none for the copy it would send.
            kernel::osixfer(interaction_of(tp::expedited_request, no_flags, chain_of(as_octets("now"))), channel);
            without_buffers([&] { run(); });
            answer_ea = [&] { receive(hex("04 20 08 01 00")); };
        } else {
            receive(hex("10 E0 00 00 12 34 40 C0 01 09 C2 02 62 62 C6 01 03"), nsap_a(), network_sap_b);
            // The latest indication is taken, as this fixture has already carried another
            // connection.
            chcb* channel = to_user(tp::connect_indication).back().channel;
            const std::vector<SentNsdu> cc = take_sent();
            ASSERT_EQ(cc.size(), 1u);
            const Octets reference{cc[0].octets[4], cc[0].octets[5]};
            // reference is captured by value because it belongs to this block and the lambda is
            // called after the block ends; a captured reference to it would dangle.
            answer_ea = [&, reference] { receive(hex("04 20") + reference + hex("00"), nsap_a(), network_sap_b); };
            request(channel, tp::expedited_request, 0, as_octets("now"));
            ASSERT_TRUE(take_sent().empty());
            // The peer's first AK completes the connection while no buffer can be had.
            BufferChain ak = chain_of(hex("04 65") + reference + hex("00"));
            act_as(class4_entity);
            // The AK is handed over step by step, with the acting entity and the current SAP set
            // first, so that its buffer can be made beforehand and just the processing falls
            // within the shortage.
            kernel::GSAP = network_sap_b;
            without_buffers([&] {
                deliver_nsdu({network_sap_b, nsap_a(), nsap_b(), 0, 0, std::move(ak)});
                run();
            });
        }
        // Keeps the EDs and drops whatever else was sent, such as an AK. It empties the sent list
        // through take_sent(), so a second call sees just what went out in between.
        const auto eds = [&] {
            std::vector<SentNsdu> found;
            for (SentNsdu& nsdu : take_sent())
                if (nsdu.octets[1] == 0x10) found.push_back(std::move(nsdu));
            return found;
        };
        EXPECT_TRUE(eds().empty()) << "no copy could be made";
        tick(40);
        const std::vector<SentNsdu> ed = eds();
        EXPECT_EQ(ed.size(), 1u);
        // The size is checked without ending the test, so the other case still runs; skipping here
        // keeps ed[0] from being read when there is none.
        if (ed.size() != 1) continue;
        EXPECT_EQ(shown(ed[0].octets), shown(ed_header + as_octets("now")));
        EXPECT_EQ(stops, 0);
        EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
        // Its EA ends the case's retransmissions.
        answer_ea();
        // The count is cumulative: the first case leaves 1 indication and the second brings it to
        // 2.
        EXPECT_EQ(to_user(tp::expedited_ready_indication).size(), c.open_first ? 1u : 2u);
    }
}

TEST_F(Expedited, AReceivedEdIsAcknowledgedOnlyWhenTheUserIsReady) {
    // Must be switched off before the ED arrives, or the fixture's user would answer the
    // indication by itself and the EA would go out at once.
    user_answers = false;
    chcb* channel = open();
    // An ED with number 0 and the single data octet 21. The repeats below are identical, so the
    // number is what marks them as duplicates.
    receive(hex("04 10 08 01 80 21"));
    EXPECT_EQ(to_user(tp::expedited_indication).size(), 1u);
    EXPECT_TRUE(take_sent().empty());
    // A repeat before the user answers is dropped without an EA.
    receive(hex("04 10 08 01 80 21"));
    EXPECT_TRUE(take_sent().empty());
    request(channel, tp::expedited_ready_request);
    // at(0) throws if nothing was sent, which fails the test instead of reading past the end of an
    // empty vector.
    EXPECT_EQ(shown(take_sent().at(0).octets), shown(hex("04 20 12 34 00")));
    // A repeat after it, its EA lost, is answered again.
    receive(hex("04 10 08 01 80 21"));
    EXPECT_EQ(shown(take_sent().at(0).octets), shown(hex("04 20 12 34 00")));
    // Still one indication after three copies: a duplicate may bring another EA but must not reach
    // the user again.
    EXPECT_EQ(to_user(tp::expedited_indication).size(), 1u);
}

TEST_F(Class4Test, AUnitdataIsDeliveredToTheSapItsCalledTselNames) {
    // The length 09 covers the code 40 and two parameters of 4 octets: C1 with the calling TSEL
    // "aa" and C2 with the called TSEL "bb". The remaining 68 69 is the user data "hi".
    receive(hex("09 40 C1 02 61 61 C2 02 62 62 68 69"), nsap_a(), network_sap_b);
    std::vector<Delivery> indications = to_user(tp::unitdata_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(as_text(indications[0].chain1), "hi");
    EXPECT_EQ(indications[0].sap_index, transport_sap_b);
    const auto parameters = read_padded_record<service::TransportUnitdata>(indications[0].parameters);
    const auto remote = service::read_unitdata_address(parameters.remote);
    ASSERT_TRUE(remote);
    EXPECT_EQ(as_text(remote->tsel), "aa");
    EXPECT_EQ(to_octets(remote->nsap), nsap_a());
    // Bit 0x40 of the first QoS octet tells the user that a checksum was verified; this UD carries
    // none.
    EXPECT_EQ(parameters.qos.view()[0] & 0x40, 0);
}

TEST_F(Class4Test, AUnitdataWithoutTsapIdsGoesToTheSapWithTheEmptySelector) {
    // Its header is two octets, shorter than any other TPDU's.
    receive(hex("01 40 68 69"), nsap_b(), network_sap_a);
    std::vector<Delivery> indications = to_user(tp::unitdata_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(as_text(indications[0].chain1), "hi");
    EXPECT_EQ(indications[0].sap_index, empty_tsel_sap_a);
    receive(hex("01 40 68 69"), nsap_a(), network_sap_b);
    // The total stays at the 1 from the first UD, since to_user() does not clear what it returns.
    EXPECT_EQ(to_user(tp::unitdata_indication).size(), 1u) << "B has no transport SAP with the empty selector";
}

TEST_F(Class4Test, AUnitdataChecksumIsVerifiedOnlyWhereItsParameterStandsAndMarksTheQos) {
    // The right checksum makes both sums of ISO 8073 vanish modulo 255. For 05 40 C3 02 D1 51 68
    // 69 the plain sum is 765, or 3 × 255, and the sum weighted 8 down to 1 is 3060, or 12 × 255.
    // With 52 in place of 51 the plain sum is 766, which leaves 1. The data octets count too, so
    // changing "hi" calls for new check octets.
    const struct {
        const char* what;
        Octets nsdu;
        bool delivered;
        std::uint8_t qos;
    } cases[] = {
        {"a right checksum", hex("05 40 C3 02 D1 51 68 69"), true, 0x40},
        {"a wrong checksum", hex("05 40 C3 02 D1 52 68 69"), false, 0},
        {"a checksum of three octets", hex("06 40 C3 03 D1 51 00 68 69"), false, 0},
        {"an empty parameter of an unknown code", hex("03 40 C7 00 68 69"), true, 0},
        {"a parameter of an unknown code", hex("04 40 C7 01 00 68 69"), false, 0},
    };
    for (const auto& input : cases) {
        SCOPED_TRACE(input.what);
        // Without this, indications from earlier cases would be counted again.
        deliveries.clear();
        receive(input.nsdu, nsap_b(), network_sap_a);
        std::vector<Delivery> indications = to_user(tp::unitdata_indication);
        ASSERT_EQ(indications.size(), input.delivered ? 1u : 0u);
        if (!input.delivered) continue;
        EXPECT_EQ(as_text(indications[0].chain1), "hi");
        EXPECT_EQ(indications[0].sap_index, empty_tsel_sap_a);
        const auto parameters = read_padded_record<service::TransportUnitdata>(indications[0].parameters);
        EXPECT_EQ(parameters.qos.view()[0] & 0x40, input.qos);
    }
}

TEST_F(Class4Test, MalformedOrStrayInputHarmsNothing) {
    const struct {
        const char* what;
        Octets nsdu;
    } cases[] = {
        {"a UD without data", hex("09 40 C1 02 61 61 C2 02 62 62")},
        {"a one-octet NSDU", hex("40")},
        {"a UD whose called TSEL is 33 octets", hex("25 40 C2 21") + pattern(33) + hex("68")},
        {"a UD with two checksums", hex("09 40 C3 02 00 00 C3 02 00 00 68")},
        {"a DT for no connection", hex("04 F0 08 01 80 68")},
        {"an LI beyond the NSDU", hex("7F E0 00 00")},
    };
    // Leaves a connection waiting for its CC, so there is live state that the stray TPDUs could
    // damage.
    chcb* channel = connect(0x01);
    for (const auto& input : cases) {
        SCOPED_TRACE(input.what);
        receive(input.nsdu, nsap_a(), network_sap_b);
        EXPECT_TRUE(to_user(tp::unitdata_indication).empty());
        EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    }
    // A DR with SRC-REF 0 for no reference of ours, from the very peer our CR went to, names no connection: the
    // one awaiting its CC, whose peer reference is still 0 too, goes on.
    receive(hex("06 80 55 55 00 00 00"), nsap_b(), network_sap_a);
    ASSERT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_NE(connection(channel), nullptr);
    EXPECT_EQ(stops, 0);
}

TEST_F(Class4Test, WhatComesFromBelowGoesToTheNetworkLayerButSubnetworkIndicationsWithoutAHandler) {
    act_as(0);
    // Rewinds the text ring and ends it at its start, so the string read back below holds just
    // what this test caused.
    kernel::debug_ring.write_texte = kernel::debug_ring.begin_texte;
    *kernel::debug_ring.write_texte = '\0';
    for (const CodeWord code : {0x1202, 0x1204, 0x1205, 0x1207, 0x1208, 0x120C})
        kernel::osiyfer(interaction_of(code, {}, chain_of(as_octets("data"))), x25_subnetwork_sap);
    run();
    // Six indications go in, two reach the network layer and five notes are expected, so being
    // noted does not exclude being passed on: at least one code does both.
    EXPECT_EQ(from_below, (std::vector<CodeWord>{0x1202, 0x1208}));
    EXPECT_EQ(stops, 0);
    // Every indication of the circuit but SN-DATA is noted in the debug text ring as it is let go.
    const std::string noted = kernel::debug_ring.begin_texte;
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "prctr42 : not ENDTAID, released by dispatcher\n";
    EXPECT_EQ(noted, expected);
}

TEST_F(Class4Test, AConnectionlessNetworkUsersRequestGoesToTheNetworkLayerAsItStands) {
    act_as(user_entity);
    const service::NetworkUnitdata request{
        be32{clns_user_sap}, service::network_address(nullptr), 0x05, service::network_address(nullptr), {}};
    // The address is filled in on a copy because request is const; it starts out with empty remote
    // and local addresses.
    service::NetworkUnitdata addressed = request;
    (void)addressed.remote.assign(nsap_b());
    kernel::osiyfer(interaction_of(0x2000, octets_of(addressed), chain_of(as_octets("raw"))), clns_user_sap);
    run();
    std::vector<SentNsdu> nsdus = take_sent();
    ASSERT_EQ(nsdus.size(), 1u);
    EXPECT_EQ(nsdus[0].destination, nsap_b());
    EXPECT_EQ(nsdus[0].option, 0x05);
    // The data leaves without any transport header in front, as this SAP's user speaks to the
    // network layer directly.
    EXPECT_EQ(as_text(nsdus[0].octets), "raw");
}

TEST_F(Class4Test, AUnitdataRequestNeedsItsSapsOptionAndTakesTheChecksumWhenAsked) {
    unitdata(transport_sap_a, as_octets("bb"), nsap_b(), as_octets("hi"), 0x20);
    std::vector<SentNsdu> ud = take_sent();
    ASSERT_EQ(ud.size(), 1u);
    EXPECT_EQ(ud[0].octets[1], 0x40);
    // The checksum parameter comes first, directly after the two octets of length and code.
    EXPECT_EQ(ud[0].octets[2], 0xC3);
    EXPECT_EQ(ud[0].option, 0x20);
    // The UD just sent is fed back in at B, so the generated checksum is judged by the entity's
    // own verification, which sets the QoS bit checked below.
    receive(ud[0].octets, nsap_a(), network_sap_b);
    std::vector<Delivery> indications = to_user(tp::unitdata_indication);
    ASSERT_EQ(indications.size(), 1u);
    const auto parameters = read_padded_record<service::TransportUnitdata>(indications[0].parameters);
    EXPECT_EQ(parameters.qos.view()[0] & 0x40, 0x40);

    // Clears the option on the SAP itself, so it comes last: a later unitdata request from this
    // SAP in the same test would be refused as well.
    kernel::sap_at(transport_sap_a)->options[0] = 0;
    unitdata(transport_sap_a, as_octets("bb"), nsap_b(), as_octets("hi"));
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(Class4Test, AMalformedCrIsAnsweredWithAnErAndABadChecksumIsCounted) {
    // A CR whose TPDU size parameter is two octets long.
    const Octets malformed = hex("0E E0 00 00 12 34 40 C0 02 09 09 C2 02 62 62");
    receive(malformed, nsap_a(), network_sap_b);
    std::vector<SentNsdu> er = take_sent();
    ASSERT_EQ(er.size(), 1u);
    // The ER returns the rejected CR in its C1 parameter. Its length 0F is the 15 octets of the
    // CR, and 15 hex is 21: 4 fixed octets, 2 for the parameter's code and length, and those 15.
    EXPECT_EQ(shown(er[0].octets), shown(hex("15 70 12 34 00 C1 0F") + malformed));
    EXPECT_TRUE(to_user(tp::connect_indication).empty());
    // A CR whose LI passes the largest, or runs past the NSDU, is answered to the reference it carries as well.
    for (const Octets& cut : {hex("79 E0 00 00 12 34 40") + Octets(121 - 6, 0), hex("0E E0 00 00 12 34 40 C0 01")}) {
        SCOPED_TRACE(shown(OctetSpan{cut}.first(1)));
        receive(cut, nsap_a(), network_sap_b);
        er = take_sent();
        ASSERT_EQ(er.size(), 1u);
        // Compares the code and the reference alone, leaving out the length and the reject cause.
        EXPECT_EQ(shown(OctetSpan{er[0].octets}.subspan(1, 3)), shown(hex("70 12 34")));
    }

    // With check octets 00 01 the plain sum of this CR is 1167, which leaves 147 modulo 255.
    // Unlike the malformed CRs above, it gets no ER.
    receive(hex("11 E0 00 00 12 34 40 C3 02 00 01 C0 01 09 C2 02 62 62"), nsap_a(), network_sap_b);
    EXPECT_TRUE(take_sent().empty());
    const kernel::cntcb* counters = entity(class4_entity).entity.counters;
    ASSERT_NE(counters, nullptr);
    // Exactly 1 although three malformed CRs came before, so those must not be counted here.
    EXPECT_EQ(counters->counters32[5], 1u);
}

TEST_F(Class4Test, AnErrorReportAboutOurCrRefusesTheConnection) {
    connect(0x01);
    const Octets cr = take_sent().at(0).octets;
    // The network hands back our own CR as the data of the report. It arrives at the SAP that sent
    // it, with the address it was sent to as the source, and so its SRC-REF is ours, not a peer's.
    receive(cr, nsap_b(), network_sap_a, nsdu_option::error_report | nsdu_option::data_only, 0x81);
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 243);
    EXPECT_EQ(live_connections(), 0);
}

TEST_F(Class4Test, AnErrorReportForAnotherReasonChangesNothing) {
    chcb* channel = connect(0x01);
    const Octets cr = take_sent().at(0).octets;
    // The same report as in the test above except for the reason, 0x90 instead of 0x81, so the
    // reason alone decides whether the connection attempt is given up.
    receive(cr, nsap_b(), network_sap_a, nsdu_option::error_report | nsdu_option::data_only, 0x90);
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_NE(connection(channel), nullptr);
}

}  // namespace
}  // namespace kesta::transport::class4::test

/*
 * Takes connections through set-up, refusal and release from both sides, and checks the TPDUs
 * octet by octet along with what the user is told. A calling test uses connect() and then feeds a
 * CC; an accepting test feeds a CR on network_sap_b, which the fixture's user accepts unless
 * user_answers is false. The first connection has the reference 08 01, and tests that make more
 * read it from the context. take_sent() empties its list, whereas deliveries pile up until they
 * are cleared. Time moves by tick(), so the time-outs are checked to the exact tick.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "class4_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/transport/class4/entity.h"

namespace kesta::transport::class4::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace tp = kesta::service::transport_primitive;

/// A connection test whose user gives its data in two buffers.
class Class4InPieces : public Class4Test {
protected:
    // Makes one chain of two buffers, so that code which measures or copies just the first buffer
    // is found out.
    static kernel::BufferChain in_two_buffers(OctetSpan first, OctetSpan second) {
        kernel::BufferChain data = chain_of(first);
        // release() lets go of the second buffer, which from here on belongs to the chain that
        // `data` holds.
        data->next = chain_of(second).release();
        return data;
    }
};

/// A CC from B for the first connection's reference 08 01, with SRC-REF 12 34, size 512, expedited data and no
/// checksum.
Octets cc_for_first() {
    // D5 carries the credit, 5, in its low four bits. Class octet 40 is class 4 with normal
    // formats, as the CR offers by default.
    return hex("0C D5 08 01 12 34 40 C0 01 09 C6 01 03");
}

TEST_F(Class4Test, AMalformedAddressOrLongSelectorPrefixIsRefusedAsAnInterfaceError) {
    // Beyond the fixture's own checks, a refused request must have put nothing on the network and
    // left no context behind.
    expect_malformed_requests_refused([&] {
        EXPECT_TRUE(take_sent().empty());
        EXPECT_EQ(live_connections(), 0);
    });
}

TEST_F(Class4Test, FirstConnectionSendsItsCrAndAcknowledgesTheCcAtOnce) {
    chcb* channel = connect(0xA1);
    std::vector<SentNsdu> cr = take_sent();
    ASSERT_EQ(cr.size(), 1u);
    // The CR's length octet 1F counts the 31 octets after it. The destination reference is 00 00,
    // as the peer's is not yet known, and E5 offers credit 5. Parameter C3 is a checksum over the
    // whole TPDU, so a change to another octet here means working it out again.
    EXPECT_EQ(shown(cr[0].octets), shown(hex("1F E5 00 00 08 01 40 C3 02 08 ED C0 01 09 C4 01 01 C6 01 03 C1 02 61 61"
                                             "C2 02 62 62 87 02 00 00")));
    EXPECT_EQ(cr[0].destination, nsap_b());
    EXPECT_EQ(cr[0].sap_word, static_cast<std::uint32_t>(network_sap_a));
    // The CR asks the network for an error report; the AK further down does not.
    EXPECT_EQ(cr[0].option & nsdu_option::error_report, nsdu_option::error_report);

    receive(cc_for_first(), nsap_b(), network_sap_a);
    std::vector<SentNsdu> ak = take_sent();
    ASSERT_EQ(ak.size(), 1u);
    // Credit 5 and number 0, the first DT expected. The AK names the reference 12 34 learnt from
    // the CC, and goes out without waiting for any data.
    EXPECT_EQ(shown(ak[0].octets), shown(hex("04 65 12 34 00")));
    EXPECT_EQ(ak[0].option & nsdu_option::error_report, 0);
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    t4xcb* ctx = connection(channel);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->state, state::open);
    EXPECT_EQ(ctx->remref, 0x1234);
    ASSERT_FALSE(records().empty());
    EXPECT_EQ(records().back().code, 7);
}

TEST_F(Class4Test, CrForAnUnknownTselIsRefusedAndARepeatedCrRepeatsTheCc) {
    // Calls "zz", which no SAP has.
    receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 7A 7A"), nsap_a(), network_sap_b);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    // The DR's source reference is 00 00, since no connection was made on this side, and reason 03
    // says that the address is unknown.
    EXPECT_EQ(shown(dr[0].octets), shown(hex("0A 80 12 34 00 00 03 C3 02 BD A8")));
    EXPECT_EQ(dr[0].destination, nsap_a());
    EXPECT_EQ(records().back().code, 8);

    // The same source reference as in the refused CR. It must count as new, because the refusal
    // left nothing behind.
    const Octets good = hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62");
    receive(good, nsap_a(), network_sap_b);
    std::vector<SentNsdu> first_cc = take_sent();
    ASSERT_EQ(first_cc.size(), 1u);
    EXPECT_EQ(first_cc[0].octets[1] & 0xF0, 0xD0);
    receive(good, nsap_a(), network_sap_b);
    std::vector<SentNsdu> second_cc = take_sent();
    ASSERT_EQ(second_cc.size(), 1u);
    // The repeat is known by its source, so the answer is the same CC with the same reference, and
    // the user hears of one connection.
    EXPECT_EQ(shown(second_cc[0].octets), shown(first_cc[0].octets));
    EXPECT_EQ(to_user(tp::connect_indication).size(), 1u);
}

// The accepting side's credits are counted in TPDUs of its own size, which leaves out the checksum parameter and the
// longer numbers; the CC offers that size rounded up again.
TEST_F(Class4Test, TheAcceptingSidesCreditsAreCountedInItsOwnTpduSize) {
    // Both options must be on here, or the class octet 42 and the checksum would not be agreed to
    // and the size below would differ.
    CD_41.flags[0] |= flag0::propose_checksum | flag0::propose_extended;
    receive(hex("0D E0 00 00 12 34 42 C0 01 07 C2 02 62 62"), nsap_a(), network_sap_b);
    const std::vector<SentNsdu> cc = take_sent();
    ASSERT_EQ(cc.size(), 1u);
    // The size parameter follows the 7 octets of the fixed part and the 4 of the checksum
    // parameter.
    EXPECT_EQ(shown(Octets(cc[0].octets.begin() + 11, cc[0].octets.begin() + 14)), shown(hex("C0 01 07")));
    const t4xcb* ctx = connection(to_user(tp::connect_indication).back().channel);
    ASSERT_NE(ctx, nullptr);
    // Code 07 is 128 octets; the checksum parameter takes 4, and a DT number of four octets in
    // place of one takes 3, which leaves 121.
    EXPECT_EQ(ctx->tpdusz, 128 - 4 - 3);
    // "Maxcred" 5 quanta of 512 octets in TPDUs of 121 octets.
    EXPECT_EQ(ctx->rcvwin, 21);
    // Below the window of 21, because the credit in a CC has four bits and cannot offer more than
    // 15.
    EXPECT_EQ(ctx->rcvupw, 15u);
}

TEST_F(Class4Test, WithNoContextLeftEveryCrIsRefusedForCongestion) {
    kernel::lecb& entity = *kernel::find_entity(class4_entity);
    const int free_contexts = entity.free_contexts;
    // Makes the entity look full without opening connections. The true count is put back before
    // the test ends, since the fixture takes stock of the contexts then.
    entity.free_contexts = 0;
    // "bb" exists and "zz" does not. Both get reason 1, so the shortage is found before the
    // unknown TSEL would be refused with reason 3.
    for (const char* called : {"bb", "zz"}) {
        SCOPED_TRACE(called);
        receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02") + as_octets(called), nsap_a(), network_sap_b);
        const std::vector<SentNsdu> dr = take_sent();
        ASSERT_EQ(dr.size(), 1u);
        EXPECT_EQ(dr[0].octets[1], 0x80);
        EXPECT_EQ(dr[0].octets[6], 0x01) << "DR reason 1: no context for the connection";
    }
    entity.free_contexts = free_contexts;
    EXPECT_TRUE(to_user(tp::connect_indication).empty());
    EXPECT_EQ(live_connections(), 0);
}

TEST(Class4Entity, TakesNoMoreContextsThanItsReferencesCanName) {
    // A connection in context 2048 would be refused, and its context, first on the free list again, given to the
    // next connection and refused again: however it is defined, the entity has no such context.
    for (const std::int16_t defined : {std::int16_t{256}, std::int16_t{2047}, std::int16_t{4096}}) {
        // The three values lie below the limit, on it and above it: 256 and 2047 are kept, and
        // 4096 is cut to 2047.
        kernel::EntityConfiguration configuration = class4_entity_configuration();
        configuration.contexts = defined;
        kernel::lecb entity;
        kernel::configure(entity, configuration);
        EXPECT_EQ(entity.configured_contexts, std::min<std::int16_t>(defined, 2047)) << defined;
    }
}

TEST_F(Class4Test, CrToASilentPeerIsRepeatedWithBackOffUntilTheBound) {
    connect(0x01);
    std::vector<std::uint64_t> cr_times;
    std::vector<Octets> drs;
    std::uint64_t disconnected_at = 0;
    for (int second = 0; second <= 1300; ++second) {
        // Looked at before the tick, so the CR sent by connect() is noted at time 0.
        for (const SentNsdu& nsdu : take_sent()) {
            if ((nsdu.octets[1] & 0xF0) == 0xE0) cr_times.push_back(kernel::GTIME);
            if (nsdu.octets[1] == 0x80) drs.push_back(nsdu.octets);
        }
        if (disconnected_at == 0 && !to_user(tp::disconnect_indication).empty()) disconnected_at = kernel::GTIME;
        tick();
    }
    // The gaps double, 40, 80, 160 and 320 ticks. After the fifth CR a last wait of 640 ends at
    // 1240, where the user is told.
    EXPECT_EQ(cr_times, (std::vector<std::uint64_t>{0, 40, 120, 280, 600}));
    EXPECT_EQ(disconnected_at, 1240u);
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 249);
    // The DR goes out with the protocol error reason, and is itself repeated until the bound.
    ASSERT_EQ(drs.size(), 1u);
    EXPECT_EQ(drs[0][6], 0x85);
}

TEST_F(Class4Test, SilentOpenConnectionEndsAfterTwentyWindowPeriods) {
    chcb* channel = connect(0x01);
    receive(cc_for_first(), nsap_b(), network_sap_a);
    ASSERT_NE(connection(channel), nullptr);
    std::uint64_t disconnected_at = 0;
    const std::uint64_t opened_at = kernel::GTIME;
    // The loop runs past the expected 1000 ticks, so a late end shows as a wrong difference and
    // not as no end at all.
    for (int second = 0; second <= 1100 && disconnected_at == 0; ++second) {
        tick();
        if (!to_user(tp::disconnect_indication).empty()) disconnected_at = kernel::GTIME;
    }
    // Twenty periods of 50 ticks without a word from the peer.
    EXPECT_EQ(disconnected_at - opened_at, 20u * 50u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters[0], 249);
    // Other reports may come before or after it, so the whole list is searched for code 6.
    bool report_found = false;
    for (const auto& record : records()) report_found |= record.code == 6;
    EXPECT_TRUE(report_found);
}

TEST_F(Class4Test, ATConnectRequestWithMoreThan32OctetsOfDataIsRefused) {
    // 33 octets are one too many. The request is refused as an interface error, reason 255, before
    // any CR leaves; the 32 octets below pass.
    connect(0x01, as_octets("bb"), kesta::test::pattern(33));
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 255);
    EXPECT_TRUE(take_sent().empty());
    connect(0x01, as_octets("bb"), kesta::test::pattern(32));
    EXPECT_EQ(take_sent().size(), 1u);
}

TEST_F(Class4InPieces, ConnectDataInTwoBuffersIsMeasuredWholeAndTravelsWholeInTheCr) {
    // Builds the request by hand, because connect() has no way to give its data in two buffers.
    const auto connect_in_two = [&](OctetSpan first, OctetSpan second) {
        chcb* channel = open_channel(transport_sap_a, user_entity);
        service::TransportConnect parameters{
            be32{transport_sap_a}, be32{0}, 0x01, 0, *service::transport_address(as_octets("bb"), nsap_b()), {}, {}};
        kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), in_two_buffers(first, second)),
                        channel);
        run();
    };
    // Either buffer would pass the limit of 32 alone, but the two together are 40 octets.
    connect_in_two(kesta::test::pattern(20), kesta::test::pattern(20));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_TRUE(take_sent().empty());
    connect_in_two(as_octets("abcdefgh"), as_octets("ijklmnop"));
    std::vector<SentNsdu> cr = take_sent();
    ASSERT_EQ(cr.size(), 1u);
    ASSERT_GE(cr[0].octets.size(), 16u);
    EXPECT_EQ(shown(Octets(cr[0].octets.end() - 16, cr[0].octets.end())), shown(as_octets("abcdefghijklmnop")));
    // The length octet counts the header without itself and without the user data, so header and
    // data must add up to the whole NSDU.
    EXPECT_EQ(cr[0].octets[0] + 1u, cr[0].octets.size() - 16);
}

TEST_F(Class4Test, ACcBeyondWhatTheCrProposedIsAProtocolError) {
    // With this flag the error ends the connection; without it the bad TPDU could be ignored and
    // there would be no DR to look at.
    CD_41.flags[0] |= flag0::disconnect_on_error;
    connect(0x01);
    take_sent();
    // Extended formats that the CR did not offer.
    receive(hex("0C D5 08 01 12 34 42 C0 01 09 C6 01 03"));
    EXPECT_TRUE(to_user(tp::connect_confirm).empty());
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 249);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    EXPECT_EQ(dr[0].octets[6], 0x85);
}

// The cause word of a report tells of its own connection's end only, whatever ended the one before.
TEST_F(Class4Test, AProtocolErrorsReportTellsItsOwnCauseAlone) {
    CD_41.flags[0] |= flag0::disconnect_on_error;
    connect(0x01);
    receive(cc_for_first());
    // The peer refuses with reason 03, which leaves a cause that the next connection's report must
    // not repeat.
    receive(hex("06 80 08 01 12 34 03"));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    ASSERT_EQ(live_connections(), 0);
    take_sent();

    chcb* channel = connect(0x01);
    // The second connection has another reference than 08 01, so the CC is built from the
    // context's own.
    const std::uint16_t local = connection(channel)->locref;
    // Extended formats that the CR did not offer.
    receive(hex("0C D5") + Octets{static_cast<std::uint8_t>(local >> 8), static_cast<std::uint8_t>(local)} +
            hex("12 35 42 C0 01 09 C6 01 03"));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 2u);
    const auto reports = records();
    // Searched from the newest report back, so that an earlier one of the same code is not taken
    // for this connection's.
    const auto refused = std::find_if(reports.rbegin(), reports.rend(), [](const auto& r) { return r.code == 8; });
    ASSERT_NE(refused, reports.rend());
    ASSERT_EQ(refused->values(0x0502).size(), 1u);
    EXPECT_EQ(shown(refused->values(0x0502)[0]), shown(hex("00 F9 85"))) << "user reason 249, DR reason 0x85";
}

TEST_F(Class4Test, ADrIsAnsweredWithADcOnlyOnceTheConnectionIsOpen) {
    // While the CC is awaited, a DR is the peer's refusal: the user gets 240 and no DC goes out.
    // Once open, the DR is answered with one DC, and reason 0x80 reaches the user as 0 and 0x03 as
    // 243.
    const struct {
        bool open;
        std::uint8_t reason;
        std::uint8_t user_reason;
        std::size_t dcs;
    } cases[] = {{false, 0x85, 240, 0}, {true, 0x80, 0, 1}, {true, 0x03, 243, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open ? "open" : "awaiting its CC");
        // All cases share one fixture, so what the case before delivered and sent must not be
        // counted again.
        deliveries.clear();
        take_sent();
        chcb* channel = connect(0x01);
        t4xcb* ctx = connection(channel);
        const std::uint16_t local = ctx->locref;
        // References travel with the high octet first.
        const Octets reference{static_cast<std::uint8_t>(local >> 8), static_cast<std::uint8_t>(local)};
        if (c.open) receive(hex("0C D5") + reference + hex("12 34 40 C0 01 09 C6 01 03"));
        take_sent();
        receive(hex("06 80") + reference + hex("12 34") + Octets{c.reason});
        std::vector<Delivery> ended = to_user(tp::disconnect_indication);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].parameters[0], c.user_reason);
        EXPECT_EQ(take_sent().size(), c.dcs);
        EXPECT_EQ(live_connections(), 0);
    }
}

TEST_F(Class4Test, ADisconnectRequestWithTooMuchDataSendsADrWithout) {
    chcb* channel = connect(0x01);
    receive(cc_for_first());
    take_sent();
    // One octet more than the 64 a DR can carry. The connection still has to end, so the data is
    // dropped and not the request.
    request(channel, tp::disconnect_request, 0, kesta::test::pattern(65));
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    // Reason 0x80 is a normal end. The length octet 06 closes the TPDU, and nothing follows it.
    EXPECT_EQ(shown(dr[0].octets), shown(hex("06 80 12 34 08 01 80")));
    // The peer's DC confirms the DR, and with it the context is given back.
    receive(hex("05 C0 08 01 12 34"));
    EXPECT_EQ(live_connections(), 0);
}

TEST_F(Class4InPieces, DisconnectDataInTwoBuffersIsMeasuredWholeAndTravelsWholeInTheDr) {
    // Twice 40 is 80, above the limit of 64 although each half is below it; twice 4 is 8 and fits.
    for (const std::size_t each : {40u, 4u}) {
        SCOPED_TRACE(each);
        chcb* channel = connect(0x01);
        const std::uint16_t local = connection(channel)->locref;
        const Octets reference{static_cast<std::uint8_t>(local >> 8), static_cast<std::uint8_t>(local)};
        receive(hex("0C D5") + reference + hex("12 34 40 C0 01 09 C6 01 03"));
        take_sent();
        act_as(user_entity);
        const std::array<std::uint8_t, 1> no_value{0};
        const Octets half = kesta::test::pattern(each);
        // Goes straight to the channel, since request() takes its data in one piece.
        kernel::osixfer(interaction_of(tp::disconnect_request, no_value, in_two_buffers(half, half)), channel);
        run();
        // Eighty octets are more than a DR takes, so it leaves without them; eight leave whole.
        const Octets data = each == 4 ? half + half : Octets{};
        std::vector<SentNsdu> dr = take_sent();
        ASSERT_EQ(dr.size(), 1u);
        EXPECT_EQ(shown(dr[0].octets), shown(hex("06 80 12 34") + reference + hex("80") + data));
        receive(hex("05 C0") + reference + hex("12 34"));
        EXPECT_EQ(live_connections(), 0);
    }
}

TEST_F(Class4Test, AUserWhoNeverAnswersIsDisconnectedAfterTheBoundPlusOnePeriods) {
    user_answers = false;
    receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62"), nsap_a(), network_sap_b);
    ASSERT_EQ(to_user(tp::connect_indication).size(), 1u);
    // Six periods of 40 ticks, less one: the user still has time. The next tick ends it, which
    // pins the wait to exactly 240.
    tick(6 * 40 - 1);
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    tick(1);
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 249);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    EXPECT_EQ(dr[0].octets[1], 0x80);
    EXPECT_EQ(dr[0].octets[6], 0x85);
    // The context is gone without a DC from the peer having come.
    EXPECT_EQ(live_connections(), 0);
}

TEST_F(Class4Test, ExtraCrParametersOfTheAlternativeNumberingSwitchTheConnectionToIt) {
    // Switches the SAP to the form in which user data begins with a prefix of counted parts.
    kernel::sap_at(transport_sap_a)->options[1] = 0x01;
    // The long-selector prefix: no TSEL continuations, no QoS part, then the extra CR parameters.
    chcb* channel = connect(0x01, as_octets("bb"), hex("00 00 00 03 CE 01 00"));
    std::vector<SentNsdu> cr = take_sent();
    ASSERT_EQ(cr.size(), 1u);
    // 42 proposes extended formats although the flags were left alone; the extra parameter brought
    // this about. It also leaves out the checksum, which would otherwise come first among the
    // parameters.
    EXPECT_EQ(cr[0].octets[6], 0x42);
    EXPECT_NE(cr[0].octets[7], 0xC3);
    const Octets& octets = cr[0].octets;
    // The extra parameter is copied as given, behind the entity's own last one.
    EXPECT_EQ(shown(Octets(octets.end() - 7, octets.end())), shown(hex("87 02 00 00 CE 01 00")));
    receive(hex("0C D5 08 01 12 34 42 C0 01 09 C6 01 03"));
    std::vector<SentNsdu> ak = take_sent();
    ASSERT_EQ(ak.size(), 1u);
    // An extended AK has a number of four octets and a credit of two. The credit 5 is written 05
    // 00, where the regular extended format has 00 05.
    EXPECT_EQ(shown(ak[0].octets), shown(hex("09 60 12 34 00 00 00 00 05 00")));
    t4xcb* ctx = connection(channel);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ctx->altfmt);
    EXPECT_EQ(ctx->clopt & (clopt_bit::extended | clopt_bit::checksum), clopt_bit::extended);
}

TEST_F(Class4Test, OnALongSelectorSapTheIndicationAndTheConfirmationCarryTheirPrefixes) {
    kernel::sap_at(transport_sap_b)->options[1] = 0x01;
    kernel::sap_at(transport_sap_a)->options[1] = 0x01;
    // Leaves the indicated connection unanswered, so that no CC or acceptance mixes with what is
    // looked at here.
    user_answers = false;
    const Octets calling = kesta::test::pattern(20);
    // The calling TSEL has 20 octets, C1 14, which is four more than the address in the indication
    // has room for. E0 is a parameter that has to be passed on to the user.
    receive(hex("27 E0 00 00 12 34 40 C0 01 09 C2 02 62 62 C1 14") + calling + hex("E0 02 AB CD"), nsap_a(),
            network_sap_b);
    std::vector<Delivery> indications = to_user(tp::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    const auto parameters = read_padded_record<service::TransportConnect>(indications[0].parameters);
    const auto remote = service::read_transport_address(parameters.remote);
    ASSERT_TRUE(remote);
    // The record holds the first 16 octets; the user needs the prefix to put the whole selector
    // together again.
    EXPECT_EQ(to_octets(remote->tsel), Octets(calling.begin(), calling.begin() + 16));
    EXPECT_EQ(to_octets(remote->nsap), nsap_a());
    // The calling TSEL's last four octets, no called continuation, no QoS part, then the CR's kept parameter.
    EXPECT_EQ(shown(indications[0].chain1),
              shown(Octets{4} + Octets(calling.begin() + 16, calling.end()) + hex("00 00 04 E0 02 AB CD")));

    // The request's own prefix: no TSEL continuations, no QoS part, no extra CR parameters.
    chcb* channel = connect(0x01, as_octets("bb"), hex("00 00 00 00"));
    const std::uint16_t local = connection(channel)->locref;
    receive(hex("10 D5") + Octets{static_cast<std::uint8_t>(local >> 8), static_cast<std::uint8_t>(local)} +
            hex("12 35 40 C0 01 09 C6 01 03 E0 02 01 02"));
    std::vector<Delivery> confirms = to_user(tp::connect_confirm);
    ASSERT_EQ(confirms.size(), 1u);
    // This prefix has one selector count where the indication's has two, then no QoS part and the
    // four octets of the CC's kept parameter.
    EXPECT_EQ(shown(confirms[0].chain1), shown(hex("00 00 04 E0 02 01 02")));
}

TEST_F(Class4Test, AConnectRequestOnAChannelThatHasAConnectionEndsItAsAnInterfaceError) {
    // The first case needs a connection that stays indicated; a user who answered would open it.
    user_answers = false;
    // Each case brings a connection to its state and returns the channel that already carries it.
    const struct {
        const char* what;
        std::function<chcb*()> reach;
    } cases[] = {
        {"its CR indicated",
         [&] {
             receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62"), nsap_a(), network_sap_b);
             return to_user(tp::connect_indication).back().channel;
         }},
        {"open",
         [&] {
             chcb* channel = connect(0xA1);
             receive(cc_for_first(), nsap_b(), network_sap_a);
             return channel;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chcb* channel = c.reach();
        (void)take_sent();
        // From here on, the counts are those of the second request alone.
        deliveries.clear();
        kesta::service::TransportConnect parameters{be32{transport_sap_a},
                                                    be32{0},
                                                    0xA1,
                                                    0,
                                                    *kesta::service::transport_address(as_octets("bb"), nsap_b()),
                                                    {},
                                                    {}};
        act_as(user_entity);
        // Sent on the channel in use, which connect() would not do.
        kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), chain_of(as_octets("x"))), channel);
        run();
        const std::vector<SentNsdu> sent_now = take_sent();
        ASSERT_EQ(sent_now.size(), 1u) << "a DR, and no CR";
        EXPECT_EQ(sent_now[0].octets[1], 0x80);
        EXPECT_EQ(sent_now[0].octets[6], 0x80) << "DR reason: normal";
        const std::vector<Delivery> ended = to_user(tp::disconnect_indication);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].channel, channel);
        EXPECT_EQ(ended[0].parameters.at(0), 255);
        const auto reports = records();
        EXPECT_TRUE(std::ranges::any_of(reports, [](const auto& record) { return record.code == 4; }))
            << "an interface error is reported";
        // Nothing of the connection is left to speak on the channel when its timers run out.
        tick(6 * 40 * 16);
        EXPECT_EQ(to_user(tp::disconnect_indication).size(), 1u);
        EXPECT_EQ(live_connections(), 0);
        EXPECT_EQ(stops, 0);
    }
}

TEST_F(Class4Test, TheOperatorCanEndAConnection) {
    chcb* channel = connect(0x01);
    receive(cc_for_first());
    take_sent();
    // t4error() takes no argument: it acts for the current entity on the current context, so both
    // are set first.
    act_as(class4_entity);
    kernel::GCCP = connection(channel);
    t4error();
    run();
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    // The user can tell this end from the others by its reason, 252, while the peer sees a normal
    // disconnection.
    EXPECT_EQ(ended[0].parameters[0], 252);
    EXPECT_EQ(take_sent().at(0).octets[6], 0x80);
}

}  // namespace
}  // namespace kesta::transport::class4::test

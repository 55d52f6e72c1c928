// The data phase of classes 2 to 4: class 3 surviving the loss of its NC by reassignment and resynchronisation, class
// 4 putting DTs that arrive out of order back in sequence, the class 4 timer ending a TC whose peer stays silent,
// and the protocol errors that close the NC or are answered on the TC.
#include "cons_transport_fixture.h"

#include "engine/admin/text_commands.h"
#include "engine/kernel/engine.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;

/// A DT of classes 2 to 4 for the reference, with its number, end mark and data.
Octets dt(std::uint16_t reference, std::uint8_t number, bool eot, OctetSpan data) {
    return Octets{0x04, 0xF0, static_cast<std::uint8_t>(reference >> 8), static_cast<std::uint8_t>(reference),
                  static_cast<std::uint8_t>(number | (eot ? 0x80 : 0))} +
           data;
}

/// A CR as a peer sends it from reference `source`, calling "bb", of the class octet given, with its options.
Octets cr(std::uint8_t source, std::uint8_t credit, std::uint8_t class_octet, OctetSpan options = {}) {
    Octets tpdu = Octets{0x00, static_cast<std::uint8_t>(0xE0 | credit), 0x00, 0x00, 0x00, source, class_octet} +
                  kesta::test::hex("C0 01 09 C2 02 62 62") + options;
    tpdu[0] = static_cast<std::uint8_t>(tpdu.size() - 1);
    return tpdu;
}

TEST_F(ConsTransportTest, Class3SurvivesTheLossOfItsNcAndLosesNoData) {
    std::string help;
    ASSERT_TRUE(admin::osicommand("vary entity 40 flag 1 3 on", help)) << help;
    ASSERT_EQ(CD_40.flags[1], flag1::propose_class3);
    network_carries = true;
    chcb* user = connect(0x21);
    carry();
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    ASSERT_TRUE(connection(user)->tc().class3());
    const chcb* called = to_user(tp::connect_indication).at(0).channel;

    request(user, tp::data_request, 0x80, as_octets("first "));
    carry();
    request(user, tp::data_request, 0x80, as_octets("second"));
    // The NC goes down with the second TSDU in flight.
    disconnect(to_network(np::connect_request).at(0).channel);
    EXPECT_EQ(connection(user)->state, tc_state::interrupted);
    tick(9);
    EXPECT_EQ(to_network(np::connect_request).size(), 1u);
    tick(1);
    ASSERT_EQ(to_network(np::connect_request).size(), 2u);
    carry();
    EXPECT_EQ(connection(user)->state, tc_state::open);
    bool rj_sent = false;
    for (const Octets& nsdu : sent_on(to_network(np::connect_request)[1].channel))
        if ((nsdu[1] & 0xF0) == 0x50) rj_sent = true;
    EXPECT_TRUE(rj_sent);
    EXPECT_EQ(received[called], to_octets(as_octets("first second")));
    bool resumption_reported = false;
    for (const kernel::test::ReportRecord& record : records())
        if (record.record_class == 0xC1 && record.code == 11) resumption_reported = true;
    EXPECT_TRUE(resumption_reported);
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(stops, 0);
}

/// A class 3 TC this side requested, on an NC it opened, with its CC received.
class Class3Requested : public ConsTransportTest {
protected:
    Class3Requested() {
        CD_40.flags[1] = flag1::propose_class3;
        user = connect(0x21);
        netch = to_network(np::connect_request).at(0).channel;
        confirm(netch);
        const std::uint16_t reference = connection(user)->tc().locref;
        data(netch, hex("0C D3") +
                        Octets{static_cast<std::uint8_t>(reference >> 8), static_cast<std::uint8_t>(reference)} +
                        hex("00 09 30 C0 01 09 C6 01 00"));
    }

    chcb* user = nullptr;
    chcb* netch = nullptr;
};

TEST_F(Class3Requested, Class3TcsEndWhenTheirLostNcCannotBeOpenedAgainWithinMaxRetrans) {
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    ASSERT_TRUE(connection(user)->tc().class3());

    // Each attempt to open the NC again is refused by the network; "Max Retrans" (3) attempts are made.
    disconnect(netch);
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(connection(user)->state, tc_state::interrupted);
        tick(10);
        const std::vector<Delivery> calls = to_network(np::connect_request);
        ASSERT_EQ(calls.size(), attempt + 1);
        disconnect(calls.back().channel);
    }
    const std::vector<Delivery> ends = to_user(tp::disconnect_indication);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].parameters.at(0), 246);
    tick(100);
    EXPECT_EQ(to_network(np::connect_request).size(), 4u);
    EXPECT_EQ(live_contexts(), 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(Class3Requested, AClass3TcResumedOnANewNcEndsWhenThePeerStaysSilentForTwoTtrPeriods) {
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);

    disconnect(netch);
    tick(10);
    chcb* reopened = to_network(np::connect_request).at(1).channel;
    confirm(reopened);
    EXPECT_EQ(connection(user)->state, tc_state::open);
    ASSERT_FALSE(sent_on(reopened).empty());
    EXPECT_EQ(sent_on(reopened).back().at(1) & 0xF0, 0x50);
    // "TTR Time-out" (60 s) runs from the loss; its first expiry extends it once, the second ends the TC.
    tick(50);
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    tick(60);
    const std::vector<Delivery> ends = to_user(tp::disconnect_indication);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].parameters.at(0), 249);
    EXPECT_EQ(stops, 0);
}

class Class4Test : public ConsTransportTest {
protected:
    /// An incoming NC with a class 4 TC on it that the user has accepted; `netch` its NC.
    chcb* accepted_class4(std::uint8_t source, std::uint8_t credit) {
        if (netch == nullptr) netch = incoming(network_sap_b, nsap_a());
        // Class 4 without the checksum, expedited data not used.
        data(netch, cr(source, credit, 0x40, kesta::test::hex("C6 01 02")));
        drain(netch);
        return to_user(tp::connect_indication).back().channel;
    }

    chcb* netch = nullptr;
};

TEST_F(Class4Test, DtsThatArriveOutOfOrderOrTwiceReachTheUserOnceAndInOrder) {
    chcb* user = accepted_class4(1, 5);
    const std::uint16_t reference = connection(user)->tc().locref;
    Octets expected;
    const auto tsdu = [&](int n) {
        const Octets octets{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        return octets;
    };
    data(netch, dt(reference, 0, true, tsdu(0)));
    data(netch, dt(reference, 2, true, tsdu(2)));
    data(netch, dt(reference, 2, true, tsdu(2)));
    data(netch, dt(reference, 1, true, tsdu(1)));
    for (int n = 0; n < 3; ++n) append(expected, tsdu(n));
    for (int n = 3; n < 203; ++n) {
        data(netch, dt(reference, static_cast<std::uint8_t>(n & 0x7F), true, tsdu(n)));
        append(expected, tsdu(n));
    }
    EXPECT_EQ(received[user], expected);
    EXPECT_EQ(to_user(tp::data_indication).size(), 203u);
    EXPECT_EQ(connection(user)->state, tc_state::open);
    EXPECT_EQ(stops, 0);
}

TEST_F(Class4Test, ADtOnAnotherNcThePeerOpenedMovesTheTcThereAndTheOldNcIsHeld) {
    // The peer stays silent afterwards; the inactivity limit is put beyond the hold time.
    CD_40.parm[setting::maximum_retransmissions] = 20;
    chcb* user = accepted_class4(1, 5);
    chcb* first = netch;
    const std::uint16_t reference = connection(user)->tc().locref;
    data(first, dt(reference, 0, true, as_octets("one")));
    chcb* second = incoming(network_sap_b, nsap_a());
    data(second, dt(reference, 1, true, as_octets("two")));
    EXPECT_EQ(received[user], to_octets(as_octets("onetwo")));
    EXPECT_EQ(connection(user)->tc().nc->nc().netch, second);
    // The AK for the second DT goes on the NC it came on.
    drain(second);
    ASSERT_FALSE(sent_on(second).empty());
    EXPECT_EQ(sent_on(second).back()[1] & 0xF0, 0x60);
    // The old NC, left empty, is closed by its hold timer; the new one stays.
    for (int second_count = 0; second_count < 241; ++second_count) {
        tick();
        drain(second);
    }
    EXPECT_TRUE(closed(first));
    EXPECT_FALSE(closed(second));
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
}

TEST_F(ConsTransportTest, Class3ResynchronisesAfterAnNresetOfBothEndsAndLosesNoData) {
    CD_40.flags[0] = flag0::network_reset;
    CD_40.flags[1] = flag1::propose_class3;
    network_carries = true;
    chcb* user = connect(0x21);
    carry();
    const chcb* called = to_user(tp::connect_indication).at(0).channel;
    chcb* calling_nc = to_network(np::connect_request).at(0).channel;
    chcb* called_nc = to_network(np::connect_response).at(0).channel;
    request(user, tp::data_request, 0x80, as_octets("lost in the reset"));
    lose_in_flight();
    reset(calling_nc);
    reset(called_nc);
    EXPECT_EQ(to_network(np::reset_response).size(), 2u);
    carry();
    EXPECT_EQ(received[called], to_octets(as_octets("lost in the reset")));
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(stops, 0);
}

TEST_F(Class4Test, ACrWithNoCreditAndASilentPeerEndOnlyThatTc) {
    data(netch = incoming(network_sap_b, nsap_a()), cr(1, 5, 0x20, kesta::test::hex("C6 01 00")));
    drain(netch);
    chcb* bystander = to_user(tp::connect_indication).back().channel;
    chcb* user = accepted_class4(2, 0);
    // Early data finds no window: nothing goes, and the CC is repeated until the retransmissions run out.
    request(user, tp::data_request, 0x80, as_octets("early"));
    for (int second = 0; second < 400; ++second) {
        tick();
        drain(netch);
    }
    EXPECT_EQ(stops, 0);
    const std::vector<Delivery> ends = to_user(tp::disconnect_indication);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].channel, user);
    EXPECT_EQ(ends[0].parameters.at(0), 249);
    // Left are the NC and the bystander.
    EXPECT_EQ(live_contexts(), 2);
    ASSERT_NE(connection(bystander), nullptr);
    EXPECT_EQ(connection(bystander)->state, tc_state::open);
    EXPECT_TRUE(to_network(np::disconnect_request).empty());
    bool limit_reported = false;
    for (const kernel::test::ReportRecord& record : records())
        if (record.record_class == 0xC2 && record.code == 5) limit_reported = true;
    EXPECT_TRUE(limit_reported);
}

TEST_F(Class4Test, AClosedWindowIsConfirmedOnceAndAConfirmationIsNeverAnswered) {
    chcb* user = accepted_class4(1, 0);
    const std::uint16_t locref = connection(user)->tc().locref;
    const Octets reference{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)};
    const std::size_t before = sent_on(netch).size();
    data(netch, hex("04 60") + reference + hex("00"));
    drain(netch);
    std::vector<Octets> sent = sent_on(netch);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), hex("0E 65 00 01 00 8C 08 00 00 00 00 00 00 00 00"));
    data(netch, hex("0E 60") + reference + hex("00 8C 08 00 00 00 00 00 00 00 00"));
    drain(netch);
    EXPECT_EQ(sent_on(netch).size(), before + 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(Class4Test, AnEdRepeatedBeforeTheUserIsReadyIsDroppedAndAfterItIsAnsweredByAnEaAlone) {
    netch = incoming(network_sap_b, nsap_a());
    // Class 4 with expedited data and without the checksum.
    data(netch, cr(1, 5, 0x40, kesta::test::hex("C6 01 03")));
    drain(netch);
    chcb* user = to_user(tp::connect_indication).back().channel;
    ASSERT_NE(connection(user)->clopt & clopt_bit::expedited, 0);
    const std::uint16_t locref = connection(user)->tc().locref;
    const Octets ed =
        hex("04 10") + Octets{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)} + hex("80 45");
    const auto eas = [&] {
        drain(netch);
        std::vector<Octets> found;
        for (const Octets& nsdu : sent_on(netch))
            if (nsdu.size() > 1 && nsdu[1] == 0x20) found.push_back(nsdu);
        return found;
    };
    user_answers = false;
    data(netch, ed);
    data(netch, ed);
    EXPECT_EQ(to_user(tp::expedited_indication).size(), 1u);
    EXPECT_TRUE(eas().empty());
    request(user, tp::expedited_ready_request);
    ASSERT_EQ(eas().size(), 1u);
    EXPECT_EQ(eas().back(), hex("04 20 00 01 00"));
    data(netch, ed);
    EXPECT_EQ(to_user(tp::expedited_indication).size(), 1u);
    ASSERT_EQ(eas().size(), 2u);
    EXPECT_EQ(eas().back(), hex("04 20 00 01 00"));
    EXPECT_EQ(connection(user)->state, tc_state::open);
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, AnAkForDtsNeverHeldIsIgnoredInClass4AndBreaksClass3) {
    struct Case {
        const char* name;
        std::uint8_t class_octet;
        bool breaks;
    };
    // Class 4 first: the NC that class 3 loses is not reused before it.
    const Case cases[]{{"class 4", 0x40, false}, {"class 3", 0x30, true}};
    std::uint8_t source = 1;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        chcb* netch = incoming(network_sap_b, nsap_a());
        data(netch, cr(source++, 5, each.class_octet, kesta::test::hex("C6 01 02")));
        drain(netch);
        chcb* user = to_user(tp::connect_indication).back().channel;
        const std::uint16_t locref = connection(user)->tc().locref;
        data(netch, hex("04 65") + Octets{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)} +
                        hex("03"));
        EXPECT_EQ(closed(netch), each.breaks);
        if (!each.breaks) drain(netch);
        // A class 3 TC outlives the NC that the protocol error closed: it waits for the peer to reassign it.
        EXPECT_EQ(connection(user)->state, tc_state::open);
        EXPECT_EQ(connection(user)->tc().nc == nullptr, each.breaks);
    }
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, Class4SendsALostDtAgainWhenItsTimerExpires) {
    CD_40.flags[1] = flag1::propose_class4;
    network_carries = true;
    chcb* user = connect(0x21);
    carry();
    const chcb* called = to_user(tp::connect_indication).at(0).channel;
    request(user, tp::data_request, 0x80, as_octets("kept"));
    lose_in_flight();
    carry();
    EXPECT_TRUE(received[called].empty());
    tick(CD_40.value(setting::retransmission_timer));
    carry();
    EXPECT_EQ(received[called], to_octets(as_octets("kept")));
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, AnIdleClass4TcLivesOnPeriodicAksAndEndsWhenThePeerFallsSilent) {
    CD_40.flags[1] = flag1::propose_class4;
    network_carries = true;
    chcb* user = connect(0x21);
    carry();
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    for (int second = 0; second < 600; ++second) {
        tick();
        carry();
    }
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(connection(user)->state, tc_state::open);

    // Nothing arrives any more: each end counts its silent periods up to the limit.
    for (int second = 0; second < 200; ++second) {
        tick();
        lose_in_flight();
    }
    const std::vector<Delivery> ends = to_user(tp::disconnect_indication);
    ASSERT_EQ(ends.size(), 2u);
    for (const Delivery& end : ends) EXPECT_EQ(end.parameters.at(0), 249);
    int inactivity_reports = 0;
    for (const kernel::test::ReportRecord& record : records())
        if (record.record_class == 0xC2 && record.code == 6) ++inactivity_reports;
    EXPECT_EQ(inactivity_reports, 2);
    EXPECT_EQ(stops, 0);
}

// A peer may end a TSDU with an empty DT (ISO 8073 allows a DT without user data), after DTs that took the TSDU past
// the interface data unit size. In every class the TSDU reaches the user in pieces that each carry data, the last
// with the end mark, so that no user above is given an end without data.
TEST_F(ConsTransportTest, ATsduEndedByAnEmptyDtReachesTheUserInPiecesThatAllCarryData) {
    struct Case {
        const char* name;
        std::uint8_t class_octet;
        const char* options;
        bool empty_dt_early;
    };
    const Case cases[]{
        {"class 0", 0x00, "", false},
        {"class 2", 0x20, "C6 01 00", false},
        {"class 4", 0x40, "C6 01 02", false},
        {"class 4, the empty DT ahead of its turn", 0x40, "C6 01 02", true},
    };
    std::uint8_t source = 1;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        deliveries.clear();
        chcb* netch = incoming(network_sap_b, nsap_a());
        // A class 0 CR offers no credit (ISO 8073 clause 13.3.3).
        data(netch, cr(source++, each.class_octet == 0x00 ? 0 : 5, each.class_octet, hex(each.options)));
        drain(netch);
        chcb* user = to_user(tp::connect_indication).back().channel;
        TransportRole& role = connection(user)->tc();
        role.tidusz = 1000;
        const auto send = [&](std::uint8_t number, bool eot, OctetSpan octets) {
            if (each.class_octet == 0x00)
                data(netch, Octets{0x02, 0xF0, static_cast<std::uint8_t>(eot ? 0x80 : 0)} + octets);
            else
                data(netch, dt(role.locref, number, eot, octets));
        };
        // The first piece closes as the fourth DT comes; the last DT with data brings the second piece to the size.
        for (std::uint8_t number = 0; number < 5; ++number) send(number, false, kesta::test::pattern(400));
        if (each.empty_dt_early) {
            // Class 4 over the CONS keeps no empty DT that comes ahead of its turn: the AKs do not cover it, and
            // the peer sends it again.
            send(6, true, {});
            send(5, false, kesta::test::pattern(400));
            EXPECT_EQ(to_user(tp::data_indication).size(), 1u);
            send(6, true, {});
        } else {
            send(5, false, kesta::test::pattern(400));
            send(6, true, {});
        }
        expect_pieces(to_user(tp::data_indication), {{1200, 0}, {1200, 0x80}});
        EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, AClass2DtOutOfSequenceClosesTheNcOrIsAnsweredWithAnEr) {
    for (const bool answer : {false, true}) {
        CD_40.flags[0] = answer ? flag0::answer_errors : 0;
        chcb* netch = incoming(network_sap_b, nsap_a());
        data(netch, cr(1, 5, 0x20, kesta::test::hex("C6 01 00")));
        drain(netch);
        const std::uint16_t reference = connection(to_user(tp::connect_indication).back().channel)->tc().locref;
        const std::size_t reports_before = records().size();
        const std::size_t disconnects_before = to_network(np::disconnect_request).size();
        data(netch, dt(reference, 1, true, as_octets("x")));
        if (answer) drain(netch);
        const std::vector<kernel::test::ReportRecord> reports = records();
        ASSERT_GT(reports.size(), reports_before);
        EXPECT_EQ(reports[reports_before].record_class, 0xC2);
        EXPECT_EQ(reports[reports_before].code, 3);
        if (answer) {
            EXPECT_EQ(to_network(np::disconnect_request).size(), disconnects_before);
            const Octets er = hex("0B 70 00 01 00 C1 05") + dt(reference, 1, true, {});
            EXPECT_EQ(sent_on(netch).back(), er);
            tick(300);
        } else {
            EXPECT_EQ(to_network(np::disconnect_request).size(), disconnects_before + 1);
        }
    }
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kesta::transport::cons::test

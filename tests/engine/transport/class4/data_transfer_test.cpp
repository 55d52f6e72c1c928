/*
 * Drives class 4 connections with TPDUs built by hand and with user requests, then checks the
 * octets sent, the primitives delivered and the fields of the connection's context. The bulk test
 * runs two ends against each other over a faulty link; the tests on a hand-opened connection play
 * the peer themselves through dt() and ak(). take_sent() empties the list of sent NSDUs, so a test
 * takes what earlier steps sent before the step it wants to judge. to_user() takes nothing away,
 * so its counts run from the start of the test. Settings in CD_41 are changed before the
 * connection is made.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "class4_fixture.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "engine/transport/class4/entity.h"
#include "engine/transport/class4/handlers.h"

namespace kesta::transport::class4::test {
namespace {

using kesta::test::hex;
using kesta::test::pattern;
using kesta::test::shown;
namespace tp = kesta::service::transport_primitive;

/// One direction of a bulk transfer: TSDUs of `chunk` octets, the next one requested after each T-READY.
struct Sender {
    // Identifies the sender in the T-READY callback and is where its requests go.
    chcb* channel = nullptr;
    Octets data;
    std::size_t offset = 0;
    // Cleared when a TSDU is requested and set again by that channel's T-READY; it starts true so
    // that the first TSDU goes without one.
    bool ready = true;
};

namespace counter_index {
// Position in the entity's 32-bit counters of the count that shows the lossy link really forced
// DTs to be sent again.
constexpr int dts_retransmitted = 4;
}

// One run's changes to the first flag octet of CD_41. The bits in `cleared` are taken out first
// and those in `flags` put in afterwards, so a bit named in both ends up set. The name becomes the
// suffix of the test name, so it may hold letters, digits and underscores and must differ from the
// others.
struct Format {
    const char* name;
    std::uint8_t flags;
    std::uint8_t cleared = 0;
};

class BulkTransfer : public Class4Test, public ::testing::WithParamInterface<Format> {};

// Sends 1048576 octets each way at the same time, as 349 TSDUs of 3000 octets and a last one of
// 1576. Each direction has one request in hand at a time and goes on when its T-READY comes.
TEST_P(BulkTransfer, AMegabyteEachWayArrivesIntactOverALossyLink) {
    constexpr std::size_t megabyte = 1 << 20;
    constexpr std::size_t chunk = 3000;
    // The operators widen the octet to int, so the result is cast back.
    CD_41.flags[0] = static_cast<std::uint8_t>((CD_41.flags[0] & ~GetParam().cleared) | GetParam().flags);
    // Set before connect(), so the CR and CC cross the faulty link as well. That is why the
    // confirmation is waited for and not expected at once.
    faults = {.seed = 7, .loss_percent = 5, .repeat_percent = 3, .reorder_percent = 5};
    chcb* calling = connect(0xA1);
    ASSERT_TRUE(carry_until([&] { return !to_user(tp::connect_confirm).empty(); }, 200));
    // The confirmation has been seen, so the other end must have had its indication, and the list
    // is not empty.
    chcb* called = to_user(tp::connect_indication).back().channel;

    // The two patterns are made with different second arguments, so octets that turned up in the
    // wrong direction would fail the comparison.
    std::array<Sender, 2> senders{Sender{calling, pattern(megabyte, 1)}, Sender{called, pattern(megabyte, 2)}};
    // In place before the first data request: a T-READY that went unnoticed would leave `ready`
    // false and that direction would stand still.
    on_ready = [&](chcb* channel) {
        for (Sender& sender : senders)
            if (sender.channel == channel) sender.ready = true;
    };
    // Serves as the condition of carry_until: each call hands over at most one TSDU per direction,
    // then tells whether both ends have everything.
    const auto step = [&] {
        for (Sender& sender : senders) {
            if (!sender.ready || sender.offset >= sender.data.size()) continue;
            const std::size_t size = std::min(chunk, sender.data.size() - sender.offset);
            // Cleared before the request, because a T-READY may come while request() is still
            // running the engine. Clearing it afterwards would wipe that T-READY out.
            sender.ready = false;
            request(sender.channel, tp::data_request, service::end_of_tsdu,
                    OctetSpan{sender.data}.subspan(sender.offset, size));
            sender.offset += size;
        }
        // At least, not exactly: octets delivered twice also end the loop, and the comparison
        // below then catches them.
        return received[called].size() >= megabyte && received[calling].size() >= megabyte;
    };
    // The bound turns a stalled transfer into a failure that shows how far each direction came.
    ASSERT_TRUE(carry_until(step, 20000)) << received[called].size() << " and " << received[calling].size();
    EXPECT_TRUE(received[called] == senders[0].data);
    EXPECT_TRUE(received[calling] == senders[1].data);
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(stops, 0);
    // The link's faults were felt: DTs went again.
    const kernel::cntcb* counters = entity(class4_entity).entity.counters;
    // Fatal, since the next line reads through the pointer.
    ASSERT_NE(counters, nullptr);
    EXPECT_GT(counters->counters32[counter_index::dts_retransmitted], 0u);

    // The link still loses NSDUs during the release, so the DR or its DC may have to go again
    // before both contexts are gone.
    request(calling, tp::disconnect_request);
    ASSERT_TRUE(carry_until([&] { return live_connections() == 0; }, 2000));
    // The calling user asked for the end, so the one indication is the called user's.
    EXPECT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_TRUE(nothing_held());
}

// The first case leaves the fixture's flags as they are. The last takes out the flag for an AK on
// every DT, so acknowledgements are delayed, and sets the one for sending each DT.
INSTANTIATE_TEST_SUITE_P(
    Formats, BulkTransfer,
    ::testing::Values(Format{"normal", 0}, Format{"normal_checksum", flag0::propose_checksum},
                      Format{"extended", flag0::propose_extended},
                      Format{"extended_checksum", flag0::propose_extended | flag0::propose_checksum},
                      Format{"delayed_acks_each_dt_alone", flag0::send_each_dt, flag0::ak_every_dt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesta::transport::class4::test

namespace kesta::transport::class4::test {
namespace {

/// A connection from "aa" opened by hand with B as the peer (its reference 12 34), the NSDUs of the set-up taken.
class OpenConnection : public Class4Test {
protected:
    // Sends the T-CONNECT request and answers its CR with a CC. Class octet 0x40 is class 4 with
    // normal formats, and the size code is a power of two: 09 is 512 octets, 0A is 1024. The CC
    // names reference 08 01, so this must be the first connection of the test.
    chcb* open(std::uint8_t cc_class = 0x40, std::uint8_t credit = 5, std::uint8_t size_code = 0x09) {
        chcb* channel = connect(0xA1);
        const Octets cc = hex("0C D0 08 01 12 34") + Octets{cc_class, 0xC0, 0x01, size_code, 0xC6, 0x01, 0x03};
        Octets coded = cc;
        // The credit shares its octet with the TPDU code, so it must stay within 0 to 15; 5 gives
        // D5.
        coded[1] = static_cast<std::uint8_t>(0xD0 | credit);
        receive(coded);
        // Drops the CR and the AK of the CC, so that the test's first look shows its own traffic.
        take_sent();
        return channel;
    }
    /// A DT from the peer, normal format.
    void dt(std::uint8_t number, OctetSpan data, bool eot = true) {
        // The top bit of the number octet is the end mark, so numbers run from 0 to 127: number 2
        // with the mark is 82, without it 02. The data lies outside the length octet's count,
        // which stays 04.
        receive(hex("04 F0 08 01") + Octets{static_cast<std::uint8_t>(number | (eot ? 0x80 : 0))} + to_octets(data));
    }
    void ak(std::uint8_t number, std::uint8_t credit) {
        // The number is that of the next DT the peer expects: ak(1, 5) acknowledges DT 0 and
        // allows DTs 1 to 5. The credit must fit in four bits.
        receive(Octets{0x04, static_cast<std::uint8_t>(0x60 | credit), 0x08, 0x01, number});
    }
    /// The YR-TU-NR of each AK sent since the last look.
    std::vector<int> aks() {
        // Takes all sent NSDUs, so DTs among them are gone for a later dts(). It looks at the
        // first TPDU of each NSDU, so an AK in front of a DT counts too.
        std::vector<int> numbers;
        for (const SentNsdu& nsdu : take_sent())
            if ((nsdu.octets[1] & 0xF0) == 0x60) numbers.push_back(nsdu.octets[4]);
        return numbers;
    }
    /// The DT numbers sent since the last look.
    std::vector<int> dts(std::vector<SentNsdu> nsdus) {
        std::vector<int> numbers;
        for (const SentNsdu& nsdu : nsdus) {
            // Where the DT begins. An AK may ride in front of it, and its length octet does not
            // count itself: a leading 04 puts the DT at offset 5.
            std::size_t at = 0;
            if ((nsdu.octets[1] & 0xF0) == 0x60) at = nsdu.octets[0] + 1u;
            // An NSDU with an AK alone ends before `at + 4` and is passed over. The mask takes the
            // end mark off the number.
            if (at + 4 < nsdu.octets.size() && nsdu.octets[at + 1] == 0xF0)
                numbers.push_back(nsdu.octets[at + 4] & 0x7F);
        }
        return numbers;
    }
};

TEST_F(OpenConnection, ATsduIsCutIntoDtsOfTheNegotiatedSize) {
    // Raised before open(), since a CC may not name a larger size than the CR proposed, and the CC
    // here says 1024.
    CD_41.parm[setting::tpdu_size] = 3;
    chcb* channel = open(0x40, 5, 0x0A);
    t4xcb* ctx = connection(channel);
    ASSERT_EQ(ctx->tpdusz, 1024);
    request(channel, tp::data_request, service::end_of_tsdu, pattern(3000));
    ASSERT_EQ(ctx->sndq.size(), 3u);
    // A DT in normal format has 5 octets of header, so 1024 leaves 1019 for data; two full DTs
    // carry 2038 of the 3000 octets and the third the other 962.
    const std::array<int, 3> payloads{1019, 1019, 962};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ctx->sndq[i]->length, payloads[i] + 5);
        const Octets header = service::buffer_octets(*ctx->sndq[i], 5);
        // The numbers are 00, 01 and 82: the end mark stands on the last DT of the TSDU alone.
        EXPECT_EQ(header[4], static_cast<std::uint8_t>(i | (i == 2 ? 0x80 : 0)));
    }
    // The congestion window starts at one DT: the others wait for the first AK, which opens it to two.
    EXPECT_EQ(dts(take_sent()), std::vector<int>{0});
    ak(1, 5);
    EXPECT_EQ(dts(take_sent()), (std::vector<int>{1, 2}));
    EXPECT_EQ(to_user(tp::ready_indication).size(), 1u);
}

TEST_F(OpenConnection, ThirdDuplicateAkRetransmitsTheOldestDtOnce) {
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    // Opened by hand so that all three DTs leave at once. TPDUs of 512 octets carry 507 each, so
    // 1500 octets make DTs of 507, 507 and 486.
    ctx->cwnd = 5;
    request(channel, tp::data_request, service::end_of_tsdu, pattern(1500));
    EXPECT_EQ(dts(take_sent()), (std::vector<int>{0, 1, 2}));
    // This AK is new, because it releases DT 0. The equal ones after it are the duplicates: two
    // bring nothing, the third brings DT 1 again.
    ak(1, 5);
    take_sent();
    ak(1, 5);
    ak(1, 5);
    EXPECT_TRUE(take_sent().empty());
    ak(1, 5);
    EXPECT_EQ(dts(take_sent()), std::vector<int>{1});
    // The loss is also taken as a sign of congestion, so the window falls back to one DT.
    EXPECT_EQ(ctx->cwnd, 1);
    // A fourth duplicate must not send DT 1 yet again.
    ak(1, 5);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(OpenConnection, AnAkThatOnlyRaisesTheCreditIsConfirmed) {
    chcb* channel = open(0x40, 2);
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("x"));
    ak(1, 2);
    take_sent();
    // The same number as before with credit 4 in place of 2: it acknowledges nothing new and just
    // widens the window.
    ak(1, 4);
    std::vector<SentNsdu> answer = take_sent();
    ASSERT_EQ(answer.size(), 1u);
    // The AK repeats back what it took, in parameter 8C with its 8 octets: lower window edge 1,
    // subsequence number 0 and credit 4.
    EXPECT_EQ(shown(answer[0].octets), shown(hex("0E 65 12 34 00 8C 08 00 00 00 01 00 00 00 04")));
}

TEST_F(OpenConnection, EarlyDtsWaitForTheGapAndAreDeliveredInOrder) {
    chcb* channel = open();
    user_answers = false;
    dt(0, as_octets("a"), false);
    dt(1, as_octets("b"), false);
    EXPECT_EQ(aks(), (std::vector<int>{1, 2}));
    dt(3, as_octets("d"), false);
    // DT 5 closes the TSDU but comes before DT 4, so the end mark has to wait with its DT.
    dt(5, as_octets("f"));
    dt(4, as_octets("e"), false);
    // A repeat of a DT that is already held: it is answered like the others, and its "e" must not
    // appear twice in the text.
    dt(4, as_octets("e"), false);
    // Each of the four is answered with 2, the number still missing, so the peer sees repeated AKs
    // and can tell that DT 2 was lost.
    EXPECT_EQ(aks(), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_TRUE(to_user(tp::data_indication).empty());
    // Fills the gap, and DTs 3, 4 and 5 follow from those held. One AK with number 6 covers all
    // four.
    dt(2, as_octets("c"), false);
    EXPECT_EQ(aks(), std::vector<int>{6});
    std::vector<Delivery> data = to_user(tp::data_indication);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(as_text(data[0].chain1), "abcdef");
    EXPECT_EQ(data[0].parameters[0], 0x80);
    // A repeat of an accepted DT is answered with the current state.
    dt(1, as_octets("b"), false);
    EXPECT_EQ(aks(), std::vector<int>{6});
    request(channel, tp::ready_request);
}

// A peer may end a TSDU with an empty DT (ISO 8073 allows a DT without user data), after DTs that took the TSDU past
// the interface data unit size. The TSDU still reaches the user in pieces that each carry data, the last with the
// end mark, whether the empty DT comes in its turn or ahead of the DT before it.
class EmptyEndingDt : public OpenConnection, public testing::WithParamInterface<bool> {};

TEST_P(EmptyEndingDt, ATsduEndedByAnEmptyDtReachesTheUserInPiecesThatAllCarryData) {
    const bool empty_dt_early = GetParam();
    chcb* channel = open();
    // DTs of 400 octets pass this size with the third one, at 1200, so a piece is three DTs. DTs 0
    // to 2 make the first and DTs 3 to 5 the second.
    connection(channel)->tidusz = 1000;
    // The first piece closes as the fourth DT comes; the last DT with data brings the second piece to the size.
    for (std::uint8_t number = 0; number < 5; ++number) dt(number, pattern(400), false);
    // Sent early, DT 6 is held until DT 5 has come, so the end mark arrives by way of the held DTs
    // and not straight from the network.
    if (empty_dt_early) {
        dt(6, {});
        dt(5, pattern(400), false);
    } else {
        dt(5, pattern(400), false);
        dt(6, {});
    }
    // The end mark of the empty DT goes on the second piece. If that piece had already been handed
    // over when it reached the size, an empty third piece would be needed to carry the mark.
    expect_pieces(to_user(tp::data_indication), {{1200, 0}, {1200, 0x80}});
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
}

INSTANTIATE_TEST_SUITE_P(InTurnOrEarly, EmptyEndingDt, testing::Bool());

TEST_F(OpenConnection, AnOverLongDtIsAProtocolErrorBeforeItIsAcknowledged) {
    CD_41.flags[0] |= flag0::disconnect_on_error;
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    // One octet too many: 512 less the header of 5 leaves 507.
    dt(0, pattern(508));
    // Still 0, so the DT was not counted as received and no AK can cover it.
    EXPECT_EQ(ctx->rcvnxt, 0u);
    const std::vector<SentNsdu> answer = take_sent();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].octets[1], 0x80);
    // DR reason 0x85 is a protocol error, 128 + 5; the user is told the same end as reason 249.
    EXPECT_EQ(answer[0].octets[6], 0x85);
    EXPECT_TRUE(to_user(tp::data_indication).empty());
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters[0], 249);
}

TEST_F(OpenConnection, AnOverLongDtIsReportedAndIgnoredWhileTheConnectionGoesOn) {
    // Without "Disconnect on Protocol Error" the invalid TPDU is ignored (ISO 8073 clause 6.22): no ER, DR or AK
    // answers it, and the peer's repeat of that DT at a size the connection admits is taken.
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    // Number 0 is the DT in turn and number 2 one ahead of its turn. Both paths must turn the DT
    // away, the second without keeping it among the held segments.
    for (std::uint8_t number : {0, 2}) {
        SCOPED_TRACE(number);
        dt(number, pattern(508));
        EXPECT_TRUE(take_sent().empty());
        EXPECT_EQ(ctx->rcvnxt, 0u);
        EXPECT_TRUE(ctx->rcvseg.empty());
    }
    const std::vector<kernel::test::ReportRecord> reports = records();
    // Each of the two DTs is reported, though the peer hears nothing of them.
    EXPECT_EQ(std::ranges::count_if(reports, [](const auto& record) { return record.code == 3; }), 2);
    const auto error = std::ranges::find_if(reports, [](const auto& record) { return record.code == 3; });
    ASSERT_NE(error, reports.end());
    EXPECT_EQ(error->record_class, 0xC2);
    EXPECT_EQ(error->values(0x810E), std::vector<Octets>{hex("05")});

    dt(0, as_octets("a"));
    EXPECT_EQ(aks(), std::vector<int>{1});
    const std::vector<Delivery> data = to_user(tp::data_indication);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(as_text(data[0].chain1), "a");
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    // The same context still serves the channel, so the connection was not replaced behind the
    // test's back.
    EXPECT_EQ(connection(channel), ctx);
}

TEST_F(OpenConnection, DelayedAksRideOnOutgoingDts) {
    // Takes away the flag for an AK on every DT, among the others, so that AKs may wait.
    CD_41.flags[0] = 0;
    chcb* channel = open();
    user_answers = false;
    dt(0, as_octets("a"));
    dt(1, as_octets("b"), false);
    EXPECT_TRUE(aks().empty());
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("out"));
    const std::vector<SentNsdu> nsdus = take_sent();
    ASSERT_EQ(nsdus.size(), 1u);
    // The AK comes first, with credit 4 and number 2 for DTs 0 and 1. The DT behind it has number
    // 0 and the end mark, and both name the peer's reference 12 34.
    EXPECT_EQ(shown(nsdus[0].octets), shown(hex("04 64 12 34 02 04 F0 12 34 80") + to_octets(as_octets("out"))));
    EXPECT_EQ(connection(channel)->tccnbd, 0);
    // An owed AK shortens the window timer to the acknowledgement time-out.
    dt(2, as_octets("c"), false);
    EXPECT_TRUE(aks().empty());
    // Nine ticks bring nothing and the tenth brings the AK, which pins the time-out to exactly
    // ten.
    tick(9);
    EXPECT_TRUE(aks().empty());
    tick(1);
    EXPECT_EQ(aks(), std::vector<int>{3});
    // The third DT without an AK sent passes half the window: an AK goes at once.
    dt(3, as_octets("d"), false);
    dt(4, as_octets("e"), false);
    dt(5, as_octets("f"), false);
    EXPECT_EQ(aks(), std::vector<int>{6});
}

TEST_F(OpenConnection, AnAkAndADtInOneNsduAreBothTaken) {
    chcb* channel = open();
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("x"));
    take_sent();
    // First an AK with number 1 and credit 5, which releases DT 0, then the peer's own DT 0 with
    // the end mark and "hi". The DT has to be last, because its data runs to the end of the NSDU.
    receive(hex("04 65 08 01 01 04 F0 08 01 80 68 69"));
    EXPECT_EQ(connection(channel)->sndlwe, 1u);
    ASSERT_EQ(to_user(tp::data_indication).size(), 1u);
    EXPECT_EQ(as_text(to_user(tp::data_indication)[0].chain1), "hi");
}

TEST_F(OpenConnection, AUserWhoWantsNoReadyStillCannotGrowThePendingQueue) {
    // With no credit nothing can leave, so every request stays in the queue.
    chcb* channel = open(0x40, 0);
    t4xcb* ctx = connection(channel);
    request(channel, tp::data_request, service::end_of_tsdu | service::no_ready_wanted, pattern(600));
    EXPECT_FALSE(ctx->busy);
    request(channel, tp::data_request, service::end_of_tsdu | service::no_ready_wanted, pattern(600));
    request(channel, tp::data_request, service::end_of_tsdu | service::no_ready_wanted, pattern(600));
    // The user asked for no T-READY, yet by the third request, 1800 octets in all, the connection
    // is busy. The fourth comes in spite of that and ends it as an interface error, reason 255.
    EXPECT_TRUE(ctx->busy);
    request(channel, tp::data_request, service::end_of_tsdu | service::no_ready_wanted, pattern(600));
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters[0], 255);
}

// A DT whose first copy finds no buffer goes first from the retransmission timer; it was sent all the same, so the
// peer's AK of it is taken and it is not sent again.
TEST_F(OpenConnection, ADtFirstSentByTheTimerIsAcknowledgedLikeAnyOther) {
    chcb* channel = open();
    act_as(user_entity);
    const std::array<std::uint8_t, 1> end{service::end_of_tsdu};
    // Handed over directly and not through request(), which would run the engine at once, before
    // the buffers are taken away.
    kernel::osixfer(interaction_of(tp::data_request, end, chain_of(as_octets("first"))), channel);
    without_buffers([&] { run(); });
    EXPECT_TRUE(dts(take_sent()).empty()) << "no copy could be made";
    // Long enough for the retransmission timer to run out, now with buffers to copy into.
    tick(40);
    EXPECT_EQ(dts(take_sent()), std::vector<int>{0});
    ak(1, 5);
    const t4xcb* ctx = connection(channel);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ctx->sndq.empty()) << "the AK released the DT";
    // Well past any repeat: had the AK not been taken, DT 0 would go again in this time.
    tick(200);
    EXPECT_TRUE(dts(take_sent()).empty());
    EXPECT_TRUE(to_user(tp::disconnect_indication).empty());
    EXPECT_EQ(stops, 0);
}

TEST_F(OpenConnection, ATimerWithNothingToResendEndsOnlyItsConnection) {
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    act_as(class4_entity);
    // Starts the retransmission timer by hand while no DT is outstanding, a state the entity's own
    // sending does not produce here.
    kernel::sett2(ctx->rettim, ttoret, 20, ctx);
    tick(3);
    // The inconsistency costs this connection, which ends with reason 249, and leaves the engine
    // running.
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters[0], 249);
}

}  // namespace
}  // namespace kesta::transport::class4::test

namespace kesta::transport::class4::test {
namespace {

TEST_F(OpenConnection, WithTheInactivitySettingTheCreditAloneLimitsSending) {
    CD_41.parm[setting::inactivity] = 10;
    chcb* channel = open();
    request(channel, tp::data_request, service::end_of_tsdu, pattern(2500));
    // 2500 octets make five DTs, four of 507 and one of 472, and the credit of 5 lets them all out
    // at once. Without the setting, the congestion window would let out one.
    EXPECT_EQ(dts(take_sent()), (std::vector<int>{0, 1, 2, 3, 4}));
    // Releases DTs 0 and 1. The rest are already on their way, so there is nothing to send.
    ak(2, 5);
    EXPECT_TRUE(dts(take_sent()).empty());
    EXPECT_EQ(connection(channel)->sndlwe, 2u);
}

TEST_F(OpenConnection, TheShowRecordTellsTheWindows) {
    chcb* channel = open();
    dt(0, as_octets("a"));
    // Drops the reports of the set-up, so that the record counted below is the one t4show()
    // writes.
    reports.clear();
    act_as(class4_entity);
    // t4show() takes no argument and works on the current context, so that has to be set first.
    kernel::GCCP = connection(channel);
    t4show();
    // Brings the record out of the report buffer, where records() could not see it yet.
    kernel::osibflush(0);
    const std::vector<kernel::test::ReportRecord> shown_records = records();
    ASSERT_EQ(shown_records.size(), 1u);
    EXPECT_EQ(shown_records[0].code, 1);
    EXPECT_EQ(shown_records[0].values(0x8100).size(), 2u);
    EXPECT_EQ(shown_records[0].values(0x8100)[1], Octets{1});
}

TEST_F(OpenConnection, TheFindContextRequestMatchesByAddressesSapAndChannel) {
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    const Octets any = hex("FF");
    // An address is a length octet, then TSEL and NSAP, each behind its own length: 0E counts 1 +
    // 2 + 1 + 10 octets.
    const Octets remote = hex("0E 02 62 62") + Octets{10} + nsap_b();
    Octets wrong = remote;
    // One bit of the last NSAP octet changed, so the comparison has to run to the very end to tell
    // the two apart.
    wrong.back() ^= 1;
    const Octets local = hex("0E 02 61 61") + Octets{10} + nsap_a();
    const Octets other_local = hex("0E 02 61 62") + Octets{10} + nsap_a();
    const Octets references = hex("04 00 00 00 00");
    const std::int32_t sap = transport_sap_a;
    const std::int32_t other_sap = transport_sap_b;
    const std::int32_t user_channel = channel->number();
    // One search per row. A null pointer leaves that criterion out; the remote address is given in
    // every row, with FF matching any.
    const struct {
        const char* what;
        const std::uint8_t* remote_address;
        const std::int32_t* local_sap;
        const std::int32_t* high_channel;
        const std::uint8_t* local_address = nullptr;
        const std::uint8_t* references = nullptr;
        bool found = false;
    } cases[] = {
        {"anything", any.data(), nullptr, nullptr, nullptr, nullptr, true},
        {"its remote address", remote.data(), nullptr, nullptr, nullptr, nullptr, true},
        {"another NSAP", wrong.data(), nullptr, nullptr, nullptr, nullptr, false},
        {"its SAP and channel", any.data(), &sap, &user_channel, nullptr, nullptr, true},
        {"another SAP", any.data(), &other_sap, nullptr, nullptr, nullptr, false},
        // The sixth criterion is the local transport address; the seventh, references, this entity ignores.
        {"its local address", any.data(), nullptr, nullptr, local.data(), nullptr, true},
        {"another local TSEL", any.data(), nullptr, nullptr, other_local.data(), nullptr, false},
        {"references", any.data(), nullptr, nullptr, nullptr, references.data(), true},
    };
    act_as(class4_entity);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts as a fresh search: the mark of the row before is removed, or a miss
        // after a hit would look like a hit.
        ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::found);
        ctx->entity_word |= admin::context_mark::searching;
        kernel::GCCP = ctx;
        admin::ContextCriteria criteria{c.remote_address, c.local_sap,     c.high_channel, nullptr,
                                        nullptr,          c.local_address, c.references};
        t4spec(kernel::spec_code::find_context, &criteria);
        // The entity answers by clearing this mark whether or not the context matches; `found`
        // alone carries the result.
        EXPECT_EQ(ctx->entity_word & admin::context_mark::searching, 0);
        EXPECT_EQ((ctx->entity_word & admin::context_mark::found) != 0, c.found);
    }
}

TEST_F(Class4Test, AnNsduFromAnNsapLongerThanAnAddressHoldsIsRefused) {
    const Octets long_nsap = pattern(24);
    receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62"), long_nsap, network_sap_b);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    EXPECT_EQ(dr[0].octets[6], 0x85);
    // The refusal still goes to the full 24 octets, so the sender gets its DR although no
    // connection could keep such an address.
    EXPECT_EQ(dr[0].destination, long_nsap);
    // A unit data TPDU from the same NSAP, with both TSELs and "hi". It is dropped without an
    // indication.
    receive(hex("09 40 C1 02 61 61 C2 02 62 62 68 69"), long_nsap, network_sap_b);
    EXPECT_TRUE(to_user(tp::unitdata_indication).empty());
    EXPECT_TRUE(to_user(tp::connect_indication).empty());
}

}  // namespace
}  // namespace kesta::transport::class4::test

namespace kesta::transport::class4::test {
namespace {

TEST_F(OpenConnection, TheRoundTripEstimateSetsTheTimeOut) {
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    // Moves the clock off 0, so this test does not depend on how a DT sent at time 0 is timed.
    tick(1);
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("x"));
    tick(3);
    ak(1, 5);
    // The first sample of 3 ticks is taken as it is. The values fit an average kept in eighths, 3
    // x 8 = 24, and a deviation kept in quarters that starts at half the sample, 1.5 x 4 = 6.
    EXPECT_EQ(ctx->srtt, 24);
    EXPECT_EQ(ctx->rttvar, 6);
    EXPECT_EQ(ctx->rto, 60);
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("y"));
    tick(1);
    ak(2, 5);
    // The second sample is 1 tick, 2 below the average of 3: 24 - 2 = 22. The deviation moves by 2
    // less a quarter of 6, rounded down to 1, so 6 + 1 = 7.
    EXPECT_EQ(ctx->srtt, 22);
    EXPECT_EQ(ctx->rttvar, 7);
    EXPECT_EQ(ctx->rto, 60);
}

// The engine's clock reads 0 through its first tick: a DT sent then is timed like any other, so that a connection
// made as soon as the node starts does not keep the configured time-out until its next DT.
TEST_F(OpenConnection, ADtSentInTheEnginesFirstTickIsTimed) {
    // The test means nothing if the clock has already moved, so this is a precondition and fatal.
    ASSERT_EQ(kernel::GTIME, 0u);
    chcb* channel = open();
    const t4xcb* ctx = connection(channel);
    request(channel, tp::data_request, service::end_of_tsdu, as_octets("x"));
    tick(3);
    ak(1, 5);
    EXPECT_EQ(ctx->srtt, 24);
    EXPECT_EQ(ctx->rto, 60);
}

TEST_F(OpenConnection, ATimeOutBacksOffAndHalvesTheThreshold) {
    chcb* channel = open();
    t4xcb* ctx = connection(channel);
    const struct {
        std::uint16_t rto;
        std::uint64_t outstanding;
        std::uint16_t doubled;
        std::uint16_t threshold;
    } cases[] = {{0x4000, 9, 0x7FFF, 4}, {0x3FFF, 2, 0x7FFE, 1}, {40, 3, 80, 1}};
    for (const auto& c : cases) {
        ctx->rto = c.rto;
        ctx->cwnd = 7;
        ctx->sndlwe = 120;
        // Numbers have seven bits here, so 120 + 9 wraps to 1, and the count outstanding must be
        // taken across the wrap.
        ctx->sndnxt = ctx->space.masked(120 + c.outstanding);
        tr4rto(ctx, true);
        EXPECT_EQ(ctx->rto, c.doubled);
        EXPECT_EQ(ctx->ssthresh, c.threshold);
        EXPECT_EQ(ctx->cwnd, 1);
        // Sending goes back to just behind the oldest DT, 120, which the time-out itself covers.
        EXPECT_EQ(ctx->sndnxt, 121u);
    }
}

}  // namespace
}  // namespace kesta::transport::class4::test

/*
 * Drives the connection-mode network entity from both sides: the tests play the transport user
 * above it and X.25 below it, and look at the primitives it sends each way, its contexts, counters
 * and report records. A request from the user leads to a call towards X.25, the test answers that
 * with a confirmation, data or a clearing, and the result is read on the user's side. What to_x25
 * and to_user return builds up over a test, so later checks expect running totals or take the last
 * entry. Most tests end by checking that nothing is still held.
 */
#include "cons_fixture.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/network/cons/entity.h"
#include "engine/network/cons/routes.h"
#include "engine/network/esis/records.h"

namespace kesta::cons::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace np = service::network_primitive;
namespace sp = service::subnetwork_primitive;

/// The report records of the entity with that class and code.
std::vector<kernel::test::ReportRecord> reports_of(const std::vector<kernel::test::ReportRecord>& records,
                                                   int record_class, int code) {
    // Only the low four bits of the record class are compared. The order is kept, so index 0 is
    // the earliest match.
    std::vector<kernel::test::ReportRecord> found;
    for (const auto& record : records)
        if (record.number == cons_entity && (record.record_class & 0x0F) == record_class && record.code == code)
            found.push_back(record);
    return found;
}

// Set bits switch ways of calling off, and the call uses what remains. In the tests below 0x8A
// leaves a plain call, 0x3A the 1980 block inside the call, and 0x3E the 1980 block sent as data
// after the call.
RouteProfile profile_disabling(std::uint8_t disabled) {
    return RouteProfile{.disabled = disabled};
}

class Connection : public ConsTest {
protected:
    // Each test on this fixture starts with one route, from the called NSAP to DTE 12345 and
    // without a profile of its own. A test that needs another mode adds its own route.
    Connection() { own_routes().add({called_nsap(), dte("51 23 45"), std::nullopt, -1}); }

    /// Presents what the caller's side sent as the peer's packet on the other channel, as a second stack would.
    chcb* relay_call(const Delivery& call) {
        // The request's chain2 holds the facilities and chain1 the call user data, and both go in
        // unchanged. The channel returned is the called side's, separate from the one the call was
        // sent on.
        const auto parameters = sn_connect(call);
        return incoming_call(dte("41 11 10"), call.chain2, call.chain1, parameters.called);
    }
};

// A connection from set-up to release, with both ends served by the same entity. The test carries
// each packet across by hand, so whatever one end codes the other has to decode.
TEST_F(Connection, ClassZeroCallBetweenTwoStacksCarriesTheNsapsInDteFacilities) {
    chcb* caller = connect(called_nsap());
    const auto calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    // 0x12 is the 18 octets that follow: 01 80 asks for fast select, 00 0F marks the DTE
    // facilities, and then come the called NSAP under C9 and the calling one under CB. Each
    // address is led by 08, its count of half octets.
    EXPECT_EQ(shown(calls[0].chain2), "12 01 80 00 0F C9 05 08 49 00 01 22 CB 05 08 49 00 01 11");
    EXPECT_EQ(shown(sn_connect(calls[0]).called.view()), "03 51 23 45");
    EXPECT_EQ(sn_connect(calls[0]).size.value(), 2048u);

    chcb* callee_call = relay_call(calls[0]);
    const auto indications = to_user(np::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(shown(n_connect(indications[0]).remote.view()), shown(calling_nsap()));
    EXPECT_EQ(indications[0].sap_index, called_sap);

    chcb* callee = indications[0].channel;
    respond(callee);
    const auto responses = to_x25(sp::connect_response);
    ASSERT_EQ(responses.size(), 1u);
    // Hands the callee's facilities and user data back on the caller's channel; only then is the
    // caller's user told.
    confirm(calls[0].channel, responses[0].chain2, responses[0].chain1);
    const auto confirmations = to_user(np::connect_confirm);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_TRUE(n_connect(confirmations[0]).remote.empty());

    // A transport connect request, which is ordinary user data at this layer and must arrive octet
    // for octet.
    const Octets cr = hex("0E E0 00 00 00 01 00 C1 02 00 01 C2 02 00 01");
    from_user(caller, np::data_request, 0, cr);
    const auto sent = to_x25(sp::data_request);
    ASSERT_EQ(sent.size(), 1u);
    from_x25(callee_call, sp::data_indication, sent[0].parameters[0], sent[0].chain1);
    ASSERT_EQ(to_user(np::data_indication).size(), 1u);
    EXPECT_EQ(shown(to_user(np::data_indication)[0].chain1), shown(cr));

    from_user(caller, np::disconnect_request, 0);
    const auto clearings = to_x25(sp::disconnect_request);
    ASSERT_EQ(clearings.size(), 1u);
    EXPECT_EQ(sn_disconnect(clearings[0]).diagnostic, 0xF1);
    // The other end sees the same clearing as cause 0 with diagnostic 0xF1, which maps back to
    // reason 0, a normal release.
    clear(callee_call, 0, 0xF1);
    ASSERT_EQ(to_user(np::disconnect_indication).size(), 1u);
    EXPECT_EQ(n_disconnect(to_user(np::disconnect_indication)[0]).reason, 0);
    const auto records = this->records();
    // Two of each record, because caller and callee are both connections of this one entity.
    EXPECT_EQ(reports_of(records, 1, 2).size(), 2u);
    EXPECT_EQ(reports_of(records, 1, 4).size(), 2u);
    EXPECT_TRUE(nothing_held());
}

// One call for each mode a profile can leave, told apart by where the NSAPs and the user's C1
// travel: nowhere and in the call, both in the call's block, or both in a block sent later.
TEST_F(Connection, RouteProfilesChooseTheMode) {
    own_routes().add({hex("49 00 02"), dte("21 11"), profile_disabling(0x8A), -1});
    own_routes().add({hex("49 00 03"), dte("22 22"), profile_disabling(0x3A), -1});
    own_routes().add({hex("49 00 04"), dte("23 33"), profile_disabling(0x3E), -1});

    connect(hex("49 00 02 01"), hex("C1"));
    auto calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].chain2.empty()) << "a plain call has no CONS facilities";
    EXPECT_EQ(shown(calls[0].chain1), "C1");
    EXPECT_EQ(context_of(calls[0].channel)->mode, Mode::plain);

    connect(hex("49 00 03 01"), hex("C1"));
    calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    // Fast select is the only facility: the addresses are in the block, so no DTE facilities are
    // needed.
    EXPECT_EQ(shown(calls[1].chain2), "02 01 80");
    // 84 opens the block in the call user data. Behind it come the called NSAP, the calling NSAP
    // and, under E4 with length 01, the user's own octet.
    EXPECT_EQ(shown(calls[1].chain1), "84 C9 05 08 49 00 03 01 CB 05 08 49 00 01 11 E4 01 C1");

    connect(hex("49 00 04 01"), hex("C1"));
    calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 3u);
    // This only announces a block to come. Neither the addresses nor the user's C1 are in the
    // call.
    EXPECT_EQ(shown(calls[2].chain1), "84 2D 00");
    ConsContext* ctx = context_of(calls[2].channel);
    EXPECT_EQ(ctx->mode, Mode::block_in_data);
    EXPECT_EQ(ctx->state, State::calling_80);
    // X.25 accepting the call does not yet connect the user. It lets the entity send its connect
    // block, and the user's confirmation waits for the peer's block.
    confirm(calls[2].channel);
    const auto blocks = to_x25(sp::data_request, calls[2].channel);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].parameters[0], 0x02) << "the connect block travels as qualified data";
    EXPECT_EQ(shown(blocks[0].chain1), "20 01 C9 05 08 49 00 04 01 CB 05 08 49 00 01 11 E4 01 C1");
    EXPECT_TRUE(to_user(np::connect_confirm).empty());
    // Frees the one data request outstanding towards X.25, which the connect block had taken up.
    from_x25(calls[2].channel, sp::ready_indication);
    // Block type 02 is the peer's acceptance, with two octets of user data that go up in the
    // confirmation.
    from_x25(calls[2].channel, sp::data_indication, 0x02, hex("20 02 E4 02 AA BB"));
    const auto confirmations = to_user(np::connect_confirm);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(shown(confirmations[0].chain1), "AA BB");
    // The block is used up inside the entity and never reaches the user as data, so the entity
    // itself tells X.25 that it can take more.
    EXPECT_EQ(to_x25(sp::ready_request, calls[2].channel).size(), 1u);
    EXPECT_EQ(ctx->state, State::data);

    // User data that follows the parameter block in several buffers goes whole into the call.
    BufferChain rest = chain_of(hex("C2"));
    // release() gives up the second buffer's ownership, and from here on it is reached only
    // through the first.
    rest->next = chain_of(hex("C3")).release();
    service::xncon(open_channel(calling_sap, transport_entity), calling_sap, hex("49 00 02 02"), hex("C1"),
                   np::connect_request, 0, std::move(rest), {});
    run();
    calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(shown(calls[3].chain1), "C1 C2 C3");
}

TEST_F(Connection, CallsThatCannotBeMadeAreRefusedWithTheirReason) {
    connect(hex("49 00 09"));
    auto refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 1u);
    // No route's prefix matches 49 00 09, so the call fails before X.25 is asked.
    EXPECT_EQ(n_disconnect(refusals[0]).reason, 11) << "no route";

    kernel::sap_at(x25_sap)->state = kernel::sap_state::stopped;
    connect(called_nsap());
    refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(n_disconnect(refusals[1]).reason, 7) << "attachment down";
    // Opened again so that the next call can only fail because of its NSAP.
    kernel::sap_at(x25_sap)->state = kernel::sap_state::open;

    // Begins with the called NSAP, so the route's prefix fits and only the length is at fault.
    connect(hex("49 00 01 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33"));
    refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_EQ(n_disconnect(refusals[2]).reason, 33) << "an NSAP of 21 octets";
    EXPECT_TRUE(to_x25(sp::connect_request).empty());
    EXPECT_EQ(reports_of(records(), 2, 3).size(), 3u);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Connection, UnansweredCallsAndOverlongCallDataEndTheSetUp) {
    own_routes().add({hex("49 00 02"), dte("21 11"), profile_disabling(0x8A), -1});
    // A plain call without fast select has room for 16 octets of user data, one fewer than this.
    connect(hex("49 00 02 01"), Octets(17, 0xC1));
    auto refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(n_disconnect(refusals[0]).reason, 36) << "17 octets of plain call user data";

    connect(called_nsap());
    // The setting counts in units of ten clock ticks; the extra tick carries the clock past the
    // end of the wait.
    tick(CD_30.values[setting::connect_time] * 10 + 1);
    refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(n_disconnect(refusals[1]).reason, 3) << "the connect time-out";
    const auto clearings = to_x25(sp::disconnect_request);
    // Just one clearing, since the first call was refused before anything went to X.25.
    ASSERT_EQ(clearings.size(), 1u);
    EXPECT_EQ(sn_disconnect(clearings[0]).diagnostic, 0xE3);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Connection, ASelectionOfAnythingMarksEveryContext) {
    connect(called_nsap());
    connect(called_nsap());
    // The single octet 0xFF stands for any NSAP, as zero does for the numbers.
    const std::uint8_t any_nsap[1]{0xFF};
    const std::int32_t any = 0;
    const admin::ContextCriteria criteria{any_nsap, &any, &any, &any, nullptr, nullptr, any_nsap};
    int marked = 0;
    for (kernel::xcb* context = entity(cons_entity).entity.first_context; context != nullptr; context = context->next) {
        // netspe finds its context and entity through these globals and not through arguments, so
        // they must be set before the call, the context anew on each round.
        kernel::GCCP = context;
        kernel::GLP = &entity(cons_entity).entity;
        // The parameter is not const but the criteria are, so netspe must only read them.
        netspe(kernel::spec_code::find_context, const_cast<admin::ContextCriteria*>(&criteria));
        if ((context->entity_word & admin::context_mark::found) != 0) ++marked;
    }
    EXPECT_EQ(marked, 2);
}

TEST_F(Connection, AClearingWithARespondingDteAddressNamesAnNsapOnlyAPlainCallDerives) {
    own_routes().add({hex("49 00 02"), dte("21 11"), profile_disabling(0x8A), -1});
    struct Case {
        const char* what;
        Octets called;
        Mode mode;
        const char* responding;
    };
    // The clearing names DTE 12345 and carries no address extension: a plain call takes the NSAP of that DTE
    // address; a call with CONS facilities keeps the NSAP it called.
    for (const Case& c : {Case{"plain", hex("49 00 02 01"), Mode::plain, "36 01 23 45"},
                          Case{"1984 facilities", called_nsap(), Mode::dte_facilities, "49 00 01 22"}}) {
        SCOPED_TRACE(c.what);
        connect(c.called);
        chcb* call = last_x25_channel();
        // Makes sure the route gave the mode the row is about before its effect is tested.
        ASSERT_EQ(context_of(call)->mode, c.mode);
        // The clearing is issued directly to pass a responding DTE address, so the test first has
        // to take X.25's place as the running entity.
        act_as(x25_entity);
        service::xsndis(call, 0, 0xF1, dte("51 23 45"), {}, {}, sp::disconnect_indication);
        run();
        const auto endings = to_user(np::disconnect_indication);
        // The list still holds the first row's ending, hence back() below.
        ASSERT_FALSE(endings.empty());
        EXPECT_EQ(shown(n_disconnect(endings.back()).responding.view()), c.responding);
    }
    EXPECT_TRUE(nothing_held());
}

// The user hears nothing of the first failure. Only when the second route has failed too does a
// single refusal arrive, with the reason of a clearing by diagnostic 0xE7.
TEST_F(Connection, ClearingDuringSetUpTriesTheNextRouteWhenAsked) {
    // The same NSAP as the fixture's route but another DTE address. Routes are tried in the order
    // they were added.
    own_routes().add({called_nsap(), dte("52 22 22"), std::nullopt, -1});
    CD_30.flag_octets[1] = next_route_flag;
    connect(called_nsap());
    auto calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    clear(calls[0].channel, 0, 0xE7);
    calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(shown(sn_connect(calls[1]).called.view()), "03 52 22 22");
    clear(calls[1].channel, 0, 0xE7);
    const auto refusals = to_user(np::disconnect_indication);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(n_disconnect(refusals[0]).reason, 7);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Connection, PlainCallIsGivenTheNsapOfItsDigits) {
    incoming_call(dte("51 23 45"), {}, {}, dte("71 23 45 67"));
    const auto indications = to_user(np::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    // The call names no NSAP, so one is made from the calling digits: 12345 has an odd count and
    // gets a leading zero behind 36.
    EXPECT_EQ(shown(n_connect(indications[0]).remote.view()), "36 01 23 45");
    EXPECT_EQ(indications[0].sap_index, plain_sap);
    EXPECT_EQ(n_connect(indications[0]).option, service::network_option::qualified_data);
    EXPECT_EQ(entity(cons_entity).entity.counters, nullptr) << "no counter blocks unless configured";
    // The null test comes first, so a missing context fails the check without being dereferenced.
    EXPECT_EQ(indications[0].channel->provider.context != nullptr &&
                  static_cast<kernel::xcb*>(indications[0].channel->provider.context)->counters == nullptr,
              true);
}

TEST_F(Connection, ALineWithoutNetworkSapsSharesThoseOfTheLineBefore) {
    // The same call as on the first line, only arriving at the second line's SAP. It must end up
    // at the same network SAP.
    incoming_call(dte("51 23 45"), {}, {}, dte("71 23 45 67"), second_line_sap);
    const auto indications = to_user(np::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].sap_index, plain_sap);
}

TEST_F(Connection, IncomingCallsThatCannotBeTakenAreCleared) {
    struct Case {
        const char* what;
        Octets facilities;
        Octets user_data;
        std::uint8_t diagnostic;
    };
    const Case cases[] = {
        {"two closed user groups", hex("04 03 01 03 02"), {}, 0x00},
        {"a truncated facility", hex("03 C6 05 01"), {}, 0x00},
        {"another protocol's call", {}, hex("81 00"), 0xF9},
        {"a called NSAP no SAP has", {}, {}, 0x00},
    };
    for (const Case& c : cases) {
        const std::size_t before = to_x25(sp::disconnect_request).size();
        // The row without facilities and user data is the one whose fault lies in the called
        // address. It is called at 99 instead, and its diagnostic is 0xEB whatever the table says.
        // A new row with both fields empty would be treated the same way.
        const bool no_sap = c.facilities.empty() && c.user_data.empty();
        chcb* call =
            incoming_call(dte("51 23 45"), c.facilities, c.user_data, no_sap ? dte("29 99") : dte("71 23 45 67"));
        const auto clearings = to_x25(sp::disconnect_request);
        // Compared with the count taken before the call, since the clearings of earlier rows are
        // still in the list.
        ASSERT_EQ(clearings.size(), before + 1) << c.what;
        EXPECT_EQ(clearings.back().channel, call);
        EXPECT_EQ(sn_disconnect(clearings.back()).diagnostic, no_sap ? 0xEB : c.diagnostic) << c.what;
    }
    EXPECT_TRUE(to_user(np::connect_indication).empty());
    const auto failures = reports_of(records(), 2, 3);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(shown(failures[0].values(0x108).at(0)), "12 22") << "reason 34, found by this entity";
    EXPECT_EQ(shown(failures[1].values(0x108).at(0)), "12 22");
    EXPECT_TRUE(nothing_held());
}

TEST_F(Connection, PacketSizeOutsideTheRangeKeepsTheDefault) {
    // Both sizes have exponent 16. The decoder accepts the facility, but the context does not take
    // the value over and stays at 128 octets.
    chcb* call = incoming_call(dte("51 23 45"), hex("03 42 10 10"), {}, dte("71 23 45 67"));
    ASSERT_EQ(to_user(np::connect_indication).size(), 1u);
    chcb* user = to_user(np::connect_indication)[0].channel;
    respond(user);
    ConsContext* ctx = context_of(call);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->send_packet_size, 128);
    EXPECT_EQ(ctx->receive_packet_size, 128);
    from_user(user, np::data_request, 0, Octets(300, 0x55));
    from_x25(call, sp::data_indication, 0, Octets(300, 0x66));
    // 300 octets in packets of 128 make 128 + 128 + 44, three packets.
    EXPECT_EQ(ctx->attachment->long_counters[counter::packets_sent], 3u);
    EXPECT_EQ(ctx->attachment->long_counters[counter::packets_received], 3u);

    // An NSDU that the user hands over in two buffers is counted whole.
    from_x25(call, sp::ready_indication);
    act_as(transport_entity);
    BufferChain nsdu = chain_of(Octets(200, 0x55));
    nsdu->next = chain_of(Octets(200, 0x56)).release();
    kernel::xferb(user, std::move(nsdu), {}, 0, np::data_request);
    run();
    ASSERT_EQ(to_x25(sp::data_request).size(), 2u);
    // 400 octets make three full packets and one of 16. The first buffer alone would count as 200
    // octets in two packets.
    EXPECT_EQ(ctx->attachment->long_counters[counter::packets_sent], 3u + 4u);
    EXPECT_EQ(ctx->attachment->long_counters[counter::octets_sent], 300u + 400u);
    EXPECT_EQ(stops, 0);
}

// Starts each test with an open connection on which expedited data was asked for and agreed. user
// is the channel towards the transport user, call the one towards X.25.
class DataPhase : public Connection {
protected:
    DataPhase() {
        user = connect(called_nsap(), {}, service::network_option::expedited);
        call = last_x25_channel();
        // Four octets of facilities: the DTE marker 00 0F and then 0B 01, by which the peer agrees
        // to expedited data.
        confirm(call, hex("04 00 0F 0B 01"));
    }
    chcb* user = nullptr;
    chcb* call = nullptr;
};

TEST_F(DataPhase, OneSnDataIsOutstandingAndTheUserIsToldWhenMoreMayCome) {
    ASSERT_EQ(to_user(np::connect_confirm).size(), 1u);
    EXPECT_EQ(n_connect(to_user(np::connect_confirm)[0]).option, service::network_option::expedited);
    // The first goes out at once, the other two queue behind it until X.25 says it is ready.
    for (const char* nsdu : {"01", "02", "03"}) from_user(user, np::data_request, 0, hex(nsdu));
    EXPECT_EQ(to_x25(sp::data_request).size(), 1u);
    from_x25(call, sp::ready_indication);
    from_x25(call, sp::ready_indication);
    const auto sent = to_x25(sp::data_request);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(shown(sent[2].chain1), "03");
    // Two ready indications have sent 02 and 03, but 03 is itself outstanding now. Only the third
    // finds the queue empty, and that is when the user may send more.
    EXPECT_TRUE(to_user(np::ready_indication).empty());
    from_x25(call, sp::ready_indication);
    EXPECT_EQ(to_user(np::ready_indication).size(), 1u);

    from_user(user, np::expedited_request, 0, hex("EE"));
    ASSERT_EQ(to_x25(sp::expedited_request).size(), 1u);
    from_x25(call, sp::expedited_indication, 0, hex("EF"));
    ASSERT_EQ(to_user(np::expedited_indication).size(), 1u);
}

TEST_F(DataPhase, AnEmptyNsduIsCountedAsThePacketItTravelsIn) {
    ConsContext* ctx = context_of(call);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->attachment, nullptr);
    // A reference, so the checks below read the counters as they stand after the traffic.
    const auto& counters = ctx->attachment->long_counters;
    // No octets at all, yet the NSDU still takes one packet in either direction.
    from_user(user, np::data_request);
    from_x25(call, sp::data_indication);
    ASSERT_EQ(to_x25(sp::data_request).size(), 1u);
    ASSERT_EQ(to_user(np::data_indication).size(), 1u);
    EXPECT_EQ(counters[counter::packets_sent], 1u);
    EXPECT_EQ(counters[counter::octets_sent], 0u);
    EXPECT_EQ(counters[counter::packets_received], 1u);
    EXPECT_EQ(counters[counter::octets_received], 0u);
}

TEST_F(DataPhase, CrossedResetsCompleteAndPurgeTheQueue) {
    from_user(user, np::data_request, 0, hex("01"));
    // Waits behind the first NSDU, which has not been acknowledged with a ready indication. This
    // is the one the reset must throw away.
    from_user(user, np::data_request, 0, hex("02"));
    from_user(user, np::reset_request, 5);
    const auto resets = to_x25(sp::reset_request);
    ASSERT_EQ(resets.size(), 1u);
    // Cause 0, then the diagnostic: 0xE0 plus the user's reason 5.
    EXPECT_EQ(shown(resets[0].parameters), "00 E5");
    act_as(x25_entity);
    // The peer's own reset arrives while ours is unanswered, and it completes the reset just as a
    // confirmation would.
    service::xsnrst(call, 0, 0xE7, sp::reset_indication);
    run();
    ASSERT_EQ(to_user(np::reset_indication).size(), 1u);
    from_x25(call, sp::ready_indication);
    EXPECT_EQ(to_x25(sp::data_request).size(), 1u) << "the queued NSDU went with the reset";
    EXPECT_EQ(context_of(call)->state, State::data);
    // Goes out at once, which shows that no data request from before the reset still counts as
    // outstanding.
    from_user(user, np::data_request, 0, hex("03"));
    EXPECT_EQ(to_x25(sp::data_request).size(), 2u);
}

TEST_F(DataPhase, PrimitivesOutOfPlaceEndTheConnection) {
    // A connect response from the side that made the call, on a connection already open: the
    // entity ends it towards both the user and X.25.
    respond(user);
    auto endings = to_user(np::disconnect_indication);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(n_disconnect(endings[0]).reason, 35);
    EXPECT_EQ(sn_disconnect(to_x25(sp::disconnect_request)[0]).diagnostic, 0x00);
    const auto ended = reports_of(records(), 2, 5);
    ASSERT_EQ(ended.size(), 1u);
    // The second octet is reason 35, 0x23.
    EXPECT_EQ(shown(ended[0].values(0x108).at(0)), "12 23");
    EXPECT_TRUE(nothing_held());
}

TEST(ConsWithoutExpedited, AnExpeditedIndicationIsAProtocolError) {
    // A fixture object made by hand inside a plain TEST, with its body called directly. The
    // framework does not run SetUp or TearDown for it, so only its constructor and destructor
    // prepare and clean up.
    struct Test : Connection {
        void TestBody() override {
            chcb* user = connect(called_nsap());
            chcb* call = last_x25_channel();
            // Confirmed without facilities, so expedited data was never agreed and the indication
            // below breaks the protocol.
            confirm(call);
            from_x25(call, sp::expedited_indication, 0, hex("EF"));
            const auto endings = to_user(np::disconnect_indication);
            ASSERT_EQ(endings.size(), 1u);
            EXPECT_EQ(n_disconnect(endings[0]).reason, 34);
            EXPECT_TRUE(nothing_held());
            (void)user;
        }
    } test;
    test.TestBody();
}

TEST_F(Connection, A1980DisconnectWaitsForThePeerAndTimesOut) {
    own_routes().add({hex("49 00 04"), dte("23 33"), profile_disabling(0x3E), -1});
    // Lets the X.25 side answer by itself that it is ready, so the disconnect block is not held up
    // behind the connect block.
    x25_answers_ready = true;
    chcb* user = connect(hex("49 00 04 01"));
    chcb* call = last_x25_channel();
    confirm(call);
    from_x25(call, sp::data_indication, 0x02, hex("20 02"));
    ASSERT_EQ(to_user(np::connect_confirm).size(), 1u);
    from_user(user, np::disconnect_request, 0, hex("0A"));
    const auto blocks = to_x25(sp::data_request, call);
    ASSERT_EQ(blocks.size(), 2u);
    // Block type 03 is the disconnect. 2B carries the diagnostic, 0xF1 for a normal release, and
    // E4 the user's last octet.
    EXPECT_EQ(shown(blocks[1].chain1), "20 03 29 01 2B F1 E4 01 0A");
    // The call stays up for now so that the block can still reach the peer, which is expected to
    // clear it. The timer below covers a peer that never does.
    EXPECT_TRUE(to_x25(sp::disconnect_request).empty());
    tick(CD_30.values[setting::block_clear_time] * 10 + 1);
    const auto clearings = to_x25(sp::disconnect_request);
    ASSERT_EQ(clearings.size(), 1u);
    EXPECT_EQ(sn_disconnect(clearings[0]).diagnostic, 0xE1);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::cons::test

namespace kesta::cons::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace np = service::network_primitive;
namespace sp = service::subnetwork_primitive;

// The called NSAP under C9 and the calling one under CB, used both in the call itself and in a
// block sent as data.
const Octets connect_elements = hex("C9 05 08 49 00 01 22 CB 05 08 49 00 01 11");

TEST_F(ConsTest, A1980CallWithFastSelectCarriesItsBlockInTheCall) {
    // Names no called DTE address, so the SAP has to be found by the NSAP inside the block.
    chcb* call = incoming_call(dte("51 23 45"), hex("02 01 80"), hex("84") + connect_elements + hex("E4 01 AA"));
    const auto indications = to_user(np::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].sap_index, called_sap);
    EXPECT_EQ(shown(indications[0].chain1), "AA");
    EXPECT_EQ(n_connect(indications[0]).option, 0) << "no qualified data in the 1980 modes";
    respond(indications[0].channel, {}, hex("BB"));
    const auto responses = to_x25(sp::connect_response, call);
    ASSERT_EQ(responses.size(), 1u);
    // Fast select lets the acceptance carry user data, so the answer goes back in the form the
    // call came in: 84, then the user's octets under E4.
    EXPECT_EQ(shown(responses[0].chain1), "84 E4 01 BB");
    EXPECT_EQ(context_of(call)->state, State::data);
}

TEST_F(ConsTest, A1980CallWithoutFastSelectIsAcceptedBeforeTheUserSeesIt) {
    chcb* call = incoming_call(dte("51 23 45"), {}, hex("84 2D 00"));
    // The block with the addresses can only come as data, and data needs an accepted call. The
    // entity therefore accepts without asking the user.
    ASSERT_EQ(to_x25(sp::connect_response, call).size(), 1u);
    EXPECT_TRUE(to_x25(sp::connect_response, call)[0].chain1.empty());
    EXPECT_TRUE(to_user(np::connect_indication).empty());
    EXPECT_EQ(context_of(call)->state, State::accepted_80);

    // The qualified bit, 0x02, marks a block meant for the entity. The same data without it, as
    // further down, goes to the user.
    from_x25(call, sp::data_indication, 0x02, hex("20 01") + connect_elements + hex("E4 01 AA"));
    const auto indications = to_user(np::connect_indication);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(shown(indications[0].chain1), "AA");
    EXPECT_EQ(to_x25(sp::ready_request, call).size(), 1u);
    respond(indications[0].channel);
    EXPECT_EQ(to_x25(sp::connect_response, call).size(), 1u) << "the call was accepted once";
    const auto blocks = to_x25(sp::data_request, call);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].parameters[0], 0x02);
    // The user's response now becomes a bare acceptance block, as there is no user data to add.
    EXPECT_EQ(shown(blocks[0].chain1), "20 02");

    from_x25(call, sp::data_indication, 0, hex("AB"));
    EXPECT_EQ(to_user(np::data_indication).size(), 1u);
    // The peer's disconnect block alone ends the connection for the user, and its diagnostic 0xF1
    // gives reason 0.
    from_x25(call, sp::data_indication, 0x02, hex("20 03 29 01 2B F1"));
    const auto endings = to_user(np::disconnect_indication);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(n_disconnect(endings[0]).reason, 0);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::cons::test

namespace kesta::cons::test {
namespace {

TEST_F(ConsTest, TheRoutingTimersAdvanceInHalfSecondsWhileTheEntityRuns) {
    // Stands in for the real routes and only adds up the half seconds it is told of.
    struct CountingRoutes : RouteTable {
        int half_seconds = 0;
        void advance_timers(int units) override { half_seconds += units; }
    } routes;
    set_route_source(&routes);
    tick(10);
    // Taken out again before routes goes out of scope, since the entity was given its bare
    // address.
    set_route_source(nullptr);
    EXPECT_EQ(routes.half_seconds, 10 * 2) << "one tick of the standard clock is a second";
}

}  // namespace
}  // namespace kesta::cons::test

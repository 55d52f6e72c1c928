/*
 * Drives one endpoint through release, release collisions, token exchange and the limits each
 * state sets, by way of ap_snd and ap_rcv on a played host. Tests put the endpoint into a starting
 * state by writing ecb.env.ap_state, send through the fixture's helpers and compare the encoded
 * controls collected in host.put. In the other direction an engine message is handed to the host,
 * and the next receive decodes it into the fixture's sptype, cdata, in and flags. Puts accumulate
 * until a test clears them. An answer that the library reads while it is still sending must be in
 * host.answers before that call.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "lib/assoc/endpoint.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

// Reads two octets, high one first: in a control that begins 88 00 22 1C, the field at 2 is
// 0x221C. A control that is too short makes at() throw, so the test fails instead of reading past
// the end.
std::uint16_t field(const Octets& control, std::size_t at) {
    return static_cast<std::uint16_t>(control.at(at) << 8 | control.at(at + 1));
}

// An affirmative response from AP_WAIT_RELEASE_RSP reads this before it returns; without it the
// call fails and the association is given up.
const Octets acknowledgement = hex("82 00 82 23 00 00 00 00 00 00 00 00");
// What the library puts on its own when it gives the association up. The application learns of it
// through A_PABORT_IND at its next receive.
const Octets library_abort = hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF");

class Releasing : public ::testing::Test {
protected:
    PlayedHost host;
    // The declaration order matters: host must exist before it opens the endpoint, fd before
    // lookup uses it, and room before in points into it.
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    Ecb& ecb = *lookup(fd);
    ap_cdata_t cdata{};
    unsigned long sptype = 0;
    int flags = 0;
    Octets room = Octets(4096);
    ap_ubuf_t in{4096, 0, room.data()};

    void SetUp() override { host.poll_revents = POLLIN; }

    // Without data the user buffer is passed as null, not as an empty one. AP_MORE in more leaves
    // the chain open for a further call.
    int request(long rsn, Octets* data = nullptr, int more = 0) {
        ap_cdata_t parameters{};
        parameters.release_req.rsn = rsn;
        ap_ubuf_t ubuf{0, data ? static_cast<unsigned>(data->size()) : 0, data ? data->data() : nullptr};
        return ap_snd(fd, A_RELEASE_REQ, &parameters, data ? &ubuf : nullptr, more);
    }
    // A res of 1 accepts the release and 0 refuses it; rsn is the reason that goes with it.
    int respond(long res, long rsn, Octets* data = nullptr, int more = 0) {
        ap_cdata_t parameters{};
        parameters.release_rsp.res = res;
        parameters.release_rsp.rsn = rsn;
        ap_ubuf_t ubuf{0, data ? static_cast<unsigned>(data->size()) : 0, data ? data->data() : nullptr};
        return ap_snd(fd, A_RELEASE_RSP, &parameters, data ? &ubuf : nullptr, more);
    }
    int tokens(unsigned long sptype_sent, long given, Octets* data = nullptr) {
        ap_cdata_t parameters{};
        parameters.tokengive_req.tokens = given;
        ap_ubuf_t ubuf{0, data ? static_cast<unsigned>(data->size()) : 0, data ? data->data() : nullptr};
        return ap_snd(fd, sptype_sent, &parameters, data ? &ubuf : nullptr, 0);
    }
    int receive() { return ap_rcv(fd, &sptype, &cdata, &in, &flags); }
    long state() const { return ecb.env.ap_state; }
    // Data changes the first field from 0x8800 to 0x8810 and sets the length; the parameter is
    // followed by a zero octet either way.
    void up(std::uint16_t event, std::uint8_t parameter, const Octets& data = {}) {
        host.send_up(data.empty() ? 0x8800 : 0x8810, event, static_cast<std::uint16_t>(data.size()), 0, {parameter, 0},
                     data);
    }
};

TEST_F(Releasing, ARequestSendsItsReasonAndWaitsForTheConfirmation) {
    struct Case {
        long rsn;
        std::uint8_t octet;
    };
    for (auto [rsn, octet] : {Case{AP_ABSENT, 0xff}, Case{0, 0}, Case{1, 1}, Case{30, 30}}) {
        host.put.clear();
        // The request before left the endpoint in AP_WAIT_RELEASE_CNF, where another is refused,
        // so the state is put back for each case.
        ecb.env.ap_state = AP_DATA_TRANSFER;
        ASSERT_EQ(request(rsn), 0) << rsn;
        ASSERT_EQ(host.put.size(), 1u);
        EXPECT_EQ(shown(host.put[0].control), shown(hex("88 00 22 05 00 00 00 00 00 00 00 00") + Octets{octet, 0}));
        EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
    }
    host.put.clear();
    EXPECT_EQ(request(AP_ABSENT), -1) << "a second request";
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    ecb.env.ap_state = AP_DATA_TRANSFER;
    // 255 is refused although AP_ABSENT travels as 0xff: the caller has to say absent with the
    // constant, not with its encoding.
    for (long bad : {2L, 255L}) {
        EXPECT_EQ(request(bad), -1);
        EXPECT_EQ(ap_errno, AP_ERROR(0x12));
        EXPECT_STREQ(ap_error(), "Cdata field value invalid: rsn");
    }
    EXPECT_TRUE(host.put.empty());
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
    Octets data = pattern(10);
    ASSERT_EQ(request(0, &data, AP_MORE), 0) << "the refusals left nothing recorded";
    EXPECT_EQ(request(0, nullptr, AP_MORE), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2)) << "a middle call without data is refused, the chain stays open";
    ASSERT_EQ(request(0, &data), 0);
    ASSERT_EQ(host.put.size(), 2u);
    // The reason travels once: the first piece has the 14-octet control with the parameter octets,
    // the closing piece a 12-octet control without them.
    EXPECT_EQ(field(host.put[0].control, 0), 0x8820);
    EXPECT_EQ(host.put[0].control.size(), 14u);
    EXPECT_EQ(field(host.put[1].control, 0), 0x8008);
    EXPECT_EQ(host.put[1].control.size(), 12u);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
}

// Unlike a middle call without data, which is refused and leaves the chain open, a closing call
// without data cannot be retried: the peer already has the first piece, so the library aborts.
TEST_F(Releasing, AChainClosedWithoutDataGivesTheAssociationUp) {
    Octets data = pattern(10);
    ASSERT_EQ(request(0, &data, AP_MORE), 0);
    EXPECT_EQ(request(0), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    EXPECT_EQ(shown(host.put.back().control), shown(library_abort));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Releasing, AnAffirmativeResponseEndsTheAssociationOnceAcknowledged) {
    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    Octets data = pattern(10);
    host.answers = {acknowledgement};
    // The reason 2 is not refused here, as it would be in a request, but it does not reach the
    // peer either: the parameter octet goes out as FF.
    ASSERT_EQ(respond(1, 2, &data), 0);
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(shown(host.put[0].control), "A8 00 28 06 00 00 00 00 00 00 00 00 FF 00");
    EXPECT_EQ(host.put[0].data, data);
    // An empty queue shows that respond itself consumed the acknowledgement, with no receive from
    // the application.
    EXPECT_TRUE(host.answers.empty());
    EXPECT_EQ(state(), AP_IDLE);

    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    host.put.clear();
    // No answer is queued yet, so this call succeeds only if the library leaves the
    // acknowledgement until the chain is closed.
    ASSERT_EQ(respond(1, 0, &data, AP_MORE), 0);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_RSP);
    host.answers = {acknowledgement};
    ASSERT_EQ(respond(1, 0, &data), 0);
    ASSERT_EQ(host.put.size(), 2u);
    // The first piece differs from the unchained 0xA800 by 0x20, just as 0x8820 differs from
    // 0x8800 in a request.
    EXPECT_EQ(field(host.put[0].control, 0), 0xA820);
    EXPECT_EQ(field(host.put[1].control, 0), 0x8008);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Releasing, TheAcknowledgementIsReadAtOnceOnABlockingStreamAndAfterAPollOnOneThatDoesNotBlock) {
    struct Case {
        const char* what;
        long stream_flags;
        bool acknowledged;
        int polls;
    };
    // The last: a read that finds nothing though the library was not told that the stream does not block.
    const Case cases[] = {
        {"blocking", 0, true, 0},
        {"non-blocking", AP_NONBLOCK, true, 1},
        {"made non-blocking behind the library", 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
        // Only the library's record of the stream changes; the played host behaves alike in the
        // three cases, and the number of polls shows which path was taken.
        ecb.env.ap_stream_flags = c.stream_flags;
        host.polls = 0;
        host.answers.clear();
        if (c.acknowledged) host.answers.push_back(acknowledgement);
        EXPECT_EQ(respond(1, 0), c.acknowledged ? 0 : -1);
        EXPECT_EQ(host.polls, c.polls);
        if (c.acknowledged) {
            EXPECT_EQ(state(), AP_IDLE);
        }
    }
    // Relies on the unacknowledged case being the last in the table, since ap_errno is looked at
    // after the loop.
    EXPECT_EQ(ap_errno, AP_HANGUP) << "nothing to read after the poll gives the association up, as before";
}

// A refusal needs no acknowledgement, so none is queued: the reason 1 goes out as the parameter
// octet and the endpoint is at once back in data transfer.
TEST_F(Releasing, ANegativeResponseKeepsTheAssociation) {
    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    ASSERT_EQ(respond(0, 1), 0);
    EXPECT_EQ(shown(host.put.at(0).control), "88 00 22 1C 00 00 00 00 00 00 00 00 01 00");
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
}

TEST_F(Releasing, BothOrdersOfACollisionEndInIdle) {
    // The endpoint answers first.
    ASSERT_EQ(request(0), 0);
    // The peer's release indication arrives while the endpoint's own request is unanswered, which
    // makes the collision.
    up(0x1205, 0);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_RELEASE_IND);
    EXPECT_EQ(state(), AP_RELEASE_COLLISION);
    ASSERT_EQ(respond(1, 0), 0);
    // In a collision the affirmative response goes out as 0x221C, not 0x2806, and waits for no
    // acknowledgement, because the endpoint's own request is still open.
    EXPECT_EQ(field(host.put.back().control, 2), 0x221C);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
    up(0x1806, 0);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.release_cnf.res, 1);
    EXPECT_EQ(state(), AP_IDLE);

    // The peer's confirmation comes first.
    ecb.env.ap_state = AP_DATA_TRANSFER;
    ASSERT_EQ(request(0), 0);
    up(0x1205, 30);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.release_ind.rsn, 30);
    // In a collision 0x121D is reported as an affirmative confirmation, res 1, and the parameter
    // 0xff as an absent reason. In AP_WAIT_RELEASE_CNF the same event means a refusal, as in
    // ARefusedReleaseReturnsToDataTransferAndLongDataComesInPieces.
    up(0x121D, 0xff);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_RELEASE_CNF);
    EXPECT_EQ(cdata.release_cnf.res, 1);
    EXPECT_EQ(cdata.release_cnf.rsn, AP_ABSENT);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_RSP);
    // With the peer's confirmation in, this response is the last step: it takes the 0x2806 form
    // and needs the acknowledgement queued first.
    host.answers = {acknowledgement};
    ASSERT_EQ(respond(1, 0), 0);
    EXPECT_EQ(field(host.put.back().control, 2), 0x2806);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Releasing, BreakingTheCollisionResolutionGivesTheAssociationUp) {
    ecb.env.ap_state = AP_RELEASE_COLLISION;
    // A collision can only be resolved by accepting, so a refusal is answered with the library's
    // abort instead of being sent.
    EXPECT_EQ(respond(0, 0), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(shown(host.put[0].control), shown(library_abort));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND);

    host.put.clear();
    ecb.env.ap_state = AP_RELEASE_COLLISION;
    // 0x1806 ends a release in AP_WAIT_RELEASE_CNF, but during a collision the endpoint still owes
    // its response, so only 0x121D is accepted there.
    up(0x1806, 0);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND);
    EXPECT_EQ(shown(host.put.at(0).control), shown(library_abort));
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Releasing, ARefusedReleaseReturnsToDataTransferAndLongDataComesInPieces) {
    ASSERT_EQ(request(1), 0);
    const Octets data = pattern(1500);
    up(0x121D, 1, data);
    in.maxlen = 1000;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.release_cnf.res, 0);
    EXPECT_EQ(cdata.release_cnf.rsn, 1);
    EXPECT_EQ(flags, AP_MORE);
    // The state moves only with the last piece; until then the endpoint still waits for the
    // confirmation, although res 0 is already known.
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
    in.maxlen = 4096;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    // in.len is not reset between the calls, so the second piece follows the first in room and the
    // length ends at the full 1500.
    EXPECT_EQ(Octets(room.begin(), room.begin() + in.len), data);
    EXPECT_EQ(cdata.release_cnf.udata_length, 1500);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
}

TEST_F(Releasing, TokensAreGivenAndAskedFor) {
    ecb.env.ap_tokens_owned = 0x55;
    // 0xff goes out as 55, and tokens given stop being owned, so the record falls from 0x55 to 0.
    ASSERT_EQ(tokens(P_TOKENGIVE_REQ, 0xff), 0);
    EXPECT_EQ(shown(host.put.at(0).control), "88 00 22 07 00 00 00 00 00 00 00 00 55 00");
    EXPECT_EQ(ecb.env.ap_tokens_owned, 0);
    ASSERT_EQ(tokens(P_TOKENGIVE_REQ, 0x01), 0) << "a token not held is given all the same";
    Octets data = pattern(5);
    ASSERT_EQ(tokens(P_TOKENGIVE_REQ, 0x01, &data), 0) << "session version 2 carries data";
    ASSERT_EQ(ap_set_env(fd, AP_SESS_SEL, AP_VERSION_1), -1) << "not in data transfer";
    // ap_set_env refuses the change in this state, so the test writes the value and marks it
    // itself. The token call with data that has just succeeded is then refused.
    ecb.env.ap_sess_sel = 0x00;
    ecb.env.mark(AP_SESS_SEL);
    host.put.clear();
    EXPECT_EQ(tokens(P_TOKENGIVE_REQ, 0x01, &data), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2));
    EXPECT_TRUE(host.put.empty());
    // A peer that has been asked to release may still ask for tokens but no longer give them. The
    // refused calls put nothing, so at(0) below is the please request.
    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    EXPECT_EQ(tokens(P_TOKENGIVE_REQ, 0x01), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    ASSERT_EQ(tokens(P_TOKENPLEASE_REQ, 0x41), 0);
    EXPECT_EQ(shown(host.put.at(0).control), "88 00 22 08 00 00 00 00 00 00 00 00 41 00");
    EXPECT_EQ(state(), AP_WAIT_RELEASE_RSP);
}

TEST_F(Releasing, ReceivedTokensAreOwned) {
    ecb.env.ap_tokens_owned = 0x04;
    up(0x120A, 0x41);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_TOKENGIVE_IND);
    EXPECT_EQ(cdata.tokengive_ind.tokens, 0x41);
    // Received tokens are added to those held: 0x04 | 0x41 = 0x45.
    EXPECT_EQ(ecb.env.ap_tokens_owned, 0x45);
    // 0xAA has no bit in common with 0x55, so the indication is delivered with no tokens, and the
    // 0x45 held stays as it was.
    up(0x120A, 0xAA);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.tokengive_ind.tokens, 0);
    ecb.env.ap_state = AP_WAIT_RELEASE_CNF;
    up(0x120B, 0x10, pattern(3));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_TOKENPLEASE_IND);
    EXPECT_EQ(cdata.tokenplease_ind.tokens, 0x10);
    EXPECT_EQ(cdata.tokenplease_ind.udata_length, 3);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
    EXPECT_EQ(ecb.env.ap_tokens_owned, 0x45);

    // One engine message with both data and tokens yields two indications: the data first, then,
    // at the next receive and with nothing more sent up, the tokens.
    host.send_up(0x8810, 0x1202, 4, 0x30, {0x41, 0}, pattern(4));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_DATA_IND);
    // Stale values, to show that the second indication sets the length and the flags itself and
    // does not leave those of the data.
    in.len = 9;
    flags = AP_MORE;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_TOKENGIVE_IND);
    EXPECT_EQ(cdata.tokengive_ind.tokens, 0x41);
    EXPECT_EQ(cdata.tokengive_ind.udata_length, 0);
    EXPECT_EQ(in.len, 0u);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(ecb.env.ap_tokens_owned, 0x45);
}

/// What each state lets the application send: a request outside its row is refused with code 1 and sends
/// nothing, and the endpoint then takes a request that its state allows.
TEST_F(Releasing, EachStateRefusesTheRequestsOutsideItsRow) {
    struct Row {
        long state;
        std::vector<unsigned long> allowed;
    };
    const Row rows[] = {
        {AP_IDLE, {A_ASSOC_REQ}},
        {AP_WAIT_ASSOC_CNF, {}},
        {AP_WAIT_ASSOC_RSP, {A_ASSOC_RSP}},
        {AP_DATA_TRANSFER, {P_DATA_REQ, P_TOKENPLEASE_REQ, P_TOKENGIVE_REQ, A_RELEASE_REQ}},
        {AP_WAIT_RELEASE_CNF, {}},
        {AP_WAIT_RELEASE_RSP, {A_RELEASE_RSP, P_DATA_REQ, P_TOKENPLEASE_REQ}},
        {AP_RELEASE_COLLISION, {A_RELEASE_RSP}},
    };
    const unsigned long normal[] = {A_ASSOC_REQ, A_ASSOC_RSP,       A_RELEASE_REQ,  A_RELEASE_RSP,
                                    P_DATA_REQ,  P_TOKENPLEASE_REQ, P_TOKENGIVE_REQ};
    Octets data = pattern(4);
    // Valid data goes with each primitive, so a refusal for missing data, which has code 2, cannot
    // take the place of the state's code 1.
    ap_ubuf_t ubuf{4, 4, data.data()};
    for (const Row& row : rows)
        for (unsigned long sptype_sent : normal) {
            if (std::ranges::find(row.allowed, sptype_sent) != row.allowed.end()) continue;
            SCOPED_TRACE(testing::Message() << "state " << row.state << " primitive 0x" << std::hex << sptype_sent);
            // Set for each pair, since the abort at the end of the previous one left the endpoint
            // in AP_IDLE.
            ecb.env.ap_state = row.state;
            host.put.clear();
            ap_cdata_t parameters{};
            EXPECT_EQ(ap_snd(fd, sptype_sent, &parameters, &ubuf, 0), -1);
            EXPECT_EQ(ap_errno, AP_ERROR(1));
            EXPECT_TRUE(host.put.empty());
            EXPECT_EQ(state(), row.state);
            if (row.state == AP_IDLE) continue;
            // An abort, which every state with an association allows, still goes.
            parameters.pabort_req.rsn = AP_ABSENT;
            parameters.pabort_req.evt = AP_ABSENT;
            ASSERT_EQ(ap_snd(fd, A_PABORT_REQ, &parameters, nullptr, 0), 0);
            EXPECT_EQ(state(), AP_IDLE);
        }
}

/// What each state lets the engine deliver: an indication outside its row ends the association with the
/// library's own abort.
TEST_F(Releasing, EachStateGivesUpOnTheIndicationsOutsideItsRow) {
    struct Row {
        long state;
        std::vector<std::uint16_t> allowed;
    };
    // An empty row means that each event in the list below ends the association in that state.
    const Row rows[] = {
        {AP_WAIT_ASSOC_CNF, {0x1201, 0x1804}},
        {AP_WAIT_ASSOC_RSP, {}},
        {AP_DATA_TRANSFER, {0x1202, 0x120B, 0x120A, 0x1205}},
        {AP_WAIT_RELEASE_CNF, {0x1806, 0x121D, 0x1205, 0x1202, 0x120B}},
        {AP_WAIT_RELEASE_RSP, {}},
        {AP_RELEASE_COLLISION, {0x121D}},
    };
    const std::uint16_t events[] = {0x1100, 0x1201, 0x1202, 0x1205, 0x120A, 0x120B, 0x121D, 0x1806};
    for (const Row& row : rows)
        for (std::uint16_t event : events) {
            if (std::ranges::find(row.allowed, event) != row.allowed.end()) continue;
            SCOPED_TRACE(testing::Message() << "state " << row.state << " event 0x" << std::hex << event);
            ecb.env.ap_state = row.state;
            host.put.clear();
            host.send_up(0x8800, event, 0, event == 0x1202 ? 0x30 : 0, Octets(116), {});
            in.len = 0;
            // The receive itself succeeds: the unexpected event is not shown, and the abort
            // indication comes in its place.
            ASSERT_EQ(receive(), 0);
            EXPECT_EQ(sptype, A_PABORT_IND);
            EXPECT_EQ(cdata.pabort_ind.src, 2);
            EXPECT_EQ(cdata.pabort_ind.rsn, 0);
            EXPECT_EQ(state(), AP_IDLE);
            // Exactly one put: the peer is told of the abort once.
            ASSERT_EQ(host.put.size(), 1u);
            EXPECT_EQ(shown(host.put[0].control), shown(library_abort));
        }
}

}  // namespace
}  // namespace kesta::test

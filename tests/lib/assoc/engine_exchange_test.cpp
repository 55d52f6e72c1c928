/*
 * Checks the mapping between engine events and service primitives, the wait for the engine's
 * acknowledgement, and the measuring of session addresses. The wait tests queue messages or read
 * errors on a PlayedHost, call wait_ack, then look at its return value, the status it reports and
 * what it left in the endpoint record. A wait that succeeds leaves the status alone; one that
 * fails says through it whether an abort is held or the association is lost.
 */
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include "lib/assoc/engine_wait.h"
#include "lib/assoc/event_maps.h"
#include "lib/assoc/trace.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

// Several events can share one primitive, so the way back needs the result as well: A_ASSOC_CNF
// with 0 gives 0x1201 and with 1 gives 0x1804, while both events map to A_ASSOC_CNF.
TEST(EventMaps, EachPrimitiveHasItsEventsBothWays) {
    struct Case {
        std::uint16_t event;
        unsigned long sptype;
        long res;
    };
    for (auto [event, sptype, res] : {
             Case{0x1100, A_ASSOC_IND, 0},       Case{0x1201, A_ASSOC_CNF, 0},     Case{0x1804, A_ASSOC_CNF, 1},
             Case{0x1202, P_DATA_IND, 0},        Case{0x1205, A_RELEASE_IND, 0},   Case{0x120A, P_TOKENGIVE_IND, 0},
             Case{0x120B, P_TOKENPLEASE_IND, 0}, Case{0x121D, A_RELEASE_CNF, 0},   Case{0x1806, A_RELEASE_CNF, 1},
             Case{0x1403, A_ABORT_IND, 0},       Case{0x1407, A_PABORT_IND, 0},    Case{0x2100, A_ASSOC_REQ, 0},
             Case{0x2201, A_ASSOC_RSP, 0},       Case{0x2804, A_ASSOC_RSP, 2},     Case{0x2202, P_DATA_REQ, 0},
             Case{0x2205, A_RELEASE_REQ, 0},     Case{0x2207, P_TOKENGIVE_REQ, 0}, Case{0x2208, P_TOKENPLEASE_REQ, 0},
             Case{0x221C, A_RELEASE_RSP, 0},     Case{0x2806, A_RELEASE_RSP, 1},   Case{0x2403, A_ABORT_REQ, 0},
             Case{0x2420, A_PABORT_REQ, 0},
         }) {
        EXPECT_EQ(event_ota(event), sptype) << std::hex << event;
        EXPECT_EQ(event_ato(sptype, res), event) << std::hex << sptype << " " << res;
    }
    // An event without a primitive maps to 0, and so does an unknown primitive in the other
    // direction. 0x8223 is the acknowledgement that wait_ack consumes itself.
    EXPECT_EQ(event_ota(0x8223), 0u);
    EXPECT_EQ(event_ota(0x2206), 0u);
    EXPECT_EQ(event_ota(0x7fff1100L), A_ASSOC_IND) << "only the low 16 bits count";
    EXPECT_EQ(event_ato(0x60399, 0), 0);
}

// Puts an endpoint in the state that awaits an association response, with poll reporting input.
// host must stay declared before fd, whose initializer uses it. The 7 in status is an arbitrary
// mark that shows whether wait_ack wrote there.
class EngineWait : public ::testing::Test {
protected:
    PlayedHost host;
    int fd = host.endpoint_in(AP_WAIT_ASSOC_RSP);
    int status = 7;

    void SetUp() override { host.poll_revents = POLLIN; }
};

TEST_F(EngineWait, AnAcknowledgementEndsTheWait) {
    host.answers = {hex("82 00 82 23 00 00 00 00 00 00 00 00")};
    TraceCapture capture(AP_TRACE_INTERNAL);
    EXPECT_EQ(wait_ack(&status), 0);
    EXPECT_EQ(status, 7);
    const std::string text = capture.text();
    std::size_t at = 0;
    for (const std::string& line : {" >  fd = " + std::to_string(fd), std::string(" >  *pstatus = 0x7"),
                                    std::string(" <  Event = 0x8223"), std::string(" <  *pstatus = 0x7")}) {
        at = text.find(line + "\n", at);
        EXPECT_NE(at, std::string::npos) << "in turn: " << line << "\n" << text;
    }
}

TEST_F(EngineWait, ASignalDoesNotEndTheWait) {
    // Non-blocking mode must not turn an interrupted read into a failure either. Two EINTR results
    // and then the answer make three reads in both modes.
    for (long flags : {0L, static_cast<long>(AP_NONBLOCK)}) {
        SCOPED_TRACE(flags);
        lookup(fd)->env.ap_stream_flags = flags;
        host.read_errors = {EINTR, EINTR};
        host.answers = {hex("82 00 82 23 00 00 00 00 00 00 00 00")};
        host.reads = 0;
        EXPECT_EQ(wait_ack(&status), 0);
        EXPECT_EQ(host.reads, 3);
        EXPECT_EQ(status, 7);
    }
}

TEST_F(EngineWait, AnAbortWithDataIsHeldWithItsDataOnTheStream) {
    // Octets 4 to 7 carry the two lengths, 5 and 2, whose sum is the 7 octets of data behind the
    // control part.
    host.stream.push_back({hex("88 00 14 03 00 05 00 02 00 00 00 00"), pattern(7)});
    EXPECT_EQ(wait_ack(&status), -1);
    EXPECT_EQ(status, abort_held);
    Ecb* ecb = lookup(fd);
    EXPECT_EQ(ecb->revent, A_ABORT_IND);
    EXPECT_EQ(ecb->intlen, 7) << "Bln1 + Bln2";
    // Both flags stay clear because data is still to be read; the abort without data in the next
    // test sets both.
    EXPECT_FALSE(ecb->has(ecb_flag::got_pci));
    EXPECT_FALSE(ecb->has(ecb_flag::end_prim));
    ASSERT_EQ(host.stream.size(), 1u);
    EXPECT_EQ(host.stream.front().data.size(), 7u) << "the data waits for ap_rcv";
}

TEST_F(EngineWait, AnAbortThatOvertakesTheAnswerIsHeld) {
    // Event 0x1407 is the provider abort. Its 14 control octets are kept in rcvhdr, so the last
    // one, 0x05, can still be read from there after the wait has failed.
    host.answers = {hex("88 00 14 07 00 00 00 00 00 00 00 00 FF 05")};
    EXPECT_EQ(wait_ack(&status), -1);
    EXPECT_EQ(status, abort_held);
    Ecb* ecb = lookup(fd);
    EXPECT_EQ(ecb->revent, A_PABORT_IND);
    EXPECT_TRUE(ecb->has(ecb_flag::got_pci));
    EXPECT_TRUE(ecb->has(ecb_flag::end_prim));
    EXPECT_EQ(ecb->rcvhdr[13], 0x05);
}

TEST_F(EngineWait, RefusalsAndStrangeAnswersDropTheAssociation) {
    struct Case {
        const char* answer;
        int status;
    };
    // One answer is the data event 0x1202, arriving where an acknowledgement is due; it drops the
    // association like a refusal. Only the 0x8441 answer is reported as a cancelled registration.
    for (auto [answer, expected] :
         {Case{"82 00 84 22 00 00 00 00 00 07 00 00", association_dropped},
          Case{"82 00 84 41 00 00 00 00 00 01 00 00", registration_cancelled},
          Case{"82 00 12 02 00 00 00 00 00 00 00 00", association_dropped}, Case{"", association_dropped}}) {
        host.answers = {hex(answer)};
        status = 0;
        EXPECT_EQ(wait_ack(&status), -1) << answer;
        EXPECT_EQ(status, expected) << answer;
    }
    // With no answer queued the read itself fails, which is reported as a dropped association with
    // AP_HANGUP in ap_errno.
    host.answers.clear();
    status = 0;
    EXPECT_EQ(wait_ack(&status), -1) << "a failed read";
    EXPECT_EQ(status, association_dropped);
    EXPECT_EQ(ap_errno, AP_HANGUP);
}

// The address is three parts, each led by its length octet, at offsets 0, s + 1 and s + t + 2. The
// middle part is split in two, so tlen + otlen equals t: 16 + 2 = 18 and 9 + 3 = 12.
TEST(SessionAddresses, LengthsAreMeasuredWithinTheField) {
    struct Case {
        std::uint32_t sadlen;
        std::uint32_t s, t, n;
        int result;
        std::uint32_t tlen, otlen;
    };
    for (auto [sadlen, s, t, n, result, tlen, otlen] : {
             Case{42, 2, 18, 10, 0, 16, 2},
             Case{64, 10, 12, 20, 0, 9, 3},
             Case{64, 2, 2, 21, -1, 0, 0},
             Case{20, 2, 2, 14, -1, 0, 0},
         }) {
        Octets address(sadlen, 0);
        address[0] = static_cast<std::uint8_t>(s);
        address[s + 1] = static_cast<std::uint8_t>(t);
        if (s + t + 2 < sadlen) address[s + t + 2] = static_cast<std::uint8_t>(n);
        SessionAddressLengths lengths;
        // Cleared so that a message left by an earlier case cannot satisfy the check below.
        ag_catmsg = nullptr;
        EXPECT_EQ(parse_sad(address.data(), sadlen, &lengths), result) << s << "/" << t << "/" << n;
        if (result != 0) {
            EXPECT_STREQ(ag_catmsg, "invalid Session address");
        } else {
            EXPECT_EQ(lengths.slen, s);
            EXPECT_EQ(lengths.nlen, n);
            EXPECT_EQ(lengths.tlen, tlen);
            EXPECT_EQ(lengths.otlen, otlen);
        }
    }
    // Starting from ones shows that a null address of length 0 succeeds and sets all four lengths
    // to zero.
    SessionAddressLengths none{1, 1, 1, 1};
    {
        TraceCapture capture(AP_TRACE_INTERNAL);
        EXPECT_EQ(parse_sad(nullptr, 0, &none), 0);
        // The entry shows where each of the four lengths goes.
        const std::string text = capture.text();
        std::size_t at = 0;
        for (const std::uint32_t* length : {&none.slen, &none.tlen, &none.nlen, &none.otlen}) {
            at = text.find(fmt::sprintf("len = 0x%X\n", reinterpret_cast<std::uintptr_t>(length)), at);
            EXPECT_NE(at, std::string::npos) << text;
        }
    }
    EXPECT_EQ(none.slen + none.tlen + none.nlen + none.otlen, 0u);
}

}  // namespace
}  // namespace kesta::test

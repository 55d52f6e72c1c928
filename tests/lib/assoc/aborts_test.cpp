/*
 * Checks how aborts leave and reach an endpoint whose stream is played by `host`. A test sets the
 * endpoint's state directly in its control block, then either calls `ap_snd` and inspects the
 * messages collected in `host.put`, or queues messages with `send_up` and inspects what `ap_rcv`
 * fills in. An abort that is complete in either direction leaves the endpoint in AP_IDLE, so a
 * test that goes through several cases has to set the state again before each one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/engine_wait.h"
#include "played_host.h"
#include "short_memory.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

// Joins two octets with the high one first: 88 20 reads as 0x8820.
std::uint16_t field(const Octets& control, std::size_t at) {
    return static_cast<std::uint16_t>(control.at(at) << 8 | control.at(at + 1));
}

// Frees the old buffer and installs a copy from `malloc`, since the value owns its buffer and it
// is released with `free`. A value that is still null is fine, as `free` ignores null.
void store(CodedValue& value, const Octets& octets) {
    std::free(value.buf);
    value.buf = static_cast<unsigned char*>(std::malloc(octets.size()));
    std::memcpy(value.buf, octets.data(), octets.size());
    value.len = static_cast<long>(octets.size());
}

/// A definition list with contexts 1 and 3 and ACSE's as 5, and its result list accepting all three.
const Octets definition_list = hex("0C 00 00 01 80 03 28 CA 22 00 02 51 01"
                                   "0C 00 00 03 80 03 28 CA 23 00 02 51 01"
                                   "0D 00 00 05 80 04 52 01 00 01 00 02 51 01");
const Octets result_list = hex("09 00 00 01 80 00 00 02 51 01"
                               "09 00 00 03 80 00 00 02 51 01"
                               "09 00 00 05 80 00 00 02 51 01");
// What an abort has to carry for the two lists above: seven octets for each of contexts 1 and 3,
// and none for ACSE's own context 5.
const Octets identifier_list = hex("06 00 01 00 02 51 01 06 00 03 00 02 51 01");

// Starts every test in data transfer with both context lists set. The order of the members
// matters: `fd` comes from `host`, `ecb` from `fd`, and `in` points into `room`.
class Aborting : public ::testing::Test {
protected:
    PlayedHost host;
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    Ecb& ecb = *lookup(fd);
    ap_cdata_t cdata{};
    unsigned long sptype = 0;
    int flags = 0;
    Octets room = Octets(16384);
    // Offers 4096 of the 16384 octets in `room`; a test may raise `maxlen` up to the size of
    // `room`.
    ap_ubuf_t in{4096, 0, room.data()};

    void SetUp() override {
        store(ecb.env.pcdl, definition_list);
        ecb.env.mark(AP_PCDL);
        store(ecb.env.pcdrl, result_list);
        ecb.env.mark(AP_PCDRL);
    }

    // Null `data` passes no buffer at all, while empty `data` passes a buffer of length 0; the
    // tests rely on the difference.
    int abort(Octets* data = nullptr, int more = 0) {
        ap_ubuf_t ubuf{0, data ? static_cast<unsigned>(data->size()) : 0, data ? data->data() : nullptr};
        return ap_snd(fd, A_ABORT_REQ, &cdata, data ? &ubuf : nullptr, more);
    }
    // Uses parameters of its own, so the `cdata` of the last indication stays as it was.
    int provider_abort(long rsn, long evt) {
        ap_cdata_t parameters{};
        parameters.pabort_req.rsn = rsn;
        parameters.pabort_req.evt = evt;
        return ap_snd(fd, A_PABORT_REQ, &parameters, nullptr, 0);
    }
    int receive() { return ap_rcv(fd, &sptype, &cdata, &in, &flags); }
    // Counts from the start of `room`, so it includes octets that were there before the call if
    // `in.len` was not 0.
    Octets received() const { return Octets(room.begin(), room.begin() + in.len); }
    long state() const { return ecb.env.ap_state; }
};

TEST_F(Aborting, AnAbortCarriesTheAcceptedContextsAndGoesAheadOfEverything) {
    ASSERT_EQ(abort(), 0) << ap_error();
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(shown(host.put[0].control), "88 00 24 03 00 00 00 00 00 00 00 00");
    EXPECT_EQ(shown(host.put[0].data), shown(identifier_list));
    // A high-priority message passes the ordinary ones waiting in a STREAMS queue.
    EXPECT_EQ(host.put[0].flags, RS_HIPRI);
    EXPECT_EQ(host.flushed, std::vector<int>{fd});
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Aborting, AbortDataFollowsTheListOverAsManyCallsAsTheUserGives) {
    Octets data = pattern(10);
    ASSERT_EQ(abort(&data), 0);
    ASSERT_EQ(host.put.size(), 2u);
    EXPECT_EQ(field(host.put[0].control, 0), 0x8820);
    EXPECT_EQ(field(host.put[1].control, 0), 0x8010);
    EXPECT_EQ(host.put[1].data, data);
    EXPECT_EQ(state(), AP_IDLE);

    // The first abort ended in AP_IDLE. State and lists are set up again so that the second one
    // does not depend on what the first left behind.
    ecb.env.ap_state = AP_DATA_TRANSFER;
    store(ecb.env.pcdl, definition_list);
    ecb.env.mark(AP_PCDL);
    store(ecb.env.pcdrl, result_list);
    ecb.env.mark(AP_PCDRL);
    host.put.clear();
    ASSERT_EQ(abort(&data, AP_MORE), 0);
    ASSERT_EQ(abort(&data, AP_MORE), 0);
    // With AP_MORE the abort is still open, so the state has not moved yet.
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
    Octets empty;
    EXPECT_EQ(abort(&empty, AP_MORE), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2)) << "a middle call without data is refused and the abort goes on";
    EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, nullptr, 0), -1);
    EXPECT_EQ(ap_errno, AP_BADPRIM) << "nothing preempts an abort";
    ASSERT_EQ(abort(&data), 0);
    // The list takes one message and each accepted call another: three calls make four messages,
    // and the refused empty call adds none.
    const std::uint16_t types[] = {0x8820, 0x8030, 0x8028, 0x8008};
    ASSERT_EQ(host.put.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(field(host.put[i].control, 0), types[i]) << i;
    EXPECT_EQ(state(), AP_IDLE);
}

// Each case must still send the abort, in a single message without a context list: type 0x8800
// with no data, or 0x8810 with the user's octets alone.
TEST_F(Aborting, WithoutAListTheAbortStillGoes) {
    struct Case {
        const char* what;
        long state;
        Octets pcdl;
        Octets pcdrl;  ///< none when empty
        std::size_t largest_allocation = std::numeric_limits<std::size_t>::max();
    };
    // Twenty accepted contexts, whose identifier list of 140 octets finds no memory.
    Octets many_results = result_list;
    for (std::uint8_t id = 7; id < 47; id += 2)
        many_results = many_results + hex("09 00 00") + Octets{id} + hex("80 00 00 02 51 01");
    const Case cases[] = {
        {"no result list in data transfer", AP_DATA_TRANSFER, definition_list, {}},
        {"only the ACSE context", AP_WAIT_ASSOC_CNF, hex("0D 00 00 05 80 04 52 01 00 01 00 02 51 01"), {}},
        {"no ACSE context", AP_WAIT_ASSOC_CNF, hex("0C 00 00 01 80 03 28 CA 22 00 02 51 01"), {}},
        {"a list that breaks its form", AP_DATA_TRANSFER, definition_list + hex("FF 00"), result_list + hex("0A")},
        {"no memory for the list", AP_DATA_TRANSFER, definition_list, many_results, 100},
    };
    Octets data = pattern(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool with_data : {false, true}) {
            host.put.clear();
            // The host's vectors get their room beforehand, so that they need not grow while
            // `ShortMemory` limits allocations.
            host.put.reserve(4);
            host.flushed.reserve(host.flushed.size() + 4);
            host.flush_kinds.reserve(host.flush_kinds.size() + 4);
            ecb.env.ap_state = c.state;
            store(ecb.env.pcdl, c.pcdl);
            ecb.env.mark(AP_PCDL);
            if (!c.pcdrl.empty()) {
                store(ecb.env.pcdrl, c.pcdrl);
                ecb.env.mark(AP_PCDRL);
            } else {
                // Taking the mark away is enough to make the list absent; its old buffer stays for
                // the next `store` to free.
                ecb.env.unmark(AP_PCDRL);
            }
            int result = -1;
            {
                // The limit ends with this block, so the checks below can allocate freely. Cases
                // that name no limit get the largest `size_t`, which restricts nothing.
                const ShortMemory memory{c.largest_allocation};
                result = abort(with_data ? &data : nullptr);
            }
            ASSERT_EQ(result, 0);
            ASSERT_EQ(host.put.size(), 1u);
            EXPECT_EQ(field(host.put[0].control, 0), with_data ? 0x8810 : 0x8800);
            EXPECT_EQ(host.put[0].data, with_data ? data : Octets{});
            EXPECT_EQ(state(), AP_IDLE);
        }
    }
}

TEST_F(Aborting, WhatAnAbortRequestRefuses) {
    ecb.env.ap_state = AP_IDLE;
    EXPECT_EQ(abort(), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    EXPECT_EQ(provider_abort(0, AP_ABSENT), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    // A refusal in AP_IDLE must come before any effect on the stream: neither a flush nor a
    // message.
    EXPECT_TRUE(host.flushed.empty());
    EXPECT_TRUE(host.put.empty());
    ecb.env.ap_state = AP_DATA_TRANSFER;
    EXPECT_EQ(ap_snd(fd, A_ABORT_REQ, nullptr, nullptr, 0), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EFAULT));
    Octets data = pattern(4);
    ap_ubuf_t ubuf{4, 4, data.data()};
    ap_cdata_t parameters{};
    // A provider abort takes neither user data nor AP_MORE, and each has its own error.
    EXPECT_EQ(ap_snd(fd, A_PABORT_REQ, &parameters, &ubuf, 0), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2));
    EXPECT_EQ(ap_snd(fd, A_PABORT_REQ, &parameters, nullptr, AP_MORE), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(0x28));
    EXPECT_TRUE(host.put.empty());
    ASSERT_EQ(abort(&data, AP_MORE), 0);
    // An abort opened with AP_MORE cannot be closed without data. The call fails, and the next
    // receive reports a provider abort although the host sent nothing up.
    EXPECT_EQ(abort(nullptr), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP) << "the closing call must carry data";
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Aborting, AProviderAbortPutsItsReasonAndEvent) {
    struct Case {
        long rsn, evt;
        const char* octets;
    };
    // Each value goes out as one octet, or as FF when it is absent or out of range: reason 6
    // passes and 7 does not; event 32 passes as 20 and 40 does not.
    for (auto [rsn, evt, octets] : {Case{3, 5, "03 05"}, Case{AP_ABSENT, AP_ABSENT, "FF FF"}, Case{7, 0, "FF 00"},
                                    Case{6, 32, "06 20"}, Case{0, 40, "00 FF"}, Case{-1, -1, "FF FF"}}) {
        host.put.clear();
        ecb.env.ap_state = AP_WAIT_RELEASE_CNF;
        ASSERT_EQ(provider_abort(rsn, evt), 0);
        ASSERT_EQ(host.put.size(), 1u);
        EXPECT_EQ(shown(host.put[0].control), std::string("88 00 24 20 00 00 00 00 00 00 00 00 ") + octets);
        EXPECT_TRUE(host.put[0].data.empty());
        EXPECT_EQ(host.put[0].flags, RS_HIPRI);
        EXPECT_EQ(state(), AP_IDLE);
    }
}

TEST_F(Aborting, AProviderAbortEndsAnUnfinishedDataUnitAndAFlowControlledOneIsRepeated) {
    Octets data = pattern(100);
    ap_ubuf_t ubuf{100, 100, data.data()};
    // AP_MORE leaves this data unit open, and the provider abort must be able to cut it short.
    ASSERT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, AP_MORE), 0);
    // The host refuses one put for flow control. The caller then has to repeat the same primitive,
    // and even a user abort is turned away until it does.
    host.put_errors = {EAGAIN};
    EXPECT_EQ(provider_abort(1, AP_ABSENT), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
    EXPECT_EQ(abort(), -1);
    EXPECT_EQ(ap_errno, AP_BADPRIM) << "the provider abort is recorded";
    ASSERT_EQ(provider_abort(1, AP_ABSENT), 0);
    EXPECT_EQ(field(host.put.back().control, 2), 0x2420);
    EXPECT_EQ(state(), AP_IDLE);
    // Neither the open data unit nor the recorded primitive may outlive the abort.
    EXPECT_EQ(ecb.env.ap_mstate, 0);
    EXPECT_EQ(ecb.sevent, 0u);
}

TEST_F(Aborting, AnAbortIndicationHandsOverOnlyItsUserData) {
    for (std::uint16_t list_length : {20, 3000}) {
        SCOPED_TRACE(list_length);
        ecb.env.ap_state = AP_DATA_TRANSFER;
        // Receiving appends at `in.len`, so the second round has to start from 0 again.
        in.len = 0;
        const Octets list = pattern(list_length, 3), data = pattern(30, 4);
        // This message brings only the peer's context list, which the user must not see; the 30
        // octets of user data follow in the next one.
        host.send_up(0x8820, 0x1403, list_length, 0, {0xfc}, list, 30);
        host.continue_up(0x8010, 0x1403, 0, data);
        ASSERT_EQ(receive(), 0);
        EXPECT_EQ(sptype, A_ABORT_IND);
        EXPECT_EQ(cdata.abort_ind.src, 252);
        EXPECT_EQ(received(), data);
        EXPECT_EQ(cdata.abort_ind.udata_length, 30);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(state(), AP_IDLE);
        EXPECT_EQ(host.flush_kinds.back(), FLUSHW);
        EXPECT_TRUE(host.put.empty());
    }
}

TEST_F(Aborting, LongAbortDataComesInPiecesAndTheStateFollowsTheLast) {
    const Octets data = pattern(3000);
    host.send_up(0x8810, 0x1403, 0, 0, {0x01}, data, 3000);
    // `maxlen` measures the whole buffer and `len` is carried on, so raising it by 1000 before
    // each call makes room for just the next 1000 octets.
    in.maxlen = 1000;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, AP_MORE);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
    in.maxlen = 2000;
    ASSERT_EQ(receive(), 0);
    in.maxlen = 3000;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Aborting, AnAbortWithDataThatOvertakesAnAcknowledgementComesWhole) {
    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    const Octets data = pattern(30, 6);
    host.send_up(0x8810, 0x1403, 0, 0, {0x01}, data, 30);
    int wait_status = 0;
    // The wait meets the abort in place of an acknowledgement and keeps it. The receive below must
    // deliver it with all its data, though the host does not send it again.
    ASSERT_EQ(wait_ack(&wait_status), -1);
    ASSERT_EQ(wait_status, abort_held);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ABORT_IND);
    EXPECT_EQ(cdata.abort_ind.src, 1);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Aborting, AnAbortInMidDataReplacesTheDataWhateverItsSize) {
    const Octets data = pattern(9000, 5);
    // Only 4096 of the 6000 announced octets arrive before the abort, and that part must not reach
    // the user.
    host.send_up(0x8830, 0x1202, 6000, 0x10, {0, 0}, pattern(4096));
    host.send_up(0x8810, 0x1403, 0, 0, {0x02}, data, 9000);
    in.maxlen = static_cast<unsigned>(room.size());
    // Seven octets count as already in the buffer; the abort data must land behind them, at 7 to
    // 9006.
    in.len = 7;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ABORT_IND);
    EXPECT_EQ(in.len, 7u + 9000u);
    EXPECT_EQ(Octets(room.begin() + 7, room.begin() + 9007), data);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Aborting, AProviderAbortIndicationMapsItsReasons) {
    struct Case {
        std::uint8_t priv_rsn, rsn;
        long src, reason;
    };
    // Where the source is 2, the reason comes from the second octet: 3 is kept, while 9, 200 and
    // 0xff become 0. In the other rows the first octet decides both, so 0xf4 gives source 3 and
    // reason 9.
    const Case cases[] = {
        {0x00, 3, 2, 3},    {0x10, 0xff, 4, 1}, {0xf0, 0xff, 4, 0x85}, {0xf9, 0xff, 4, 0x85},
        {0xf1, 0xff, 3, 5}, {0xf4, 0xff, 3, 9}, {0xfc, 0xff, 4, 1},    {0xff, 0xff, 2, 0},
        {0x00, 9, 2, 0},    {0xfe, 200, 2, 0},  {0xef, 0xff, 4, 1},    {0xf7, 0xff, 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.priv_rsn) << " " << int(c.rsn));
        ecb.env.ap_state = AP_DATA_TRANSFER;
        host.send_up(0x8800, 0x1407, 0, 0, {c.priv_rsn, c.rsn}, {});
        ASSERT_EQ(receive(), 0);
        EXPECT_EQ(sptype, A_PABORT_IND);
        EXPECT_EQ(cdata.pabort_ind.src, c.src);
        EXPECT_EQ(cdata.pabort_ind.rsn, c.reason);
        EXPECT_EQ(cdata.pabort_ind.evt, AP_ABSENT);
        EXPECT_EQ(state(), AP_IDLE);
        EXPECT_TRUE(host.put.empty());
    }
}

TEST_F(Aborting, TheDriversOwnAbortWithOneReasonOctetReadsTheOtherAsNone) {
    // The second reason octet would stand here, behind twelve header octets and the first reason.
    // Only the first arrives below, so this old 5 must not pass for the other.
    ecb.rcvhdr[13] = 5;  // left from an earlier interaction
    host.send_up(0x8800, 0x1407, 0, 3, {0x10}, {});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.pabort_ind.src, 4);
    EXPECT_EQ(cdata.pabort_ind.rsn, 1);
    EXPECT_EQ(ag_exception, 1) << "Pi1 3 reports an exception";
    ecb.env.ap_state = AP_WAIT_ASSOC_RSP;
    host.send_up(0x8800, 0x1407, 0, 0, {0xff, 0x02}, {});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.pabort_ind.rsn, 2);
    // The exception is set anew by each indication, so the 1 from the previous one must be gone.
    EXPECT_EQ(ag_exception, 0);
}

TEST_F(Aborting, AbortIndicationsOutOfPlaceEndInTheLibrarysOwn) {
    struct Case {
        const char* what;
        long state;
        std::uint16_t event;
        Octets data;
    };
    const Case cases[] = {
        {"A-ABORT in AP_IDLE", AP_IDLE, 0x1403, {}},
        {"A-P-ABORT in AP_IDLE", AP_IDLE, 0x1407, {}},
        {"A-P-ABORT with data", AP_DATA_TRANSFER, 0x1407, pattern(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.put.clear();
        ecb.env.ap_state = c.state;
        host.send_up(0x8810, c.event, static_cast<std::uint16_t>(c.data.size()), 0, {0x33, 0x04}, c.data);
        in.len = 0;
        ASSERT_EQ(receive(), 0);
        EXPECT_EQ(sptype, A_PABORT_IND);
        // Source 2 and reason 0 replace whatever the message said; its own octets 0x33 and 0x04
        // are not passed on.
        EXPECT_EQ(cdata.pabort_ind.src, 2);
        EXPECT_EQ(cdata.pabort_ind.rsn, 0);
        EXPECT_EQ(in.len, 0u);
        EXPECT_EQ(state(), AP_IDLE);
        // In data transfer there is still an association to end, so one message goes out; in
        // AP_IDLE there is none.
        EXPECT_EQ(host.put.size(), c.state == AP_IDLE ? 0u : 1u);
    }
}

}  // namespace
}  // namespace kesta::test

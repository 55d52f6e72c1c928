/*
 * Drives ap_snd and ap_rcv on an endpoint in data transfer and checks what crosses the played host
 * below them. Requests are judged by the messages recorded in host.put. Indications are queued in
 * host.stream before ap_rcv reads and joins them. The fixtures also reach into the endpoint's
 * block, both to force a state and to see that no record of a finished or refused primitive stays
 * behind. Many tests make several calls in a row, because a value cut short by flow control or a
 * full buffer has to be carried from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <numeric>

#include "base/octets.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/engine_wait.h"
#include "played_host.h"
#include "short_memory.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

// The i / 251 term keeps blocks apart. With i * 7 alone, octets 4096 apart would be equal, as 4096
// * 7 is a multiple of 256. With the term, octet 0 is 0, octet 4096 is 16 and octet 8192 is 32, so
// a segment sent twice, dropped or swapped shows in a comparison.
Octets pattern(std::size_t size) {
    Octets octets(size);
    for (std::size_t i = 0; i < size; ++i) octets[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return octets;
}

// Reads a 16-bit field high octet first, so 88 10 at `at` gives 0x8810. It uses at(), so a control
// part that is too short throws and fails the test instead of being read past its end.
std::uint16_t field(const Octets& control, std::size_t at) {
    return static_cast<std::uint16_t>(control.at(at) << 8 | control.at(at + 1));
}

// Holds one endpoint in AP_DATA_TRANSFER over a played host. The members depend on their order:
// the host must exist before endpoint_in opens through it, and fd must be set before lookup(fd)
// finds the block.
class Primitives : public ::testing::Test {
protected:
    PlayedHost host;
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    // A reference to the library's own block, not a copy, so a test can set ap_state or flags here
    // and the next call sees it.
    Ecb& ecb = *lookup(fd);

    // Gives ap_snd the whole of `data`, with room and length alike. A retry after AP_AGAIN passes
    // the same whole value again and leaves it to the library to skip what has gone down.
    int send_data(Octets& data, int flags = 0, void* cdata = nullptr) {
        ap_ubuf_t ubuf{static_cast<unsigned>(data.size()), static_cast<unsigned>(data.size()), data.data()};
        return ap_snd(fd, P_DATA_REQ, cdata, &ubuf, flags);
    }

    // Joins the data parts in the order they were put, across all calls since host.put was last
    // cleared. Messages with a control part alone add nothing.
    Octets sent_data() const {
        Octets all;
        for (const PutMessage& message : host.put) all.insert(all.end(), message.data.begin(), message.data.end());
        return all;
    }

    long state() const { return ecb.env.ap_state; }

    /// What one ap_rcv hands over, into room of 100 octets whose length and flags start as given.
    struct Received {
        int result = 0;
        unsigned long sptype = 0;
        ap_cdata_t cdata{};
        Octets room = Octets(100);
        ap_ubuf_t ubuf{};
        int flags = 0;
    };
    // Nonzero starting values show whether ap_rcv sets the length itself: started at 5, a
    // primitive without data must still come back with 0.
    Received receive(unsigned length_before = 0, int flags_before = 0) {
        Received received;
        received.ubuf = {static_cast<unsigned>(received.room.size()), length_before, received.room.data()};
        received.flags = flags_before;
        received.result = ap_rcv(fd, &received.sptype, &received.cdata, &received.ubuf, &received.flags);
        return received;
    }

    /// The primitive that the next ap_rcv hands over.
    unsigned long next_primitive() {
        // A failed call is reported but does not stop the test, and the type returned is then
        // whatever ap_rcv left there.
        Received received = receive();
        EXPECT_EQ(received.result, 0);
        return received.sptype;
    }
};

// 20000 octets make units of 8192, 8192 and 3616, and each full unit makes two segments of 4096,
// so five messages go down. The first segment of a unit has a control part of 14 octets and a
// continuation one of 12. The marks belong to the value and not to the unit: 0x10 stands only on
// the first message and 0x20 only on the last.
TEST_F(Primitives, LongDataGoesDownInUnitsOf8192CutInto4096OctetSegments) {
    Octets data = pattern(20000);
    ASSERT_EQ(send_data(data), 0);
    ASSERT_EQ(host.put.size(), 5u);
    const std::size_t sizes[] = {4096, 4096, 4096, 4096, 3616};
    const std::uint16_t types[] = {0x8830, 0x8008, 0x8830, 0x8008, 0x8810};
    const std::uint16_t marks[] = {0x10, 0, 0, 0, 0x20};
    const std::size_t controls[] = {14, 12, 14, 12, 14};
    for (std::size_t i = 0; i < 5; ++i) {
        const PutMessage& message = host.put[i];
        EXPECT_EQ(message.data.size(), sizes[i]) << i;
        EXPECT_EQ(message.control.size(), controls[i]) << i;
        EXPECT_EQ(field(message.control, 0), types[i]) << i;
        EXPECT_EQ(field(message.control, 2), 0x2202) << i;
        EXPECT_EQ(field(message.control, 8), marks[i]) << i;
        EXPECT_EQ(message.flags, 0);
    }
    EXPECT_EQ(sent_data(), data);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
    // A sevent of 0 means no request is left open, so the next ap_snd starts a new one.
    EXPECT_EQ(ecb.sevent, 0u);
}

TEST_F(Primitives, FlowControlAtAnyPutIsRepeatedWithoutSendingAnOctetTwice) {
    Octets data = pattern(20000);
    // The same whether the puts of a value go in one call or one by one.
    const auto batched = assoc::system_calls.putmsgs;
    // Rounds 0 to 4 put through putmsgs and rounds 5 to 9 without it, each failing at put number
    // failing % 5. In round 7 two puts succeed and the third meets EAGAIN, then the repeated call
    // puts the remaining three.
    for (int failing = 0; failing < 10; ++failing) {
        assoc::system_calls.putmsgs = failing < 5 ? batched : nullptr;
        host.put.clear();
        host.put_errors.assign(static_cast<std::size_t>(failing % 5), 0);
        host.put_errors.push_back(EAGAIN);
        EXPECT_EQ(send_data(data), -1);
        EXPECT_EQ(ap_errno, AP_AGAIN);
        // A put that fails is not recorded, so the count is that of the puts which succeeded
        // before it.
        EXPECT_EQ(host.put.size(), static_cast<std::size_t>(failing % 5));
        ASSERT_EQ(send_data(data), 0) << failing;
        // host.put now holds the messages of both calls. An octet sent twice or left out at the
        // seam would make the joined data differ.
        EXPECT_EQ(sent_data(), data) << failing;
        EXPECT_EQ(field(host.put.front().control, 8), 0x10) << "the unit begins once";
        EXPECT_EQ(field(host.put.back().control, 8), 0x20);
    }
}

TEST_F(Primitives, AValueNear4GiBIsCountedInBlocksWithoutWrapping) {
    // The count of 8192-octet blocks of a value just short of 4 GiB does not fit the value's own 32 bits plus a
    // block's rounding: counted so, it comes out 0 and the blocks are laid past the room made for them. The first
    // put fails for flow control, before any octet of the value is read.
    const auto batched = assoc::system_calls.putmsgs;
    // Without putmsgs the puts go one by one, so the very first one meets the EAGAIN.
    assoc::system_calls.putmsgs = nullptr;
    host.put_errors = {EAGAIN};
    Octets first_block = pattern(8192);
    // The length claims 4294967295 octets while only 8192 exist. The right count is 524288 blocks,
    // but rounding up in 32 bits gives 0xFFFFFFFF + 8191 = 8190 after the wrap, and 8190 / 8192 is
    // 0.
    ap_ubuf_t ubuf{0xFFFFFFFFu, 0xFFFFFFFFu, first_block.data()};
    EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, 0), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
    EXPECT_TRUE(host.put.empty());
    assoc::system_calls.putmsgs = batched;
}

// The request names tokens 0xff while the endpoint owns 0x55. Only the owned ones go down, as the
// 55 in the control part shows, and they are then no longer owned. The mark field is 0x30, both
// 0x10 and 0x20, because one message is the start and the end of the value.
TEST_F(Primitives, ASmallUnitIsOneMessageWithBothMarksAndTheGivenTokens) {
    ecb.env.ap_tokens_owned = 0x55;
    long tokens = 0xff;
    Octets data = pattern(100);
    ASSERT_EQ(send_data(data, 0, &tokens), 0);
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(host.put[0].control, hex("88 10 22 02 00 00 00 00 00 30 00 00 55 00"));
    EXPECT_EQ(ecb.env.ap_tokens_owned, 0);
    // Giving every token away leaves the attribute present with the value 0, rather than unset.
    EXPECT_TRUE(ecb.env.has(AP_TOKENS_OWNED));
}

// The marks follow the chain and not the call: the AP_MORE call carries 0x10 alone and the closing
// call 0x20 alone. Between them another request is refused with AP_BADPRIM, puts nothing, and
// leaves the chain open for the second piece.
TEST_F(Primitives, AChainOfMoreCallsIsOneUnitThatOnlyAnAbortMayInterrupt) {
    Octets first = pattern(10), second = pattern(20);
    ASSERT_EQ(send_data(first, AP_MORE), 0);
    EXPECT_EQ(ecb.env.ap_mstate & send_more_open, send_more_open);
    EXPECT_EQ(ecb.sstate, 3);
    EXPECT_EQ(ap_snd(fd, P_TOKENGIVE_REQ, nullptr, nullptr, 0), -1);
    EXPECT_EQ(ap_errno, AP_BADPRIM);
    ASSERT_EQ(send_data(second), 0);
    ASSERT_EQ(host.put.size(), 2u);
    EXPECT_EQ(field(host.put[0].control, 8), 0x10);
    EXPECT_EQ(field(host.put[1].control, 8), 0x20);
    EXPECT_EQ(ecb.env.ap_mstate, 0);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
}

TEST_F(Primitives, MemoryThatRunsShortForAValueGivesTheAssociationUp) {
    Octets data = pattern(1 << 20);
    // Room for the record is made ahead, so that the test's own vector does not have to grow while
    // memory is short.
    host.put.reserve(4);
    {
        // The limit holds for this block only. The value was built before it, and the checks after
        // it allocate freely.
        const ShortMemory memory{4096};
        EXPECT_EQ(send_data(data), -1);
    }
    EXPECT_EQ(ap_errno, AP_HANGUP);
    ASSERT_EQ(host.put.size(), 1u) << "the library's own abort, and nothing of the value";
    EXPECT_EQ(host.put[0].control, hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF"));
    // The failed send has already put the abort down, but the program learns of it as a primitive
    // only at its next receive, and the state becomes AP_IDLE.
    EXPECT_EQ(next_primitive(), A_PABORT_IND);
    EXPECT_EQ(state(), AP_IDLE);
}

// Two puts succeed before the EAGAIN, so 8192 octets are gone when the retry offers 100. The
// library cannot resume inside a value shorter than what it has sent, so it refuses the call and
// puts nothing more.
TEST_F(Primitives, ARetryWithLessDataThanAlreadySentIsRefused) {
    Octets data = pattern(20000);
    host.put_errors = {0, 0, EAGAIN};
    ASSERT_EQ(send_data(data), -1);
    Octets shorter = pattern(100);
    EXPECT_EQ(send_data(shorter), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2));
    EXPECT_EQ(host.put.size(), 2u);
}

// A request that is known but not allowed in the state gives AP_ERROR(1), while a primitive that
// cannot be sent at all gives AP_BADPRIM. Each round then sends a valid request on the same
// endpoint, which would fail if the refusal had left a half-begun one behind.
TEST_F(Primitives, ARefusedRequestSendsNothingAndLeavesTheEndpointFree) {
    struct Case {
        long state;
        unsigned long sptype;
        unsigned long error;
    };
    Octets data = pattern(10);
    ap_ubuf_t ubuf{10, 10, data.data()};
    ap_ubuf_t empty{0, 0, nullptr};
    for (auto [in, sptype, error] :
         {Case{AP_IDLE, P_DATA_REQ, AP_ERROR(1)}, Case{AP_WAIT_ASSOC_CNF, P_DATA_REQ, AP_ERROR(1)},
          Case{AP_WAIT_RELEASE_CNF, P_DATA_REQ, AP_ERROR(1)}, Case{AP_RELEASE_COLLISION, P_DATA_REQ, AP_ERROR(1)},
          Case{AP_DATA_TRANSFER, A_ASSOC_IND, AP_BADPRIM}, Case{AP_DATA_TRANSFER, 0x60199, AP_BADPRIM}}) {
        ecb.env.ap_state = in;
        EXPECT_EQ(ap_snd(fd, sptype, nullptr, &ubuf, 0), -1);
        EXPECT_EQ(ap_errno, error) << std::hex << sptype << " in " << in;
        EXPECT_EQ(ecb.env.ap_state, in);
        EXPECT_TRUE(host.put.empty());
        ecb.env.ap_state = AP_DATA_TRANSFER;
        EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &empty, 0), -1);
        EXPECT_EQ(ap_errno, AP_ERROR(2)) << "missing user data";
        // Data may still be sent while the release response is awaited, and sending it does not
        // move the state.
        ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
        ASSERT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, 0), 0) << "the refusal left no record behind";
        EXPECT_EQ(ecb.env.ap_state, AP_WAIT_RELEASE_RSP);
        host.put.clear();
    }
}

TEST_F(Primitives, EndpointChecksComeFirst) {
    Octets data = pattern(10);
    ap_ubuf_t ubuf{10, 10, data.data()};
    unsigned long sptype = 0;
    ap_cdata_t cdata{};
    int flags = 0;
    // These are a negative number, one above the played limit of 1024 open files, and the number
    // after fd, on which no endpoint was opened.
    for (int bad : {-1, 999999, fd + 1}) {
        EXPECT_EQ(ap_snd(bad, P_DATA_REQ, nullptr, &ubuf, 0), -1);
        EXPECT_EQ(ap_errno, AP_BADF);
        EXPECT_EQ(ap_rcv(bad, &sptype, &cdata, &ubuf, &flags), -1);
        EXPECT_EQ(ap_errno, AP_BADF);
    }
    ecb.env.ap_state = AP_UNBOUND;
    EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, 0), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    EXPECT_EQ(ap_rcv(fd, &sptype, &cdata, &ubuf, &flags), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(1));
    ecb.env.ap_state = AP_DATA_TRANSFER;
    EXPECT_EQ(ap_rcv(fd, &sptype, &cdata, &ubuf, nullptr), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EFAULT));
    EXPECT_EQ(ap_rcv(fd, nullptr, &cdata, &ubuf, &flags), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EFAULT));
    // The length already held is one more than the room of 10, so there is no valid place to add
    // data.
    ubuf.len = 11;
    EXPECT_EQ(ap_rcv(fd, &sptype, &cdata, &ubuf, &flags), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(2));
    ecb.flags &= ~ecb_flag::env_init;
    EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, 0), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(6));
    ecb.flags |= ecb_flag::env_init;
    EXPECT_TRUE(host.put.empty());
}

// Only the first put is set to fail. The second send is refused because the endpoint holds the
// abort, not because the host failed again, and host.put stays empty to prove it. Two failed sends
// still count as one pending event.
TEST_F(Primitives, AHungUpStreamHoldsAProviderAbortForTheNextReceive) {
    Octets data = pattern(10);
    host.put_errors = {ENXIO};
    EXPECT_EQ(send_data(data), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    EXPECT_EQ(send_data(data), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    EXPECT_EQ(ag_gcb.pending_events, 1);
    Received received = receive(5, 7);
    ASSERT_EQ(received.result, 0);
    EXPECT_EQ(received.sptype, A_PABORT_IND);
    EXPECT_EQ(received.cdata.pabort_ind.src, 2);
    EXPECT_EQ(received.ubuf.len, 0u);
    EXPECT_EQ(state(), AP_IDLE);
    EXPECT_EQ(ag_gcb.pending_events, 0);
    EXPECT_TRUE(host.put.empty());
}

// Keeps one buffer, length and flags across calls, as a program receiving a long value does. Its
// receive() hides the one of the base, which starts afresh at each call.
class Receiving : public Primitives {
protected:
    unsigned long sptype = 0;
    ap_cdata_t cdata{};
    int flags = 0;
    Octets room = Octets(16384);
    // The length goes in as well as out: ap_rcv adds behind the `len` octets already there. A test
    // that wants to reuse the buffer from its start has to set len to 0 before the call.
    ap_ubuf_t ubuf{4096, 0, room.data()};

    int receive() { return ap_rcv(fd, &sptype, &cdata, &ubuf, &flags); }

    // Everything from the start of the room up to len, which includes what earlier calls left
    // there when len was not reset.
    Octets received() const { return Octets(room.begin(), room.begin() + ubuf.len); }

    /// A P-DATA indication of `data` in messages of at most 4096 octets, the last with the end mark.
    void data_up(const Octets& data, std::uint8_t tokens = 0) {
        // For 10000 octets the pieces are 4096, 4096 and 1808, with types 0x8830, 0x8028 and
        // 0x8008 and marks 0x10, 0 and 0x20. A value of 100 is one message of type 0x8810 with
        // mark 0x30. The `first` condition lets even an empty value make one message.
        std::size_t at = 0;
        for (bool first = true; first || at < data.size(); first = false) {
            std::size_t n = std::min<std::size_t>(4096, data.size() - at);
            bool last = at + n == data.size();
            Octets piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + n));
            std::uint16_t more = last ? 0 : 0x20;
            std::uint16_t mark = last ? 0x20 : 0;
            // The first header announces the length of the whole value, not of its piece. The
            // field has 16 bits, so `data` must stay below 65536 octets.
            if (first)
                host.send_up(static_cast<std::uint16_t>(0x8810 | more), 0x1202, static_cast<std::uint16_t>(data.size()),
                             static_cast<std::uint16_t>(0x10 | mark), {tokens, 0}, piece);
            else
                host.continue_up(static_cast<std::uint16_t>(0x8008 | more), 0x1202, mark, piece);
            at += n;
        }
    }

    // Besides the primitive itself, this checks that no receive is left half done: the record is
    // gone and revent is 0, so later messages begin a new interaction.
    void expect_library_abort() {
        EXPECT_EQ(sptype, A_PABORT_IND);
        EXPECT_EQ(cdata.pabort_ind.src, 2);
        EXPECT_EQ(cdata.pabort_ind.rsn, 0);
        EXPECT_EQ(ubuf.len, 0u);
        EXPECT_EQ(state(), AP_IDLE);
        EXPECT_EQ(ecb.rbuf, nullptr);
        EXPECT_EQ(ecb.revent, 0u);
    }
};

// The token that came with the data is not reported with it. The library holds it and hands it
// over as a P_TOKENGIVE_IND of its own after the last piece.
TEST_F(Receiving, AnIndicationLargerThanTheBufferComesInPieces) {
    Octets data = pattern(10000);
    data_up(data, 0x01);
    Octets got;
    for (unsigned expected : {4096u, 4096u, 1808u}) {
        ubuf.len = 0;
        ASSERT_EQ(receive(), 0);
        EXPECT_EQ(sptype, P_DATA_IND);
        EXPECT_EQ(ubuf.len, expected);
        EXPECT_EQ(flags, expected == 1808u ? 0 : AP_MORE);
        EXPECT_EQ(ecb.env.ap_mstate, expected == 1808u ? 0 : receive_more_open);
        Octets piece = received();
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);

    pollfd entry{fd, POLLIN, 0};
    host.poll_revents = 0;
    // The host reports nothing ready and the caller allows 5000, yet the poll counts one entry,
    // because the held primitive is inside the library where the host cannot see it.
    EXPECT_EQ(ap_poll(&entry, 1, 5000), 1);
    EXPECT_EQ(host.poll_timeout, 0) << "a held token give does not wait";
    ubuf.len = 0;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_TOKENGIVE_IND);
    EXPECT_EQ(cdata.tokengive_ind.tokens, 0x01);
    EXPECT_EQ(ag_gcb.pending_events, 0);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
}

// The second call finds 1000 of 1000 octets used, so it succeeds with AP_MORE and changes nothing.
// Once maxlen is 4096, the remaining 2000 octets land behind the first 1000 and the value is
// whole.
TEST_F(Receiving, ABufferWithNoRoomLeftGetsMoreAndNothingElse) {
    data_up(pattern(3000));
    ubuf.maxlen = 1000;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(ubuf.len, 1000u);
    EXPECT_EQ(flags, AP_MORE);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(ubuf.len, 1000u);
    EXPECT_EQ(flags, AP_MORE);
    ubuf.maxlen = 4096;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(received(), pattern(3000));
    EXPECT_EQ(flags, 0);
}

// Counts exchanges with the host, not calls. 8207 octets into room for 4096 take three reads of
// 4096, 4096 and 15, while room for exactly 8207 takes one, with no extra read to find the end.
TEST_F(Receiving, AValueIsReadInAsFewExchangesAsTheCallersRoomAllows) {
    struct Case {
        const char* what;
        std::size_t size;
        bool one_message;  ///< as over RFC 1006; else in messages of 4096 octets
        unsigned maxlen;
        bool combined;
        int reads;
    };
    const Case cases[] = {
        {"a value of one message with room for it", 8207, true, 16384, false, 1},
        {"a value of one message with room for exactly it", 8207, true, 8207, false, 1},
        {"a short value", 100, true, 4096, false, 1},
        {"a value of one message with room for half", 8207, true, 4096, false, 3},
        {"a value of three messages, each read alone", 10000, false, 16384, false, 3},
        {"a value of three messages, each read with the next", 10000, false, 16384, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.combine_calls(c.combined);
        const Octets data = pattern(c.size);
        if (c.one_message)
            host.send_up(0x8810, 0x1202, static_cast<std::uint16_t>(c.size), 0x30, {0, 0}, data);
        else
            data_up(data);
        // The stream is read from here on, so the count starts at 0 for each case.
        host.reads = 0;
        ubuf.maxlen = c.maxlen;
        Octets got;
        do {
            ubuf.len = 0;
            ASSERT_EQ(receive(), 0);
            ASSERT_EQ(sptype, P_DATA_IND);
            Octets piece = received();
            got.insert(got.end(), piece.begin(), piece.end());
        } while (flags & AP_MORE);
        EXPECT_EQ(got, data);
        EXPECT_EQ(host.reads, c.reads);
        EXPECT_TRUE(host.stream.empty());
    }
    // The setting is the host's and outlives the loop, so it is put back.
    host.combine_calls(false);
}

// Twelve segments of 100 octets fit the room of 4096, so a single call must read and join them
// all.
TEST_F(Receiving, ManySegmentsAreJoinedWhateverTheirNumber) {
    Octets data = pattern(1200);
    for (int i = 0; i < 12; ++i) {
        Octets piece(data.begin() + i * 100, data.begin() + (i + 1) * 100);
        if (i == 0)
            host.send_up(0x8830, 0x1202, 1200, 0x10, {0, 0}, piece);
        else
            host.continue_up(i == 11 ? 0x8008 : 0x8028, 0x1202, i == 11 ? 0x20 : 0, piece);
    }
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(flags, 0);
}

TEST_F(Receiving, DataInTheReleaseWaitIsDeliveredAndKeepsTheState) {
    ecb.env.ap_state = AP_WAIT_RELEASE_CNF;
    data_up(pattern(50));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, P_DATA_IND);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
}

// The chain began in AP_DATA_TRANSFER. Its end must not write that state back over the one reached
// since.
TEST_F(Receiving, AStateReachedDuringAReceiveChainSurvivesItsEnd) {
    data_up(pattern(6000));
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(flags, AP_MORE);
    ecb.env.ap_state = AP_WAIT_RELEASE_CNF;  // as after an A-RELEASE request sent between the calls
    ubuf.len = 0;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(state(), AP_WAIT_RELEASE_CNF);
}

TEST_F(Receiving, FlowControlAfterDeliveringDataReturnsWhatCame) {
    Octets data = pattern(6000);
    data_up(data);
    // Takes away the last 1904 octets of the value, so the stream runs dry after the first 4096.
    host.stream.pop_back();
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(ubuf.len, 4096u);
    EXPECT_EQ(flags, AP_MORE);
    ubuf.len = 0;
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
    EXPECT_EQ(ecb.revent, P_DATA_IND) << "the interaction is kept for the next call";
}

// Unlike a buffer of 4096, which the first message fills, this room of 16384 is still waiting for
// more when the stream runs dry. The call therefore fails and reports no length, although 4096
// octets have been read.
TEST_F(Receiving, TheStartOfAValueCutShortByFlowControlWaitsForACallWithAnotherBuffer) {
    // The start of the value is read into the caller's room; the call that fails leaves it with the endpoint, since
    // the next call may bring another buffer, and the first one is used again for something else meanwhile.
    const Octets data = pattern(6000);
    data_up(data);
    const PlayedHost::Message rest = host.stream.back();
    host.stream.pop_back();
    ubuf.maxlen = 16384;
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
    EXPECT_EQ(ubuf.len, 0u);
    // Overwrites the room to prove that the endpoint has its own copy of the start and does not
    // read it from here later.
    std::fill(room.begin(), room.end(), 0xEE);

    host.stream.push_back(rest);
    Octets other(16384, 0x11);
    ap_ubuf_t elsewhere{16384, 0, other.data()};
    ASSERT_EQ(ap_rcv(fd, &sptype, &cdata, &elsewhere, &flags), 0);
    EXPECT_EQ(sptype, P_DATA_IND);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(Octets(other.begin(), other.begin() + elsewhere.len), data);
    // No pointer into a caller's buffer may stay behind once the call has returned.
    EXPECT_EQ(ecb.rbuf->in_place, nullptr);
}

// In the case with another buffer each, the calls offer room for 4096, 3000 and 2490 octets, the
// last of these being 2500 less the 10 already held. That leaves 414 of the 10000 for the final
// call.
TEST_F(Receiving, WhatIsReadIntoTheCallersRoomIsHandedOverWhateverTheCallsAndTheirBuffers) {
    // Each call gives a buffer, what it already holds and its room; the program scribbles over every buffer after
    // each call, so that data left in a buffer of an earlier call, or octets written below `len`, show.
    struct Call {
        std::size_t buffer;
        unsigned len;
        unsigned maxlen;
    };
    struct Case {
        const char* what;
        unsigned long sptype;  ///< what arrives, with `size` octets of user data
        std::size_t size;
        std::vector<Call> calls;  ///< the last is the one that ends the primitive
    };
    const Case cases[] = {
        {"a value behind data the buffer holds", P_DATA_IND, 6000, {{0, 100, 16384}}},
        {"a value for a room below the least read", P_DATA_IND, 3000, {{0, 15000, 16384}, {1, 0, 16384}}},
        {"a value over calls with another buffer each",
         P_DATA_IND,
         10000,
         {{0, 0, 4096}, {1, 0, 3000}, {2, 10, 2500}, {0, 0, 16384}}},
        {"a value whose first call reads two messages of it", P_DATA_IND, 10000, {{0, 0, 9000}, {1, 0, 16384}}},
        {"a release indication's data", A_RELEASE_IND, 100, {{0, 5, 16384}}},
        {"a token please with data", P_TOKENPLEASE_IND, 3, {{0, 5, 16384}}},
        {"an abort's data", A_ABORT_IND, 3000, {{0, 7, 16384}}},
    };
    constexpr std::uint8_t scribble = 0x77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The release and abort cases move the endpoint on, so each case starts from data transfer
        // again.
        ecb.env.ap_state = AP_DATA_TRANSFER;
        const Octets data = pattern(c.size);
        const auto size = static_cast<std::uint16_t>(c.size);
        switch (c.sptype) {
        case P_DATA_IND: data_up(data); break;
        case A_RELEASE_IND: host.send_up(0x8810, 0x1205, size, 0, {0, 0}, data); break;
        case P_TOKENPLEASE_IND: host.send_up(0x8810, 0x120B, size, 0x10, {0x10, 0}, data); break;
        // An abort announces its data in the second length field, so bln1 is 0 and the size goes
        // in as bln2.
        default: host.send_up(0x8810, 0x1403, 0, 0, {0x01}, data, size);
        }
        std::vector<Octets> buffers(3, Octets(16384, scribble));
        Octets got;
        for (std::size_t k = 0; k < c.calls.size(); ++k) {
            const Call& call = c.calls[k];
            Octets& buffer = buffers[call.buffer];
            ap_ubuf_t given{call.maxlen, call.len, buffer.data()};
            ASSERT_EQ(ap_rcv(fd, &sptype, &cdata, &given, &flags), 0);
            EXPECT_EQ(sptype, c.sptype);
            EXPECT_EQ(flags, k + 1 < c.calls.size() ? AP_MORE : 0) << "call " << k;
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + call.len, [](auto o) { return o == scribble; }))
                << "call " << k << " wrote below len";
            // Only what this call added is collected, from the length given to the length
            // returned. It must be copied before the buffers are scribbled over.
            got.insert(got.end(), buffer.begin() + call.len, buffer.begin() + given.len);
            for (Octets& each : buffers) std::ranges::fill(each, scribble);
        }
        EXPECT_EQ(got, data);
        EXPECT_TRUE(host.stream.empty());
    }
}

// A fault is not an error of ap_rcv: the call returns 0 and hands over a provider abort, after the
// library has put an abort of its own down to the host.
TEST_F(Receiving, FaultsOfTheStreamEndTheAssociationWithAProviderAbort) {
    struct Case {
        const char* what;
        void (*setup)(PlayedHost&);
        long state;
        // Cases that do not name a limit run with memory unrestricted. The last one allows 65536
        // octets at a time while its two lengths, 60000 and 40000, announce 100000.
        std::size_t largest_allocation = std::numeric_limits<std::size_t>::max();
    };
    const Case cases[] = {
        {"data in the release response wait",
         [](PlayedHost& h) {
             h.send_up(0x8810, 0x1202, 5, 0x30, {0, 0}, pattern(5));
         },
         AP_WAIT_RELEASE_RSP},
        {"OPI_ERR", [](PlayedHost& h) { h.send_up(0x8800, 0x8422, 0, 0x11, {}, {}); }, AP_DATA_TRANSFER},
        {"bad Type",
         [](PlayedHost& h) {
             h.send_up(0xC810, 0x1202, 5, 0x30, {0, 0}, pattern(5));
         },
         AP_DATA_TRANSFER},
        {"wrong length",
         [](PlayedHost& h) {
             h.send_up(0x8810, 0x1202, 9, 0x30, {0, 0}, pattern(5));
         },
         AP_DATA_TRANSFER},
        {"control part too long", [](PlayedHost& h) { h.send_up(0x8810, 0x1202, 5, 0x30, Octets(200), pattern(5)); },
         AP_DATA_TRANSFER},
        {"hung up in mid-interaction",
         [](PlayedHost& h) {
             // Announces 300 octets and brings 100, so the interaction is open when the stream
             // hangs up.
             h.send_up(0x8830, 0x1202, 300, 0x10, {0, 0}, pattern(100));
             h.hung_up = true;
         },
         AP_DATA_TRANSFER},
        {"continuation without a header", [](PlayedHost& h) { h.continue_up(0, 0, 0, pattern(5)); }, AP_DATA_TRANSFER},
        {"unexpected new event",
         [](PlayedHost& h) {
             h.send_up(0x8830, 0x1202, 300, 0x10, {0, 0}, pattern(100));
             h.send_up(0x8800, 0x1205, 0, 0, {0, 0}, {});
         },
         AP_DATA_TRANSFER},
        {"abort while the start of an interaction is read",
         [](PlayedHost& h) {
             h.send_up(0x8830, 0x1202, 300, 0x10, {0, 0}, pattern(100));
             // An abort arriving inside an unfinished interaction is not handed over as it came;
             // the program gets the library's own abort with source 2.
             h.send_up(0x8810, 0x1407, 50, 0, {0x05}, pattern(50));
         },
         AP_DATA_TRANSFER},
        {"no memory for the whole of an abort that announces 100000 octets",
         [](PlayedHost& h) { h.send_up(0x8830, 0x1403, 60000, 0, {0x01}, pattern(100), 40000); }, AP_DATA_TRANSFER,
         65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.stream.clear();
        host.hung_up = false;
        host.put.clear();
        host.put.reserve(4);
        // The case before left the endpoint in AP_IDLE, so the state is set anew.
        ecb.env.ap_state = c.state;
        c.setup(host);
        ubuf.len = 0;
        ubuf.maxlen = static_cast<unsigned>(room.size());
        int result = -1;
        {
            const ShortMemory memory{c.largest_allocation};
            result = receive();
        }
        ASSERT_EQ(result, 0);
        expect_library_abort();
        ASSERT_EQ(host.put.size(), 1u);
        EXPECT_EQ(host.put[0].control, hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF"));
        EXPECT_EQ(host.put[0].flags, RS_HIPRI);
        // The abort was handed over by the same call that found the fault, so none is held for
        // later.
        EXPECT_EQ(ag_gcb.pending_events, 0);
    }
}

// The wait for an acknowledgement reads an abort instead and fails, but must not lose it. Nothing
// is on the stream, so the receive can only succeed with the message that the wait kept.
TEST_F(Receiving, AnAbortHeldByTheAcknowledgementWaitIsTheNextInteraction) {
    ecb.env.ap_state = AP_WAIT_RELEASE_RSP;
    host.poll_revents = POLLIN;
    host.answers = {hex("88 00 14 03 00 00 00 00 00 00 00 00")};
    int wait_status = 0;
    ASSERT_EQ(wait_ack(&wait_status), -1);
    ASSERT_EQ(ecb.rbuf, nullptr);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(state(), AP_IDLE);
    EXPECT_TRUE(host.answers.empty());
}

// The endpoint is gone when the call returns. The first AP_BADF reports the cancel, the second
// that the descriptor no longer names an endpoint.
TEST_F(Receiving, ARegistrationCancelClosesTheEndpoint) {
    host.send_up(0x8800, 0x8441, 0, 0, {}, {});
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(ap_errno, AP_BADF);
    EXPECT_EQ(host.closed, std::vector<int>{fd});
    EXPECT_EQ(lookup(fd), nullptr);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(ap_errno, AP_BADF);
}

TEST_F(Receiving, AnAssociationTheLibraryDropsIsAnErrorOfTheTraceNotAWarning) {
    for (int mask : {AP_TRACE_ERRORS, AP_TRACE_WARNINGS}) {
        SCOPED_TRACE(mask);
        ecb.env.ap_state = AP_DATA_TRANSFER;
        TraceCapture capture(mask);
        host.send_up(0x8800, 0x8422, 0, 0x11, {}, {});
        ASSERT_EQ(receive(), 0);
        const bool shown_as_error = capture.text().find("**  connection aborted by library\n") != std::string::npos;
        EXPECT_EQ(shown_as_error, mask == AP_TRACE_ERRORS) << capture.text();
        // The space before the single star matters: it keeps this text from matching inside the
        // error line, which has two stars.
        EXPECT_EQ(capture.text().find(" *  connection aborted by library"), std::string::npos) << capture.text();
    }
}

TEST_F(Receiving, ShortPutsHeldPrimitivesAndFailedPutsTraceTheirLines) {
    TraceCapture capture(AP_TRACE_RESULTS | AP_TRACE_INTERNAL | AP_TRACE_ERRORS);
    ap_cdata_t please{};
    please.tokenplease_req.tokens = 0x01;
    ASSERT_EQ(ap_snd(fd, P_TOKENPLEASE_REQ, &please, nullptr, 0), 0);
    data_up(pattern(10), 0x01);
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(sptype, P_TOKENGIVE_IND);
    // The failed put makes the send return -1, and the receive after it hands over the provider
    // abort held meanwhile.
    host.put_errors = {EIO};
    Octets data = pattern(10);
    ap_ubuf_t out{10, 10, data.data()};
    EXPECT_EQ(ap_snd(fd, P_DATA_REQ, nullptr, &out, 0), -1);
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(sptype, A_PABORT_IND);
    const std::string text = capture.text();
    // Finds `then` at or after the first place of `first`. A text that is missing gives npos, the
    // largest size_t, so EXPECT_LT fails when its left side is not in the trace.
    auto after = [&](const std::string& first, const std::string& then) {
        const std::size_t at = text.find(first);
        return at == std::string::npos ? at : text.find(then, at);
    };
    // The members of a token request come after the arguments every sender shows.
    EXPECT_LT(after("-> p_tokenplease_req()", " >  ubuf = 0x"), after("-> p_tokenplease_req()", "tokens = 0x1\n"));
    // A message put whole ends with its offset and status, as one put in segments does.
    EXPECT_LT(after("-> ai_putmsg()", " <  *psoff = 0\n <  *pstatus = 0x0\n"),
              after("-> ai_putmsg()", "<- ai_putmsg()"));
    // What the library held is handed over with the lines of every primitive handed over.
    EXPECT_NE(text.find(" <  *sptype = 0x60312\n"), std::string::npos);
    EXPECT_NE(text.find(" <  *sptype = 0x70308\n"), std::string::npos);
    // A sender whose put failed says so in its detail.
    EXPECT_NE(after("**  Assoc p_data_req (File ", "): ai_putmsg() failed\n"), std::string::npos);
}

// Walks through a long send, a value of 5000 received as 4096 and 904, a reported error and a
// length mismatch, so that the trace has a line from each to look for.
TEST_F(Receiving, EveryTraceLevelFollowsAnExchange) {
    TraceCapture capture(0x2003f);
    Octets data = pattern(20000);
    ASSERT_EQ(send_data(data), 0);
    data_up(pattern(5000));
    ASSERT_EQ(receive(), 0);
    ubuf.len = 0;
    ASSERT_EQ(receive(), 0);
    host.send_up(0x8800, 0x8422, 0, 0x11, {}, {});
    ASSERT_EQ(receive(), 0);
    // The error before it dropped the association, so data transfer is restored for the message
    // that announces 9 octets and carries 5.
    ecb.env.ap_state = AP_DATA_TRANSFER;
    host.send_up(0x8810, 0x1202, 9, 0x30, {0, 0}, pattern(5));
    ASSERT_EQ(receive(), 0);
    std::string text = capture.text();
    for (const char* line : {"-> ap_snd()", "<- ap_snd() = 0", "subdivided data:", "-> ap_rcv()", "sytype = P_DATA_REQ",
                             "sytype = P_DATA_IND", "Event = OPI_ERR; Errcode = 0x11", "connection aborted by library",
                             "exp_len = 9; rcv_len = 5"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace kesta::test

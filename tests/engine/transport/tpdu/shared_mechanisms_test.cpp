/*
 * Exercises the parts that lie between the coder and a connection: references, sequence numbers,
 * the receive queue, early DTs and segmentation. The first groups call plain functions and compare
 * values. The queue tests feed DTs through accept and collect pieces with take_deliverable,
 * calling answer_ready after each one, since the queue gives out nothing further until then. The
 * fixture is needed only where buffers are involved.
 */
#include <gtest/gtest.h>

#include "engine/transport/tpdu/early_dts.h"
#include "engine/transport/tpdu/receive_queue.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/segmentation.h"
#include "engine/transport/tpdu/sequence.h"
#include "engine/transport/tpdu/tpdu_coder.h"
#include "tpdu_fixture.h"

namespace kesta::transport::test {
namespace {

using Mechanisms = TpduTest;

// The counter modulo 32 fills the top five bits and the context the lower eleven: counter 2 with
// context 0x305 is 0x1000 + 0x305 = 0x1305. Counter 33 therefore gives the same reference as
// counter 1, and context 2048 would need a twelfth bit.
TEST(References, NameTheirContextAndTheCounterModulo32) {
    EXPECT_EQ(reference_for(1, 1), 0x0801);
    EXPECT_EQ(reference_for(33, 1), 0x0801);
    EXPECT_EQ(reference_for(2, 0x305), 0x1305);
    EXPECT_EQ(context_of_reference(0xF805), 5);
    EXPECT_EQ(context_of_reference(0x1305), 0x305);
    // A context a reference cannot carry is refused rather than made unreachable.
    EXPECT_FALSE(reference_for(1, 2048));
    EXPECT_FALSE(reference_for(1, 0));
}

// The top bit of the DR reason makes no difference in the pairs shown: 0x02 and 0x82 both give
// 243, and 0x00 and 0x80 both give 0.
TEST(References, UserReasonsFollowTheDrReason) {
    const struct {
        std::uint8_t dr;
        std::uint8_t user;
    } cases[] = {{0x00, 0},   {0x80, 0},   {0x85, 240}, {0x02, 243}, {0x82, 243},
                 {0x03, 243}, {0x01, 246}, {0x08, 246}, {0x8A, 246}, {0x86, 246}};
    for (const auto& c : cases) EXPECT_EQ(user_reason_of(c.dr), c.user) << int(c.dr);
}

// The first two parameters take 18 and 22 octets, 40 in all, so the second is dropped whole
// instead of being cut. In the next case 18 + 14 = 32 still fits. The last one claims five octets
// but has one, and nothing of it is kept.
TEST(References, KeptParametersAreCutOnlyBetweenWholeParameters) {
    const Octets forty = hex("E0 10") + Octets(16, 0x11) + hex("E0 14") + Octets(20, 0x22);
    EXPECT_EQ(whole_parameters(forty).size(), 18u);
    const Octets fits = hex("E0 10") + Octets(16, 0x11) + hex("E0 0C") + Octets(12, 0x22);
    EXPECT_EQ(whole_parameters(fits).size(), 32u);
    EXPECT_TRUE(whole_parameters(hex("E0 05 01")).empty());
}

// The results agree with a quantum of 2560 octets divided by the TPDU size: 5 for 512 and 20 for
// 128, cut to 15 where that is the maximum. For 8192 the division gives 0, but the credit stays at
// 1 so that the peer can still send.
TEST(References, CreditCountsTheQuantumInTpdus) {
    const struct {
        std::int32_t size;
        std::uint16_t maximum;
        std::uint16_t credit;
    } cases[] = {{512, 15, 5}, {128, 15, 15}, {128, 127, 20}, {2048, 15, 1}, {8192, 15, 1}};
    for (const auto& c : cases) EXPECT_EQ(credit_for(5, 2, c.size, c.maximum), c.credit) << c.size;
}

TEST(References, ExtraParametersOfACrStartWithThePriority) {
    ExtraParameters extra;
    extra.for_cr(0x0102, hex("CE 01 00"));
    EXPECT_EQ(shown(extra.view()), shown(hex("87 02 01 02 CE 01 00")));
    // Each call replaces what the one before it stored, so the priority of the CR must not turn up
    // among the parameters of the CC.
    extra.for_cc(hex("E0 01 05"));
    EXPECT_EQ(shown(extra.view()), shown(hex("E0 01 05")));
    extra.for_cc({});
    EXPECT_TRUE(extra.view().empty());
}

// Normal numbers count modulo 128. Seen from 126, the number 2 lies past the wrap and unwraps to 2
// + 128 = 130, which can be compared and subtracted as usual.
TEST(Sequence, NumbersUnwrapAcrossTheModulus) {
    constexpr SequenceSpace normal = SequenceSpace::normal();
    EXPECT_EQ(normal.next(127), 0u);
    EXPECT_EQ(normal.unwrapped(2, 126), 130u);
    EXPECT_EQ(normal.unwrapped(2, 126) - 126, 4u);
    EXPECT_TRUE(normal.behind(125, 2));
    EXPECT_FALSE(normal.behind(3, 2));
    constexpr SequenceSpace extended = SequenceSpace::extended();
    EXPECT_EQ(extended.next(0x7FFFFFFF), 0u);
    EXPECT_EQ(extended.ahead(1, 0x7FFFFFFF), 2u);
}

// The queue counts DTs in held and user data in octets: "ab", "c" and "d" are three DTs with four
// octets. "d" is a complete TSDU, yet it is withheld until the indication for "abc" has been
// answered.
TEST_F(Mechanisms, TheReceiveQueueJoinsDtsAndPacesItsIndications) {
    ReceiveQueue queue;
    EXPECT_FALSE(queue.accept(chain_of(as_octets("ab")), DtEnd::more, 1100));
    EXPECT_TRUE(queue.assembling());
    EXPECT_TRUE(queue.accept(chain_of(as_octets("c")), DtEnd::end_of_tsdu, 1100));
    EXPECT_FALSE(queue.accept(chain_of(as_octets("d")), DtEnd::end_of_tsdu, 1100));
    EXPECT_EQ(queue.held(), 3);
    EXPECT_EQ(queue.octets(), 4);
    auto first = queue.take_deliverable();
    ASSERT_TRUE(first);
    EXPECT_EQ(shown(octets_of(first->data)), shown(as_octets("abc")));
    EXPECT_EQ(first->flags, 0x80);
    EXPECT_EQ(queue.octets(), 1);
    EXPECT_FALSE(queue.take_deliverable());
    EXPECT_TRUE(queue.answer_ready());
    // A second answer without an indication taken in between must have no effect.
    EXPECT_FALSE(queue.answer_ready());
    EXPECT_TRUE(queue.take_deliverable());
    EXPECT_EQ(queue.octets(), 0);
    queue.accept(chain_of(as_octets("efg")), DtEnd::more, 1100);
    // The empty end closes the TSDU without adding to the octet count, which stays at 3.
    queue.accept(chain_of({}), DtEnd::empty_end, 1100);
    EXPECT_EQ(queue.octets(), 3);
    queue.clear();
    EXPECT_EQ(queue.octets(), 0);
}

TEST_F(Mechanisms, ALongTsduIsHandedOverInPieces) {
    struct Case {
        PieceRule rule;
        std::int32_t piece_size;
        std::size_t expected;
    };
    // With DTs of 400 octets the open piece grows through 400, 800 and 1200. Size 1000 closes it
    // at 1200, the first sum to reach it. The odd size 1001 closes it at 800 under odd_size_early,
    // before the size is passed, but at 1200 under at_size.
    for (const auto& [rule, piece_size, expected] :
         {Case{PieceRule::odd_size_early, 1000, 1200}, Case{PieceRule::odd_size_early, 1001, 800},
          Case{PieceRule::at_size, 1001, 1200}}) {
        ReceiveQueue queue{rule};
        std::vector<std::size_t> pieces;
        for (int dt = 0; dt < 6; ++dt) {
            const bool last = dt == 5;
            queue.accept(chain_of(Octets(400, 0x55)), last ? DtEnd::end_of_tsdu : DtEnd::more, piece_size);
            if (auto entry = queue.take_deliverable()) {
                pieces.push_back(static_cast<std::size_t>(entry->data->length));
                EXPECT_EQ(entry->flags, last ? 0x80 : 0);
                // Without this answer the queue would hold back the pieces that follow.
                queue.answer_ready();
            }
        }
        ASSERT_FALSE(pieces.empty()) << piece_size;
        EXPECT_EQ(pieces.front(), static_cast<std::size_t>(expected)) << piece_size;
    }
}

// A peer may end a TSDU with an empty DT (ISO 8073 allows a DT without user data). A piece is closed only by a DT
// with data behind it, so the empty DT always finds a piece open to end: every indication carries data, the last
// one the end.
TEST_F(Mechanisms, AnEmptyDtWithEotEndsTheOpenPieceAndNoIndicationGoesUpEmpty) {
    ReceiveQueue queue;
    std::vector<std::size_t> pieces;
    std::vector<int> flags;
    const auto take = [&] {
        while (auto entry = queue.take_deliverable()) {
            pieces.push_back(octets_of(entry->data).size());
            // The flags are optional; -1 stands for none and cannot be confused with 0 or 0x80.
            flags.push_back(entry->flags.value_or(-1));
            queue.answer_ready();
        }
    };
    for (int dt = 0; dt < 6; ++dt) {
        // The last DT with data brings the open piece past the size, with no DT behind it yet.
        queue.accept(chain_of(Octets(dt == 5 ? 700 : 400, 0x55)), DtEnd::more, 1000);
        take();
    }
    EXPECT_EQ(pieces, std::vector<std::size_t>{1200}) << "the piece past the size waits for the next DT";
    queue.accept(chain_of(Octets(1, 0)), DtEnd::empty_end, 1000);  // with its one-octet placeholder
    take();
    // The second piece is 400 + 400 + 700 = 1500 octets; the placeholder octet of the empty DT
    // must not be counted in it.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{1200, 1500}));
    EXPECT_EQ(flags, (std::vector<int>{0, 0x80}));
    EXPECT_TRUE(queue.empty());
}

// A user may name an interface data unit far longer than one indication carries; the pieces stay within it, and
// together they are the TSDU.
TEST_F(Mechanisms, NoPieceOfALongTsduIsLongerThanOneIndicationCarries) {
    constexpr std::int32_t user_piece_size = 1 << 20;
    constexpr std::size_t dt_size = 8192;
    constexpr int dts = 40;
    for (const PieceRule rule : {PieceRule::at_size, PieceRule::odd_size_early}) {
        // One even and one odd size, so that the limit is tried on both paths of odd_size_early.
        for (const std::int32_t piece_size : {user_piece_size, user_piece_size + 1}) {
            SCOPED_TRACE(piece_size);
            ReceiveQueue queue{rule};
            Octets tsdu, joined;
            std::vector<std::size_t> pieces;
            std::vector<int> flags;
            auto take = [&] {
                while (auto entry = queue.take_deliverable()) {
                    const Octets piece = octets_of(entry->data);
                    pieces.push_back(piece.size());
                    flags.push_back(entry->flags.value_or(-1));
                    append(joined, piece);
                    queue.answer_ready();
                }
            };
            for (int dt = 0; dt < dts; ++dt) {
                Octets data(dt_size);
                // Since 8192 is a multiple of 256, i alone would make all DTs equal; dt * 7 tells
                // them apart, so swapped or repeated ones show up in the joined data.
                for (std::size_t i = 0; i < dt_size; ++i) data[i] = static_cast<std::uint8_t>(dt * 7 + i);
                append(tsdu, data);
                queue.accept(chain_of(data), dt + 1 == dts ? DtEnd::end_of_tsdu : DtEnd::more, piece_size);
                take();
            }
            EXPECT_EQ(joined, tsdu);
            // Seven DTs fill a piece as far as it may go: five such pieces, then the last five DTs with the end.
            EXPECT_EQ(pieces, (std::vector<std::size_t>{57344, 57344, 57344, 57344, 57344, 40960}));
            EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 0, 0x80}));
        }
    }
}

// A piece may hold exactly as much as one indication carries, and not one octet more.
TEST_F(Mechanisms, APieceIsClosedOnlyBeforeADtThatWouldPassTheLongestIndication) {
    struct Case {
        std::vector<std::size_t> dts;
        std::vector<std::size_t> pieces;
    };
    // One indication carries at most 65535 octets. 30000 + 35535 is exactly that and stays one
    // piece, so the single octet behind it starts another, whereas 65534 + 2 is one too many and
    // closes the piece before the second DT.
    const Case cases[] = {
        {{65534, 1}, {65535}},          {{65535, 1}, {65535, 1}},        {{65534, 2}, {65534, 2}},
        {{1, 65535, 1}, {1, 65535, 1}}, {{30000, 35535, 1}, {65535, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.dts.front());
        ReceiveQueue queue;
        std::vector<std::size_t> pieces;
        for (std::size_t k = 0; k < test.dts.size(); ++k) {
            const Octets data(test.dts[k], static_cast<std::uint8_t>(k));
            queue.accept(chain_of(data), k + 1 == test.dts.size() ? DtEnd::end_of_tsdu : DtEnd::more, 1 << 20);
            while (auto entry = queue.take_deliverable()) {
                pieces.push_back(octets_of(entry->data).size());
                queue.answer_ready();
            }
        }
        EXPECT_EQ(pieces, test.pieces);
    }
}

// Number 1 arrives before 127, but counted from 126 it lies three ahead and 127 only one, so 127
// comes first. A number already held is refused, and take returns a DT only for the exact number
// asked for: 0 never arrived, so 1 has to wait for its own turn.
TEST_F(Mechanisms, EarlyDtsAreHeldInNumberOrderAcrossTheWrap) {
    EarlyDts early;
    const SequenceSpace space = SequenceSpace::normal();
    EXPECT_TRUE(early.hold(1, chain_of(as_octets("b")), DtEnd::more, 126, space));
    EXPECT_TRUE(early.hold(127, chain_of(as_octets("a")), DtEnd::more, 126, space));
    EXPECT_FALSE(early.hold(1, chain_of(as_octets("b")), DtEnd::more, 126, space));
    EXPECT_FALSE(early.take(126));
    EXPECT_TRUE(early.take(127));
    EXPECT_FALSE(early.take(0));
    EXPECT_TRUE(early.take(1));
    EXPECT_TRUE(early.empty());
}

TEST_F(Mechanisms, ATsduIsCutIntoDtDataWithoutMergingBuffers) {
    // Takes the chain by value and uses it up: next_dt_data removes each piece from data, and the
    // loop ends when nothing is left.
    const auto cut = [](BufferChain data, std::int32_t most) {
        std::vector<std::pair<std::int32_t, bool>> pieces;
        while (data) {
            DtData piece;
            EXPECT_EQ(next_dt_data(data, most, piece), BufferStatus::done);
            pieces.emplace_back(piece.data->length, piece.ends_tsdu);
        }
        return pieces;
    };
    BufferChain long_tsdu = chain_of(Octets(3000, 0x33));
    mark_tsdu(long_tsdu, true);
    EXPECT_EQ(cut(std::move(long_tsdu), 1019),
              (std::vector<std::pair<std::int32_t, bool>>{{1019, false}, {1019, false}, {962, true}}));
    BufferChain two = chain_of(Octets(100, 0x44));
    // Both buffers together would fit into one DT of 1019 octets, yet each becomes its own,
    // because joining them would mean copying. Only the piece that exhausts the chain ends the
    // TSDU.
    two->next = chain_of(Octets(200, 0x55)).release();
    mark_tsdu(two, true);
    EXPECT_EQ(cut(std::move(two), 1019), (std::vector<std::pair<std::int32_t, bool>>{{100, false}, {200, true}}));
}

TEST_F(Mechanisms, AUnitdataCarriesItsTsapIdsAndTheChecksumWhenAsked) {
    BufferChain chain = chain_of(as_octets("hi"));
    ASSERT_EQ(tbldud(chain, as_octets("aa"), as_octets("bb"), false), BufferStatus::done);
    EXPECT_EQ(built(chain), "09 40 C1 02 61 61 C2 02 62 62 68 69");
    BufferChain checked = chain_of(as_octets("hi"));
    ASSERT_EQ(tbldud(checked, {}, as_octets("bb"), true), BufferStatus::done);
    // The empty calling TSAP-ID is left out and the checksum stands first, directly behind the
    // length and the code octet.
    EXPECT_EQ(octets_of(checked)[2], 0xC3);
}

}  // namespace
}  // namespace kesta::transport::test

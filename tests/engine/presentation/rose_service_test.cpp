// Remote operations through the real presentation entity on a ROSE association: the APDUs the requests put on the
// session, what the entity makes of those it receives, whole or in pieces, and the protocol errors that end it.
#include <gtest/gtest.h>

#include "association_fixture.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/rose_indications.h"
#include "engine/presentation/rose_requests.h"
#include "engine/service/interaction_builder.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kesta::test::hex;
using kesta::test::shown;
using namespace test;

/// The S-DATA of RO-INVOKE (invoke identifier 5, operation 3) in context 3.
const Octets invoke_ppdu = hex("61 0f 30 0d 02 01 03 a0 08 a1 06 02 01 05 02 01 03");

// Test fixture that holds one association on the ROSE SAP and drives the entity from both sides.
// What the entity sends down to the session is read from deliveries, and what it passes up to the
// user from left. Only request() clears deliveries, and nothing in the fixture clears left, so a
// test that checks several indications has to empty it between them.
class Rose : public AssociationEngine {
protected:
    void SetUp() override {
        assemble();
        up = associated(version2_units, rose_sap);
        // A fatal failure in SetUp keeps the test body from running, so the tests use the
        // association without checking it again.
        ASSERT_NE(up, nullptr);
    }

    // With complete set, bit 0x20 says that the whole operation fits in this request. Without it
    // the argument is still open and further pieces follow as data requests.
    static Octets invoke_parameters(bool complete) {
        InvokeRequest request;
        request.invoke_id = 5;
        request.local_value = 3;
        request.context = 3;
        request.data_indication = complete ? 0x20 : 0;
        return to_octets(octets_of(request));
    }

    /// Sends a request down and returns the S-DATA it became.
    kernel::test::Delivery request(kernel::CodeWord code, const Octets& parameters, kernel::BufferChain data = {}) {
        // Earlier deliveries are dropped first, so the count of one below covers this request
        // alone.
        deliveries.clear();
        act_as(user);
        kernel::osixfer(interaction_of(code, parameters, {}, std::move(data)), up);
        run();
        EXPECT_EQ(deliveries.size(), 1u);
        // Calling back() on an empty vector would be undefined, so a request that sent nothing
        // yields an empty delivery and the failed expectation above reports it.
        return deliveries.empty() ? kernel::test::Delivery{} : deliveries.back();
    }

    /// Hands an S-DATA up from the session; `word` is its first buffer's first user word.
    void indicate_data(const Octets& ppdu, std::int32_t word = 1) {
        kernel::BufferChain data = chain_of(ppdu);
        data->pri1 = word;
        act_as(session_entity);
        kernel::xferb(session_down, {}, std::move(data), 0, 0x1202);
        run();
    }

    // Makes one buffer of user data for a request. Descriptor 0x20 marks the last piece and 0 says
    // that more will follow.
    static kernel::BufferChain piece(const Octets& octets, std::int32_t descriptor) {
        kernel::BufferChain buffer = chain_of(octets);
        buffer->pri1 = descriptor;
        buffer->pri2 = 3;
        return buffer;
    }

    kernel::chcb* up = nullptr;
};

TEST_F(Rose, InvokeLeavesAsOneApduAndComesUpAsItsIndication) {
    const auto sent = request(rose_code::invoke_request, invoke_parameters(true));
    EXPECT_EQ(sent.code & 0x7F, 0x02);
    EXPECT_EQ(shown(sent.chain2), shown(invoke_ppdu));

    indicate_data(invoke_ppdu);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, rose_code::invoke_indication);
    const auto indication = read_padded_record<InvokeIndication>(left[0].parameters);
    EXPECT_EQ(left[0].parameters.size(), sizeof(InvokeIndication));
    EXPECT_EQ(indication.invoke_id.value(), 5);
    EXPECT_EQ(indication.local_value.value(), 3);
    EXPECT_EQ(indication.context.value(), 3u);
    EXPECT_EQ(indication.linked_present, 0);
    // The bit set in the request comes back set: the operation is complete and no data indication
    // will follow.
    EXPECT_NE(indication.data_indication.value() & 0x20, 0u);
    EXPECT_TRUE(left[0].chain2.empty());
}

TEST_F(Rose, ResultsAndErrorsComeUpWithTheirValues) {
    ResultRequest answer;
    answer.invoke_id = 5;
    answer.local_value = 7;
    answer.context = 3;
    answer.data_indication = 0x20;
    // Results and errors share one record layout, so the same answer runs through both codes. What
    // the request sent down is handed straight back up, so the identifier, the value 7 and the
    // data must survive coding and decoding.
    for (const kernel::CodeWord code : {rose_code::result_request, rose_code::error_request}) {
        SCOPED_TRACE(code);
        left.clear();
        const auto sent = request(code, to_octets(octets_of(answer)), piece(hex("02 01 09"), 0x20));
        indicate_data(sent.chain2, sent.chain2_word);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].code,
                  code == rose_code::result_request ? rose_code::result_indication : rose_code::error_indication);
        const auto indication = read_padded_record<ResultIndication>(left[0].parameters);
        EXPECT_EQ(indication.invoke_id.value(), 5);
        EXPECT_EQ(indication.local_value.value(), 7);
        EXPECT_EQ(indication.context.value(), 3u);
        EXPECT_EQ(shown(left[0].chain2), shown(hex("02 01 09")));
    }
}

TEST_F(Rose, ArgumentInThreePiecesComesUpJoinedToTheSameOctets) {
    const Octets argument = hex("30 06 02 01 07 02 01 08");
    std::vector<kernel::test::Delivery> sent;
    // The cuts fall inside the inner values: the first piece ends after the tag of the integer 7
    // and the second after the tag of the integer 8. Joining therefore cannot rely on a piece
    // being a complete value.
    sent.push_back(request(rose_code::invoke_request, invoke_parameters(false), piece(hex("30 06 02"), 0)));
    sent.push_back(request(rose_code::data_request, hex("00"), piece(hex("01 07 02"), 0)));
    sent.push_back(request(rose_code::data_request, hex("00"), piece(hex("01 08"), 0x20)));
    // A further RO-Data finds no APDU open and aborts; checked last.
    for (const auto& data : sent) EXPECT_EQ(data.code & 0x7F, 0x02);

    for (const auto& data : sent) indicate_data(data.chain2, data.chain2_word);
    // The invoke indication comes up without data, and the eight octets of the argument arrive in
    // the two data indications after it. Only their joined content is compared, not where they are
    // divided.
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].code, rose_code::invoke_indication);
    const auto indication = read_padded_record<InvokeIndication>(left[0].parameters);
    EXPECT_EQ(indication.invoke_id.value(), 5);
    EXPECT_EQ(indication.data_indication.value() & 0x20, 0u);
    EXPECT_TRUE(left[0].chain2.empty());
    Octets joined;
    for (std::size_t i = 1; i < left.size(); ++i) {
        EXPECT_EQ(left[i].code, rose_code::data_indication);
        joined.insert(joined.end(), left[i].chain2.begin(), left[i].chain2.end());
    }
    // The words differ in bit 0x20 among others: 0x01 lacks it because more data follows, while
    // 0x61 has it on the last piece.
    EXPECT_EQ(left[1].chain2_word, 0x01);
    EXPECT_EQ(left[2].chain2_word, 0x61);
    EXPECT_EQ(shown(joined), shown(argument));

    left.clear();
    // The piece marked 0x20 above closed the APDU, so this request finds none open. The one
    // delivery that request() expects is then the abort instead of an S-DATA.
    const auto ended = request(rose_code::data_request, hex("00"), piece(hex("01"), 0x20));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407) << "an RO-Data with no APDU open ends the association";
    EXPECT_EQ(ended.code, 0x2403);
    EXPECT_EQ(shown(ended.chain2),
              shown(hex("a0 19 a0 09 30 07 02 01 01 06 02 51 01 61 0c 30 0a 02 01 01 a0 05 64 03 80 01 00")))
        << "the ARU carries the ABRT of the ROSE user";
    EXPECT_TRUE(nothing_held());
}

// The cases share one association, so each of them also shows that the reject before it left the
// association usable.
TEST_F(Rose, ApdusItCannotTakeAreRejectedOrEndTheAssociation) {
    // Two values in one user data are not one APDU.
    indicate_data(
        hex("61 1e 30 0d 02 01 03 a0 08 a1 06 02 01 05 02 01 03 30 0d 02 01 03 a0 08 a1 06 02 01 05 02 01 03"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, rose_code::reject_indication);
    EXPECT_EQ(read_padded_record<RejectIndication>(left[0].parameters).problem, local_reject::unrecognised_apdu);

    // An invoke without its operation value is badly structured.
    left.clear();
    indicate_data(hex("61 0c 30 0a 02 01 03 a0 05 a1 03 02 01 05"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, rose_code::reject_indication);
    const auto reject = read_padded_record<RejectIndication>(left[0].parameters);
    EXPECT_EQ(reject.problem, local_reject::badly_structured_apdu);
    EXPECT_EQ(reject.generated_here, 1);
    // The APDU did carry invoke identifier 5, yet the reject made here reports the identifier as
    // absent.
    EXPECT_EQ(reject.invoke_id_absent, 1);
    EXPECT_TRUE(left[0].chain2.empty());

    // A peer's reject of invoke 7 with invoke problem 1 (X.229 mistypedArgument).
    left.clear();
    indicate_data(hex("61 0f 30 0d 02 01 03 a0 08 a4 06 02 01 07 81 01 01"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, rose_code::reject_indication);
    const auto peer = read_padded_record<RejectIndication>(left[0].parameters);
    // A zero here tells the peer's own reject from one the entity made, and this time the
    // identifier comes with it.
    EXPECT_EQ(peer.generated_here, 0);
    EXPECT_EQ(peer.invoke_id_absent, 0);
    EXPECT_EQ(peer.invoke_id.value(), 7);
    EXPECT_EQ(peer.problem, 0x21);

    // The first piece of a result that ends before its operation value.
    left.clear();
    ResultRequest result;
    result.invoke_id = 5;
    result.local_value = 3;
    result.context = 3;
    const auto first = request(rose_code::result_request, to_octets(octets_of(result)), piece(hex("05 00"), 0));
    // The size is unsigned, so taking 6 from a shorter chain would wrap round to a huge length.
    ASSERT_GT(first.chain2.size(), 6u);
    Octets cut = first.chain2;
    cut.resize(cut.size() - 6);
    // The reject is expected at this first piece, without waiting for the rest of the result.
    indicate_data(cut, first.chain2_word);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, rose_code::reject_indication);
    EXPECT_EQ(read_padded_record<RejectIndication>(left[0].parameters).problem, local_reject::badly_structured_apdu);

    EXPECT_EQ(stops, 0);
}

TEST_F(Rose, ApduOfAnotherKindEndsTheAssociation) {
    // These are the octets of invoke_ppdu with the tag a1 changed to a5, so the kind of APDU alone
    // causes the abort. A malformed APDU of a known kind is only rejected.
    indicate_data(hex("61 0f 30 0d 02 01 03 a0 08 a5 06 02 01 05 02 01 03"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(Octets(left[0].parameters.begin(), left[0].parameters.begin() + 2), hex("fb ff"));
    // No request is made in this test, so deliveries has not been cleared and only its last entry
    // is judged.
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().code, 0x2403) << "the ABRT goes down";
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::presentation

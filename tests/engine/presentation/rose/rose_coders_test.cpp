/*
 * Codes the four ROSE APDUs, invoke, result, error and reject, compares their octets and decodes
 * them back. The outer tags run from a1 to a4 in that order. An operation or error is either an
 * INTEGER or an OBJECT IDENTIFIER, and the decoders deliver the form beside the value, so a caller
 * looks at the form first. Identifiers can also be refused by an exit that the fixture supplies,
 * which gives decoding an error of its own beside those for broken or cut input.
 */
#include "engine/presentation/rose/rose_coders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../asn1/asn1_fixture.h"
#include "../../asn1/expected_matrix.h"
#include "engine/presentation/rose/rose_syntax.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::octets_of;
using kernel::test::buffer_of;
using kesta::test::hex;
using kesta::test::shown;
using enum asn1::AsnError;

// The coding matrix of the ROSE module, column by column (kind, class, tag, last, previous): the matrix derived from
// the syntax table must equal it. The invoke identifiers of ROIV and ROER (rows 7 and 17) are universal INTEGERs and
// their argument and parameter (rows 10 and 19) ANY, the form in which they go on the wire.
// clang-format off
constexpr std::uint32_t expected[][5] = {
    {0, 0x00, 0, 0, 0},
    {1, 0x00, 2, 0, 0},
    {7, 0x00, 6, 0, 1},
    {17, 0xff, 0, 2, 0},
    {1, 0x00, 2, 0, 0},
    {7, 0x00, 6, 0, 4},
    {17, 0xff, 0, 5, 3},
    {1, 0x00, 2, 0, 0},
    {1, 0x80, 0, 0, 7},
    {17, 0xff, 0, 5, 8},
    {8, 0xff, 0, 0, 9},
    {12, 0x80, 1, 10, 6},
    {1, 0x00, 2, 0, 0},
    {17, 0xff, 0, 5, 0},
    {8, 0xff, 0, 0, 13},
    {12, 0x00, 16, 14, 12},
    {12, 0x80, 2, 15, 11},
    {1, 0x00, 2, 0, 0},
    {17, 0xff, 0, 2, 17},
    {8, 0xff, 0, 0, 18},
    {12, 0x80, 3, 19, 16},
    {1, 0x00, 2, 0, 0},
    {11, 0x00, 5, 0, 21},
    {17, 0xff, 0, 22, 0},
    {1, 0x80, 0, 0, 0},
    {1, 0x80, 1, 0, 24},
    {1, 0x80, 2, 0, 25},
    {1, 0x80, 3, 0, 26},
    {17, 0xff, 0, 27, 23},
    {12, 0x80, 4, 28, 20},
    {99, 0x00, 0, 0, 0},
};
// clang-format on

static_assert(asn1::test::codes_as_expected(asn1::coding_matrix(rose_syntax), expected));

/// The presentation entity's answers: extreme INTEGERs are refused, the ROSE exits accept.
class RoseCoders : public asn1::test::Asn1Test {
protected:
    // The base constructor has run by now, so this exit is the one in force during the test. It
    // answers 1 to refuse and 0 to accept: INT32_MAX at extreme_integer gives 1, while 5 gives 0.
    // memcpy reads the value from the untyped place.
    RoseCoders() {
        asn1::test::entity.exit = [](std::uint32_t exit, void* place, std::uint32_t) -> std::int32_t {
            std::int32_t value;
            std::memcpy(&value, place, sizeof value);
            return exit == rose_exit::extreme_integer && (value == INT32_MAX || value == INT32_MIN);
        };
    }
};

TEST_F(RoseCoders, InvokesCodeInBothLengthForms) {
    BufferChain out;
    // An operation given as a number is coded as an INTEGER, 02 01 03, and comes back as form 1.
    ASSERT_TRUE(CROIV({.invoke_id = 5, .operation = 3}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a1 06 02 01 05 02 01 03")));
    RoivDecoded invoke;
    ASSERT_TRUE(DROIV(out, invoke));
    EXPECT_EQ(invoke.invoke_id, 5);
    EXPECT_EQ(invoke.linked_id_present, 0);
    EXPECT_EQ(invoke.operation_form, 1);
    EXPECT_EQ(invoke.local_operation, 3);
    EXPECT_EQ(invoke.argument_present, 0);

    ASSERT_TRUE(CROIV({.indefinite = true, .invoke_id = 5, .operation = 3}, out));
    // The indefinite form puts 80 where the length 06 stood. The output ends with the operation,
    // and no end-of-contents octets follow it.
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a1 80 02 01 05 02 01 03")));
    // One call after another uses these tables, so row 0 must read zero here for the next call to
    // start as the first did.
    EXPECT_EQ(ros_csm[0].csmlast, 0u);
    EXPECT_EQ(ros_dsm[0].dsmfirst, 0u);
    // Nothing has decoded this encoding, so it is dropped by hand before the chain takes the next
    // one.
    out.reset();

    // An operation given as a chain is coded as an OBJECT IDENTIFIER. The chain holds the contents
    // only, and the coder puts 06 02 in front; the argument is a complete encoding and goes in as
    // it is. The length is 3 + 3 + 4 + 5 = 15 (0f).
    ASSERT_TRUE(CROIV({.invoke_id = 7,
                       .linked_id = 2,
                       .operation = buffer_of(hex("2a 03")),
                       .argument = buffer_of(hex("30 03 02 01 01"))},
                      out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a1 0f 02 01 07 80 01 02 06 02 2a 03 30 03 02 01 01")));
    invoke = {};
    ASSERT_TRUE(DROIV(out, invoke));
    EXPECT_EQ(invoke.linked_id, 2);
    EXPECT_EQ(invoke.operation_form, 2);
    EXPECT_EQ(shown(octets_of(invoke.global_operation)), shown(hex("2a 03")));
    EXPECT_EQ(shown(octets_of(invoke.argument)), shown(hex("30 03 02 01 01")));
}

TEST_F(RoseCoders, ResultsErrorsAndRejectsCodeAndDecodeBack) {
    BufferChain out;
    // The operation and its result share an inner sequence, 30 05, so they are present or absent
    // together.
    ASSERT_TRUE(CRORS({.invoke_id = 5, .result = RorsParameters::Result{4, buffer_of(hex("05 00"))}}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a2 0a 02 01 05 30 05 02 01 04 05 00")));
    RorsDecoded result;
    ASSERT_TRUE(DRORS(out, result));
    EXPECT_EQ(result.result_present, 1);
    EXPECT_EQ(result.local_operation, 4);
    EXPECT_EQ(shown(octets_of(result.result)), shown(hex("05 00")));

    ASSERT_TRUE(CRORS({.invoke_id = 6}, out));
    // The -1 shows what the decoder leaves alone: without a result it sets the presence flag and
    // the form to 0 but does not touch the operation, so the value means something only when the
    // flag is set.
    result = {.local_operation = -1};
    ASSERT_TRUE(DRORS(out, result));
    EXPECT_EQ(result.result_present, 0);
    EXPECT_EQ(result.operation_form, 0);
    EXPECT_EQ(result.local_operation, -1);

    ASSERT_TRUE(CROER({.invoke_id = 5, .error = 2}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a3 06 02 01 05 02 01 02")));
    RoerDecoded error;
    ASSERT_TRUE(DROER(out, error));
    EXPECT_EQ(error.error_form, 1);
    EXPECT_EQ(error.local_error, 2);
    EXPECT_EQ(error.parameter_present, 0);

    // No invoke identifier is given, so NULL, 05 00, takes its place and comes back as form 2. The
    // problem travels under 81, the second tag counting from 80, and comes back as 2.
    ASSERT_TRUE(CRORJ({.problem = RejectProblem::invoke, .code = 1}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("a4 05 05 00 81 01 01")));
    RorjDecoded reject;
    ASSERT_TRUE(DRORJ(out, reject));
    EXPECT_EQ(reject.invoke_id_form, 2);
    EXPECT_EQ(reject.problem, 2);
    EXPECT_EQ(reject.invoke_problem, 1);
}

TEST_F(RoseCoders, WithoutInputADecoderLeavesItsOutputsAlone) {
    using asn1::test::leaves_outputs_alone;
    // DROIV and DRORS take a further argument, halted, that has a default. A default is lost when
    // a function is passed as an object, so lambdas with two parameters stand in.
    const auto roiv = [](BufferChain& input, RoivDecoded& out) { return DROIV(input, out); };
    const auto rors = [](BufferChain& input, RorsDecoded& out) { return DRORS(input, out); };
    const auto roer = [](BufferChain& input, RoerDecoded& out) { return DROER(input, out); };
    EXPECT_TRUE(leaves_outputs_alone<RoivDecoded>(roiv, [](auto& out) -> auto& { return out.operation_form; }));
    EXPECT_TRUE(leaves_outputs_alone<RorsDecoded>(rors, [](auto& out) -> auto& { return out.operation_form; }));
    EXPECT_TRUE(leaves_outputs_alone<RoerDecoded>(roer, [](auto& out) -> auto& { return out.error_form; }));
    EXPECT_TRUE(leaves_outputs_alone<RorjDecoded>(DRORJ, [](auto& out) -> auto& { return out.invoke_id_form; }));
}

TEST_F(RoseCoders, RefuseExtremeIdentifiersAndTruncations) {
    // 7f ff ff ff is INT32_MAX, which the exit of the fixture refuses. The lengths are right, 6 +
    // 3 = 9, so the error comes from the exit alone.
    BufferChain input = buffer_of(hex("a1 09 02 04 7f ff ff ff 02 01 03"));
    RoivDecoded invoke;
    EXPECT_EQ(DROIV(input, invoke).error, asneEXIT);
    const Octets apdus[] = {hex("a1 06 02 01 05 02 01 03"), hex("a2 0a 02 01 05 30 05 02 01 04 05 00")};
    for (const auto& apdu : apdus) {
        // The 8-octet invoke gives 7 prefixes and the 12-octet result 11, each decoded with halted
        // off and on.
        for (std::size_t size = 1; size < apdu.size(); ++size) {
            for (bool halted : {false, true}) {
                input = buffer_of(OctetSpan{apdu}.first(size));
                RorsDecoded result;
                auto decoded = apdu[0] == 0xa1 ? DROIV(input, invoke, halted) : DRORS(input, result, halted);
                EXPECT_EQ(decoded.status, asn1::DecodeStatus::refused) << size;
                if (halted) {
                    // With halted set, each cut must give this one error. Without it only the
                    // refusal is checked.
                    EXPECT_EQ(decoded.error, asneOVRBOUND) << size;
                }
            }
        }
    }
    // Empty input answers no_input and not refused, which is why the sizes above start at 1.
    BufferChain nothing;
    RorjDecoded reject;
    EXPECT_EQ(DRORJ(nothing, reject).status, asn1::DecodeStatus::no_input);
}

}  // namespace
}  // namespace kesta::presentation

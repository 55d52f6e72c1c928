/*
 * Checks the coders and decoders of the ACSE APDUs against known octets, in both directions. A
 * compile-time check first compares the coding matrix derived from the syntax with an expected
 * one, since the coders rest on it. At run time a coder fills a chain, and a decoder takes the
 * chain, empties it and fills a structure in which optional members have a presence flag. The
 * fixture installs the exit that judges integer values, so a refusal can come from the syntax or
 * from that exit. The last tests cover missing and truncated input.
 */
#include "engine/presentation/acse/acse_coders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../asn1/asn1_fixture.h"
#include "../../asn1/expected_matrix.h"
#include "engine/presentation/acse/acse_syntax.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::octets_of;
using kernel::test::buffer_of;
using kesta::test::hex;
using kesta::test::shown;
using enum asn1::AsnError;

// The coding matrix of the ACSE module, column by column (kind, class, tag, last, previous): the matrix derived from
// the syntax table must equal it.
// clang-format off
constexpr std::uint32_t expected[][5] = {
    {0, 0x00, 0, 1, 0},
    {7, 0x00, 6, 0, 0},
    {1, 0x00, 2, 0, 1},
    {5, 0x00, 25, 0, 0},
    {5, 0x00, 7, 0, 3},
    {5, 0x00, 7, 0, 2},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 0, 6, 0},
    {5, 0x80, 1, 0, 7},
    {6, 0x80, 2, 0, 8},
    {17, 0xff, 0, 9, 5},
    {12, 0x00, 8, 10, 4},
    {12, 0x00, 8, 10, 11},
    {12, 0x00, 8, 10, 0},
    {14, 0x00, 16, 13, 12},
    {4, 0x00, 3, 0, 14},
    {1, 0x00, 2, 0, 15},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 1, 17, 0},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 2, 19, 18},
    {17, 0xff, 0, 20, 16},
    {1, 0x00, 2, 0, 21},
    {1, 0x00, 2, 0, 22},
    {1, 0x00, 2, 0, 23},
    {4, 0x80, 0, 0, 0},
    {7, 0x00, 6, 0, 0},
    {16, 0x80, 1, 26, 25},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 2, 28, 27},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 3, 30, 29},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 4, 32, 31},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 5, 34, 33},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 6, 36, 35},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 7, 38, 37},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 8, 40, 39},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 9, 42, 41},
    {5, 0x80, 29, 0, 43},
    {14, 0x80, 30, 13, 44},
    {12, 0x40, 0, 45, 24},
    {4, 0x80, 0, 0, 0},
    {7, 0x00, 6, 0, 0},
    {16, 0x80, 1, 48, 47},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 2, 50, 49},
    {17, 0xff, 0, 20, 0},
    {16, 0x80, 3, 52, 51},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 4, 54, 53},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 5, 56, 55},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 6, 58, 57},
    {1, 0x00, 2, 0, 0},
    {16, 0x80, 7, 60, 59},
    {5, 0x80, 29, 0, 61},
    {14, 0x80, 30, 13, 62},
    {12, 0x40, 1, 63, 46},
    {1, 0x80, 0, 0, 0},
    {14, 0x80, 30, 13, 65},
    {12, 0x40, 2, 66, 64},
    {1, 0x80, 0, 0, 0},
    {14, 0x80, 30, 13, 68},
    {12, 0x40, 3, 69, 67},
    {1, 0x80, 0, 0, 0},
    {14, 0x80, 30, 13, 71},
    {12, 0x40, 4, 72, 70},
    {12, 0x40, 0, 45, 0},
    {12, 0x40, 1, 63, 74},
    {12, 0x40, 2, 66, 75},
    {12, 0x40, 3, 69, 76},
    {12, 0x40, 4, 72, 77},
    {17, 0xff, 0, 78, 73},
    {99, 0x00, 0, 0, 0},
};
// clang-format on

static_assert(asn1::test::codes_as_expected(asn1::coding_matrix(acse_syntax), expected));

/// The context name 1.0.9506.2.3.
const Octets context_name = hex("28 ca 22 02 03");
// One bit is in use, the highest, so this octet always goes with a count of 7 unused bits.
const Octets version_1 = hex("80");

// The length 0x0d is 13: four octets for the version (7 unused bits, then 80) and nine for the
// context name inside its explicit tag.
const Octets aarq = hex("60 0d 80 02 07 80 a1 07 06 05 28 ca 22 02 03");
// The length 0x19 is 25: the same 13 octets, five for the result and seven for the diagnostic,
// whose inner tag a1 says that it comes from the service user.
const Octets aare = hex("61 19 80 02 07 80 a1 07 06 05 28 ca 22 02 03 a2 03 02 01 00 a3 05 a1 03 02 01 00");

/// The presentation entity's answers to the ACSE exits: no extreme identifier, nothing above 254.
class AcseCoders : public asn1::test::Asn1Test {
protected:
    // Any answer but 0 refuses the value. A result of 254 therefore passes and 255 fails, and of
    // the identifiers just the two extremes of 32 bits fail. The exit gets an untyped place, so
    // the value is copied out instead of being read through a cast pointer.
    AcseCoders() {
        asn1::test::entity.exit = [](std::uint32_t exit, void* place, std::uint32_t) -> std::int32_t {
            std::int32_t value;
            std::memcpy(&value, place, sizeof value);
            if (exit == acse_exit::invocation_identifier) return value == INT32_MAX || value == INT32_MIN;
            if (exit == acse_exit::small_value) return value > 254;
            return 0;
        };
    }
};

TEST_F(AcseCoders, AssociationApdusCodeAndDecodeBack) {
    BufferChain out;
    ASSERT_TRUE(
        CAARQ({.protocol_version = BitString{7, version_1}, .application_context_name = buffer_of(context_name)}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(aarq));
    AarqDecoded request;
    ASSERT_TRUE(DAARQ(out, request));
    // The count is in octets, not bits: one octet, of which 7 bits are unused.
    EXPECT_EQ(request.protocol_version.count, 1u);
    EXPECT_EQ(request.protocol_version.unused, 7);
    EXPECT_EQ(shown(octets_of(request.application_context_name)), shown(context_name));
    EXPECT_EQ(request.calling.ap_title_present, 0);
    EXPECT_EQ(request.user_information_present, 0);
    // The decoder has used up the chain, which is why the same variable can take the response
    // below.
    EXPECT_FALSE(out);

    ASSERT_TRUE(CAARE({.protocol_version = BitString{7, version_1},
                       .application_context_name = buffer_of(context_name),
                       .result = 0,
                       .diagnostic_source = DiagnosticSource::service_user,
                       .diagnostic = 0},
                      out));
    EXPECT_EQ(shown(octets_of(out)), shown(aare));
    AareDecoded response;
    ASSERT_TRUE(DAARE(out, response));
    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.diagnostic_source, 1);
    EXPECT_EQ(response.service_user_diagnostic, 0);
    EXPECT_EQ(shown(octets_of(response.application_context_name)), shown(context_name));
}

TEST_F(AcseCoders, TitlesIdentifiersAndUserInformationTravel) {
    BufferChain external;
    ASSERT_TRUE(CEXTERNAL({.direct_reference = buffer_of(hex("52 01 00 01")),
                           .encoding = ExternalEncoding::single_asn1_type,
                           .data = buffer_of(hex("02 01 2a"))},
                          external));
    // The length 0x0b is 11: six octets for the direct reference and five for the value in its
    // explicit tag a0.
    EXPECT_EQ(shown(octets_of(external)), shown(hex("28 0b 06 04 52 01 00 01 a0 03 02 01 2a")));
    BufferChain out;
    ASSERT_TRUE(CAARQ({.application_context_name = buffer_of(context_name),
                       .called = {.ap_title = buffer_of(hex("06 02 51 01")), .ae_invocation_identifier = 9},
                       .calling = {.ap_invocation_identifier = 0x7FFFFFFE},
                       .user_information = std::move(external)},
                      out));
    AarqDecoded request;
    ASSERT_TRUE(DAARQ(out, request));
    EXPECT_EQ(request.protocol_version.count, 1u);  // the DEFAULT {version1}
    EXPECT_EQ(request.protocol_version.octets[0], 0x80);
    EXPECT_EQ(request.called.ap_title_present, 1);
    EXPECT_EQ(shown(octets_of(request.called.ap_title)), shown(hex("06 02 51 01")));
    EXPECT_EQ(request.called.ae_invocation_identifier_present, 1);
    EXPECT_EQ(request.called.ae_invocation_identifier, 9);
    // This is the greatest identifier the exit lets through; one more is refused.
    EXPECT_EQ(request.calling.ap_invocation_identifier, 0x7FFFFFFE);
    ASSERT_EQ(request.user_information_present, 1);
    ExternalDecoded value;
    // The user information is still coded after the AARQ is decoded and needs a second decoder,
    // which empties that chain in its turn.
    ASSERT_TRUE(DEXTERNAL(request.user_information, value));
    EXPECT_EQ(value.direct_reference_present, 1);
    EXPECT_EQ(shown(octets_of(value.direct_reference)), shown(hex("52 01 00 01")));
    EXPECT_EQ(value.indirect_reference_present, 0);
    EXPECT_EQ(value.encoding, 1);
    EXPECT_EQ(shown(octets_of(value.single_asn1_type)), shown(hex("02 01 2a")));
    EXPECT_FALSE(request.user_information);

    ASSERT_TRUE(CAARE({.application_context_name = buffer_of(context_name),
                       .result = 1,
                       .diagnostic_source = DiagnosticSource::service_provider,
                       .diagnostic = 1},
                      out));
    auto coded = octets_of(out);
    // A diagnostic of the service provider has the inner tag a2 where the service user's has a1.
    // The coder chooses it by the source, so the same number 1 has a different meaning under each
    // tag.
    EXPECT_EQ(shown(OctetSpan{coded}.last(7)), shown(hex("a3 05 a2 03 02 01 01")));
}

TEST_F(AcseCoders, ReleaseAndAbortCodeAndDecodeBack) {
    BufferChain out;
    ASSERT_TRUE(CRLRQ({.reason = 0}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("62 03 80 01 00")));
    ReleaseDecoded release;
    ASSERT_TRUE(DRLRQ(out, release));
    // A reason of 0 is a value like any other, so the presence flag and not the number tells it
    // from the response below, which has no reason and is coded as 63 00.
    EXPECT_EQ(release.reason_present, 1);
    ASSERT_TRUE(CRLRE({}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("63 00")));
    // Clears what the release request left, so that the check below does not meet its values.
    release = {};
    ASSERT_TRUE(DRLRE(out, release));
    EXPECT_EQ(release.reason_present, 0);
    ASSERT_TRUE(CABRT({.abort_source = 1}, out));
    EXPECT_EQ(shown(octets_of(out)), shown(hex("64 03 80 01 01")));
    AbortDecoded abort;
    ASSERT_TRUE(DABRT(out, abort));
    EXPECT_EQ(abort.abort_source, 1);
}

// The rows stand in pairs on either side of a limit: results 254 and 255, then identifiers 7f ff
// and 7f ff ff ff. A value the exit refuses gives asneEXIT, an unknown member in an AARE
// asneWGCOMPON, and the last row, which ends before the mandatory diagnostic, asneMISCOMPON.
TEST_F(AcseCoders, RefuseWhatTheSyntaxOrTheExitsDoNotAllow) {
    struct Case {
        const char* octets;
        bool request;  // else a response
        asn1::AsnError error;
    };
    const Case cases[] = {
        {"61 19 80 02 07 80 a1 07 06 05 28 ca 22 02 03 a2 03 02 01 fe a3 05 a1 03 02 01 00", false, none},
        {"61 1a 80 02 07 80 a1 07 06 05 28 ca 22 02 03 a2 04 02 02 00 ff a3 05 a1 03 02 01 00", false, asneEXIT},
        {"60 0f a1 07 06 05 28 ca 22 02 03 a8 04 02 02 7f ff", true, none},
        {"60 11 a1 07 06 05 28 ca 22 02 03 a8 06 02 04 7f ff ff ff", true, asneEXIT},
        // An unknown member passes at the end of an AARQ, not of an AARE.
        {"60 0e a1 07 06 05 28 ca 22 02 03 9f 1f 02 00 00", true, none},
        {"61 1d 80 02 07 80 a1 07 06 05 28 ca 22 02 03 a2 03 02 01 00 a3 05 a1 03 02 01 00 9f 1f 01 00", false,
         asneWGCOMPON},
        {"61 0e a1 07 06 05 28 ca 22 02 03 a2 03 02 01 00", false, asneMISCOMPON},
    };
    for (const auto& c : cases) {
        BufferChain input = buffer_of(hex(c.octets));
        Decoded result;
        if (c.request) {
            AarqDecoded out;
            result = DAARQ(input, out);
        } else {
            AareDecoded out;
            result = DAARE(input, out);
        }
        EXPECT_EQ(result.error, c.error) << c.octets;
    }
    BufferChain nothing;
    AarqDecoded out;
    // An empty chain is reported as no input, a status of its own, and not as a refused APDU.
    EXPECT_EQ(DAARQ(nothing, out).status, asn1::DecodeStatus::no_input);
}

TEST_F(AcseCoders, WithoutInputADecoderLeavesItsOutputsAlone) {
    using asn1::test::leaves_outputs_alone;
    // Each lambda picks the one output member that is watched. A caller can thus keep its own
    // values in the structure when there was nothing to decode.
    EXPECT_TRUE(
        leaves_outputs_alone<AarqDecoded>(DAARQ, [](auto& out) -> auto& { return out.protocol_version.count; }));
    EXPECT_TRUE(leaves_outputs_alone<AareDecoded>(DAARE, [](auto& out) -> auto& { return out.diagnostic_source; }));
    EXPECT_TRUE(leaves_outputs_alone<ExternalDecoded>(DEXTERNAL, [](auto& out) -> auto& { return out.encoding; }));
}

TEST_F(AcseCoders, EveryTruncationIsRefused) {
    for (const Octets& apdu : {aarq, aare}) {
        // The sizes start at 1, because no octets at all would be no input and not a refusal, and
        // stop one short of the whole: 14 cuts of the 15-octet AARQ and 26 of the 27-octet AARE.
        // In each the outer length, where it is there at all, promises more than follows.
        for (std::size_t size = 1; size < apdu.size(); ++size) {
            BufferChain input = buffer_of(OctetSpan{apdu}.first(size));
            Decoded result;
            // The loop runs over copies of the two APDUs, so they are told apart by their octets
            // and not by their addresses.
            if (apdu == aarq) {
                AarqDecoded out;
                result = DAARQ(input, out);
            } else {
                AareDecoded out;
                result = DAARE(input, out);
            }
            EXPECT_EQ(result.status, asn1::DecodeStatus::refused) << size;
        }
    }
}

}  // namespace
}  // namespace kesta::presentation

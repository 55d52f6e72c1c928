/*
 * Codes presentation PDUs from parameter structures, compares the octets with the expected BER and
 * decodes them back. Nested parts are built from the inside out: element coders yield chains that
 * are moved into the parameters of the enclosing PDU, and decoding hands such parts back as
 * encodings, which the element decoders take one at a time. The matrix derived from the syntax
 * table is compared at compile time, so a changed row stops the build until the expected one
 * agrees. Further tests cover refusals, truncations, empty input and values that might pass from
 * one call to the next.
 */
#include "engine/presentation/ppdu/ppdu_coders.h"

#include <gtest/gtest.h>

#include "../../asn1/asn1_fixture.h"
#include "../../asn1/expected_matrix.h"
#include "engine/presentation/ppdu/presentation_syntax.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::octets_of;
using kernel::test::buffer_of;
using kesta::test::hex;
using kesta::test::shown;
using enum asn1::AsnError;

// The coding matrix of the presentation module, column by column (kind, class, tag, last, previous): the matrix
// derived from the syntax table must equal it.
// clang-format off
constexpr std::uint32_t expected[][5] = {
    {0, 0x00, 0, 1, 0},
    {3, 0x00, 6, 0, 0},
    {3, 0x00, 6, 0, 1},
    {1, 0x80, 0, 0, 0},
    {13, 0x00, 17, 3, 2},
    {4, 0x00, 3, 0, 4},
    {3, 0x80, 0, 0, 0},
    {3, 0x80, 1, 0, 6},
    {12, 0x00, 16, 7, 5},
    {4, 0x00, 3, 0, 8},
    {4, 0x00, 3, 0, 9},
    {1, 0x00, 2, 0, 10},
    {1, 0x80, 0, 0, 0},
    {3, 0x80, 1, 0, 12},
    {1, 0x80, 2, 0, 13},
    {12, 0x00, 16, 14, 11},
    {12, 0x00, 16, 14, 0},
    {14, 0x00, 16, 16, 15},
    {1, 0x00, 2, 0, 17},
    {3, 0x00, 6, 0, 0},
    {1, 0x00, 2, 0, 19},
    {8, 0xff, 0, 0, 0},
    {16, 0x80, 0, 21, 0},
    {5, 0x80, 1, 0, 22},
    {6, 0x80, 2, 0, 23},
    {17, 0xff, 0, 24, 20},
    {12, 0x00, 16, 25, 18},
    {5, 0x40, 0, 0, 0},
    {12, 0x00, 16, 25, 0},
    {14, 0x40, 1, 28, 27},
    {17, 0xff, 0, 29, 26},
    {1, 0x00, 2, 0, 0},
    {3, 0x00, 6, 0, 31},
    {3, 0x00, 6, 0, 0},
    {14, 0x00, 16, 33, 32},
    {12, 0x00, 16, 34, 30},
    {12, 0x00, 16, 34, 0},
    {14, 0x00, 16, 36, 35},
    {13, 0x80, 0, 3, 0},
    {8, 0xff, 0, 0, 0},
    {15, 0x80, 1, 39, 38},
    {4, 0x80, 0, 0, 0},
    {2, 0x80, 1, 0, 41},
    {2, 0x80, 2, 0, 42},
    {14, 0x80, 4, 36, 43},
    {12, 0x80, 6, 7, 44},
    {4, 0x80, 8, 0, 45},
    {4, 0x80, 9, 0, 46},
    {17, 0xff, 0, 29, 47},
    {12, 0x80, 2, 48, 40},
    {13, 0x00, 17, 49, 37},
    {17, 0xff, 0, 29, 50},
    {13, 0x80, 0, 3, 0},
    {8, 0xff, 0, 0, 0},
    {15, 0x80, 1, 53, 52},
    {4, 0x80, 0, 0, 0},
    {2, 0x80, 3, 0, 55},
    {14, 0x80, 5, 16, 56},
    {4, 0x80, 8, 0, 57},
    {4, 0x80, 9, 0, 58},
    {17, 0xff, 0, 29, 59},
    {12, 0x80, 2, 60, 54},
    {13, 0x00, 17, 61, 51},
    {8, 0xff, 0, 0, 0},
    {15, 0x00, 17, 63, 0},
    {4, 0x80, 0, 0, 0},
    {2, 0x80, 3, 0, 65},
    {14, 0x80, 5, 16, 66},
    {1, 0x80, 7, 0, 67},
    {1, 0x80, 10, 0, 68},
    {17, 0xff, 0, 29, 69},
    {12, 0x00, 16, 70, 64},
    {17, 0xff, 0, 71, 62},
    {1, 0x00, 2, 0, 0},
    {3, 0x00, 6, 0, 73},
    {12, 0x00, 16, 74, 72},
    {12, 0x00, 16, 74, 0},
    {14, 0x00, 16, 76, 75},
    {14, 0x80, 0, 76, 0},
    {17, 0xff, 0, 29, 78},
    {12, 0x80, 0, 79, 77},
    {1, 0x00, 2, 0, 80},
    {1, 0x00, 2, 0, 81},
    {1, 0x80, 0, 0, 0},
    {1, 0x80, 1, 0, 83},
    {12, 0x00, 16, 84, 82},
    {12, 0x80, 0, 79, 0},
    {12, 0x00, 16, 84, 86},
    {17, 0xff, 0, 87, 85},
    {1, 0x00, 2, 0, 88},
    {1, 0x00, 2, 0, 0},
    {14, 0x00, 16, 90, 89},
    {1, 0x00, 2, 0, 0},
    {14, 0x00, 16, 92, 91},
    {14, 0x80, 0, 36, 0},
    {14, 0x80, 1, 90, 94},
    {17, 0xff, 0, 29, 95},
    {12, 0x00, 16, 96, 93},
    {14, 0x80, 0, 16, 0},
    {14, 0x80, 1, 92, 98},
    {17, 0xff, 0, 29, 99},
    {12, 0x00, 16, 100, 97},
    {12, 0x80, 0, 96, 0},
    {12, 0x80, 1, 100, 102},
    {17, 0xff, 0, 29, 103},
    {17, 0xff, 0, 104, 101},
    {14, 0x80, 0, 76, 0},
    {17, 0xff, 0, 29, 106},
    {12, 0x00, 16, 107, 105},
    {14, 0x80, 0, 76, 0},
    {17, 0xff, 0, 29, 109},
    {12, 0x00, 16, 110, 108},
    {99, 0x00, 0, 0, 0},
};
// clang-format on

static_assert(asn1::test::codes_as_expected(asn1::coding_matrix(presentation_syntax), expected));

// Runs a coder whose last parameter is the output chain and returns the coded octets. A refusal is
// reported with EXPECT because ASSERT returns without a value and cannot stand in a function that
// returns one.
template <class Coder, class... Arguments>
Octets coded(Coder coder, Arguments&&... arguments) {
    BufferChain out;
    EXPECT_TRUE(coder(std::forward<Arguments>(arguments)..., out));
    return octets_of(out);
}

/// The context name 1.0.9506.2.3, as OBJECT IDENTIFIER contents.
const Octets context_name = hex("28 CA 22 02 03");

class PpduCoders : public asn1::test::Asn1Test {};

TEST_F(PpduCoders, AMinimalConnectPpduCodesAndDecodesBack) {
    // The outer SET holds 7 octets: a0 03 80 01 01 carries the mode value 1, and a2 00 is the
    // normal-mode group, which is coded even when empty because normal_mode was given. Without it
    // the length drops to 5, as in the second form below.
    Octets cp = coded(CCP, CpParameters{.mode_value = 1, .normal_mode = CpNormalMode{}});
    EXPECT_EQ(shown(cp), shown(hex("31 07 a0 03 80 01 01 a2 00")));
    // With the normal-mode parameters left out, the defaults fill them in just the same.
    for (const Octets& form : {cp, hex("31 05 a0 03 80 01 01")}) {
        BufferChain input = buffer_of(form);
        CpDecoded out;
        ASSERT_TRUE(DCP(input, out));
        EXPECT_EQ(out.mode_value, 1);
        // The default version is one octet with 7 unused bits, so only the top bit counts, and 80
        // means that it is set.
        EXPECT_EQ(out.protocol_version.count, 1u);
        EXPECT_EQ(out.protocol_version.unused, 7);
        EXPECT_EQ(out.protocol_version.octets[0], 0x80);
        EXPECT_EQ(out.calling_selector.count, 0u);
        EXPECT_EQ(out.called_selector.count, 0u);
        EXPECT_FALSE(out.definition_list);
        EXPECT_EQ(out.default_context_name_present, 0);
        EXPECT_EQ(out.presentation_requirements.count, 0u);
        EXPECT_EQ(out.user_session_requirements_present, 0);
        EXPECT_EQ(out.user_data_present, 0);
        // Decoding takes what it reads off the chain, so an empty chain shows that the whole PPDU
        // was used.
        EXPECT_FALSE(input);
    }
}

TEST_F(PpduCoders, AConnectPpduCarriesSelectorsContextsAndUserData) {
    // Each inner encoding must be finished before the structure around it is coded, since the
    // outer coder takes it as a ready chain. The transfer names go into the context element, the
    // element into the definition list, and the list with the user data into the CP.
    BufferChain names;
    ASSERT_TRUE(CTrSN(context_name, names));
    BufferChain definitions;
    ASSERT_TRUE(CCxLe(
        {.context_identifier = 1, .abstract_syntax_name = context_name, .transfer_syntax_names = std::move(names)},
        definitions));
    BufferChain user_data;
    ASSERT_TRUE(CUsD({.form = UserDataForm::simply_encoded, .simply_encoded = buffer_of(hex("AA BB"))}, user_data));
    const Octets requirements = hex("00"), calling = hex("63"), called = hex("73");
    BufferChain cp;
    // BitString takes the number of unused bits first and then the octets, so 6 with one octet
    // leaves two bits and codes as 88 02 06 00.
    ASSERT_TRUE(CCP({.mode_value = 1,
                     .normal_mode = CpNormalMode{.calling_selector = calling,
                                                 .called_selector = called,
                                                 .definition_list = std::move(definitions),
                                                 .presentation_requirements = BitString{6, requirements},
                                                 .user_data = std::move(user_data)}},
                    cp));
    // The lengths add up from the inside: the context element holds 3 + 7 + 9 = 19 octets (13),
    // the normal-mode group 3 + 3 + 23 + 4 + 4 = 37 (25), and the SET 5 + 39 = 44 (2c).
    EXPECT_EQ(shown(octets_of(cp)), shown(hex("31 2c a0 03 80 01 01 a2 25 81 01 63 82 01 73 a4 15 30 13 02 01 01 06 05"
                                              " 28 ca 22 02 03 30 07 06 05 28 ca 22 02 03 88 02 06 00 40 02 aa bb")));
    CpDecoded out;
    ASSERT_TRUE(DCP(cp, out));
    EXPECT_EQ(shown(out.calling_selector.view()), shown(calling));
    EXPECT_EQ(shown(out.called_selector.view()), shown(called));
    EXPECT_EQ(out.presentation_requirements.unused, 6);
    EXPECT_EQ(out.user_data_present, 1);
    // User data comes back with its own tag and length still on it, which is the form that DUsD
    // takes as input further down.
    EXPECT_EQ(shown(octets_of(out.user_data)), shown(hex("40 02 aa bb")));

    // The definition list comes as its elements' encodings, taken one by one.
    ContextDecoded element;
    ASSERT_TRUE(DCxLe(out.definition_list, element));
    EXPECT_EQ(element.context_identifier, 1);
    EXPECT_EQ(shown(element.abstract_syntax_name.view()), shown(context_name));
    // DCxLe removes the element it decodes, so a list of several is read by repeating the call
    // until the chain is empty. DTrSN works through the names of the element in the same way.
    EXPECT_FALSE(out.definition_list);
    ObjectIdentifier transfer;
    ASSERT_TRUE(DTrSN(element.transfer_syntax_names, transfer));
    EXPECT_EQ(shown(transfer.view()), shown(context_name));
    EXPECT_FALSE(element.transfer_syntax_names);

    UserDataDecoded data;
    ASSERT_TRUE(DUsD(out.user_data, data));
    // The decoded form is a plain number: 1 for simply encoded and 2 for fully encoded data. It
    // tells which member of the structure to read.
    EXPECT_EQ(data.form, 1);
    EXPECT_EQ(shown(octets_of(data.simply_encoded)), shown(hex("aa bb")));
}

TEST_F(PpduCoders, FullyEncodedUserDataHoldsPdvLists) {
    // The first list leaves the transfer syntax name out, so its sequence begins with the context
    // identifier 02 01 01. The second gives the name, which then comes first.
    BufferChain lists;
    ASSERT_TRUE(
        CPDVL({.context_identifier = 1, .form = PdvForm::single_asn1_type, .data = buffer_of(hex("02 01 05"))}, lists));
    BufferChain second;
    ASSERT_TRUE(CPDVL({.transfer_syntax_name = context_name,
                       .context_identifier = 3,
                       .form = PdvForm::octet_aligned,
                       .data = buffer_of(hex("01 02"))},
                      second));
    // osiasmb puts the second chain behind the first, and the decoder below meets the lists in
    // that order. Both chains are given up to the call.
    lists = kernel::osiasmb(std::move(lists), std::move(second));
    BufferChain user_data;
    ASSERT_TRUE(CUsD({.form = UserDataForm::fully_encoded, .pdv_lists = std::move(lists)}, user_data));
    // The user data holds 2 + 8 octets for the first list and 2 + 14 for the second, 26 in all
    // (1a). Under a0 stands a complete ASN.1 value with its own tag, under 81 the bare octets.
    EXPECT_EQ(shown(octets_of(user_data)),
              shown(hex("61 1a 30 08 02 01 01 a0 03 02 01 05 30 0e 06 05 28 ca 22 02 03 02 01 03 81 02 01 02")));
    UserDataDecoded data;
    ASSERT_TRUE(DUsD(user_data, data));
    EXPECT_EQ(data.form, 2);
    PdvListDecoded pdv;
    ASSERT_TRUE(DPDVL(data.pdv_lists, pdv));
    EXPECT_EQ(pdv.transfer_syntax_name_present, 0);
    EXPECT_EQ(pdv.context_identifier, 1);
    EXPECT_EQ(pdv.form, 1);
    EXPECT_EQ(shown(octets_of(pdv.single_asn1_type)), shown(hex("02 01 05")));
    // Cleared so that the checks after the next decoding can be met only by the second list, not
    // by something left from the first.
    pdv = {};
    ASSERT_TRUE(DPDVL(data.pdv_lists, pdv));
    EXPECT_EQ(pdv.transfer_syntax_name_present, 1);
    EXPECT_EQ(pdv.form, 2);
    EXPECT_EQ(shown(octets_of(pdv.octet_aligned)), shown(hex("01 02")));
    EXPECT_FALSE(data.pdv_lists);
}

TEST_F(PpduCoders, RefuseWhatTheSyntaxDoesNotAllow) {
    // One PPDU and the answer its decoder must give; none means that it is accepted.
    struct Case {
        const char* octets;
        bool connect;  // else an accept
        asn1::AsnError error;
    };
    // The selector limit is tried from both sides, 16 octets passing and 17 not. The lengths
    // around them agree with the contents in each case, so the refusal comes from the limit and
    // not from a broken encoding.
    const Case cases[] = {
        // A 17-octet calling selector, and one of 16.
        {"31 1a a0 03 80 01 01 a2 13 81 11 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11", true, asneMAX_IMPL},
        {"31 19 a0 03 80 01 01 a2 12 81 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10", true, none},
        // An 11-octet default context name.
        {"31 1b a0 03 80 01 01 a2 14 a6 12 80 0b 01 02 03 04 05 06 07 08 09 0a 0b 81 03 28 ca 22", true, asneMAX_IMPL},
        // An unknown member passes in CP, not in CPA.
        {"31 08 a0 03 80 01 01 8f 01 00", true, none},
        {"31 08 a0 03 80 01 01 8f 01 00", false, asneWGCOMPON},
    };
    // The last two cases hold the same octets, with 8f as the unknown member, so only the choice
    // of decoder accounts for their different answers.
    for (const auto& c : cases) {
        BufferChain input = buffer_of(hex(c.octets));
        Decoded result;
        if (c.connect) {
            CpDecoded out;
            result = DCP(input, out);
        } else {
            CpaDecoded out;
            result = DCPA(input, out);
        }
        EXPECT_EQ(result.error, c.error) << c.octets;
        // A refusal must show in the status as well as in the error, so that a caller may test
        // either.
        EXPECT_EQ(result.status, c.error == none ? asn1::DecodeStatus::decoded : asn1::DecodeStatus::refused);
    }
    // An empty chain has a status of its own, no_input, so a caller can tell that nothing has come
    // from a PPDU that was refused. An error is set all the same.
    BufferChain nothing;
    CpDecoded out;
    auto result = DCP(nothing, out);
    EXPECT_EQ(result.status, asn1::DecodeStatus::no_input);
    EXPECT_EQ(result.error, asneOVRBOUND);
}

// The counts that the strings of a connection PPDU add to are cleared by its decoder, so one set of outputs serves
// one PPDU after another: the second decoding delivers what the first did.
TEST_F(PpduCoders, ConnectionDecodersClearTheCountsTheyAddTo) {
    // The session requirements take two octets with 1 unused bit, 15 bits in all, so a bit string
    // longer than one octet goes through both passes too.
    const Octets selector = hex("63 64"), requirements = hex("80"), session = hex("aa 00");
    BufferChain cp, cpa, cpr;
    ASSERT_TRUE(CCP({.mode_value = 1,
                     .normal_mode = CpNormalMode{.protocol_version = BitString{7, requirements},
                                                 .calling_selector = selector,
                                                 .called_selector = selector,
                                                 .default_context_name = {{context_name, context_name}},
                                                 .presentation_requirements = BitString{6, requirements},
                                                 .user_session_requirements = BitString{1, session}}},
                    cp));
    ASSERT_TRUE(CCPA({.mode_value = 1,
                      .normal_mode = CpaNormalMode{.protocol_version = BitString{7, requirements},
                                                   .responding_selector = selector,
                                                   .presentation_requirements = BitString{6, requirements},
                                                   .user_session_requirements = BitString{1, session}}},
                     cpa));
    ASSERT_TRUE(CCPR(
        {.form = CprForm::normal_mode, .protocol_version = BitString{7, requirements}, .responding_selector = selector},
        cpr));
    // Kept as octets because decoding empties its chain; each pass makes a new input from them.
    const Octets pdus[] = {octets_of(cp), octets_of(cpa), octets_of(cpr)};

    // These stand outside the loop so that the second pass decodes into outputs still filled by
    // the first. With a count left standing, the 2-octet selector would come out of the second
    // pass with a count of 4.
    CpDecoded cp_out;
    CpaDecoded cpa_out;
    CprDecoded cpr_out;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        BufferChain input = buffer_of(pdus[0]);
        ASSERT_TRUE(DCP(input, cp_out));
        EXPECT_EQ(shown(cp_out.protocol_version.view()), shown(requirements));
        EXPECT_EQ(shown(cp_out.calling_selector.view()), shown(selector));
        EXPECT_EQ(shown(cp_out.called_selector.view()), shown(selector));
        EXPECT_EQ(shown(cp_out.default_abstract_syntax.view()), shown(context_name));
        EXPECT_EQ(shown(cp_out.default_transfer_syntax.view()), shown(context_name));
        EXPECT_EQ(shown(cp_out.presentation_requirements.view()), shown(requirements));
        EXPECT_EQ(shown(cp_out.user_session_requirements.view()), shown(session));
        EXPECT_EQ(cp_out.user_session_requirements.unused, 1);

        input = buffer_of(pdus[1]);
        ASSERT_TRUE(DCPA(input, cpa_out));
        EXPECT_EQ(shown(cpa_out.protocol_version.view()), shown(requirements));
        EXPECT_EQ(shown(cpa_out.responding_selector.view()), shown(selector));
        EXPECT_EQ(shown(cpa_out.presentation_requirements.view()), shown(requirements));
        EXPECT_EQ(shown(cpa_out.user_session_requirements.view()), shown(session));

        input = buffer_of(pdus[2]);
        ASSERT_TRUE(DCPR(input, cpr_out));
        EXPECT_EQ(cpr_out.form, 2);
        EXPECT_EQ(shown(cpr_out.protocol_version.view()), shown(requirements));
        EXPECT_EQ(shown(cpr_out.responding_selector.view()), shown(selector));
    }
}

TEST_F(PpduCoders, WithoutInputADecoderLeavesItsOutputsAlone) {
    using asn1::test::leaves_outputs_alone;
    // Each lambda names the field to watch and returns a reference to it. The trailing auto& is
    // needed, as a plain auto return type would yield a copy and the field in the structure would
    // be out of reach.
    EXPECT_TRUE(leaves_outputs_alone<UserDataDecoded>(DUsD, [](auto& out) -> auto& { return out.form; }));
    EXPECT_TRUE(leaves_outputs_alone<PdvListDecoded>(DPDVL, [](auto& out) -> auto& { return out.form; }));
    EXPECT_TRUE(
        leaves_outputs_alone<PdvListDecoded>(DPDVL, [](auto& out) -> auto& { return out.transfer_syntax_name.count; }));
    // The connection decoders clear counts like this one before adding to them, and that clearing
    // must not happen when there is no input.
    EXPECT_TRUE(leaves_outputs_alone<CpDecoded>(DCP, [](auto& out) -> auto& { return out.calling_selector.count; }));
    EXPECT_TRUE(
        leaves_outputs_alone<CpaDecoded>(DCPA, [](auto& out) -> auto& { return out.responding_selector.count; }));
    EXPECT_TRUE(leaves_outputs_alone<CprDecoded>(DCPR, [](auto& out) -> auto& { return out.form; }));
    EXPECT_TRUE(leaves_outputs_alone<ContextIdentifierDecoded>(
        DPsCILe, [](auto& out) -> auto& { return out.transfer_syntax_name.count; }));
    EXPECT_TRUE(
        leaves_outputs_alone<ResultDecoded>(DReLe, [](auto& out) -> auto& { return out.transfer_syntax_name.count; }));
    EXPECT_TRUE(leaves_outputs_alone<ObjectIdentifier>(DTrSN, [](auto& out) -> auto& { return out.count; }));
    EXPECT_TRUE(
        leaves_outputs_alone<ContextDecoded>(DCxLe, [](auto& out) -> auto& { return out.abstract_syntax_name.count; }));
}

TEST_F(PpduCoders, EveryTruncationIsRefused) {
    // The minimal CP and the one with selectors, a context and user data. In the second the cuts
    // also fall inside nested sequences, names and strings.
    const Octets pdus[] = {
        hex("31 07 a0 03 80 01 01 a2 00"),
        hex("31 2c a0 03 80 01 01 a2 25 81 01 63 82 01 73 a4 15 30 13 02 01 01 06 05"
            " 28 ca 22 02 03 30 07 06 05 28 ca 22 02 03 88 02 06 00 40 02 aa bb"),
    };
    for (const auto& pdu : pdus) {
        // Size 0 is left out because an empty chain answers no_input and not refused. The 9-octet
        // PPDU thus gives 8 prefixes, each lacking at least its last octet.
        for (std::size_t size = 1; size < pdu.size(); ++size) {
            BufferChain input = buffer_of(OctetSpan{pdu}.first(size));
            CpDecoded out;
            EXPECT_EQ(DCP(input, out).status, asn1::DecodeStatus::refused) << size;
        }
    }
}

TEST_F(PpduCoders, OtherPpdusCodeAndDecodeBack) {
    std::int32_t reason = 5, event = 7;
    BufferChain arp;
    ASSERT_TRUE(CARP({.provider_reason = reason, .event_identifier = event}, arp));
    EXPECT_EQ(shown(octets_of(arp)), shown(hex("30 06 80 01 05 81 01 07")));
    ArpDecoded arp_out;
    ASSERT_TRUE(DARP(arp, arp_out));
    EXPECT_EQ(arp_out.provider_reason, 5);
    EXPECT_EQ(arp_out.event_identifier, 7);

    BufferChain identifiers;
    // The element takes 2 + 10 = 12 octets (0c) inside the a0 of the list, and that makes 14 (0e)
    // inside the a0 of the ARU itself.
    ASSERT_TRUE(CPsCILe({.context_identifier = 1, .transfer_syntax_name = context_name}, identifiers));
    BufferChain aru;
    ASSERT_TRUE(CARU({.context_identifiers = std::move(identifiers)}, aru));
    EXPECT_EQ(shown(octets_of(aru)), shown(hex("a0 0e a0 0c 30 0a 02 01 01 06 05 28 ca 22 02 03")));
    // DARU and DRS fill the same structure, in which the presence flags tell an absent list or
    // absent user data from an empty one.
    IdentifierListDecoded aru_out;
    ASSERT_TRUE(DARU(aru, aru_out));
    EXPECT_EQ(aru_out.context_identifiers_present, 1);
    EXPECT_EQ(aru_out.user_data_present, 0);
    ContextIdentifierDecoded identifier;
    ASSERT_TRUE(DPsCILe(aru_out.context_identifiers, identifier));
    EXPECT_EQ(identifier.context_identifier, 1);
    EXPECT_EQ(shown(identifier.transfer_syntax_name.view()), shown(context_name));

    BufferChain results;
    ASSERT_TRUE(CReLe({.result = 0, .transfer_syntax_name = context_name}, results));
    BufferChain cpa;
    ASSERT_TRUE(CCPA({.mode_value = 1, .normal_mode = CpaNormalMode{.result_list = std::move(results)}}, cpa));
    CpaDecoded cpa_out;
    ASSERT_TRUE(DCPA(cpa, cpa_out));
    EXPECT_EQ(cpa_out.result_list_present, 1);
    ResultDecoded result;
    ASSERT_TRUE(DReLe(cpa_out.result_list, result));
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.transfer_syntax_name_present, 1);
    // No reason was given to CReLe. The flag says so, whatever the value beside it holds.
    EXPECT_EQ(result.provider_reason_present, 0);

    BufferChain cpr;
    ASSERT_TRUE(CCPR({.form = CprForm::normal_mode, .provider_reason = 2}, cpr));
    CprDecoded cpr_out;
    ASSERT_TRUE(DCPR(cpr, cpr_out));
    EXPECT_EQ(cpr_out.form, 2);
    EXPECT_EQ(cpr_out.provider_reason_present, 1);
    EXPECT_EQ(cpr_out.provider_reason, 2);
    EXPECT_EQ(cpr_out.responding_selector_present, 0);

    BufferChain deletions;
    std::int32_t deleted = 3;
    {
        // A single deletion is coded straight from its row of the table. integer ties the row to
        // the address of deleted, so the variable must still exist when code runs. The block ends
        // this call before CacPPDU_TyDT starts its own.
        asn1::CoderCall<pst::end + 1> call{pstcsm};
        call.integer(pst::deletion_context_identifier, &deleted);
        ASSERT_TRUE(call.code(pst::deletion_context_identifier, deletions));
    }
    BufferChain ac;
    ASSERT_TRUE(CacPPDU_TyDT({.deletions = std::move(deletions)}, ac));
    // The deletions stand in a1 inside the outer a0. The decoder strips both, so 02 01 03 comes
    // out just as it went in.
    EXPECT_EQ(shown(octets_of(ac)), shown(hex("a0 05 a1 03 02 01 03")));
    AlterationDecoded ac_out;
    ASSERT_TRUE(DacPPDU_TyDT(ac, ac_out));
    EXPECT_EQ(ac_out.additions_present, 0);
    EXPECT_EQ(ac_out.deletions_present, 1);
    EXPECT_EQ(shown(octets_of(ac_out.deletions)), shown(hex("02 01 03")));

    BufferChain rs;
    ASSERT_TRUE(CRS({}, rs));
    // With no parameters the PPDU is still coded, as an empty SEQUENCE, and decoding it must
    // succeed with the list marked absent.
    EXPECT_EQ(shown(octets_of(rs)), shown(hex("30 00")));
    IdentifierListDecoded rs_out;
    ASSERT_TRUE(DRS(rs, rs_out));
    EXPECT_EQ(rs_out.context_identifiers_present, 0);
}

TEST_F(PpduCoders, AValueACodingLeftUnusedDoesNotReachTheNextCoding) {
    // stray outlives both calls, so a pointer left in the table would still lead to 7 and give 02
    // 01 07, the very octets the last check looks for.
    std::int32_t stray = 7;
    {
        asn1::CoderCall<pst::end + 1> call{pstcsm};
        // Ties the value to its row and ends the call without coding it.
        call.integer(pst::deletion_context_identifier, &stray);
    }
    asn1::CoderCall<pst::end + 1> call{pstcsm};
    BufferChain out;
    const bool coded = call.code(pst::deletion_context_identifier, out);
    // The second call ties no value to the row. It may be refused or code something else; the test
    // fails only if the 7 of the first call comes out.
    EXPECT_FALSE(coded && shown(octets_of(out)) == shown(hex("02 01 07")))
        << "the value of the earlier coding was coded: " << shown(octets_of(out));
}

}  // namespace
}  // namespace kesta::presentation

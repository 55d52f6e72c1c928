// The SPDU encoder and decoder on their own: lengths, defaults, the connect/accept item, and what is refused.
#include "engine/session/spdu.h"
#include "engine/session/spdu_decoder.h"
#include "engine/session/spdu_encoder.h"
#include "session_fixture.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;

// The encoders and the decoder are called directly and no connection is set up; the session
// fixture supplies the engine and the chain helpers. Results beyond the SPDU kind are read from
// `record`, which describes only the latest `decode`, so a field must be checked before the next
// call.
class SpduTest : public SessionTest {
protected:
    static std::string coded(BufferChain spdu) { return shown(chain_octets(spdu)); }

    // Starts from a fresh record, so nothing carries over between calls. `sdver` goes in as a mask
    // of versions and, for a CN or AC, comes out as the version chosen. `chain_of` is the member
    // inherited from `EngineTest`, which hides the namespace function of that name.
    SpduKind decode(OctetSpan tsdu, std::uint8_t tokens = token::all, std::uint8_t versions = version::two) {
        record = spdurec{};
        record.sdtkmask = tokens;
        record.sdver = versions;
        return sdecode(record, chain_of(tsdu));
    }

    spdurec record;
};

// 0x0349 is the default. 0x0348 differs by one bit and so adds the four octets 14 02 03 48, which
// raises the length from 08 to 0C. The builder takes the SPDU by move, hence a new `ConnectSpdu`
// for each call.
TEST_F(SpduTest, UserRequirementsEqualToTheirDefaultAreLeftOut) {
    ConnectSpdu defaults{si::connect};
    defaults.requirements = {0x03, 0x49};
    defaults.flags = 0x40;
    EXPECT_EQ(coded(sbldcnac(std::move(defaults))), "0D 08 05 06 13 01 00 16 01 01");
    ConnectSpdu other{si::connect};
    other.requirements = {0x03, 0x48};
    other.flags = 0x40;
    EXPECT_EQ(coded(sbldcnac(std::move(other))), "0D 0C 05 06 13 01 00 16 01 01 14 02 03 48");
}

// With 254 octets the user data item still has a one-octet length, FE, but the item is 2 + 254 =
// 256 octets, so the SPDU length is FF 01 00. With 255 the item needs the long form too: 4 + 255 =
// 259, or 01 03, which puts 8 octets before the data.
TEST_F(SpduTest, LengthsOf255AndMoreTakeThreeOctets) {
    const Octets data254(254, 0xAB);
    const Octets data255(255, 0xAB);
    const Octets fn254 = chain_octets(sbldfn2(1, chain_of(data254)));
    EXPECT_EQ(shown(OctetSpan{fn254}.first(5)), "09 FF 01 00 C1");
    EXPECT_EQ(fn254[5], 0xFE);
    const Octets fn255 = chain_octets(sbldfn2(1, chain_of(data255)));
    EXPECT_EQ(shown(OctetSpan{fn255}.first(8)), "09 FF 01 03 C1 FF 00 FF");
    EXPECT_EQ(fn255.size(), 8u + 255u);
}

// AA and GTA are just a code and length 0; the PR is the contrast, with its one parameter 18 01 04
// giving length 3.
TEST_F(SpduTest, SpdusWithoutParametersAreTwoOctets) {
    EXPECT_EQ(coded(sbldaa()), "1A 00");
    EXPECT_EQ(coded(sblgta()), "16 00");
    EXPECT_EQ(coded(sbldpr(prepare::abort)), "07 03 18 01 04");
}

TEST_F(SpduTest, CnUserDataBeyond512OctetsIsExtendedUserData) {
    for (const std::size_t size : {std::size_t{512}, std::size_t{513}}) {
        ConnectSpdu cn{si::connect};
        cn.requirements = {0x03, 0x49};
        cn.flags = 0x80;
        cn.user_data = chain_of(Octets(size, 0x11));
        const Octets octets = chain_octets(sbldcnac(std::move(cn)));
        const std::uint8_t expected = size > 512 ? pi::extended_user_data : pi::user_data;
        // Both sizes need the long length form, so the header takes 4 octets and the
        // connect/accept item 8. Octet 12 is then the code of the user data item, as the default
        // requirements are left out.
        EXPECT_EQ(octets[4 + 8], expected) << size;
    }
}

// 42 is padded to 30 30 30 30 34 32, and the token setting 1A 01 00 follows it. Point 0 is the
// single digit 30, not an empty number.
TEST_F(SpduTest, TheInitialSerialNumberHasSixDigitsAndAMinorPointOnlyItsOwn) {
    ConnectSpdu cn{si::connect};
    cn.requirements = {0x03, 0x49};
    cn.flags = 0x40;
    cn.initial_serial = 42;
    EXPECT_EQ(coded(sbldcnac(std::move(cn))), "0D 13 05 11 13 01 00 16 01 01 17 06 30 30 30 30 34 32 1A 01 00");
    EXPECT_EQ(coded(sblmip(0, 0, {})), "01 00 31 03 2A 01 30");
}

// Flag 0x41 leaves only parameter 8, length 3. Flag 0xC1 offers version 2 as well, so the item
// stays with version octet 03: 8 + 3 = 11, or 0B.
TEST_F(SpduTest, TheConnectAcceptItemIsLeftOutOnlyForVersion1WithParameter8) {
    ConnectSpdu version1{si::connect};
    version1.requirements = {0x03, 0x49};
    version1.flags = 0x41;
    EXPECT_EQ(coded(sbldcnac(std::move(version1))), "0D 03 08 01 01");
    ConnectSpdu both{si::connect};
    both.requirements = {0x03, 0x49};
    both.flags = 0xC1;
    EXPECT_EQ(coded(sbldcnac(std::move(both))), "0D 0B 05 06 13 01 00 16 01 03 08 01 01");
}

// GT and DT share the code 01, so the order tells them apart. The tokens stand in the GT in front,
// and AA follows the DT header without being counted in its length.
TEST_F(SpduTest, DataCarriesItsTokensInTheGt) {
    EXPECT_EQ(coded(sbldta(0, chain_of(hex("AA")))), "01 00 01 00 AA");
    EXPECT_EQ(coded(sbldta(0x01, chain_of(hex("AA")))), "01 03 10 01 01 01 00 AA");
}

TEST_F(SpduTest, DecodesTheKindsOfTheTokenSpdus) {
    struct Case {
        const char* tsdu;
        std::uint8_t tokens;
        SpduKind kind;
    };
    // The same GT is accepted or refused by whether its token 0x01 is in the mask. DT and TD need
    // at least one octet of user data, and a length that reaches past the end of the TSDU, such as
    // FF 00 10 with nothing behind it, is refused.
    const Case cases[] = {
        {"01 00", token::all, SpduKind::lone_token_spdu},
        {"01 03 10 01 01", token::all, SpduKind::give_tokens},
        {"01 03 10 01 01", token::minor, SpduKind::refused},
        {"01 00 01 00", token::all, SpduKind::refused},
        {"01 00 01 00 41", token::all, SpduKind::data},
        {"02 03 10 01 04", token::all, SpduKind::please_tokens},
        {"07 03 18 01 05", token::all, SpduKind::refused},
        {"07 03 18 01 04", token::all, SpduKind::prepare_abort},
        {"1A 00", token::all, SpduKind::abort_accept},
        {"1A 01 00", token::all, SpduKind::refused},
        {"21 00", token::all, SpduKind::refused},
        {"21 00 55", token::all, SpduKind::typed_data},
        {"05 00 55", token::all, SpduKind::expedited},
        {"0D 03 0A 01 00", token::all, SpduKind::refused},
        {"0D FF 00 10", token::all, SpduKind::refused},
        {"0D 05 14 02 00", token::all, SpduKind::refused},
        {"", token::all, SpduKind::refused},
        {"09", token::all, SpduKind::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tsdu);
        const Octets tsdu = hex(c.tsdu);
        // The empty row hands `sdecode` a null chain, with the token and version masks as
        // `spdurec{}` leaves them.
        if (tsdu.empty()) {
            record = spdurec{};
            EXPECT_EQ(sdecode(record, {}), c.kind);
            continue;
        }
        EXPECT_EQ(decode(tsdu, c.tokens), c.kind);
    }
    EXPECT_EQ(decode(hex("01 00 01 00 41 42")), SpduKind::data);
    EXPECT_EQ(shown(chain_octets(record.sdudata)), "41 42");
}

// `sdflag` is the inverse of the octet on the wire: 00 gives 1 and 01 gives 0. Under version 1 an
// AB carries at most 9 octets of user data; the tenth refuses it.
TEST_F(SpduTest, DecodesTheKeepFlagAndTheAbortData) {
    EXPECT_EQ(decode(hex("09 03 11 01 00")), SpduKind::finish);
    EXPECT_EQ(record.sdflag, 1);
    EXPECT_EQ(decode(hex("09 03 11 01 01")), SpduKind::finish);
    EXPECT_EQ(record.sdflag, 0);

    EXPECT_EQ(decode(hex("19 0E 11 01 03 C1 09 01 02 03 04 05 06 07 08 09"), token::all, version::one),
              SpduKind::abort);
    EXPECT_EQ(shown(record.sdabudata.view()), "01 02 03 04 05 06 07 08 09");
    EXPECT_EQ(decode(hex("19 0F 11 01 03 C1 0A 01 02 03 04 05 06 07 08 09 0A"), token::all, version::one),
              SpduKind::refused);
}

// A CN without parameters means version 1. An AC that names both versions, 03, settles on version
// 2 when both were offered.
TEST_F(SpduTest, DecodesTheVersionsOfCnAndAc) {
    EXPECT_EQ(decode(hex("0D 00"), token::all, 0), SpduKind::connect);
    EXPECT_EQ(record.sdver, version::one);
    EXPECT_EQ(decode(hex("0D 05 05 03 16 01 01"), token::all, 0), SpduKind::refused);  // PGI 5 without PI 19.
    EXPECT_EQ(decode(hex("0E 08 05 06 13 01 00 16 01 03"), token::all, version::one | version::two), SpduKind::accept);
    EXPECT_EQ(record.sdver, version::two);
}

TEST_F(SpduTest, DecodesExtendedUserDataOfAVersion2CnFrom512Octets) {
    for (const std::size_t size : {std::size_t{600}, std::size_t{500}}) {
        Octets cn = hex("0D FF 00 00 05 06 13 01 00 16 01 03 C2 FF 00 00");
        // 8 octets of connect/accept item and 4 of header for C2. For 600 the length is 612,
        // written 02 64. For 500 the lengths agree just as well, so the refusal comes from the
        // size alone.
        const std::size_t li = 8 + 4 + size;
        cn[2] = static_cast<std::uint8_t>(li >> 8);
        cn[3] = static_cast<std::uint8_t>(li);
        cn[14] = static_cast<std::uint8_t>(size >> 8);
        cn[15] = static_cast<std::uint8_t>(size);
        append(cn, Octets(size, 0x22));
        EXPECT_EQ(decode(cn, token::all, 0), size >= 512 ? SpduKind::connect : SpduKind::refused) << size;
    }
}

// The reflected octets 0D 00 01 need not form a valid SPDU, but an empty reflection is refused.
TEST_F(SpduTest, AnExceptionReportIsAcceptedWithWhateverItReflects) {
    EXPECT_EQ(decode(hex("02 00 00 05 31 03 0D 00 01")), SpduKind::exception_report);
    EXPECT_EQ(decode(hex("02 00 00 02 31 00")), SpduKind::refused);
}

TEST_F(SpduTest, TheSpduBehindAGtIsReadWhereverTheGtEnds) {
    // A GT whose token item is followed by skipped octets still finds the DT behind it.
    EXPECT_EQ(decode(hex("01 03 10 01 01 01 00 5A"), token::data), SpduKind::data);
    EXPECT_EQ(record.sdtoken, token::data);
    // Length 01 04 is 260, so with its 4 header octets the GT fills the TSDU exactly: its length
    // is not cut short, and no SPDU follows it.
    Octets long_gt = hex("01 FF 01 04 10 01 01");
    long_gt.resize(4 + 260, 0);
    long_gt[3] = 0x04;
    EXPECT_EQ(decode(long_gt), SpduKind::refused);
}

// The reason is one octet, counted in `sdext`; `sdudata` stays null instead of becoming a chain
// without octets.
TEST_F(SpduTest, AnRfWithOnlyItsReasonHasNoUserData) {
    EXPECT_EQ(decode(hex("0C 03 32 01 81")), SpduKind::refuse);
    EXPECT_EQ(record.sdreason, 0x81);
    EXPECT_FALSE(record.sdudata);
    EXPECT_EQ(record.sdext.length, 1);
}

// `sdaux` has two uses: the octets sent along with an MIA, and the linking information of an AR.
// The AR adds its serial number to the linking information; decoding puts that in `sdsn` and
// returns the linking octets as they were given.
TEST_F(SpduTest, EncodedSpdusDecodeToWhatWasCoded) {
    EXPECT_EQ(decode(chain_octets(sbldrs(0x00, 1, 17, chain_of(hex("99"))))), SpduKind::resynchronize);
    EXPECT_EQ(record.sdflag, 1);
    EXPECT_EQ(record.sdsn, 17);
    EXPECT_EQ(shown(chain_octets(record.sdudata)), "99");
    EXPECT_EQ(decode(chain_octets(sblmia(0x04, chain_of(hex("77")), 3, {}))), SpduKind::minor_sync_ack);
    EXPECT_EQ(record.sdtoken, 0x04);
    EXPECT_EQ(shown(chain_octets(record.sdaux)), "77");
    ActivitySpdu ar;
    ar.linking = chain_of(hex("29 01 41"));
    ar.serial = 41;
    ar.activity_id = as_octets("B");
    EXPECT_EQ(decode(chain_octets(sbldar(std::move(ar)))), SpduKind::activity_resume);
    EXPECT_EQ(record.sdsn, 41);
    EXPECT_EQ(shown(chain_octets(record.sdaux)), "29 01 41");
    EXPECT_EQ(shown(record.sdactid.view()), "42");
}

}  // namespace
}  // namespace kesta::session::test

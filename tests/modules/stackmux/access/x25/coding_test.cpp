/*
 * Checks how X.25 addresses and reasons are coded and how a called address picks an SN-SAP.
 * Addresses travel as packed digits: the first semi-octet is the count, the digits follow, and an
 * even count leaves a padding semi-octet at the end, so "45" is 24 50. The string, record and
 * reason tests work on literals alone. The two fixtures at the end build a SAP tree and call
 * start() in their constructors. npisapbld rewrites the address it is given, so each lookup gets a
 * fresh one.
 */
#include <gtest/gtest.h>

#include "modules/stackmux/access/x25/digit_strings.h"
#include "modules/stackmux/access/x25/npi_address.h"
#include "modules/stackmux/access/x25/reasons.h"
#include "modules/stackmux/access/x25/sn_addresses.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::x25 {
namespace {

using test::hex;
using test::shown;

// The result of read is dereferenced unchecked, so the text must be well-formed packed digits with
// their count in front.
PackedDigits packed(std::string_view text) {
    const Octets octets = hex(text);
    return *PackedDigits::read(octets);
}

SnAddress sn_address_of(AddressKind kind, std::string_view digits) {
    const PackedDigits packed_digits = packed(digits);
    return sn_address(kind, &packed_digits);
}

TEST(DigitStrings, JoinAndStripWorkOnDigitsWhateverTheirParity) {
    PackedDigits address = packed("24 50");  // "45"
    // The three digits in front are an odd number, so the 4 moves from the low to the high half of
    // an octet.
    ASSERT_TRUE(npiaddcat(packed("31 23"), address));
    EXPECT_EQ(shown(address.view()), shown(hex("51 23 45")));

    PackedDigits eight = packed("81 23 45 67 80");
    // 8 and 8 digits make 16, more than the 15 a count semi-octet can say, so the join fails and
    // must leave the address untouched.
    EXPECT_FALSE(npiaddcat(packed("81 23 45 67 80"), eight));
    EXPECT_EQ(shown(eight.view()), shown(hex("81 23 45 67 80")));

    PackedDigits empty;
    ASSERT_TRUE(npiaddcat(packed("21 20"), empty));
    EXPECT_EQ(shown(empty.view()), shown(hex("21 20")));

    PackedDigits stripped = packed("51 23 45");
    // Taking "12" from "12345" leaves "345", repacked behind its new count as 33 45.
    npiaddextr(stripped, packed("21 20"));
    EXPECT_EQ(shown(stripped.view()), shown(hex("33 45")));
    PackedDigits all = packed("31 23");
    // Stripping everything leaves a count of 0 in one octet, not a string of no octets.
    npiaddextr(all, packed("31 23"));
    EXPECT_EQ(shown(all.view()), shown(hex("00")));
}

TEST(DigitStrings, APrefixBeginsAnAddressDigitByDigitAndAnEmptyOneOnlyAnEmptyAddress) {
    EXPECT_TRUE(npiaddbeg(packed("31 23"), packed("51 23 45")));
    EXPECT_FALSE(npiaddbeg(packed("31 24"), packed("51 23 45")));
    EXPECT_FALSE(npiaddbeg(packed("51 23 45"), packed("31 23")));
    EXPECT_FALSE(npiaddbeg(PackedDigits{}, packed("31 23")));
    EXPECT_TRUE(npiaddbeg(PackedDigits{}, PackedDigits{}));
    // The padding of an even count takes no part.
    EXPECT_TRUE(npiaddbeg(packed("21 2F"), packed("31 23")));
}

TEST(NpiAddressRecord, AnEngineAddressBecomesARecordOnTheLocalLink) {
    npi::X25Address local;
    local.link = 7;
    // Set so that the test can show it is not copied: only the link comes from the local address.
    local.nsap_length = 4;
    const PackedDigits digits = packed("31 23");
    const npi::X25Address record = KestaToNpi(&digits, local);
    // The record has no count semi-octet: the length 3 has its own octet and the digits start in a
    // high half, as 12 30.
    EXPECT_EQ(shown(octets_of(record).first(16)), shown(hex("00000007 00 03 12 30 0000000000000000")));
    EXPECT_EQ(record.nsap_length, 0);
    const npi::X25Address bare = KestaToNpi(nullptr, local);
    EXPECT_EQ(shown(octets_of(bare)), shown(hex("00000007") + Octets(32, 0)));
}

TEST(NpiAddressRecord, ARecordBecomesDigitsAndExtensionWithoutReadingPastIt) {
    npi::X25Address record;
    record.dte_length = 4;
    record.dte[0] = 0x12;
    record.dte[1] = 0x34;
    record.nsap[0] = 0xAB;
    // nsap_length is still 0, so the AB must not show. The empty extension is 01 00, a length of 1
    // and a count of 0.
    EXPECT_EQ(shown(engine_form(NpiToKesta(record))), shown(hex("41 23 40  01 00 00")));

    // The length counts semi-octets: 3 takes AB and the C of C0. In the result the first 03 is the
    // octets that follow, the second the count.
    record.nsap_length = 3;
    record.nsap[1] = 0xC0;
    const EngineAddress with_extension = NpiToKesta(record);
    EXPECT_EQ(shown(with_extension.extension.with_length()), shown(hex("03 03 AB C0")));

    // Counts a stranger wrote are cut to what the fields hold: 15 digits, 40 extension digits.
    npi::X25Address hostile;
    hostile.dte_length = 255;
    hostile.nsap_length = 255;
    std::fill(std::begin(hostile.dte), std::end(hostile.dte), 0x99);
    std::fill(std::begin(hostile.nsap), std::end(hostile.nsap), 0x11);
    const EngineAddress cut = NpiToKesta(hostile);
    EXPECT_EQ(cut.digits.count(), 15);
    // 0x15 is 21 octets: the count 0x28, which is 40, and the 20 octets that hold 40 semi-octets.
    EXPECT_EQ(shown(cut.extension.with_length()), shown(hex("15 28") + Octets(20, 0x11)));
    // 15 digits and their count fill 8 octets, the extension with its length octet takes 22, and
    // one more octet ends the form.
    EXPECT_EQ(engine_form(cut).size(), 8u + 22u + 1u);
}

TEST(NpiAddressRecord, AFieldOutsideItsPrimitiveIsRefusedAndAnEmptyOneIsAbsent) {
    const Octets primitive(60, 0);
    EXPECT_TRUE(address_at(primitive, 24, 36).record.has_value());
    EXPECT_TRUE(address_at(primitive, 20, 40).record.has_value());
    // 25 + 36 is 61, one past the 60 octets. Below, a negative offset is refused, and so is a
    // length of 12, too short for the 36-octet record.
    EXPECT_FALSE(address_at(primitive, 25, 36).valid);
    EXPECT_FALSE(address_at(primitive, -4, 36).valid);
    EXPECT_FALSE(address_at(primitive, 24, 12).valid);
    // A length of 0 means no address, and then even an offset far outside the primitive does no
    // harm.
    const AddressField none = address_at(primitive, 9999, 0);
    EXPECT_TRUE(none.valid);
    EXPECT_FALSE(none.record.has_value());
}

TEST(Reasons, DiagnosticsAndReasonsMapAsTheProviderExpects) {
    struct Case {
        std::uint8_t diagnostic;
        // Decides the outcome for 243, the one diagnostic listed with both values: 0x0307 when
        // true, 0x0401 when false.
        bool unaccepted;
        std::int32_t reason;
    };
    for (const Case& item :
         {Case{241, false, 0x0400}, Case{242, false, 0x0401}, Case{244, false, 0x0403}, Case{245, false, 0x0402},
          Case{246, false, 0x0306}, Case{247, false, 0x0305}, Case{248, false, 0x0406}, Case{243, true, 0x0307},
          Case{243, false, 0x0401}, Case{0, true, 0x0307}}) {
        EXPECT_EQ(npicddreas(item.diagnostic, item.unaccepted), item.reason) << int{item.diagnostic};
    }
    EXPECT_EQ(npicdrreas(), 0x0600);
    // The value is negative as a 32-bit integer, yet its top octet must come out as the plain
    // cause 0xF1.
    EXPECT_EQ(npidcdreas(static_cast<std::int32_t>(0xF1250400)), (CauseAndDiagnostic{0xF1, 0x25}));
    EXPECT_EQ(npidcrreas(0x0500, npi_origin::provider), (CauseAndDiagnostic{7, 0}));
    EXPECT_EQ(npidcrreas(0x0600, npi_origin::user), (CauseAndDiagnostic{0, 250}));
    // Cause and diagnostic in the top octets are kept; the kind is read from the low 16 bits.
    EXPECT_EQ(npidcrreas(0x09330500, npi_origin::provider), (CauseAndDiagnostic{7, 0}));
    // With 0x0400 in the low half the octets 05 11 pass through, while 0x0500 above gave 7 and 0
    // in spite of its 09 33.
    EXPECT_EQ(npidcrreas(0x05110400, npi_origin::provider), (CauseAndDiagnostic{5, 0x11}));
    EXPECT_EQ(npidcrreas(0x0400, npi_origin::user), (CauseAndDiagnostic{0, 0}));
}

/// An X.25 method's SAP 10 with the local DTE address "1234" and SN-SAPs below it.
class SapSelection : public kernel::test::EngineTest {
protected:
    static constexpr int own = 10;
    SapSelection() {
        add_entity({0, 8, 8, true});
        add_entity({30});
        add_entity({80, 8, 8, true});
        add_sn_sap(own, -1, hex("03 41 23 40"), 0x01, kernel::sap_state::root);
        // Typed entries: a prefix "56", then a protocol identifier C1, then a call without user data.
        add_sn_sap(11, own, hex("04 03 01 25 60"), kernel::selector_flag::raw);
        add_sn_sap(12, own, hex("03 02 02 C1"), kernel::selector_flag::raw);
        add_sn_sap(13, own, hex("02 01 02"), kernel::selector_flag::raw);
        start();
    }
    // The first octet of prefixed is its length and is dropped. What is left of a raw entry is a
    // length, a type and a value: 03 01 25 60 is 3 octets, type 1, prefix "56".
    void add_sn_sap(int index, int parent, const Octets& prefixed, std::uint8_t flags,
                    std::int16_t state = kernel::sap_state::open) {
        const Octets selector(prefixed.begin() + 1, prefixed.end());
        kernel::SapEntry& sap =
            add_sap({index, 30, 0, parent, kernel::service::x25_subnetwork, selector, flags, 0, state});
        sap.lower_access = kernel::access_method::x25;
    }
};

TEST_F(SapSelection, AnAddressPrefixEntryTakesTheDigitsAfterTheLocalAddress) {
    SnAddress called = sn_address_of(AddressKind::full, "71 23 45 67");
    // "1234567" less the local "1234" is "567", which begins with "56". SAP 13 would also take a
    // call without user data, but the prefix entry wins. The digit left over, "7", is packed as 17
    // behind the kind 01.
    EXPECT_EQ(npisapbld(called, std::nullopt, own), 11);
    EXPECT_EQ(shown(called.with_length()), shown(hex("02 01 17")));
}

TEST_F(SapSelection, AProtocolIdentifierEntrySelectsByTheFirstUserDataOctet) {
    SnAddress called = sn_address_of(AddressKind::full, "51 23 49 90");
    // The digit after "1234" is 9, so the prefix "56" does not apply and C1 decides. No digit is
    // used up by this match, so the 9 stays in the address.
    EXPECT_EQ(npisapbld(called, std::uint8_t{0xC1}, own), 12);
    EXPECT_EQ(kind_of(called), AddressKind::after_dte);
    EXPECT_EQ(shown(called.with_length()), shown(hex("02 02 19")));

    SnAddress without_data = sn_address_of(AddressKind::full, "51 23 49 90");
    EXPECT_EQ(npisapbld(without_data, std::nullopt, own), 13);
    SnAddress other = sn_address_of(AddressKind::full, "51 23 49 90");
    // C2 matches no identifier, and SAP 13 takes only calls without user data, so the search ends
    // with -1.
    EXPECT_EQ(npisapbld(other, std::uint8_t{0xC2}, own), -1);
}

/// An X.25 method's SAP 20 with the local DTE address "1234" and SN-SAPs with plain selectors.
class PlainSelectors : public kernel::test::EngineTest {
protected:
    PlainSelectors() {
        add_entity({0, 8, 8, true});
        add_entity({30});
        add_entity({80, 8, 8, true});
        add(20, -1, hex("41 23 40"), 0x01, kernel::sap_state::root);
        // Compared as octets, 25 60 would have to match the start of 35 67, and already the first
        // octet differs.
        add(21, 20, hex("25 60"), kernel::selector_flag::wildcard, kernel::sap_state::open);
        add(22, 20, hex("35 67"), 0, kernel::sap_state::open);
        start();
    }
    void add(int index, int parent, Octets selector, std::uint8_t flags, std::int16_t state) {
        add_sap({index, 30, 0, parent, kernel::service::x25_subnetwork, std::move(selector), flags, 0, state})
            .lower_access = kernel::access_method::x25;
    }
};

TEST_F(PlainSelectors, APlainPrefixComparesTheCountSemiOctetToo) {
    // "567" after the local address: the prefix "56" has count 2, so only the whole "567" matches.
    SnAddress called = sn_address_of(AddressKind::full, "71 23 45 67");
    EXPECT_EQ(npisapbld(called, std::nullopt, 20), 22);
    // The whole "567" was the selector, so a count of 0 is all that remains behind the kind.
    EXPECT_EQ(shown(called.with_length()), shown(hex("02 01 00")));

    // A responding address of kind 1 gets the SN-SAP's subaddress in front.
    SnAddress responding = sn_address_of(AddressKind::after_subaddress, "18");
    EXPECT_TRUE(npisubadd(responding, 22));
    // "567" from SAP 22 before the "8" gives "5678" with the count 4. The leading 04 covers the
    // kind and three packed octets.
    EXPECT_EQ(shown(responding.with_length()), shown(hex("04 01 45 67 80")));
}

}  // namespace
}  // namespace kesta::x25

/*
 * Checks both directions between an X.25 facility field and a QOS record. npicdqos turns a field,
 * whose first octet is the length of the rest, into a record in range or selection form, and
 * npidcqos turns a record back into a field. The decoding tests compare record members and the
 * refusal of bad fields; the coding tests compare whole fields octet by octet. The last test joins
 * the two directions.
 */
#include "modules/stackmux/access/x25/facilities.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::x25 {
namespace {

using test::hex;
using test::shown;

// Hands over a field that is present, even if it holds nothing. An absent field is a null pointer,
// which the first test passes directly.
DecodedQos decode(const Octets& field, QosForm form = QosForm::range) {
    const OctetSpan span{field};
    return npicdqos(&span, form);
}

npi::QosRange range_of(const DecodedQos& decoded) {
    return read_padded_record<npi::QosRange>(decoded.record);
}

TEST(FacilityDecoding, WithoutAFieldThereIsNoQosAndEveryWordIsUnknown) {
    EXPECT_TRUE(npicdqos(nullptr, QosForm::range).record.empty());
    // A field of length 0 still yields a full record with -1 in its words, unlike a missing field,
    // which yields no record.
    const DecodedQos empty = decode(hex("00"));
    ASSERT_EQ(empty.result, FacilityDecoding::decoded);
    ASSERT_EQ(empty.record.size(), 332u);
    const npi::QosRange range = range_of(empty);
    EXPECT_EQ(range.QOS_type.value(), npi::QOS_X25_RANGE);
    EXPECT_EQ(range.throughput_calling_target.value(), -1);
    EXPECT_EQ(range.priority_minimum.value(), -1);
    EXPECT_EQ(decode(hex("00"), QosForm::selection).record.size(), 312u);
}

TEST(FacilityDecoding, ThroughputAndReverseChargingFillTheirFields) {
    const DecodedQos decoded = decode(hex("04 02 A9 01 01"));
    ASSERT_EQ(decoded.result, FacilityDecoding::decoded);
    const npi::QosRange range = range_of(decoded);
    // In A9 the low semi-octet is the calling side, class 9 for 4800, and the high one the called
    // side, class 10 for 9600.
    EXPECT_EQ(range.throughput_calling_target.value(), 4800);
    EXPECT_EQ(range.throughput_called_target.value(), 9600);
    EXPECT_EQ(range.x25.reverse_charging, 1);
    EXPECT_EQ(range.x25.fast_select, 0);

    const auto selection = read_padded_record<npi::QosSelection>(decode(hex("02 02 A9"), QosForm::selection).record);
    EXPECT_EQ(selection.throughput_calling.value(), 4800);
    EXPECT_EQ(selection.throughput_called.value(), 9600);
}

TEST(FacilityDecoding, SizesGroupsAndDteFacilitiesGoToTheX25Part) {
    const DecodedQos decoded =
        decode(hex("1A 42 07 08  43 02 03  01 C1  47 01 23  00 0F  CB 03 04 12 34  0A 98  CA 04 FF FF 01 2C"));
    ASSERT_EQ(decoded.result, FacilityDecoding::decoded) << shown(decoded.record);
    const npi::QosRange range = range_of(decoded);
    // The field gives 07 before 08 and the record holds them the other way round; the window sizes
    // below are turned in the same way.
    EXPECT_EQ(shown(range.x25.packet_size), shown(hex("08 07")));
    EXPECT_EQ(shown(range.x25.window_size), shown(hex("03 02")));
    EXPECT_EQ(range.x25.presence, 0);
    EXPECT_EQ(range.x25.fast_select, 1);
    EXPECT_EQ(range.x25.restricted_response, 1);
    EXPECT_EQ(range.x25.cug_kind, npi::closed_group);
    EXPECT_EQ(shown(range.x25.cug_index), shown(hex("01 23")));
    // The part keeps the marker 00 0F and the CB facility as they came. The 0A and CA facilities
    // behind them are not in it, because they fill the throughput and delay words.
    EXPECT_EQ(shown(OctetSpan{range.x25.dte_facilities, range.x25.dte_facilities_length}),
              shown(hex("00 0F CB 03 04 12 34")));
    EXPECT_EQ(range.throughput_calling_minimum.value(), 2400);
    EXPECT_EQ(range.throughput_called_minimum.value(), 4800);
    // 01 2C is 300. The facility ends there, so the maximum stays at -1.
    EXPECT_EQ(range.transit_delay_target.value(), 300);
    EXPECT_EQ(range.transit_delay_maximum.value(), -1);
}

TEST(FacilityDecoding, AFieldThatIsNotWhatItSaysIsRefused) {
    struct Case {
        const char* name;
        Octets field;
        FacilityDecoding result;
    };
    Octets long_field(110, 0);
    // The length octet agrees with the size, so only the excess of one octet over the longest
    // field can cause the refusal.
    long_field[0] = 109;
    // 0x43 is 67, the two octets C6 41 and the 65 that follow. The field is consistent, and only
    // the 65 breaks the limit of 64.
    Octets long_nui = hex("43 C6 41") + Octets(65, 0x55);
    // Apart from the first entry the length octets are right, so each case reaches the fault it is
    // named for. In the last one 0x14 announces 20 digits, and its 10 octets are really there.
    const Case cases[] = {
        {"length octet differs from the size", hex("05 02 A9 01 01"), FacilityDecoding::malformed},
        {"110 octets with the length", long_field, FacilityDecoding::too_long},
        {"marker without 0F", hex("02 00 0E"), FacilityDecoding::malformed},
        {"reserved code", hex("02 FF 00"), FacilityDecoding::malformed},
        {"priority", hex("05 00 0F D2 01 05"), FacilityDecoding::malformed},
        {"protection", hex("03 D3 01 05"), FacilityDecoding::malformed},
        {"parameter past the end", hex("02 42 07"), FacilityDecoding::malformed},
        {"variable length past the end", hex("03 C6 05 01"), FacilityDecoding::malformed},
        {"network user identification over 64", long_nui, FacilityDecoding::malformed},
        {"redirected address over 18 digits", hex("0E C3 0C 01 14") + Octets(10, 0x11), FacilityDecoding::malformed},
    };
    for (const Case& item : cases) EXPECT_EQ(decode(item.field).result, item.result) << item.name;
    // What came before the fault is kept.
    EXPECT_EQ(range_of(decode(hex("05 02 A9 D3 01 05"))).throughput_called_target.value(), 9600);
}

TEST(FacilityDecoding, TheLongestFieldOfDteFacilitiesFitsTheirPart) {
    Octets field{0};
    for (int i = 0; i < 6; ++i) field = field + hex("C9 10") + Octets(16, 0x22);  // 6 x 18 octets
    // Can only be filled in once all facilities are appended; it becomes 108, and the field is 109
    // octets long.
    field[0] = static_cast<std::uint8_t>(field.size() - 1);
    const DecodedQos decoded = decode(field);
    ASSERT_EQ(decoded.result, FacilityDecoding::decoded);
    // The six facilities take 108 octets; the other two are the size of the 00 0F marker, which
    // this field does not carry itself.
    EXPECT_EQ(range_of(decoded).x25.dte_facilities_length, 110);
}

TEST(FacilityCoding, TheQosOfACallBecomesItsFacilityField) {
    npi::QosRange range;
    range.throughput_calling_target = 64000;
    range.throughput_called_target = 1234;  // no class has it
    range.x25.presence = npi::sizes_present;
    range.x25.packet_size[0] = 0x08;
    range.x25.packet_size[1] = 0x07;
    range.x25.cug_kind = npi::closed_group;
    range.x25.cug_index[1] = 0x12;
    AddressExtension calling;
    calling.assign(hex("03 12 34"));
    // 64000 is class 13 and 1234 has none, so the throughput octet is 0D with 0 for the called
    // side. A group index below 0x100 uses the short code 03. The length 0E is 14.
    EXPECT_EQ(shown(npidcqos(octets_of(range), QosForm::range, &calling, nullptr)),
              shown(hex("0E 42 08 07 03 12 00 0F 02 0D CB 03 03 12 34")));

    // Starts from a fresh record so that nothing set above is coded again. With a first index
    // octet other than 0 the group needs the two-octet code 47.
    range = npi::QosRange{};
    range.x25.cug_kind = npi::closed_group;
    range.x25.cug_index[0] = 0x01;
    range.x25.cug_index[1] = 0x23;
    EXPECT_EQ(shown(npidcqos(octets_of(range), QosForm::range, nullptr, nullptr)), shown(hex("03 47 01 23")));
    // Nothing to code gives no octets at all, not a lone length of 0.
    EXPECT_TRUE(npidcqos(octets_of(npi::QosRange{}), QosForm::range, nullptr, nullptr).empty());
}

TEST(FacilityCoding, TheQosOfAnAcceptanceCodesDelayAfterTheMarker) {
    npi::QosSelection selection;
    selection.transit_delay = 300;
    EXPECT_EQ(shown(npidcqos(octets_of(selection), QosForm::selection, nullptr, nullptr)),
              shown(hex("08 00 0F CA 04 FF FF 01 2C")));
}

TEST(FacilityCoding, AFacilityWhoseCountExceedsItsFieldIsLeftOut) {
    npi::QosRange range;
    // Past the 64 octets an identification may have, so the facility is dropped whole instead of
    // being cut; the counts below are treated likewise, and only the 5 in called_modified is
    // coded.
    range.x25.nui_length = 200;
    range.x25.rpoa_count = 40;
    range.x25.redirection_reason = 1;
    range.x25.redirected_count = 30;
    range.x25.dte_facilities_length = 112;
    range.x25.called_modified = 5;
    EXPECT_EQ(shown(npidcqos(octets_of(range), QosForm::range, nullptr, nullptr)), shown(hex("02 08 05")));
    // Two octets are too few for a record, so nothing is coded from them.
    EXPECT_TRUE(npidcqos(hex("01 07"), QosForm::range, nullptr, nullptr).empty());
}

TEST(FacilityCoding, TheFacilitiesTheDecoderTakesComeBackAlike) {
    const Octets field = hex("0B 01 01 03 12 08 05 C6 03 AA BB CC");
    const DecodedQos decoded = decode(field);
    ASSERT_EQ(decoded.result, FacilityDecoding::decoded);
    // The coder writes in its own order, with C6 before 03 and 08, so the content comes back but
    // not the sequence.
    EXPECT_EQ(shown(npidcqos(decoded.record, QosForm::range, nullptr, nullptr)),
              shown(hex("0B 01 01 C6 03 AA BB CC 03 12 08 05")));
    EXPECT_EQ(npidcthru(64000), 13);
    EXPECT_EQ(npidcthru(1000), 0);
}

}  // namespace
}  // namespace kesta::x25

// Received CLNP headers, good and broken, and the header checksum.
#include <gtest/gtest.h>

#include "engine/network/clnp/checksum.h"
#include "engine/network/clnp/header_decoder.h"
#include "support/octets.h"

namespace kesta::network::clnp {
namespace {

using test::hex;
using test::shown;

// Ten octets, like peer_nsap below. The cases that cut the header short count on it: an address
// takes 11 octets with its length octet.
const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");

/// A PDU as a sender builds it: the header's fields, then the data; the checksum filled in when asked.
struct Pdu {
    // A case that replaces this whole octet must name each flag it wants to keep. Leaving out
    // segmentation_permitted also takes the segmentation part out of the header that octets()
    // builds.
    std::uint8_t flags_and_type = flag::segmentation_permitted | flag::error_report | 0x1C;
    std::uint8_t lifetime = 50;
    std::uint8_t version = 1;
    Octets destination = our_nsap;
    Octets source = peer_nsap;
    Octets options;
    Octets data = hex("01 02 03 04 05 06 07 08");
    // When unset, the total length equals the segment length, which describes a PDU that was never
    // split.
    std::optional<std::uint16_t> total_length;
    bool checksum = true;
    std::optional<std::uint8_t> length_indicator;  ///< Overrides the true one.

    // Lays the header out with zeros for lengths and checksum, then fills those in once the size
    // is known. The checksum comes last, since it covers every other header octet. An overridden
    // length indicator changes only octet 1; the segment length and the checksum's extent still
    // follow the true header.
    Octets octets() const {
        Octets header{nlpid::clnp, 0, version, lifetime, flags_and_type, 0, 0, 0, 0};
        header.push_back(static_cast<std::uint8_t>(destination.size()));
        append(header, destination);
        header.push_back(static_cast<std::uint8_t>(source.size()));
        append(header, source);
        const bool segmented = (flags_and_type & flag::segmentation_permitted) != 0;
        // Data unit identifier 0x1234, offset 0, and two zeros that the total length replaces
        // further down.
        if (segmented) header.insert(header.end(), {0x12, 0x34, 0, 0, 0, 0});
        append(header, options);
        const auto header_length = header.size();
        const auto length = static_cast<std::uint16_t>(header_length + data.size());
        header[1] = length_indicator.value_or(static_cast<std::uint8_t>(header_length));
        header[5] = static_cast<std::uint8_t>(length >> 8);
        header[6] = static_cast<std::uint8_t>(length);
        if (segmented) {
            const std::uint16_t total = total_length.value_or(length);
            // The total length is the last field before the options, so it is found by counting
            // back from the end. With 10-octet addresses the header is 37 octets plus options; 7
            // octets of options make 44, and 44 - 7 - 2 gives index 35.
            header[header_length - options.size() - 2] = static_cast<std::uint8_t>(total >> 8);
            header[header_length - options.size() - 1] = static_cast<std::uint8_t>(total);
        }
        if (checksum) write_checksum(MutableOctetSpan{header}.first(header_length));
        append(header, data);
        return header;
    }
};

// Passes the full size along with the octets, so the segment length in the header is held against
// exactly what is in pdu.
HeaderDecoding decode(const Octets& pdu) {
    return decode_header(pdu, pdu.size());
}

// The good header against which the broken ones below are set. It carries both addresses, a
// segmentation part and two options, so a slip in any offset shows up in a later field.
TEST(ClnpHeader, AGoodHeaderGivesItsFields) {
    Pdu pdu;
    pdu.options = hex("CD 01 85  C3 02 00 00");
    const Octets octets = pdu.octets();
    auto decoded = decode(octets);
    ASSERT_TRUE(std::holds_alternative<ClnpHeader>(decoded));
    const auto& header = std::get<ClnpHeader>(decoded);
    EXPECT_EQ(header.type, PduType::dt);
    // One less than the 50 that was sent: the decoder already takes off this system's own hop.
    EXPECT_EQ(header.lifetime, 49);
    // Pdu's default data is 8 octets, so the header is all the rest: 37 + 7 octets of options = 44
    // of 52.
    EXPECT_EQ(header.header_length, octets.size() - 8);
    EXPECT_EQ(header.data_length(), 8);
    EXPECT_EQ(header.data_unit_identifier, 0x1234);
    EXPECT_TRUE(header.last);
    EXPECT_TRUE(header.reports_allowed);
    // The option's value octet is 0x85; the top bit is not part of the priority.
    EXPECT_EQ(header.priority, 0x05);
    EXPECT_EQ(shown(header.destination.view()), shown(our_nsap));
    EXPECT_EQ(shown(header.source.view()), shown(peer_nsap));

    // The longest NSAPs this system takes.
    Pdu longest;
    longest.destination = Octets(longest_nsap, 0x49);
    longest.source = Octets(longest_nsap, 0x39);
    auto taken = decode(longest.octets());
    ASSERT_TRUE(std::holds_alternative<ClnpHeader>(taken));
    EXPECT_EQ(std::get<ClnpHeader>(taken).source.size(), longest_nsap);
}

// One row of the table: a label for failure messages, the PDU, and the verdict expected as action,
// reason and the refusal it is counted under.
struct Broken {
    const char* what;
    Pdu pdu;
    Verdict verdict;
};

// Starts from a good PDU and applies one change, so a row fails for the fault it names and not for
// some other field.
Pdu with(auto change) {
    Pdu pdu;
    change(pdu);
    return pdu;
}

constexpr Refusal header_error = Refusal::header_error;

TEST(ClnpHeader, BrokenHeadersAreReportedWhenTheyAskForItAndDiscardedOtherwise) {
    // The short length indicators walk through the header: 9 ends the fixed part, 9 + 11 the
    // destination, 9 + 11 + 11 the source, and the segmentation part needs 6 more. A verdict with
    // an empty reason marks a header given up before the decoder could tell whom to answer.
    const Broken cases[]{
        // Never read far enough to name a source: discarded, whatever E/R says.
        {"length indicator 255", with([](Pdu& p) { p.length_indicator = 255; }), {Action::discard, {}, header_error}},
        {"length indicator 3", with([](Pdu& p) { p.length_indicator = 3; }), {Action::discard, {}, header_error}},
        {"length indicator 9", with([](Pdu& p) { p.length_indicator = 9; }), {Action::discard, {}, header_error}},
        {"length indicator beyond the end",
         with([](Pdu& p) { p.length_indicator = 200; }),
         {Action::discard, {}, header_error}},
        // So a DT without data never reaches delivery: its header is the whole PDU.
        {"no data", with([](Pdu& p) { p.data.clear(); }), {Action::discard, {}, header_error}},
        {"a 29-octet destination",
         with([](Pdu& p) { p.destination = Octets(29, 0x49); }),
         {Action::discard, {}, header_error}},
        {"a 29-octet source", with([](Pdu& p) { p.source = Octets(29, 0x49); }), {Action::discard, {}, header_error}},
        {"a header that ends within the destination",
         with([](Pdu& p) { p.length_indicator = 9 + 5; }),
         {Action::discard, {}, header_error}},
        {"a header that ends after the destination",
         with([](Pdu& p) { p.length_indicator = 9 + 11; }),
         {Action::discard, {}, header_error}},
        {"a header that ends within the source",
         with([](Pdu& p) { p.length_indicator = 9 + 11 + 4; }),
         {Action::discard, {}, header_error}},
        {"no room for the segmentation part",
         with([](Pdu& p) { p.length_indicator = 9 + 11 + 11 + 3; }),
         {Action::discard, {}, header_error}},
        // Read: reported.
        {"version 2",
         with([](Pdu& p) { p.version = 2; }),
         {Action::report, Reason::unsupported_version, Refusal::unsupported}},
        {"two priorities",
         with([](Pdu& p) { p.options = hex("CD 01 01 CD 01 02"); }),
         {Action::report, Reason::duplicate_option, header_error}},
        {"an option cut short",
         with([](Pdu& p) { p.options = hex("C3 01 00 CD"); }),
         {Action::report, Reason::header_syntax, header_error}},
        {"two octets left over",
         with([](Pdu& p) { p.options = hex("C3 01 00 CD 01"); }),
         {Action::report, Reason::header_syntax, header_error}},
        {"an empty option",
         with([](Pdu& p) { p.options = hex("C3 00 C3 00"); }),
         {Action::report, Reason::header_syntax, header_error}},
        {"an unknown option",
         with([](Pdu& p) { p.options = hex("C9 01 00"); }),
         {Action::report, Reason::header_syntax, header_error}},
        {"a priority of two octets",
         with([](Pdu& p) { p.options = hex("CD 02 00 00"); }),
         {Action::report, Reason::header_syntax, header_error}},
        {"lifetime 1",
         with([](Pdu& p) { p.lifetime = 1; }),
         {Action::report, Reason::lifetime_expired_in_transit, Refusal::lifetime}},
        {"a total length below the segment's",
         with([](Pdu& p) { p.total_length = 20; }),
         {Action::report, Reason::header_syntax, header_error}},
        {"an unknown type",
         with([](Pdu& p) { p.flags_and_type = flag::error_report | 0x10; }),
         {Action::report, Reason::header_syntax, header_error}},
        // Security is never answered.
        {"a security option",
         with([](Pdu& p) { p.options = hex("C5 02 00 00"); }),
         {Action::discard, {}, Refusal::unsupported}},
        // Without E/R, and for an ER, the reason is kept with the discard.
        {"lifetime 1, no E/R",
         with([](Pdu& p) { p.lifetime = 1, p.flags_and_type = 0x1C; }),
         {Action::discard, Reason::lifetime_expired_in_transit, Refusal::lifetime}},
        {"an ER of version 2",
         with([](Pdu& p) { p.version = 2, p.flags_and_type = flag::error_report | 0x01; }),
         {Action::discard, Reason::unsupported_version, Refusal::unsupported}},
        {"an echo reply of lifetime 0",
         with([](Pdu& p) { p.lifetime = 0, p.flags_and_type = flag::error_report | 0x1F; }),
         {Action::discard, Reason::lifetime_expired_in_transit, Refusal::lifetime}},
        // A header as long as the PDU leaves no data: it is not read either.
        {"no data", with([](Pdu& p) { p.data.clear(); }), {Action::discard, {}, header_error}},
    };
    for (const auto& [what, pdu, verdict] : cases) {
        auto decoded = decode(pdu.octets());
        // Stops the whole table at the first row that decodes as good, because std::get below
        // would throw on it.
        ASSERT_TRUE(std::holds_alternative<Verdict>(decoded)) << what;
        // The word is compared for action and reason; the refusal that is counted is not taken
        // from it and has its own check.
        EXPECT_EQ(std::get<Verdict>(decoded).word(), verdict.word()) << what;
        EXPECT_EQ(std::get<Verdict>(decoded).counted, verdict.counted) << what;
    }
}

TEST(ClnpHeader, TheChecksumIsCheckedWhenThereIsOne) {
    Octets octets = Pdu{}.octets();
    // Changed after the checksum was written, from 50 to 51. The header stays well formed and only
    // the checksum can give it away.
    octets[3] ^= 0x01;  // a lifetime the checksum does not cover
    auto decoded = decode(octets);
    ASSERT_TRUE(std::holds_alternative<Verdict>(decoded));
    EXPECT_EQ(std::get<Verdict>(decoded).word(), 0x0200);

    Pdu unchecked;
    // Leaves octets 7 and 8 at zero, which means that no checksum is present, so the decoder has
    // nothing to verify.
    unchecked.checksum = false;
    EXPECT_TRUE(std::holds_alternative<ClnpHeader>(decode(unchecked.octets())));

    // A PDU whose segment length is not what arrived is a syntax error.
    Octets padded = Pdu{}.octets();
    // The header still says 45 octets while 46 arrive. The extra octet lies behind the header, so
    // the checksum holds and only the length is wrong.
    padded.push_back(0);
    EXPECT_EQ(std::get<Verdict>(decode(padded)).word(), 0x0400);
}

TEST(ClnpChecksum, GeneratedOctetsVerifyAndNeverBothZero) {
    // The counter is a single octet and wraps: 254 is followed by 5. The loop ends when the value
    // lands on 255, after 219 different lifetimes, 0 and 1 among them. An even step from 2 would
    // never land there.
    for (std::uint8_t lifetime = 2; lifetime < 255; lifetime += 7) {
        Pdu pdu;
        pdu.lifetime = lifetime;
        Octets octets = pdu.octets();
        const std::size_t header_length = octets[1];
        EXPECT_TRUE(checksum_verifies(OctetSpan{octets}.first(header_length)));
        // Zero in the checksum field is kept for "no checksum", so a generated checksum must not
        // look like it.
        EXPECT_NE(octets[7], 0);
        EXPECT_NE(octets[8], 0);
    }
    // The ES-IS form over a front part and its addresses agrees with the contiguous one.
    Octets whole = hex("82 13 01 00 02 00 3C 00 00 0A") + our_nsap;
    // The nine fixed octets, with the checksum at 7 and 8. The address follows as a separate span
    // that starts with its own length octet.
    Octets front(whole.begin(), whole.begin() + 9);
    const Octets address = Octets{0x0A} + our_nsap;
    const OctetSpan addresses[]{address};
    // The third argument is the length of both pieces together, 9 + 11 = 20.
    write_checksum(front, addresses, whole.size());
    write_checksum(whole);
    EXPECT_EQ(shown(OctetSpan{front}.subspan(7, 2)), shown(OctetSpan{whole}.subspan(7, 2)));
    EXPECT_TRUE(checksum_verifies(whole));
}

TEST(ClnpHeader, AnErrorReportReturnsAsMuchOfTheHeaderAsItHolds) {
    // One octet is too little: without the length octet there is no telling how long the returned
    // header is.
    EXPECT_FALSE(returned_header(hex("81")));
    EXPECT_EQ(shown(*returned_header(hex("81 05 01 32 1C"))), "81 05 01 32 1C");
    // The length octet says 5, so the sixth octet is data and is left off.
    EXPECT_EQ(shown(*returned_header(hex("81 05 01 32 1C 99"))), "81 05 01 32 1C");
    // A header cut short: its first two octets only.
    EXPECT_EQ(shown(*returned_header(hex("81 20 01 32"))), "81 20");
}

}  // namespace
}  // namespace kesta::network::clnp

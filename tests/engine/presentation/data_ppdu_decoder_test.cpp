#include "engine/presentation/data_ppdu_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/chain_editing.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using kesta::test::hex;
using kesta::test::shown;

struct Part {
    Octets data;
    PdvDescriptor descriptor;
    std::uint16_t context;
};

/// What the user received of one user data sent in pieces, each an indication.
struct Received {
    std::vector<DataDecoding> results;
    std::vector<Part> parts;

    /// The values as the user joins their parts.
    std::vector<Octets> values() const {
        std::vector<Octets> joined;
        bool open = false;
        for (const Part& part : parts) {
            if (!open) joined.emplace_back();
            append(joined.back(), part.data);
            open = (part.descriptor & pdv::last_part) == 0;
        }
        return joined;
    }
};

class DataPpduDecoderTest : public asn1::test::Asn1Test {
protected:
    Received feed(const std::vector<Octets>& pieces, DataDecodingSettings settings = {true, false}) {
        Received received;
        for (std::size_t n = 0; n < pieces.size(); ++n) {
            BufferChain data;
            if (!pieces[n].empty()) data = chain_of(pieces[n], 4);
            if (!data && n + 1 == pieces.size()) (void)make_empty_buffer(data);
            if (data) data->pri1 = n + 1 == pieces.size() ? 1 : 0;
            received.results.push_back(decoder.decode(data, settings));
            for (const kernel::bcb* buffer = data.get(); buffer != nullptr; buffer = buffer->next)
                received.parts.push_back({kernel::test::contents(*buffer), static_cast<PdvDescriptor>(buffer->pri1),
                                          static_cast<std::uint16_t>(buffer->pri2)});
        }
        return received;
    }
    /// The encoding cut in two at `at`.
    static std::vector<Octets> split(const Octets& encoding, std::size_t at) {
        return {Octets(encoding.begin(), encoding.begin() + static_cast<std::ptrdiff_t>(at)),
                Octets(encoding.begin() + static_cast<std::ptrdiff_t>(at), encoding.end())};
    }

    DataPpduDecoder decoder;
};

// One single-ASN1-type value with nested indefinite elements, in indefinite framing.
const char* nested_value = "30 80 04 02 AB CD 30 80 02 01 05 00 00 00 00";
Octets indefinite_user_data() {
    return hex("61 80 30 80 02 01 01 A0 80") + hex(nested_value) + hex("00 00 00 00 00 00");
}

TEST_F(DataPpduDecoderTest, AValueArrivesWholeWhereverTheIndicationsCutIt) {
    const std::vector<std::pair<Octets, Octets>> encodings = {
        {indefinite_user_data(), hex(nested_value)},
        {hex("61 0B 30 09 02 01 03 A0 04 02 02 01 00"), hex("02 02 01 00")},
        {hex("61 80 30 80 02 01 03 A1 80 04 02 01 02 04 01 03 24 80 04 01 04 00 00 00 00 00 00 00 00"),
         hex("01 02 03 04")},
        {hex("61 0E 30 0C 06 02 51 01 02 01 03 81 03 01 02 03"), hex("01 02 03")},
        // A definite value in an indefinite PDV-list is walked element by element.
        {hex("61 80 30 80 02 01 05 A0 09 30 07 04 01 AB 30 02 05 00 00 00 00 00"), hex("30 07 04 01 AB 30 02 05 00")},
    };
    for (const auto& [encoding, value] : encodings) {
        // The last indication holds at least one octet: user data complete before the last data is an error.
        for (std::size_t at = 0; at < encoding.size(); ++at) {
            const Received received = feed(split(encoding, at));
            ASSERT_EQ(received.results.back(), DataDecoding::complete) << shown(encoding) << " cut at " << at;
            EXPECT_EQ(received.results.front(), DataDecoding::more);
            ASSERT_EQ(received.values().size(), 1u) << at;
            EXPECT_EQ(shown(received.values()[0]), shown(value)) << shown(encoding) << " cut at " << at;
            EXPECT_NE(received.parts.front().descriptor & pdv::first_part, 0) << at;
            EXPECT_NE(received.parts.front().descriptor & pdv::user_data_begins, 0) << at;
            EXPECT_NE(received.parts.back().descriptor & pdv::last_part, 0) << at;
            EXPECT_EQ(received.parts.back().context, encoding[encoding[4] == 0x06 ? 10 : 6]) << at;
            EXPECT_TRUE(decoder.idle());
        }
    }
}

TEST_F(DataPpduDecoderTest, AValueInThreeIndicationsGoesUpInThreeParts) {
    const Octets encoding = indefinite_user_data();
    const Received received =
        feed({Octets(encoding.begin(), encoding.begin() + 12), Octets(encoding.begin() + 12, encoding.begin() + 18),
              Octets(encoding.begin() + 18, encoding.end())});
    EXPECT_EQ(received.results,
              (std::vector<DataDecoding>{DataDecoding::more, DataDecoding::more, DataDecoding::complete}));
    ASSERT_EQ(received.parts.size(), 3u);
    EXPECT_EQ(received.parts[0].descriptor, 0x0019);
    EXPECT_EQ(received.parts[1].descriptor, 0x0001);
    EXPECT_EQ(received.parts[2].descriptor, 0x0061);
    EXPECT_EQ(shown(received.values()[0]), shown(hex(nested_value)));
}

TEST_F(DataPpduDecoderTest, AnArbitraryValueKeepsOneUnusedBitsOctetAPart) {
    // The segments' own counts leave the data; the part begins with the count of its last segment.
    const Octets encoding = hex("61 80 30 80 02 01 03 A2 80 03 02 00 AA 03 02 04 B0 00 00 00 00 00 00");
    Received received = feed({encoding});
    ASSERT_EQ(received.parts.size(), 1u);
    EXPECT_EQ(shown(received.parts[0].data), "04 AA B0");
    EXPECT_EQ(received.parts[0].descriptor, 0x007B);

    // Cut between the segments, each part carries its own count.
    received = feed(split(encoding, 14));
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(shown(received.parts[0].data), "00 AA");
    EXPECT_EQ(shown(received.parts[1].data), "04 B0");

    // Cut inside a segment, every part still begins with the count of the latest segment, so that the bits join
    // whole and the last part's count is the value's.
    const Octets straddling = hex("61 80 30 80 02 01 03 A2 80 03 03 00 AA BB 03 02 04 B0 00 00 00 00 00 00");
    const std::vector<std::pair<std::size_t, std::vector<const char*>>> cuts = {
        {13, {"00 AA", "04 BB B0"}},  // inside the first segment, before a second one
        {17, {"04 AA BB", "04 B0"}},  // after the second segment's count, before its bits
        {18, {"04 AA BB B0", "04"}},  // all the bits in the first indication, the value's end in the next
    };
    for (const auto& [at, parts] : cuts) {
        received = feed(split(straddling, at));
        std::vector<std::string> data;
        for (const Part& part : received.parts) data.push_back(shown(part.data));
        EXPECT_EQ(data, std::vector<std::string>(parts.begin(), parts.end())) << "cut at " << at;
    }
    // Wherever the cut, the parts' bits join into the value's, and the last part's count is the value's.
    for (std::size_t at = 0; at < straddling.size(); ++at) {
        received = feed(split(straddling, at));
        ASSERT_EQ(received.results.back(), DataDecoding::complete) << "cut at " << at;
        Octets bits;
        for (const Part& part : received.parts) {
            ASSERT_FALSE(part.data.empty()) << "cut at " << at;
            bits.insert(bits.end(), part.data.begin() + 1, part.data.end());
        }
        EXPECT_EQ(shown(bits), "AA BB B0") << "cut at " << at;
        EXPECT_EQ(received.parts.back().data.front(), 0x04) << "cut at " << at;
    }
    received = feed(split(hex("61 80 30 80 02 01 03 A2 80 03 03 04 AA B0 00 00 00 00 00 00"), 13));
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(shown(received.parts[0].data), "04 AA");
    EXPECT_EQ(shown(received.parts[1].data), "04 B0");
}

TEST_F(DataPpduDecoderTest, SeveralValuesOfOneUserData) {
    const Received received = feed({hex("61 80 30 07 02 01 01 A0 02 05 00 30 80 02 01 03 81 01 07 00 00 00 00")});
    ASSERT_EQ(received.results.back(), DataDecoding::complete);
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(shown(received.parts[0].data), "05 00");
    EXPECT_EQ(received.parts[0].descriptor, 0x0079);
    EXPECT_EQ(shown(received.parts[1].data), "07");
    EXPECT_EQ(received.parts[1].descriptor, 0x006A);
    EXPECT_EQ(received.parts[1].context, 3);
}

TEST_F(DataPpduDecoderTest, AHeaderSplitIsHeldBackUntilItIsWhole) {
    const Received received = feed({hex("61 80 30"), hex("80 02 01 01 A0 80 05 00 00 00 00 00 00 00")});
    EXPECT_EQ(received.results.front(), DataDecoding::more);
    ASSERT_EQ(received.parts.size(), 1u);
    EXPECT_EQ(shown(received.parts[0].data), "05 00");
}

TEST_F(DataPpduDecoderTest, MalformedUserDataIsAProtocolError) {
    Octets endless = hex("61 80 30 80 02 01 01 A0 80");
    for (int n = 0; n < 40; ++n) append(endless, hex("30 80"));
    Octets long_name = hex("61 80 30 80 06 3C");
    append(long_name, Octets(60, 0x01));
    const std::vector<std::vector<Octets>> refused = {
        {hex("61 0B 30 09 02 01 03 A0 04 02 02 01 00 00")},  // an octet after the user data
        {hex("61 80 30 80 02 01 01 A0 80 05 00")},           // the last data ends in a value
        {hex("61 80 30 80 02 01 01 A0 80 05 00"), {}},
        {hex("61 80 30 80 02 03 01 00 01 A0 80 05 00 00 00 00 00 00 00")},  // identifier over 16 bits
        {hex("61 80 30 80 02 00 A0 80 05 00 00 00 00 00 00 00")},
        {hex("62 80")},
        {hex("61 80 31 80")},
        {hex("61 80 30 80 02 01 01 83 01 00 00 00 00 00")},                 // no such data tag
        {hex("61 80 30 80 02 01 01 81 80 00 00 00 00 00 00")},              // a primitive of indefinite length
        {hex("61 80 30 80 02 01 01 A1 80 03 01 00 00 00 00 00 00 00")},     // a segment of the wrong kind
        {hex("61 80 30 80 02 01 01 A0 80 04 05 01 00 00 00 00 00 00")},     // an element past its parent
        {hex("61 80 30 80 02 01 01 A0 80 30 02 00 00 00 00 00 00 00 00")},  // end of contents in a definite one
        {hex("61 80 30 80 02 01 01 A0 80 05 00 00 01 00 00 00 00")},        // a non-zero end of contents
        {hex("61 84 7F FF FF FF 30 80")},                                   // an end beyond any
        {hex("61 80 30 85 01 00 00 00 00")},                                // a length of five octets
        {hex("61 80 30 80 02 01 01 A0 80 04 84 7F FF FF F0")},
        {hex("61 05 30 80 02 01 01 A0 80 05 00 00 00 00 00 00 00")},        // past the user data's end
        {hex("61 80 30 80 02 01 01 A2 80 03 02 09 AA 00 00 00 00 00 00")},  // nine unused bits
        // Elements of a definite value in an indefinite PDV-list that run past the value, or end it.
        {hex("61 80 30 80 02 01 01 A0 04 04 05 01 02 00 00 00 00")},
        {hex("61 80 30 80 02 01 01 A0 04 30 80 05 00 00 00 00 00")},
        {endless, {}},
        {long_name, {}},
    };
    for (const auto& pieces : refused) {
        const Received received = feed(pieces);
        EXPECT_EQ(received.results.back(), DataDecoding::protocol_error) << shown(pieces.front());
        if (pieces.size() == 1) {
            EXPECT_TRUE(received.parts.empty()) << shown(pieces.front());
        }
        EXPECT_TRUE(decoder.idle());
    }
    // The long name is refused at once, not held back until the data ends.
    EXPECT_EQ(feed({long_name, hex("00")}).results.front(), DataDecoding::protocol_error);

    // Inside an indefinite element the definite one around it still bounds what follows: an element, or the
    // end-of-contents octets, that would pass it are refused when they arrive.
    for (const char* passing :
         {"61 80 30 80 02 01 01 A0 80 30 04 30 80 04 04 01 02 03 04", "61 80 30 80 02 01 01 A1 80 24 02 24 80 00 00"}) {
        EXPECT_EQ(feed({hex(passing), hex("00 00")}).results.front(), DataDecoding::protocol_error) << passing;
    }
}

TEST_F(DataPpduDecoderTest, TheLastMarkMayComeLater) {
    const Received received = feed({hex("61 80 30 80 02 01 01 A0 80 05 00"), hex("00 00 00 00 00 00")});
    EXPECT_EQ(received.results.back(), DataDecoding::complete);
    EXPECT_EQ(shown(received.values().at(0)), "05 00");
}

TEST_F(DataPpduDecoderTest, SimplyEncodedDataPassesThrough) {
    // Without full encoding, what is not Fully-encoded-data goes up as it came: Simply-encoded-data, or octets
    // that a user sent without presentation encoding, in several indications.
    for (const char* first : {"40 03 62", "05 62"}) {
        const Received received = feed({hex(first), hex("63")}, {false, false});
        EXPECT_EQ(received.results, (std::vector<DataDecoding>{DataDecoding::more, DataDecoding::complete}));
        ASSERT_EQ(received.parts.size(), 2u);
        EXPECT_EQ(shown(received.parts[0].data), first);
        EXPECT_EQ(received.parts[0].descriptor, pdv::user_data_begins);
        EXPECT_EQ(received.parts[1].descriptor, pdv::user_data_ends);
        // The next user data is told apart afresh.
        EXPECT_EQ(feed({hex("61 0B 30 09 02 01 03 A0 04 02 02 01 00")}, {false, false}).values(),
                  (std::vector<Octets>{hex("02 02 01 00")}));
    }
    // Fully-encoded-data is decoded there too, even split after its first octet.
    const Received split_early = feed(split(hex("61 0B 30 09 02 01 03 A0 04 02 02 01 00"), 1), {false, false});
    EXPECT_EQ(split_early.values(), (std::vector<Octets>{hex("02 02 01 00")}));
    // Under the simple-encoding option nothing is decoded; with full encoding the descriptor says the octets are
    // the User-data's own.
    const Received passed = feed({hex("61 00")}, {true, true});
    EXPECT_EQ(shown(passed.parts.at(0).data), "61 00");
    EXPECT_EQ(passed.parts.at(0).descriptor, pdv::user_data_begins | pdv::user_data_ends | 1);
}

}  // namespace
}  // namespace kesta::presentation

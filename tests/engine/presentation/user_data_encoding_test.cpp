/*
 * Checks how a user's data values become the user data of presentation PDUs. pscdta frames values
 * for data requests, where one value may spread over several requests, pscusd encodes values for a
 * PPDU, and puthead and cuthead put simple framing on and take it off. Each value goes in as a
 * Segment whose descriptor gives its choice and its place in the value and in the user data.
 * request() turns segments into a buffer chain, the call under test changes that chain in place,
 * and the result is compared as hex text. After pscdta or pscusd refuses, the chain must be empty.
 */
#include "engine/presentation/user_data_encoding.h"

#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/simple_framing.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

class UserDataEncoding : public asn1::test::Asn1Test {
protected:
    /// A chain of user-data buffers, as the driver makes them from the user's segments.
    struct Segment {
        Octets data;
        PdvDescriptor descriptor;
        std::uint16_t context = 1;
        std::size_t piece = 7;  ///< Fragments of that many octets, so that nothing depends on one fragment.
    };
    // Makes one buffer for each segment, with the descriptor in pri1 and the context identifier in
    // pri2, and joins the buffers in the order given.
    static BufferChain request(std::vector<Segment> segments) {
        std::vector<BufferChain> buffers;
        for (const Segment& segment : segments) {
            BufferChain buffer = chain_of(segment.data, segment.piece);
            buffer->pri1 = segment.descriptor;
            buffer->pri2 = segment.context;
            buffers.push_back(std::move(buffer));
        }
        return put_together(std::move(buffers));
    }
    /// The octets of each buffer of a chain.
    static std::vector<std::string> buffers_of(const BufferChain& chain) {
        // Keeps the limits between buffers, which octets_of flattens, so a test can tell in which
        // buffer a header or an end-of-contents pair lands.
        std::vector<std::string> shown_buffers;
        for (const kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
            shown_buffers.push_back(shown(kernel::test::contents(*buffer)));
        return shown_buffers;
    }

    ObjectIdRegistry registry;
};

constexpr PdvDescriptor choice(PdvChoice value) {
    return static_cast<PdvDescriptor>(value);
}
// A value that has both its first and its last part here, so its length is known and no indefinite
// length is needed.
constexpr PdvDescriptor complete = pdv::first_part | pdv::last_part;
constexpr PdvDescriptor whole_request = pdv::user_data_begins | pdv::user_data_ends;

TEST_F(UserDataEncoding, ACompleteValueInOneRequestHasDefiniteLengths) {
    const Octets data(200, 0x5A);
    BufferChain chain = request({{data, choice(PdvChoice::octet_aligned) | complete | whole_request}});
    std::uint16_t saved = 0;
    ASSERT_TRUE(pscdta(chain, saved));
    // The lengths nest: 0xC8 = 200 data octets; 0xCF = 207 = 3 for the context identifier + 4 for
    // the data's header + 200; 0xD3 = 211 = 4 for the inner header + 207.
    EXPECT_EQ(shown(octets_of(chain)), shown(hex("61 82 00 d3 30 82 00 cf 02 01 01 81 82 00 c8") + data));
    // The descriptor is replaced: pri1 keeps just the end mark, and saved hands back the
    // descriptor as it came in.
    EXPECT_EQ(chain->pri1, pdv::user_data_ends);
    EXPECT_EQ(saved, choice(PdvChoice::octet_aligned) | complete | whole_request);
}

TEST_F(UserDataEncoding, AValueSpreadOverRequestsIsFramedPartByPart) {
    const PdvDescriptor octets = choice(PdvChoice::octet_aligned);
    struct Step {
        Segment segment;
        const char* sent;
        PdvDescriptor left;
    };
    // The first part opens three indefinite lengths (61, 30, A1), each part is an OCTET STRING of
    // its own (04), and the last part closes the three with three pairs of zeros. pri1 stays 0
    // until the user data ends.
    const Step steps[] = {
        {{hex("01 02"), octets | pdv::first_part | pdv::user_data_begins}, "61 80 30 80 02 01 01 A1 80 04 02 01 02", 0},
        {{hex("03"), octets}, "04 01 03", 0},
        {{hex("04 05"), octets | pdv::last_part | pdv::user_data_ends},
         "04 02 04 05 00 00 00 00 00 00",
         pdv::user_data_ends},
    };
    for (const Step& step : steps) {
        BufferChain chain = request({step.segment});
        std::uint16_t saved = 0;
        ASSERT_TRUE(pscdta(chain, saved)) << step.sent;
        EXPECT_EQ(shown(octets_of(chain)), shown(hex(step.sent)));
        EXPECT_EQ(chain->pri1, step.left) << step.sent;
    }
}

TEST_F(UserDataEncoding, EachChoiceAndPartHasItsHeader) {
    struct Case {
        PdvChoice value;
        PdvDescriptor parts;
        std::uint16_t context;
        const char* sent;
    };
    // Contexts sit at the edges of the INTEGER coding: 127 fits one octet, 128 needs a leading
    // zero (00 80) to stay positive, and 0x8000 and 0xFFFF need three octets. None of these cases
    // gets the outer 61, so a last part closes two lengths, not three. For arbitrary data the
    // segment's own first octet, 05, serves as the BIT STRING's count of unused bits.
    const Case cases[] = {
        {PdvChoice::single_asn1_type, complete, 127, "30 08 02 01 7F A0 03 05 BB CC"},
        {PdvChoice::single_asn1_type, pdv::first_part, 128, "30 80 02 02 00 80 A0 80 05 BB CC"},
        {PdvChoice::single_asn1_type, pdv::last_part, 1, "05 BB CC 00 00 00 00"},
        {PdvChoice::single_asn1_type, 0, 1, "05 BB CC"},
        {PdvChoice::arbitrary, complete, 0x8000, "30 0A 02 03 00 80 00 82 03 05 BB CC"},
        {PdvChoice::arbitrary, pdv::first_part, 0xFFFF, "30 80 02 03 00 FF FF A2 80 03 03 05 BB CC"},
        {PdvChoice::octet_aligned, pdv::last_part, 1, "04 03 05 BB CC 00 00 00 00"},
        // A middle part is only its segment, whatever its request says of the user data.
        {PdvChoice::single_asn1_type, pdv::user_data_begins, 1, "05 BB CC"},
        {PdvChoice::octet_aligned, whole_request, 1, "04 03 05 BB CC"},
    };
    for (const Case& c : cases) {
        BufferChain chain =
            request({{hex("05 BB CC"), static_cast<PdvDescriptor>(choice(c.value) | c.parts), c.context}});
        std::uint16_t saved = 0;
        ASSERT_TRUE(pscdta(chain, saved)) << c.sent;
        EXPECT_EQ(shown(octets_of(chain)), shown(hex(c.sent)));
        // A middle part leaves pri1 at 0 even when its request carries user_data_ends, as the
        // whole_request case shows.
        if ((c.parts & complete) == 0) {
            EXPECT_EQ(chain->pri1, 0) << c.sent;
        }
    }
}

TEST_F(UserDataEncoding, SeveralValuesOfARequestEachGetTheirHeaders) {
    const PdvDescriptor single = choice(PdvChoice::single_asn1_type);
    // The end of a value begun earlier, a value in two buffers, and the start of one more; the user data ends in a
    // later request.
    BufferChain chain = request({{hex("01"), single | pdv::last_part},
                                 {hex("02"), single | pdv::first_part, 3},
                                 {hex("03"), single | pdv::last_part, 3},
                                 {hex("04"), single | pdv::first_part, 5}});
    std::uint16_t saved = 0;
    ASSERT_TRUE(pscdta(chain, saved));
    // The second value is whole within the request, so its header in the second buffer already
    // counts the third: A0 02 covers 02 and 03, and 30 07 is 3 + 2 + 2. The first buffer gets the
    // two end-of-contents pairs of its value behind its data, and the last value stays open with
    // indefinite lengths.
    EXPECT_EQ(buffers_of(chain),
              (std::vector<std::string>{"01 00 00 00 00", "30 07 02 01 03 A0 02 02", "03", "30 80 02 01 05 A0 80 04"}));

    // Complete values closing user data opened earlier: one more end-of-contents pair.
    chain = request({{hex("05"), single | complete | pdv::user_data_ends}});
    ASSERT_TRUE(pscdta(chain, saved));
    EXPECT_EQ(shown(octets_of(chain)), "30 06 02 01 01 A0 01 05 00 00");
}

TEST_F(UserDataEncoding, SimplyEncodedDataGoesAsItIs) {
    // Simply encoded data gets no header, and the extra 0x0100 bit does not survive in pri1. saved
    // must stay untouched, which is why it starts at a value other than zero.
    BufferChain chain = request({{hex("61 62"), choice(PdvChoice::simply_encoded) | whole_request | 0x0100}});
    std::uint16_t saved = 0x1234;
    ASSERT_TRUE(pscdta(chain, saved));
    EXPECT_EQ(shown(octets_of(chain)), "61 62");
    EXPECT_EQ(chain->pri1, pdv::user_data_ends);
    EXPECT_EQ(saved, 0x1234);
}

TEST_F(UserDataEncoding, ARequestThatCannotBeFramedWholeIsRefused) {
    const PdvDescriptor single = choice(PdvChoice::single_asn1_type);
    // One bad segment refuses the whole request, including a good value before it. The cases are a
    // value that changes its choice between parts, a choice of 7, and a BIT STRING claiming 8
    // unused bits where 7 is the most.
    const std::vector<std::vector<Segment>> refused = {
        {{hex("01"), single | pdv::first_part}, {hex("02"), choice(PdvChoice::simply_encoded) | pdv::last_part}},
        {{hex("01"), single | complete}, {hex("02"), 7 | complete}},
        {{hex("08 FF"), choice(PdvChoice::arbitrary) | complete}},
    };
    for (const auto& segments : refused) {
        BufferChain chain = request(segments);
        std::uint16_t saved = 0;
        EXPECT_FALSE(pscdta(chain, saved));
        EXPECT_FALSE(chain);
    }
}

TEST_F(UserDataEncoding, PpduUserDataNamesTransferSyntaxesFromTheRegistryOrInline) {
    const PdvDescriptor single = choice(PdvChoice::single_asn1_type) | complete;
    const PdvDescriptor by_ber = static_cast<PdvDescriptor>(basic_encoding_row << pdv::index_shift);
    struct Case {
        Segment segment;
        bool full_object_identifiers;
        const char* encoded;  ///< Null: refused.
    };
    // An inline name is a length octet and the object identifier in front of the data: 02 51 01,
    // then 05 00. It is accepted only with full_object_identifiers set, and a length of 0B with
    // two octets behind it is refused. With the name, the lengths grow by 4: 30 07 becomes 30 0B
    // and 61 09 becomes 61 0D. For arbitrary data, 00 alone is an empty BIT STRING, but 06 alone
    // claims unused bits in an octet that is not there.
    const Case cases[] = {
        {{hex("05 00"), single, 3}, false, "61 09 30 07 02 01 03 A0 02 05 00"},
        {{hex("05 00"), static_cast<PdvDescriptor>(single | by_ber), 3},
         false,
         "61 0D 30 0B 06 02 51 01 02 01 03 A0 02 05 00"},
        {{hex("02 51 01 05 00"), single | pdv::inline_name, 3}, true, "61 0D 30 0B 06 02 51 01 02 01 03 A0 02 05 00"},
        {{hex("02 51 01 05 00"), single | pdv::inline_name, 3}, false, nullptr},
        {{hex("0B 51 01"), single | pdv::inline_name, 3}, true, nullptr},
        {{hex("05 00"), static_cast<PdvDescriptor>(single | 50 << pdv::index_shift), 3}, false, nullptr},
        {{hex("05 00"), static_cast<PdvDescriptor>(single | acse_abstract_row << pdv::index_shift), 3}, false, nullptr},
        {{hex("05 00"), static_cast<PdvDescriptor>(single | 14 << pdv::index_shift), 3}, false, nullptr},
        {{hex("06 AB CD"), choice(PdvChoice::arbitrary), 1}, false, "61 0A 30 08 02 01 01 82 03 06 AB CD"},
        {{hex("00"), choice(PdvChoice::arbitrary), 1}, false, "61 08 30 06 02 01 01 82 01 00"},
        {{hex("06"), choice(PdvChoice::arbitrary), 1}, false, nullptr},
        {{hex("08 FF"), choice(PdvChoice::arbitrary), 1}, false, nullptr},
        {{hex("AB"), 5, 1}, false, nullptr},
        {{hex("61 62 63"), choice(PdvChoice::simply_encoded), 0}, false, "40 03 61 62 63"},
    };
    for (const Case& c : cases) {
        BufferChain chain = request({c.segment});
        const bool encoded = pscusd(chain, {registry, c.full_object_identifiers});
        ASSERT_EQ(encoded, c.encoded != nullptr) << shown(c.segment.data);
        if (!encoded) {
            EXPECT_FALSE(chain);
            continue;
        }
        EXPECT_EQ(shown(octets_of(chain)), shown(hex(c.encoded)));
    }
}

TEST_F(UserDataEncoding, PpduUserDataKeepsTheOrderOfItsValues) {
    const PdvDescriptor single = choice(PdvChoice::single_asn1_type) | complete;
    BufferChain chain = request({{hex("01 00"), single, 1}, {hex("02 00"), single, 3}});
    ASSERT_TRUE(pscusd(chain, {registry, false}));
    // Two values of 9 octets each stand in one list, hence 61 12 (18).
    EXPECT_EQ(shown(octets_of(chain)), "61 12 30 07 02 01 01 A0 02 01 00 30 07 02 01 03 A0 02 02 00");
}

TEST_F(UserDataEncoding, SimpleFramingComesOffAgain) {
    BufferChain chain = chain_of(hex("61 62"), 1);
    ASSERT_EQ(puthead(chain, simply_encoded_head), kernel::BufferStatus::done);
    EXPECT_EQ(shown(octets_of(chain)), "40 80 61 62 00 00");
    // complen counts the framing too: 2 for the head, 2 for the data, 2 for the end-of-contents
    // pair.
    EXPECT_EQ(complen(chain), 6);

    struct Case {
        const char* framed;
        std::uint8_t tag;
        const char* left;  ///< Null: not taken off, the buffer as it was.
    };
    // Definite, long-form and indefinite lengths come off. Another tag, half an end-of-contents
    // pair, a length field cut short and a tag without a length do not.
    const Case cases[] = {
        {"40 80 61 62 00 00", 0x40, "61 62"},
        {"40 03 61 62 63", 0x40, "61 62 63"},
        {"40 81 03 61 62 63", 0x40, "61 62 63"},
        {"BE 80 61 00 00", 0xBE, "61"},
        {"41 01 61", 0x40, nullptr},
        {"40 80 00", 0x40, nullptr},
        {"40 83 01", 0x40, nullptr},
        {"40", 0x40, nullptr},
    };
    for (const Case& c : cases) {
        // Fragments of two octets make a head such as 40 81 03 cross a fragment limit.
        chain = chain_of(hex(c.framed), 2);
        EXPECT_EQ(cuthead(chain, c.tag), c.left != nullptr) << c.framed;
        EXPECT_EQ(shown(octets_of(chain)), shown(hex(c.left ? c.left : c.framed)));
    }
}

}  // namespace
}  // namespace kesta::presentation

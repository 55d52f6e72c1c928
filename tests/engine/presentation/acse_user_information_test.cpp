#include "engine/presentation/acse_user_information.h"

#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "ber_elements.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;
using kesta::test::tlv;

class AcseUserInformation : public asn1::test::Asn1Test {
protected:
    static BufferChain value(const char* data, PdvDescriptor descriptor, std::uint16_t context) {
        BufferChain buffer = chain_of(hex(data), 3);
        buffer->pri1 = descriptor;
        buffer->pri2 = context;
        return buffer;
    }
    UserInformationSettings settings(bool simple = false, bool full = false) {
        return {registry, rows, false, simple, full};
    }

    ObjectIdRegistry registry;
    ConnectionRows rows;
};

constexpr PdvDescriptor octets_by_ber = 2 | basic_encoding_row << pdv::index_shift;

TEST_F(AcseUserInformation, ValuesBecomeExternals) {
    struct Case {
        const char* data;
        PdvDescriptor descriptor;
        DirectReference mode;
        bool full;
        const char* coded;  ///< Null: refused.
    };
    const Case cases[] = {
        {"AA BB", octets_by_ber, DirectReference::given, false, "28 0B 06 02 51 01 02 01 03 81 02 AA BB"},
        {"AA BB", octets_by_ber, DirectReference::left_out, false, "28 07 02 01 03 81 02 AA BB"},
        {"AA BB", 2, DirectReference::given, false, "28 07 02 01 03 81 02 AA BB"},
        {"02 51 01 AA BB", 2 | pdv::inline_name, DirectReference::given, true,
         "28 0B 06 02 51 01 02 01 03 81 02 AA BB"},
        {"02 51 01 AA BB", 2 | pdv::inline_name, DirectReference::left_out, true, "28 07 02 01 03 81 02 AA BB"},
        {"05 51", 2 | pdv::inline_name, DirectReference::given, true, nullptr},
        // A name in front of the data where names cannot go would travel as part of the value.
        {"02 51 01 AA BB", 2 | pdv::inline_name, DirectReference::given, false, nullptr},
        {"02 51 01 AA BB", 2 | pdv::inline_name, DirectReference::left_out, false, nullptr},
        {"03 AA B0", 3, DirectReference::left_out, false, "28 08 02 01 03 82 03 03 AA B0"},
        {"09 AA", 3, DirectReference::left_out, false, nullptr},
        {"05 00", 1 | pdv::first_part, DirectReference::left_out, false, nullptr},
        {"05 00", 1 | acse_abstract_row << pdv::index_shift, DirectReference::given, false, nullptr},
        {"05 00", 1 | 14 << pdv::index_shift, DirectReference::given, false, nullptr},
        {"05 00", 1 | 50 << pdv::index_shift, DirectReference::given, false, nullptr},
    };
    for (const Case& c : cases) {
        BufferChain data = value(c.data, c.descriptor, 3);
        const bool coded = acscusi(data, c.mode, settings(false, c.full));
        ASSERT_EQ(coded, c.coded != nullptr) << c.data << " " << std::hex << c.descriptor;
        if (coded) {
            EXPECT_EQ(shown(octets_of(data)), shown(hex(c.coded)));
        } else {
            EXPECT_FALSE(data);
        }
    }
    // A value whose data is only its unused-bits count is left out.
    std::vector<BufferChain> values;
    values.push_back(value("00", 3, 1));
    values.push_back(value("05 00", 1, 3));
    BufferChain data = put_together(std::move(values));
    ASSERT_TRUE(acscusi(data, DirectReference::left_out, settings()));
    EXPECT_EQ(shown(octets_of(data)), "28 07 02 01 03 A0 02 05 00");
}

TEST_F(AcseUserInformation, ExternalsBecomeValues) {
    const Octets proposed = hex("05 03 00 01 00 01 0D 00 00 03 80 04 52 01 00 01 00 02 51 01");
    struct Case {
        const char* coded;
        bool with_list;
        const char* data;  ///< Null: refused.
        PdvDescriptor descriptor;
        std::uint16_t context;
    };
    const Case cases[] = {
        {"28 07 02 01 01 81 02 AA BB", true, "AA BB", 2, 1},
        {"28 0B 06 02 51 01 02 01 01 81 02 AA BB", true, "AA BB", octets_by_ber, 1},
        {"28 0B 06 02 51 01 02 01 03 81 02 AA BB", true, "02 51 01 AA BB", 2 | pdv::inline_name, 3},
        {"28 0B 06 02 51 01 02 01 05 81 02 AA BB", true, nullptr, 0, 0},  // a context not proposed
        {"28 0B 06 02 51 01 02 01 05 81 02 AA BB", false, "AA BB", 2, 5},
        {"28 07 02 01 01 82 02 03 A0", false, "03 A0", 3, 1},
        {"28 06 06 02 51 01 81 00 28 06 81 04 01 02 03 04", false, "01 02 03 04", 2, 0},  // no context: 0
        {"28 03 02 01 01", false, nullptr, 0, 0},
        {"30 00", false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        BufferChain data = chain_of(hex(c.coded), 4);
        const bool delivered =
            acsdusi(data, c.with_list ? std::optional<OctetSpan>{proposed} : std::nullopt, settings());
        ASSERT_EQ(delivered, c.data != nullptr) << c.coded;
        if (!delivered) {
            EXPECT_FALSE(data);
            continue;
        }
        ASSERT_TRUE(data) << c.coded;
        EXPECT_EQ(shown(kernel::test::contents(*data)), shown(hex(c.data))) << c.coded;
        EXPECT_EQ(data->pri1, c.descriptor) << c.coded;
        EXPECT_EQ(data->pri2, c.context) << c.coded;
        EXPECT_EQ(data->next, nullptr) << c.coded;
    }
}

TEST_F(AcseUserInformation, ATransferSyntaxNameGoesUpOnlyWhereItsLengthCanBeTold) {
    // Context 1 names its syntaxes by registry row, which holds names of up to 31 octets; context 3 names them
    // inline, behind one length octet.
    const Octets proposed = hex("05 03 00 01 00 01 0D 00 00 03 80 04 52 01 00 01 00 02 51 01");
    struct Case {
        std::size_t length;
        std::uint8_t context;
        bool delivered;
    };
    const Case cases[] = {{31, 1, true}, {32, 1, false}, {129, 1, false}, {255, 3, true}, {300, 3, false}};
    for (const Case& c : cases) {
        const Octets name(c.length, 0x2A);
        BufferChain data = chain_of(tlv(0x28, tlv(0x06, name) + Octets{0x02, 0x01, c.context} + hex("81 02 AA BB")));
        const bool delivered = acsdusi(data, OctetSpan{proposed}, {registry, rows, true, false, false});
        ASSERT_EQ(delivered, c.delivered) << c.length;
        if (!delivered) {
            EXPECT_FALSE(data) << c.length;
            continue;
        }
        const Octets contents = kernel::test::contents(*data);
        if (c.context == 3) {
            ASSERT_EQ(contents.size(), 1 + c.length + 2);
            EXPECT_EQ(contents[0], c.length) << "the length octet in front of the name";
        } else {
            const int row = data->pri1 >> pdv::index_shift;
            ASSERT_NE(row, 0);
            EXPECT_FALSE(registry.is_abstract_syntax(row));
            EXPECT_EQ(registry.contents(row).size(), c.length);
        }
    }
}

TEST_F(AcseUserInformation, WithSimpleEncodingTheUserCodesTheField) {
    BufferChain data = chain_of(hex("A1 03 01 02 03"));
    EXPECT_FALSE(acscusi(data, DirectReference::given, settings(true)));
    EXPECT_FALSE(data);
    data = chain_of(hex("BE 03 01 02 03"));
    ASSERT_TRUE(acscusi(data, DirectReference::given, settings(true)));
    EXPECT_EQ(shown(octets_of(data)), "01 02 03");
    ASSERT_TRUE(acsdusi(data, std::nullopt, settings(true)));
    EXPECT_EQ(shown(octets_of(data)), "BE 80 01 02 03 00 00");
}

}  // namespace
}  // namespace kesta::presentation

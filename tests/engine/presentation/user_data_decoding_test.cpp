/*
 * Feeds encoded presentation user data to psdusd() and checks the chain it leaves behind. An
 * accepted encoding is replaced by one buffer for each value, with the descriptor in pri1 and the
 * presentation context in pri2; a refused one leaves no chain. The tests cover how the descriptor
 * is formed, which encoding suits which connection, and how the context list and the object
 * identifier registry limit what is let through.
 */
#include "engine/presentation/user_data_decoding.h"

#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/pdv_descriptor.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using kesta::test::hex;
using kesta::test::shown;

class UserDataDecoding : public asn1::test::Asn1Test {
protected:
    // One decoded value in comparable form: its octets as hex text, then pri1 and pri2 of its
    // buffer. The output operator lets a failed comparison print them.
    struct Value {
        std::string data;
        std::int32_t descriptor;
        std::int32_t context;
        friend bool operator==(const Value&, const Value&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Value& value) {
            return out << value.data << " / " << std::hex << value.descriptor << " / " << value.context;
        }
    };
    // Walks the chain in order and takes each buffer as one value, so an empty buffer still
    // counts.
    static std::vector<Value> values_of(const BufferChain& chain) {
        std::vector<Value> values;
        for (const kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
            values.push_back({shown(kernel::test::contents(*buffer)), buffer->pri1, buffer->pri2});
        return values;
    }

    // The registry holds the known names, and rows those a connection has learned. Both are new
    // for each test but shared by the cases within it.
    ObjectIdRegistry registry;
    ConnectionRows rows;
};

TEST_F(UserDataDecoding, ValuesGoUpWithTheirDescriptors) {
    // A list item opens with the count of octets after it, 05 or 0E here, and has its context in
    // the third and fourth octets, 00 03. The first list names the syntax by registry index 1, the
    // second spells it out.
    const Octets registry_list = hex("05 03 00 03 00 01");
    const Octets inline_list = hex("0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01");
    const char* named = "61 0D 30 0B 06 02 51 01 02 01 03 A0 02 05 00";
    struct Case {
        const char* encoded;
        std::optional<OctetSpan> list;
        std::vector<Value> values;
    };
    // The low digit of the descriptor tells the encoding: 1 for A0, 2 for 81, 3 for 82. A registry
    // index goes above it, so index 1 gives 0x0101. With inline names 0x80 is added and the name
    // 02 51 01 precedes the value. A bit string keeps its octet of unused bits, the 06 before AB
    // CD.
    const Case cases[] = {
        {"61 09 30 07 02 01 03 A0 02 05 00", std::nullopt, {{"05 00", 1, 3}}},
        {named, std::nullopt, {{"05 00", 1, 3}}},
        {named, OctetSpan{registry_list}, {{"05 00", 0x0101, 3}}},
        {named, OctetSpan{inline_list}, {{"02 51 01 05 00", 0x81, 3}}},
        {"61 0A 30 08 02 01 01 82 03 06 AB CD", std::nullopt, {{"06 AB CD", 3, 1}}},
        {"61 12 30 07 02 01 01 81 02 01 00 30 07 02 01 03 A0 02 02 00",
         std::nullopt,
         {{"01 00", 2, 1}, {"02 00", 1, 3}}},
        {"61 0A 30 08 02 03 00 80 00 81 01 07", std::nullopt, {{"07", 2, 0x8000}}},
        // An empty value is a value still.
        {"61 0F 30 05 02 01 01 81 00 30 06 02 01 03 81 01 07", std::nullopt, {{"", 2, 1}, {"07", 2, 3}}},
    };
    for (const Case& c : cases) {
        BufferChain data = chain_of(hex(c.encoded), 3);
        ReceivedUserData received{2, false, false, false, c.list, &registry, &rows, false};
        ASSERT_TRUE(psdusd(data, received)) << c.encoded;
        EXPECT_EQ(values_of(data), c.values) << c.encoded;
    }
}

TEST_F(UserDataDecoding, TheFormMustSuitTheConnection) {
    struct Case {
        const char* encoded;
        ReceivedUserData received;
        bool accepted;
    };
    const char* simple = "40 03 61 62 63";
    const char* full = "61 09 30 07 02 01 03 A0 02 05 00";
    // The first member is the number of contexts, and neighbouring rows differ in one flag where
    // they can. With one context, simple encoding passes while the flags are clear and is refused
    // once the first or second is set.
    const Case cases[] = {
        {simple, {1, false, false, false}, true},
        {simple, {0, false, true, false}, true},
        {simple, {2, true, true, true}, true},
        {simple, {1, false, true, false}, false},
        {simple, {1, true, false, false}, false},
        // One context without context management allows either form (ISO 8823 clause 8.4.2): a peer's CPA or CPR
        // that answers in full encoding is read.
        {full, {1, false, false, false}, true},
        {full, {1, false, true, false}, true},
        {full, {1, true, false, false}, true},
        {full, {2, false, false, true}, false},
        {full, {0, false, true, false}, false},
        {"61 09 30 07 02 01 03 A0 02 05 00 00", {2}, false},  // an octet after the user data
        {"62 00", {2}, false},
        {"61 05 30 03 02 01 03", {2}, false},  // a value without its data
    };
    for (const Case& c : cases) {
        BufferChain data = chain_of(hex(c.encoded));
        EXPECT_EQ(psdusd(data, c.received), c.accepted) << c.encoded;
        if (!c.accepted) {
            // After a refusal the chain must be gone, so that no partly decoded data can go up.
            EXPECT_FALSE(data);
        }
    }
    BufferChain data = chain_of(hex(simple));
    ASSERT_TRUE(psdusd(data, {1}));
    // Simple encoding names no context, so both the descriptor and the context are 0.
    EXPECT_EQ(values_of(data), (std::vector<Value>{{"61 62 63", 0, 0}}));
    data = chain_of(hex("40 00"));  // empty Simply-encoded-data: no buffer goes up
    ASSERT_TRUE(psdusd(data, {1}));
    EXPECT_FALSE(data);
}

TEST_F(UserDataDecoding, ContextsOutsideTheListAreRefused) {
    const Octets list = hex("05 03 00 01 00 01 04 00 00 05 21");
    // Starts as true to show that seamod() clears it when it finds context 5, which is in the
    // second item.
    bool inline_names = true;
    EXPECT_TRUE(seamod(5, list, inline_names));
    EXPECT_FALSE(inline_names);
    EXPECT_FALSE(seamod(3, list, inline_names));
    // The count 09 promises nine octets where five follow.
    EXPECT_FALSE(seamod(1, hex("09 03 00 01 00 01"), inline_names));  // an item that leaves the list
    BufferChain data = chain_of(hex("61 09 30 07 02 01 03 A0 02 05 00"));
    EXPECT_FALSE(psdusd(data, {2, false, false, false, OctetSpan{list}, &registry, &rows, false}));
    data = chain_of(hex("61 07 30 05 02 01 03 81 00"));  // empty, and still in no context of the list
    EXPECT_FALSE(psdusd(data, {2, false, false, false, OctetSpan{list}, &registry, &rows, false}));
    // A name the registry does not know and may not learn.
    data = chain_of(hex("61 0E 30 0C 06 03 51 01 07 02 01 01 A0 02 05 00"));
    // Context 1 is in the list, so the refusal can come from the name alone.
    EXPECT_FALSE(psdusd(data, {2, false, false, false, OctetSpan{list}, &registry, &rows, false}));
    data = chain_of(hex("61 0E 30 0C 06 03 51 01 07 02 01 01 A0 02 05 00"));
    // The same octets with the last member true: the name is learned as index 14, which gives the
    // descriptor 0x0E01.
    ASSERT_TRUE(psdusd(data, {2, false, false, false, OctetSpan{list}, &registry, &rows, true}));
    EXPECT_EQ(values_of(data), (std::vector<Value>{{"05 00", 0x0E01, 1}}));
    // Gives back the name that this connection's rows took in the registry.
    registry.release(rows);
}

}  // namespace
}  // namespace kesta::presentation

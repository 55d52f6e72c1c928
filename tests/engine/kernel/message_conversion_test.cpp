#include "engine/kernel/message_conversion.h"

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "engine/kernel/interaction.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;
using kesta::test::pattern;
using kesta::test::shown;

using Buffers = BufferTest;

TEST_F(Buffers, TheDriverCopiesSmallMessagesBehindABufferAndLinksLargerOnes) {
    for (auto [size, copied] : {std::pair{63, true}, {64, false}}) {
        streams::Message first = streams::message_of(streams::M_DATA, hex("01"));
        bcb* buffer = KmxApbuf(nullptr, first, nullptr);
        ASSERT_NE(buffer, nullptr);
        BufferChain held = buffer_of(hex("AA"), Placement::room_behind);
        streams::Message more = streams::message_of(streams::M_DATA, pattern(static_cast<std::size_t>(size)));
        EXPECT_EQ(KmxApbuf(held.get(), more, nullptr), held.get());
        EXPECT_FALSE(more);
        EXPECT_EQ(held->length, 1 + size);
        EXPECT_EQ(fragments(*held), copied ? 1u : 2u) << size;
        EXPECT_TRUE(sound(*held));
        BufferChain wrapped{buffer};
        EXPECT_EQ(shown(contents(*wrapped)), "01");
    }
}

TEST_F(Buffers, AnInteractionIsBuiltInsideTheMessageThatCarriesIt) {
    struct Case {
        std::size_t block_size;
        std::size_t parameters_at;
        std::int32_t length;
        std::ptrdiff_t interaction_at;  ///< From the start of the data block.
    };
    for (auto [block_size, parameters_at, length, interaction_at] :
         {Case{300, 80, 40, 24}, Case{300, 12, 4, 8}, Case{200, 150, 20, 16}, Case{192, 0, 0, 8}}) {
        streams::Message message = streams::allocb(block_size);
        std::uint8_t* parameters = message->b_datap->db_base + parameters_at;
        Octets expected = pattern(static_cast<std::size_t>(length), static_cast<unsigned>(parameters_at));
        std::copy(expected.begin(), expected.end(), parameters);
        BufferChain chain1 = buffer_of(hex("01"));
        BufferChain none;
        std::uint8_t* base = message->b_datap->db_base;

        intcb* interaction = OI_translate(message, parameters, length, chain1, none);
        ASSERT_NE(interaction, nullptr) << parameters_at;
        EXPECT_FALSE(message);
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(interaction) - base, interaction_at) << parameters_at;
        EXPECT_EQ(interaction->parameter_length(), length);
        EXPECT_EQ(shown(OctetSpan{interaction->parameters}.first(static_cast<std::size_t>(length))), shown(expected));
        EXPECT_EQ(interaction->flags, length <= 4 ? 0x22 : 0x20);
        EXPECT_EQ(interaction->magic, interaction_magic);
        ASSERT_TRUE(interaction->chain1);
        EXPECT_FALSE(chain1);
        osirelb(interaction->chain1);
        interaction->~intcb();
        OI_release(interaction);
    }
}

TEST_F(Buffers, AnInteractionIsNotBuiltInASharedOrSmallBlock) {
    streams::Message small = streams::allocb(191);
    streams::Message shared = streams::allocb(400);
    streams::Message duplicate = streams::dupb(*shared);
    BufferChain none1, none2;
    EXPECT_EQ(OI_translate(small, small->b_rptr, 0, none1, none2), nullptr);
    EXPECT_EQ(OI_translate(shared, shared->b_rptr, 0, none1, none2), nullptr);
    EXPECT_TRUE(small);
    EXPECT_TRUE(shared);

    intcb* made = KmxAllocIntcb(3);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->flags, 0x22);
    EXPECT_EQ(made->parameter_length(), 3);
    made->~intcb();
    OI_release(made);
}

}  // namespace
}  // namespace kesta::kernel::test

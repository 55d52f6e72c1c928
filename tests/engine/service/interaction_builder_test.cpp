/*
 * Sends a parameter block built by build() through the engine and reads it back with
 * parameters_of, both in the receiving entity and from a block cut short. The receiver must read
 * while GIP still points to the delivered interaction, so on_event copies the fields out during
 * delivery.
 */
#include "engine/service/interaction_builder.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/endian.h"
#include "engine/kernel/scheduler.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::service {
namespace {

using kernel::test::Delivery;
using kesta::test::hex;

/// A block of the shape the services use: an octet and a big-endian size.
struct SizedOptions {
    std::uint8_t options;
    std::uint8_t spare[3];
    be32 size;
};

class InteractionBuilderTest : public kernel::test::EngineTest {
protected:
    // SAP 40 joins user entity 50 to provider entity 40, and open_channel needs that path.
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 40});
        add_entity({.number = 50});
        add_entity({.number = 80, .boundary = true});
        add_sap({.index = 40, .user = 50, .provider = 40});
        start();
    }
};

TEST_F(InteractionBuilderTest, ABlockTravelsBigEndianAndReadsBackWithZerosBehindIt) {
    chcb* channel = open_channel(40, 50);
    ASSERT_NE(channel, nullptr);
    std::optional<SizedOptions> received;
    entity(40).on_event = [&](const Delivery&) { received = parameters_of<SizedOptions>(*kernel::GIP); };
    send(channel, build(0x2100, SizedOptions{0x61, {}, 0x01020304}, EngineTest::chain_of(hex("AA"))));
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    // The three spare octets are sent as zeros, and the size follows with its highest octet first.
    EXPECT_EQ(deliveries[0].parameters, hex("61 00 00 00 01 02 03 04"));
    EXPECT_EQ(deliveries[0].chain1, hex("AA"));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size.value(), 0x01020304u);

    kernel::intcb* short_block = build(0x2403);
    // With only one octet in the block, size lies wholly beyond its end and has to read as 0.
    short_block->parameter_length() = 1;
    EXPECT_EQ(parameters_of<SizedOptions>(*short_block).size.value(), 0u) << "nothing past the block is read";
    kernel::relinter(short_block);
    kernel::xfer(channel, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::service

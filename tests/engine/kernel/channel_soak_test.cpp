// Random traffic over a few channels and to their SAP, with shortages, stopped sides, crossing ends and builders left
// without memory, must always leave the engine with every interaction, buffer and channel back once the channels are
// aborted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "platform/streams/allocation_faults.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

constexpr int provider = 40;
constexpr int user = 50;
constexpr int sap = 40;

class ChannelSoakTest : public EngineTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = provider, .channels = 4});
        add_entity({.number = user});
        add_entity({.number = 80, .boundary = true});
        add_sap({.index = sap, .user = user, .provider = provider, .service = service::transport});
        GCB.long_pool.count = 2;  // small pools, so that a failed allocation soon leaves the builder the spare
        start();
        entity(provider).on_event = [](const Delivery& d) {
            if (d.code == 0x2100) xfer(GCP, 0, 0x1201);
        };
    }

    /// The channels still open: a released one leaves its provider's list at once and is never touched again.
    void forget_released() {
        std::erase_if(open, [this](chcb* channel) {
            for (chcb* c = entity(provider).entity.first_channel; c != nullptr; c = c->next_channel) {
                if (c == channel) return false;
            }
            return true;
        });
    }

    /// One step of traffic, the operations weighted so that channels live long enough to carry data.
    void random_step(std::mt19937& random) {
        forget_released();
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const int operation = pick(32);
        if (operation == 0) {
            GCBM.shortage = ShortageFlags{Shortage::buffer_blocks};
            return;
        }
        if (operation < 3) {
            GCBM.shortage = {};
            return Susp2Act();
        }
        if (operation < 7) return run();
        if (operation < 9 || open.empty()) {
            if (chcb* channel = open_channel(sap, user)) {
                xfer(channel, 0, 0x2100);
                open.push_back(channel);
            }
            return;
        }
        chcb* channel = open[static_cast<std::size_t>(pick(static_cast<int>(open.size())))];
        const bool from_user = pick(2) == 0;
        act_as(from_user ? user : provider);
        const CodeWord direction = from_user ? code::down : code::up;
        switch (operation) {
        case 9: xfer(channel, 0, direction | 0x0403); return;   // abort
        case 10: xfer(channel, 0, direction | 0x0803); return;  // orderly end
        case 11:
        case 12: xfer(channel, 0, direction | 0x0204); return;  // expedited
        case 13: ChanSusp(channel, nullptr); return;
        case 19:
        case 20: osiyfer(interaction_of(direction, {}, chain_of(kesta::test::pattern(1 + pick(40)))), sap); return;
        case 17:
        case 18:
            streams::fail_allocations(streams::Allocator::message_blocks);
            xfer(channel, 0, direction | 0x0202);
            streams::stop_failing_allocations(streams::Allocator::message_blocks);
            return;
        case 14:
        case 15:
        case 16: ChanActive(channel); return;
        default: xferb(channel, chain_of(kesta::test::pattern(1 + pick(40))), {}, 0x80, direction | 0x0202); return;
        }
    }

    std::vector<chcb*> open;
};

TEST_P(ChannelSoakTest, EverythingComesBackOnceTheChannelsAreAborted) {
    std::mt19937 random{GetParam()};
    for (int step = 0; step < 400; ++step) {
        random_step(random);
        ASSERT_TRUE(queues_sound()) << "after step " << step;
    }

    GCBM.shortage = {};
    Susp2Act();
    forget_released();
    for (chcb* channel : open) {
        act_as(provider);
        ChanActive(channel);
        act_as(user);
        ChanActive(channel);
        xfer(channel, 0, 0x2403);
    }
    run();
    EXPECT_EQ(stops, 0) << "the engine stopped with code " << last_stop;
    EXPECT_TRUE(nothing_held());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChannelSoakTest, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace kesta::kernel::test

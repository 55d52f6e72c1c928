// Random messages from an unprivileged user on registered OPI streams of both forms, through the multiplexer in a
// STREAMS layer: whatever they hold, the engine stays up, and once the streams close nothing they made is left.
#include <gtest/gtest.h>

#include <random>

#include "../multiplexer_fixture.h"
#include "base/octet_writer.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/segment_allocator.h"
#include "modules/stackmux/engine_assembly.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

/// What the engine holds for its users: memory segments in use besides the one channel and one context each
/// entity keeps reserved for its next test-then-take, contexts, channels, buffers in use, the spare buffers.
struct Holdings {
    std::size_t segments = 0;
    std::size_t buffers_in_use = 0;
    std::int32_t spare_buffers = 0;
    std::int16_t free_contexts = 0;
    std::int16_t free_channels = 0;
    friend bool operator==(const Holdings&, const Holdings&) = default;
};

Holdings holdings() {
    std::size_t reserved = 0;
    for (const kernel::lecb* entity : {kernel::GCB.first_entity, kernel::GCB.upper_boundary})
        for (const kernel::Slot* table : {entity->channel_table, entity->context_table})
            if (table != nullptr && table[0].pointer != nullptr) ++reserved;
    Holdings now{kernel::segment_census().used_segments - reserved, 0, kernel::GCBM.buffer_count,
                 kernel::GCB.upper_boundary->free_contexts, kernel::GCB.first_entity->free_channels};
    for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++now.buffers_in_use;
    return now;
}

void PrintTo(const Holdings& h, std::ostream* out) {
    *out << "segments " << h.segments << " buffers " << h.buffers_in_use << " spare " << h.spare_buffers << " contexts "
         << h.free_contexts << " channels " << h.free_channels;
}

class OpiNoiseTest : public OpiStreamTest {
protected:
    OpiNoiseTest() { stackmux::use_sap_tree(install_transport_sap); }
};

/// A message of a random kind: mostly well-formed headers of the events the interface knows, with random words,
/// identifiers drawn from those the driver gave out, random parameters and data.
struct Noise {
    std::mt19937 random{11};
    std::vector<std::uint32_t> identifiers{0};

    std::uint32_t pick(std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); }

    Octets control() {
        static constexpr std::uint16_t events[] = {0x4141, 0x4161, 0x4222, 0x4242, 0x4243, 0x4244, 0x4245, 0x4246,
                                                   0x4247, 0x4421, 0x4266, 0x2100, 0x2201, 0x2202, 0x2403, 0x2204,
                                                   0x2205, 0x2206, 0x22C2, 0x2000, 0x62E0, 0x4268};
        static constexpr std::uint16_t type_bits[] = {0x8000, 0x4000, 0x2000, 0x0800, 0x0400, 0x0020, 0x0010, 0x0008};
        std::uint16_t type = 0;
        for (std::uint16_t bit : type_bits)
            if (pick(3) == 0 || (bit == 0x8000 && pick(8) != 0)) type |= bit;
        Octets message;
        OctetWriter out{message};
        out.u16(type).u16(events[pick(std::size(events))]).u16(static_cast<std::uint16_t>(random()));
        out.u16(static_cast<std::uint16_t>(random()));
        out.u16(pick(4) ? 0x20 : static_cast<std::uint16_t>(random())).u16(pick(4) ? 1 : pick(3));
        out.u32(identifiers[pick(static_cast<std::uint32_t>(identifiers.size()))]).u32(pick(4));
        const std::size_t parameters = pick(4) ? pick(40) : pick(140);
        for (std::size_t k = 0; k < parameters; ++k) out.u8(static_cast<std::uint8_t>(pick(3) ? random() : 0));
        message.resize(pick(8) ? message.size() : pick(static_cast<std::uint32_t>(message.size()) + 1));
        return message;
    }

    std::optional<Octets> data() {
        if (pick(3) != 0) return std::nullopt;
        return Octets(pick(5) ? pick(64) : pick(600), static_cast<std::uint8_t>(random()));
    }

    /// Keeps the identifiers an answer names.
    void learn(const Octets& answer) {
        if (answer.size() >= 20 && (answer[0] & 0x40))
            identifiers.push_back(
                static_cast<std::uint32_t>(answer[16] << 24 | answer[17] << 16 | answer[18] << 8 | answer[19]));
    }
};

TEST_F(OpiNoiseTest, RandomMessagesOnRegisteredStreamsNeverStopTheEngineAndLeaveNothingBehind) {
    [[maybe_unused]] auto operator_stream = started_operator();
    const Holdings before = holdings();
    Noise noise;
    const Octets packet_registration = hex("C8 00 41 41 00 00 00 00 00 20 00 01 00 00 00 00 00 00 00 07 "
                                           "00 18 00 00 00 00 00 5B 00 00 00 07 00 00 00 03");
    auto registered = [&](bool packet) {
        auto stream = harness.open("stackmux");
        EXPECT_EQ(stream.put(packet ? packet_registration : transport_registration, std::nullopt), 0);
        for (auto message = stream.get(); message.error == 0; message = stream.get())
            if (message.control) noise.learn(*message.control);
        return stream;
    };
    UserStream streams[] = {registered(false), registered(true)};
    int delivered = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t which = noise.pick(2);
        UserStream& stream = streams[which];
        const Octets control = noise.control();
        if (stream.put(control, noise.data(), noise.pick(6) == 0) != 0) {
            // A stream its user broke is in error until closed: the next messages go on a new one.
            stream.close();
            stream = registered(which == 1);
            continue;
        }
        ++delivered;
        for (auto message = stream.get(); message.error == 0; message = stream.get())
            if (message.control) noise.learn(*message.control);
    }
    EXPECT_GT(delivered, 3000);
    EXPECT_TRUE(kernel::engine_started());
    EXPECT_EQ(logged("KESTA CRASH"), 0);
    for (auto& stream : streams) stream.close();
    EXPECT_EQ(holdings(), before);
}

}  // namespace
}  // namespace kesta::test

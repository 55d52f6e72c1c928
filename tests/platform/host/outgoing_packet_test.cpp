// The host's packets gathered from the octets they carry: what the socket takes is the frame that the library reads.
#include "platform/host/outgoing_packet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

// An absent part and a present part with no octets are different inputs, so each part is an
// optional list and not just a list.
struct GatheredCase {
    std::string name;
    std::optional<std::vector<Octets>> control;  ///< Absent, or its pieces.
    std::optional<std::vector<Octets>> data;
};

// Absent pieces leave the part untouched. An empty list still adds one empty piece, because the
// loop adds nothing and the part would otherwise pass for absent.
host::GatheredPart part_of(const std::optional<std::vector<Octets>>& pieces) {
    host::GatheredPart part;
    if (pieces)
        for (const Octets& piece : *pieces) part.add(piece);
    if (pieces && pieces->empty()) part.add({});
    return part;
}

// Gives the plain form that encode_frame takes: absent stays absent, and an empty list becomes
// present, empty octets.
std::optional<Octets> joined(const std::optional<std::vector<Octets>>& pieces) {
    if (!pieces) return std::nullopt;
    Octets octets;
    for (const Octets& piece : *pieces) append(octets, piece);
    return octets;
}

TEST(OutgoingPacket, IsTheFrameOfItsPartsJoinedWhetherSentOrKeptForLater) {
    // The pieces vary in number and size: 2, 1, 0 and 3 octets of data must join as 10 to 15
    // without a gap, and the last case carries 9004.
    const std::vector<GatheredCase> cases{
        {"no parts", std::nullopt, std::nullopt},
        {"empty parts, present", std::vector<Octets>{}, std::vector<Octets>{{}}},
        {"one piece each", std::vector<Octets>{hex("01 02")}, std::vector<Octets>{hex("AA")}},
        {"data alone, from two messages' parts", std::nullopt,
         std::vector<Octets>{hex("10 11"), hex("12"), {}, hex("13 14 15")}},
        {"a table and four pieces", std::vector<Octets>{hex("00 00 00 02"), hex("00 00 00 01")},
         std::vector<Octets>{hex("C1 C2"), hex("D1"), hex("C3"), Octets(9000, 0x5A)}},
    };
    int ends[2];
    // SOCK_SEQPACKET keeps record boundaries, so one recv takes one packet even when two are
    // queued; SOCK_NONBLOCK makes a missing packet fail the size check instead of hanging the
    // test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
    FileDescriptor near{ends[0]}, far{ends[1]};
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        host::OutgoingPacket packet{.control = part_of(one.control), .data = part_of(one.data)};
        packet.header.kind = host_link::PacketKind::reply;
        packet.header.sequence = 7;
        const Octets expected = host_link::encode_frame(packet.header, joined(one.control), joined(one.data));
        EXPECT_EQ(host::encode_packet(packet), expected);

        // Two in one write, as a reply and its notice go.
        const host::OutgoingPacket both[2]{packet, packet};
        ASSERT_EQ(host::send_packets_now(near.get(), both), 2);
        for (int copy = 0; copy < 2; ++copy) {
            // The spare octet exposes a packet that is too long: recv cuts a record to the buffer,
            // so with an exact buffer the excess would go unnoticed.
            Octets received(expected.size() + 1);
            const ssize_t size = recv(far.get(), received.data(), received.size(), 0);
            ASSERT_EQ(size, static_cast<ssize_t>(expected.size()));
            received.resize(static_cast<std::size_t>(size));
            EXPECT_EQ(received, expected);
            auto frame = host_link::parse_frame(received);
            ASSERT_TRUE(frame);
            // Equal octets alone don't show that presence survives parsing, so it is checked for
            // each part.
            EXPECT_EQ(frame->control.has_value(), one.control.has_value());
            EXPECT_EQ(frame->data.has_value(), one.data.has_value());
        }
    }
}

}  // namespace
}  // namespace kesta::test

// The frames a program sends: a frame whose data part is gathered from pieces is the very packet of its parts joined.
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <sys/socket.h>

#include <vector>

#include "base/files.h"
#include "platform/client/frames.h"
#include "platform/client/host_link.h"

namespace kesta::test {
namespace {

/// Octets `size` long, each telling its piece and place.
Octets piece_octets(std::size_t size, std::uint8_t tag) {
    Octets octets(size);
    // The sum is cut to eight bits. Piece 1 starts 31, 32, 33 and piece 2 starts 62, so swapped or
    // shifted pieces would change the packet.
    for (std::size_t i = 0; i < size; ++i) octets[i] = static_cast<std::uint8_t>(tag * 31 + i);
    return octets;
}

TEST(GatheredFrames, AreThePacketOfTheirPiecesJoined) {
    struct Case {
        const char* what;
        bool control;
        std::vector<std::size_t> pieces;
    };
    // Eighty pieces of 3 octets, one of them emptied, make 237 octets: many pieces but little
    // data, which aims at the number of pieces and not at the size.
    std::vector<std::size_t> many_small(80, 3);
    many_small[7] = 0;
    const Case cases[] = {
        {"a value's three messages, control and data each", true, {4, 4106, 4, 4104, 4, 25}},
        {"absent and empty parts among them", true, {0, 12, 5, 0, 0, 0, 7, 1}},
        {"every piece empty: a data part of no octets", true, {0, 0, 0, 0}},
        {"no control part", false, {100, 200}},
        {"more pieces than are sent where they lie", true, many_small},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Octets> octets;
        for (std::size_t i = 0; i < test.pieces.size(); ++i)
            octets.push_back(piece_octets(test.pieces[i], static_cast<std::uint8_t>(i)));
        // The spans point into the octets vector, so they are taken after it is filled, and it has
        // to live until the frame is sent.
        std::vector<OctetSpan> pieces(octets.begin(), octets.end());
        Octets joined;
        for (OctetSpan piece : pieces) append(joined, piece);
        const Octets control = piece_octets(16, 0xC0);
        const std::optional<OctetSpan> control_part = test.control ? std::optional<OctetSpan>{control} : std::nullopt;
        host_link::FrameHeader header{.kind = host_link::PacketKind::request, .call = host_link::Call::putmsgs};
        // Four different octets, so that a sequence written in another order would show.
        header.sequence = 0x01020304;
        header.first = RS_HIPRI;

        int ends[2];
        // SOCK_SEQPACKET keeps packet boundaries, so a single recv returns one whole frame, and a
        // frame sent in two packets would fail the comparison.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        FileDescriptor program{ends[0]}, host{ends[1]};
        ASSERT_TRUE(host_link::send_gathered_frame(program.get(), header, control_part, pieces));
        // The extra octet lets a packet beyond the limit arrive longer than allowed instead of
        // being cut to a legal length.
        Octets room(host_link::max_frame + 1);
        const ssize_t size = recv(host.get(), room.data(), room.size(), 0);
        ASSERT_GE(size, 0);
        room.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(room, host_link::encode_frame(header, control_part, OctetSpan{joined}));
    }
}

}  // namespace
}  // namespace kesta::test

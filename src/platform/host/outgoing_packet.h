// The host's packets to a program, gathered from the octets they carry where those lie.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "base/octets.h"
#include "platform/client/frames.h"

namespace kesta::host {

/// One part of a frame (its control part or its data part), present or absent, as the pieces that make it up in
/// order. A reply gathers a message's octets from its blocks, and a second message's after them, without copying
/// them into one buffer first.
class GatheredPart {
public:
    static constexpr std::size_t max_pieces = 4;

    GatheredPart() = default;
    /// The part that `octets` is, or an absent one; not explicit, so that a part is given as its octets.
    GatheredPart(std::optional<OctetSpan> octets) {
        if (octets) add(*octets);
    }

    /// Makes the part present, with `octets` after what it holds; empty octets take no piece.
    void add(OctetSpan octets);
    bool present() const { return present_; }
    std::size_t size() const;
    std::span<const OctetSpan> pieces() const { return std::span{pieces_}.first(count_); }

private:
    bool present_ = false;
    std::array<OctetSpan, max_pieces> pieces_{};
    std::size_t count_ = 0;
};

/// A frame to send: its header, whose lengths are filled in from the parts, and its parts, whose octets stay
/// valid until it has gone.
struct OutgoingPacket {
    host_link::FrameHeader header;
    GatheredPart control;
    GatheredPart data;
};

/// Sends `packets` in order, one each, with one system call and without waiting: the number that went, or -1 with
/// errno when not even the first could (EAGAIN when the socket has no room for it).
int send_packets_now(int socket, std::span<const OutgoingPacket> packets);

/// The packet as one buffer, for a socket that has no room for it yet.
Octets encode_packet(const OutgoingPacket& packet);

}  // namespace kesta::host

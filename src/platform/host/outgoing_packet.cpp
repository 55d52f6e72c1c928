#include "platform/host/outgoing_packet.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kesta::host {

namespace {

/// The most packets that one call of `send_packets_now` sends.
constexpr std::size_t max_batch = 8;

std::int32_t length_of(const GatheredPart& part) {
    return part.present() ? static_cast<std::int32_t>(part.size()) : -1;
}

/// One packet as the parts of one message of the socket: the header with its lengths, then the pieces with octets.
struct GatheredPacket {
    void describe(const OutgoingPacket& packet, msghdr& message) {
        header = packet.header;
        header.control_length = length_of(packet.control);
        header.data_length = length_of(packet.data);
        parts[0] = {&header, sizeof header};
        count = 1;
        for (const GatheredPart* part : {&packet.control, &packet.data})
            for (OctetSpan piece : part->pieces())
                parts[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
        message.msg_iov = parts;
        message.msg_iovlen = count;
    }

    host_link::FrameHeader header;
    iovec parts[1 + 2 * GatheredPart::max_pieces];  // filled by `describe` as far as it counts
    std::size_t count = 0;
};

}  // namespace

void GatheredPart::add(OctetSpan octets) {
    present_ = true;
    if (octets.empty()) return;
    if (count_ == max_pieces) throw std::logic_error("a part gathered from too many pieces");
    pieces_[count_++] = octets;
}

std::size_t GatheredPart::size() const {
    std::size_t size = 0;
    for (OctetSpan piece : pieces()) size += piece.size();
    return size;
}

int send_packets_now(int socket, std::span<const OutgoingPacket> packets) {
    packets = packets.first(std::min(packets.size(), max_batch));
    // Only the entries that go are filled in: most writes are one reply, or a reply and its notice.
    GatheredPacket gathered[max_batch];
    mmsghdr messages[max_batch];
    for (std::size_t i = 0; i < packets.size(); ++i) {
        messages[i] = {};
        gathered[i].describe(packets[i], messages[i].msg_hdr);
    }
    int sent;
    do sent = sendmmsg(socket, messages, static_cast<unsigned>(packets.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

Octets encode_packet(const OutgoingPacket& packet) {
    host_link::FrameHeader header = packet.header;
    header.control_length = length_of(packet.control);
    header.data_length = length_of(packet.data);
    Octets octets;
    octets.reserve(sizeof header + packet.control.size() + packet.data.size());
    append(octets, octets_of(header));
    for (const GatheredPart* part : {&packet.control, &packet.data})
        for (OctetSpan piece : part->pieces()) append(octets, piece);
    return octets;
}

}  // namespace kesta::host

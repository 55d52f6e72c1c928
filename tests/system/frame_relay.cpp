#include "frame_relay.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "base/octets.h"

namespace kesta::test {
namespace {

using Clock = std::chrono::steady_clock;

/// The largest frame the relay passes; an Ethernet frame with room to spare.
constexpr std::size_t frame_room = 2048;
/// A frame held back goes out after this many later frames of its direction, or after this long.
constexpr int most_frames_overtaking = 3;
constexpr auto longest_hold = std::chrono::milliseconds(20);
/// How long the loop waits for a frame before it looks at the held ones and whether it is to stop.
constexpr int poll_milliseconds = 5;

/// Where the parts of an LLC frame that carries CLNP begin (IEEE 802.3 and 802.2; ISO 8473 clause 7.2).
constexpr std::size_t llc_header_at = 14;
constexpr std::size_t clnp_at = llc_header_at + 3;
constexpr std::uint8_t network_layer_sap = 0xFE;
constexpr std::uint8_t clnp_identifier = 0x81;
constexpr std::uint8_t clnp_data_type = 0x1C;
constexpr std::uint8_t clnp_type_bits = 0x1F;
constexpr std::uint8_t clnp_segmenting = 0x80;
constexpr std::size_t clnp_addresses_at = 9;
/// The TPDU code of a DT, in the top four bits (ISO 8073 clause 13.7).
constexpr std::uint8_t dt_code = 0xF0;

/// Opens a packet socket that takes every frame of `interface`, whoever it is for.
FileDescriptor open_socket(const std::string& interface, std::string& why_not) {
    FileDescriptor socket{::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL))};
    const unsigned index = if_nametoindex(interface.c_str());
    if (!socket || index == 0) {
        why_not = "no packet socket on " + interface + ": " + std::strerror(errno);
        return {};
    }
    sockaddr_ll place{};
    place.sll_family = AF_PACKET;
    place.sll_protocol = htons(ETH_P_ALL);
    place.sll_ifindex = static_cast<int>(index);
    packet_mreq everything{};
    everything.mr_ifindex = static_cast<int>(index);
    everything.mr_type = PACKET_MR_PROMISC;
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&place), sizeof place) != 0 ||
        setsockopt(socket.get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &everything, sizeof everything) != 0) {
        why_not = "cannot bridge " + interface + ": " + std::strerror(errno);
        return {};
    }
    return socket;
}

/// A class 4 DT as a frame carries it: the connection's DST-REF and the DT's number.
struct DtSeen {
    std::uint16_t reference;
    std::uint32_t number;
    std::uint32_t modulus;
};

/// The DT that a frame carries, behind any TPDUs concatenated before it; none for other frames and for the later
/// segments of a segmented CLNP PDU.
std::optional<DtSeen> dt_in(OctetSpan frame) {
    if (frame.size() <= clnp_at + clnp_addresses_at || frame[llc_header_at] != network_layer_sap) return std::nullopt;
    const OctetSpan pdu = frame.subspan(clnp_at);
    if (pdu[0] != clnp_identifier || (pdu[4] & clnp_type_bits) != clnp_data_type || pdu[1] >= pdu.size())
        return std::nullopt;
    std::size_t at = clnp_addresses_at;
    for (int address = 0; address < 2 && at < pdu[1]; ++address) at += 1 + pdu[at];
    if ((pdu[4] & clnp_segmenting) != 0 && (at + 4 > pdu[1] || (pdu[at + 2] | pdu[at + 3]) != 0)) return std::nullopt;
    OctetSpan tpdus = pdu.subspan(pdu[1]);
    while (tpdus.size() >= 2 && tpdus[0] + 1u <= tpdus.size()) {
        const std::size_t length = tpdus[0];
        if ((tpdus[1] & 0xF0) == dt_code && length >= 4) {
            // Normal DTs have a header of 4 octets after the LI, extended ones 7; a checksum parameter adds 4.
            if (length % 4 == 0)
                return DtSeen{static_cast<std::uint16_t>(tpdus[2] << 8 | tpdus[3]), tpdus[4] & 0x7Fu, 0x80};
            if (length >= 7)
                return DtSeen{
                    static_cast<std::uint16_t>(tpdus[2] << 8 | tpdus[3]),
                    static_cast<std::uint32_t>((tpdus[4] & 0x7F) << 24 | tpdus[5] << 16 | tpdus[6] << 8 | tpdus[7]),
                    0x80000000u};
            return std::nullopt;
        }
        tpdus = tpdus.subspan(length + 1);
    }
    return std::nullopt;
}

}  // namespace

/// One direction through the relay: the frames held back in it, and the next new DT number of each connection.
struct FrameRelay::Side {
    struct Held {
        Octets frame;
        int overtaking_left;
        Clock::time_point due;
    };
    std::deque<Held> held;
    std::map<std::uint16_t, std::uint32_t> next_new;

    /// Whether a DT was sent before: its number lies behind the next new one of its connection.
    bool repeats(const DtSeen& dt) {
        auto [place, first] = next_new.try_emplace(dt.reference, dt.number);
        const std::uint32_t ahead = (dt.number - place->second) & (dt.modulus - 1);
        if (!first && ahead >= dt.modulus / 2) return true;
        place->second = (dt.number + 1) & (dt.modulus - 1);
        return false;
    }
};

std::optional<std::string> FrameRelay::start(FrameRelay& relay, const std::string& one, const std::string& other,
                                             FaultMix mix) {
    std::string why_not;
    relay.sockets_[0] = open_socket(one, why_not);
    if (relay.sockets_[0]) relay.sockets_[1] = open_socket(other, why_not);
    if (!relay.sockets_[1]) return why_not;
    relay.mix_ = mix;
    relay.thread_ = std::thread{[&relay] { relay.run(); }};
    return std::nullopt;
}

FrameRelay::~FrameRelay() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

RelayCounts FrameRelay::counts() const {
    return {frames_.load(), lost_.load(), repeated_.load(), held_back_.load(), dts_.load(), dts_again_.load()};
}

void FrameRelay::run() {
    std::mt19937 random{mix_.seed};
    std::uniform_int_distribution<int> per_thousand{0, 999};
    std::uniform_int_distribution<int> overtaking{1, most_frames_overtaking};
    std::array<Side, 2> sides;
    std::vector<std::uint8_t> room(frame_room);
    // A send on an interface that is down fails; the frame is lost as it would be on the cable.
    const auto forward = [&](int from, OctetSpan frame) {
        (void)send(sockets_[1 - from].get(), frame.data(), frame.size(), 0);
    };
    const auto release_due = [&](int from, bool one_passed) {
        Side& side = sides[from];
        for (auto held = side.held.begin(); held != side.held.end();) {
            if (one_passed) --held->overtaking_left;
            if (held->overtaking_left > 0 && Clock::now() < held->due) {
                ++held;
                continue;
            }
            forward(from, held->frame);
            held = side.held.erase(held);
        }
    };
    while (!stopping_) {
        pollfd waiting[2] = {{sockets_[0].get(), POLLIN, 0}, {sockets_[1].get(), POLLIN, 0}};
        (void)poll(waiting, 2, poll_milliseconds);
        for (int from = 0; from < 2; ++from) {
            sockaddr_ll origin{};
            socklen_t origin_size = sizeof origin;
            const ssize_t size = recvfrom(sockets_[from].get(), room.data(), room.size(), 0,
                                          reinterpret_cast<sockaddr*>(&origin), &origin_size);
            if (size <= 0 || origin.sll_pkttype == PACKET_OUTGOING) {
                release_due(from, false);
                continue;
            }
            const OctetSpan frame{room.data(), static_cast<std::size_t>(size)};
            ++frames_;
            if (auto dt = dt_in(frame)) {
                ++dts_;
                if (sides[from].repeats(*dt)) ++dts_again_;
            }
            release_due(from, true);
            const int draw = per_thousand(random);
            if (draw < mix_.lost) {
                ++lost_;
                continue;
            }
            if (draw < mix_.lost + mix_.repeated) {
                ++repeated_;
                forward(from, frame);
            } else if (draw < mix_.lost + mix_.repeated + mix_.held_back) {
                ++held_back_;
                sides[from].held.push_back({to_octets(frame), overtaking(random), Clock::now() + longest_hold});
                continue;
            }
            forward(from, frame);
        }
    }
}

}  // namespace kesta::test

// X.25 packets (ITU-T X.25 clauses 5 to 7, ISO 8208) as they travel over TCP (XOT, RFC 1613): the packet formats of
// the virtual call service, and the four-octet header that frames each packet in the TCP byte stream.
//
// Coding knows nothing of circuits: the circuit's state machine decides what a packet means and when it may come.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/octets.h"

namespace kesta::xot {

/// The sequence numbering of a circuit (X.25 clause 7.1.1: general format identifier bits 6 and 5).
enum class Modulo : std::uint8_t { eight = 8, one_twenty_eight = 128 };

enum class PacketType : std::uint8_t {
    call_request,   ///< Incoming call, when it comes from the network.
    call_accepted,  ///< Call connected.
    clear_request,  ///< Clear indication.
    clear_confirmation,
    data,
    interrupt,
    interrupt_confirmation,
    receive_ready,
    receive_not_ready,
    reject,
    reset_request,  ///< Reset indication.
    reset_confirmation,
    restart_request,  ///< Restart indication.
    restart_confirmation,
    diagnostic,
};

/// The most digits of an address in the non-TOA format, and of the call user data of a call without fast select.
inline constexpr std::size_t most_address_digits = 15;
inline constexpr std::size_t most_facility_octets = 109;
inline constexpr std::size_t most_interrupt_data = 32;
/// The longest packet a peer may send: 4096 octets of data and a modulo-128 header.
inline constexpr std::size_t longest_packet = 4096 + 4;

struct Packet {
    PacketType type = PacketType::data;
    Modulo modulo = Modulo::eight;
    std::uint16_t channel = 0;         ///< Logical channel group number and logical channel number, 12 bits.
    bool q = false;                    ///< Qualifier bit (data).
    bool d = false;                    ///< Delivery confirmation bit (data, call request, call accepted).
    bool m = false;                    ///< More data bit (data).
    std::uint8_t ps = 0;               ///< P(S) of a data packet.
    std::uint8_t pr = 0;               ///< P(R) of a data, RR, RNR or REJ packet.
    std::vector<std::uint8_t> called;  ///< Digits, one a value; the responding address of an acceptance or clear.
    std::vector<std::uint8_t> calling;
    bool has_addresses = false;  ///< An acceptance or clear that carries the address block and facilities.
    Octets facilities;
    Octets user_data;  ///< Call, accept, clear, data or interrupt user data.
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
    bool has_diagnostic = false;

    friend bool operator==(const Packet&, const Packet&) = default;
};

/// Reads one packet; empty when it is cut short, malformed or of an unknown type.
std::optional<Packet> decode_packet(OctetSpan octets);
/// The octets of a packet.
Octets encode_packet(const Packet& packet);

/// The XOT header: version 0, then the length of the packet that follows (RFC 1613 clause 3).
inline constexpr std::size_t xot_header_size = 4;
/// A packet with its XOT header.
Octets xot_frame(const Packet& packet);
/// The octets of a packet with its XOT header.
Octets xot_frame(OctetSpan packet);

/// Takes the TCP byte stream of one XOT connection and cuts it into packets.
class XotReader {
public:
    enum class Status { more, packet, broken };

    /// Adds what TCP delivered.
    void add(OctetSpan octets);
    /// The next whole packet's octets; `broken` for a header of another version or an impossible length, after
    /// which the connection can only be closed.
    Status next(Octets& packet);

private:
    Octets buffer_;
    /// Where the next packet's header begins: the packets before it were handed out, and their octets go when the
    /// buffer is next added to, so that a read of many small packets is cut in one pass.
    std::size_t taken_ = 0;
    bool broken_ = false;
};

}  // namespace kesta::xot

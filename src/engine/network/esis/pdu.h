// The ES-IS PDUs of ISO 9542 clause 7: the End System Hello, the Intermediate System Hello and the Redirect, coded
// and decoded. All three share the nine-octet fixed part of clause 7.2.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/octets.h"

namespace kesta::network::esis {

/// The network layer protocol identifier of ES-IS (ISO/TR 9577).
inline constexpr std::uint8_t protocol_identifier = 0x82;
inline constexpr std::uint8_t protocol_version = 1;

enum class PduType : std::uint8_t {
    end_system_hello = 2,
    intermediate_system_hello = 4,
    redirect = 6,
};

/// The shortest and longest ES-IS PDU this system takes; an address or title holds at most 23 octets.
inline constexpr std::size_t shortest_pdu = 11;
inline constexpr std::size_t longest_pdu = 255;
inline constexpr std::size_t longest_address = 23;

/// How a received PDU was addressed: the top bits of the N-UNITDATA option octet.
namespace cast {
inline constexpr std::uint8_t all_es = 0x80;
inline constexpr std::uint8_t all_is = 0x40;
inline constexpr std::uint8_t individual = 0;
}  // namespace cast

struct EndSystemHello {
    std::uint16_t holding_time = 0;
    std::vector<OctetSpan> nsaps;  ///< The well-formed ones, in order; the first bad one ends the list.
};

struct IntermediateSystemHello {
    std::uint16_t holding_time = 0;
    OctetSpan title;
};

struct Redirect {
    std::uint16_t holding_time = 0;
    OctetSpan destination;
    OctetSpan subnetwork_address;  ///< SNPA of the better next hop.
    OctetSpan title;               ///< The IS's title; empty when the next hop is the destination itself.
};

using EsisPdu = std::variant<EndSystemHello, IntermediateSystemHello, Redirect>;

/// Decodes a received PDU; empty when it is malformed, of another type, or addressed in a way its type ignores (an
/// ESH to all ESs, an ISH to all ISs, a redirect to any group). The spans point into `pdu`.
std::optional<EsisPdu> decode_pdu(OctetSpan pdu, std::uint8_t cast);

/// `EEsCod`: an ESH announcing the NSAPs; with `checksum`, octets 7 and 8 carry the ISO 8473 checksum.
Octets encode_end_system_hello(std::span<const OctetSpan> nsaps, std::uint16_t holding_time, bool checksum);
/// `EIsCod`.
Octets encode_intermediate_system_hello(OctetSpan title, std::uint16_t holding_time, bool checksum);
/// `ERdCod`.
Octets encode_redirect(OctetSpan destination, OctetSpan subnetwork_address, OctetSpan title, std::uint16_t holding_time,
                       bool checksum);

}  // namespace kesta::network::esis

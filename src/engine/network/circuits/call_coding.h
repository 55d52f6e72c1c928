// What CLNP over X.25 puts into its calls and reads from the calls it receives: the call user data that carries the
// protocol identifier and the circuit number, the facilities that a route X.25 profile asks for (ITU-T X.25 clause
// 7), and the order of two DTE addresses that settles a call collision.
#pragma once

#include <array>
#include <cstdint>

#include "base/octets.h"

namespace kesta::network::circuits {

/// The call user data of an outgoing call: the protocol identifier of ISO 8473 (ISO/TR 9577), two octets of ours,
/// then the circuit number, high octet first.
std::array<std::uint8_t, 5> call_user_data(std::uint16_t circuit_number);

/// `e2xdec`: the circuit number of an incoming call, from the fourth and fifth octets of its user data; 0 when fewer
/// than five octets arrived.
std::uint16_t circuit_number_of(OctetSpan user_data);

/// The route X.25 profile is used only when it is exactly this long.
inline constexpr std::size_t profile_size = 8;

/// Octets of the route X.25 profile, the eight private octets that a route may append to the DTE address.
namespace profile_octet {
inline constexpr std::size_t disabled = 0;
inline constexpr std::size_t charging = 1;
inline constexpr std::size_t user_group = 2;  ///< Two octets; the basic format uses the second only.
inline constexpr std::size_t packet_sizes = 4;
inline constexpr std::size_t window_sizes = 5;  ///< Two octets: the second is the first facility octet.
inline constexpr std::size_t throughput = 7;
}  // namespace profile_octet

/// Bits of the profile's disabled-features octet.
namespace profile_disabled {
inline constexpr std::uint8_t receipt_confirmation = 0x01;  ///< Clear: receipt confirmation is asked for.
inline constexpr std::uint8_t throughput = 0x02;
inline constexpr std::uint8_t fast_select = 0x04;
inline constexpr std::uint8_t size_negotiation = 0x08;
}  // namespace profile_disabled

/// Bits of the profile's charging octet.
namespace profile_charging {
inline constexpr std::uint8_t reverse = 0x80;
inline constexpr std::uint8_t user_group = 0x08;
inline constexpr std::uint8_t bilateral = 0x02;
inline constexpr std::uint8_t extended = 0x01;
}  // namespace profile_charging

/// The facility field and the SN-CONNECT option octet of a call.
struct CallFacilities {
    Octets field;  ///< The facility octets, without a length octet; empty for none.
    std::uint8_t option = 0;
};

/// `e2xcodx25`: the facilities a route X.25 profile asks for. A profile of any length but eight asks for none.
CallFacilities facilities_of(OctetSpan profile);

/// How our DTE address compares with a caller's.
enum class AddressOrder : std::uint8_t { higher = 0, lower = 1, equal = 2 };

/// `e2xlow`: compares two packed digit strings (digit count in the high half of the first octet) from their last
/// digits towards their first; a shorter address counts its missing digits as 0.
AddressOrder compare_addresses(OctetSpan ours, OctetSpan theirs);

}  // namespace kesta::network::circuits

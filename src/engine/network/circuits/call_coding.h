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

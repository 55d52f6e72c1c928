// NSAP addresses over X.25 (ISO 8878 clause 7 and annex A): an NSAP travels in an address extension facility, or,
// on a plain X.25 call, is derived from the X.121 DTE address (ISO 8348 annex A, AFI 36 or 52).
#pragma once

#include <optional>

#include "base/counted_octets.h"
#include "engine/network/cons/coding.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::cons {

using service::SnAddress;

/// An NSAP address of at most 20 octets.
inline constexpr std::size_t longest_nsap = 20;
using Nsap = CountedOctets<longest_nsap>;

/// Kind of an SN-address: the low semi-octet of its first octet.
inline constexpr std::uint8_t full_address_kind = 3;
/// The SN-address that lets the access method supply the local DTE address.
inline constexpr SnAddress own_dte_address{2, {1, 0}};

/// The kind of an SN-address; 0 when it has none.
std::uint8_t kind_of(const SnAddress& address);
/// An SN-address of kind 3 holding a packed digit string (its count in the high semi-octet of the first octet).
SnAddress full_address(OctetSpan packed_digits);
/// The digits of an SN-address one by one; empty when it has none or they do not fit it.
std::optional<Octets> digits_of(const SnAddress& address);

/// Whether the AFI of the NSAP says it is an X.121 address (ISO 8348 annex A).
bool is_x121_nsap(OctetSpan nsap);

/// `nnsap2af`: the address extension that carries `nsap`: none in the plain mode, where an X.121 NSAP longer than
/// 20 octets cannot be sent (8). 33 for an empty NSAP.
int extension_for(const Nsap& nsap, bool plain_mode, AddressExtension& extension);

/// `naf2nsap`: the NSAP of an extension, else of the DTE address; 11 when either is unusable.
int nsap_from(const AddressExtension& extension, const SnAddress& dte, Nsap& nsap);
/// The NSAP of a DTE address: AFI 36, or 52 when its first digit is 0, then the digits (ISO 8348 annex A).
std::optional<Nsap> nsap_of_dte(const SnAddress& dte);
/// The DTE address that an X.121 NSAP names; empty for other NSAPs.
std::optional<SnAddress> dte_of_nsap(OctetSpan nsap);

}  // namespace kesta::cons

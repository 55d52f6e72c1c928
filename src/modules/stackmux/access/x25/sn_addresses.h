// The addresses of the SN- primitives as the X.25 method reads and writes them, and the choice of the SN-SAP that
// receives an incoming call from the digits that follow the local DTE address or from the call's protocol
// identifier (the first octet of its user data, ISO/TR 9577).
#pragma once

#include <cstdint>
#include <optional>

#include "engine/service/subnetwork_primitives.h"
#include "modules/stackmux/access/x25/digit_strings.h"

namespace kesta::x25 {

using service::SnAddress;

/// The low semi-octet of an SN-address's first octet.
enum class AddressKind : std::uint8_t {
    none = 0,
    after_subaddress = 1,  ///< The digits that follow the SN-SAP's subaddress.
    after_dte = 2,         ///< The digits that follow the local DTE address.
    full = 3,              ///< A whole X.121 address.
};

/// An SN-address of that kind; null digits give an empty string.
SnAddress sn_address(AddressKind kind, const PackedDigits* digits = nullptr);
AddressKind kind_of(const SnAddress& address);
/// The digits of an SN-address; an address of length 1 has none; empty when they do not fit its length.
std::optional<PackedDigits> digits_of(const SnAddress& address);

/// The protocol identifier of a call: its first user data octet, if any.
using ProtocolIdentifier = std::optional<std::uint8_t>;

/// `npisufdec`: tries a typed entry list (length-prefixed) on an incoming address; true and the address rewritten
/// when an entry matches.
bool npisufdec(SnAddress& address, const std::uint8_t* entries, ProtocolIdentifier protocol);

/// `npisapbld`: the SN-SAP below `own_sap` that receives a call to `called`, whose kind and digits are rewritten
/// for it; -1 when none does (the local DTE address may have been taken off all the same).
int npisapbld(SnAddress& called, ProtocolIdentifier protocol, int own_sap);

/// `npisubadd`: puts the subaddress of SN-SAP `sap` in front of the digits of a kind 1 responding address; false
/// when the two are too long together.
bool npisubadd(SnAddress& address, int sap);

/// The local DTE address of an X.25 method's own SAP: its selector, a length-prefixed packed string.
PackedDigits local_dte_address(int own_sap);

}  // namespace kesta::x25

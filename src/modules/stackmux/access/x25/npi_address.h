// The two forms of an X.25 address and the conversions between them: the NPI provider's 36-octet record, and the
// engine's packed digit string with the address extension (X.25 clause 7.2.2.2) behind it.
#pragma once

#include <cstdint>

#include "base/counted_octets.h"
#include "messages/npi_x25.h"
#include "modules/stackmux/access/x25/digit_strings.h"

namespace kesta::x25 {

/// An address extension as the engine passes it on: {L, digit count, (L - 1) octets of semi-octet digits},
/// L = (count + 1) / 2 + 1.
using AddressExtension = CountedOctets<21>;

/// A record converted for the engine.
struct EngineAddress {
    PackedDigits digits;
    AddressExtension extension;
};

/// `KestaToNpi`: the record of a DTE address (none: an empty one) on the link of `local`, without extension.
npi::X25Address KestaToNpi(const PackedDigits* digits, const npi::X25Address& local);

/// `NpiToKesta`: the DTE address and extension of a record. Counts beyond the record's fields are cut to 15
/// digits and 40 extension digits, so that nothing beyond the record is read.
EngineAddress NpiToKesta(const npi::X25Address& record);

/// The engine form as one string: the packed digits, then L, the count, and L octets of which the last is 0.
Octets engine_form(const EngineAddress& address);

/// An address field of a primitive as read: absent (length 0), a record, or a field that lies outside the
/// primitive or is too short for a record.
struct AddressField {
    bool valid = true;
    std::optional<npi::X25Address> record;
};

/// The address field at `offset` of `length` octets (at least a record's; the provider may pad it) in a primitive.
AddressField address_at(OctetSpan primitive, std::int32_t offset, std::int32_t length);

}  // namespace kesta::x25

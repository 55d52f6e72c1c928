// The transport address criterion of the operator's find-context command, as both transport entities match their
// connections against it.
#pragma once

#include <cstdint>

#include "base/octets.h"

namespace kesta::transport {

/// Whether a connection with `tsel` and `nsap` matches the criterion `filter`: a length-prefixed string whose first
/// octet is its total length, then a TSEL and an NSAP, each length-prefixed. 255 in place of the total length or of
/// either length matches anything; a null filter matches too. A criterion cut short matches nothing.
bool matches_transport_address(const std::uint8_t* filter, OctetSpan tsel, OctetSpan nsap);

}  // namespace kesta::transport

// The ISO 8473 header checksum (clause 7.2.9, annex C), which ES-IS (ISO 9542 clause 7.2.7) uses as well: the two
// octets at positions 7 and 8 make the header's running sums zero. Both octets zero mean no checksum.
#pragma once

#include <span>

#include "base/octets.h"
#include "engine/kernel/buffer.h"

namespace kesta::network::clnp {

/// `ip_cchk`: fills in the checksum of a header whose checksum octets are zero.
void write_checksum(MutableOctetSpan header);

/// `ip_qvchk`: whether a contiguous header verifies.
bool checksum_verifies(OctetSpan header);

/// `ip_vchk`: whether the first `length` octets of a buffer verify, across its fragments; false when it is shorter.
bool checksum_verifies(const kernel::bcb& buffer, std::size_t length);

/// `e2_cchk`: the checksum of an ES-IS PDU whose first part lies in `front` (with zero checksum octets) and whose
/// address fields, each with its length octet, follow it in order; `total_length` is the length the checksum
/// counts, the whole PDU's.
void write_checksum(MutableOctetSpan front, std::span<const OctetSpan> addresses, std::size_t total_length);

}  // namespace kesta::network::clnp

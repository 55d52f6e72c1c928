// The ISO 8073 checksum (clause 6.17 and annex B): the two running sums, the generation of the two checksum octets of
// a header followed by user data, and the verification of a received TPDU.
//
// The network layer computes the CLNP and ES-IS header checksums with the same sums (ISO 8473 clause 7.2.9). The
// sums are not reduced while octets are added: whoever adds reduces them between fragments and at the end, so that
// no fragment can make them overflow.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer.h"

namespace kesta::transport {

/// `GC0`, `GC1`: the running sums C0 and C1 of the ISO 8073 algorithm.
inline std::uint64_t GC0 = 0;
inline std::uint64_t GC1 = 0;

/// `compchk`: adds `octets` to the sums, in order: C0 += octet, then C1 += C0.
void compchk(OctetSpan octets);

/// Reduces both sums modulo 255.
void reduce_sums();

/// `codchk`: fills in the two checksum octets at `header[position]` and `header[position + 1]` (both 0 on entry) of
/// a header followed by the octets of `data` (null: the header alone), which lie in place in its fragments.
void codchk(MutableOctetSpan header, std::size_t position, const kernel::bcb* data);

/// `verchk`: whether the first `length` octets of `buffer` (a received TPDU from its LI octet) sum to zero in both
/// sums; a negative length takes the whole buffer.
bool verchk(const kernel::bcb& buffer, std::int32_t length = -1);

}  // namespace kesta::transport

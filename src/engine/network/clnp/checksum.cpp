/*
 * Computes and verifies header checksums with the transport layer's summing routines. Every entry
 * point clears the shared sums GC0 and GC1, feeds the octets through compchk in order, then either
 * solves for the two checksum octets or tests that both sums are zero. Because those sums are
 * globals, one computation must finish before another starts.
 */
#include "engine/network/clnp/checksum.h"

#include <algorithm>

#include "engine/network/clnp/pdu_format.h"
#include "engine/transport/tpdu/checksum.h"
#include "platform/streams/message_block.h"

namespace kesta::network::clnp {
namespace {

constexpr std::int64_t modulus = 255;

// The % operator keeps the sign of a negative value, so the modulus is added back: -3 becomes 252.
std::uint8_t residue(std::int64_t value) {
    value %= modulus;
    return static_cast<std::uint8_t>(value < 0 ? value + modulus : value);
}

/// X and Y of annex C.2 from the reduced sums, the first checksum octet being octet 8 counted from 1; a zero goes
/// out as 255, since two zero octets say that there is no checksum.
void place_checksum(MutableOctetSpan header, std::size_t length) {
    transport::reduce_sums();
    const auto c0 = static_cast<std::int64_t>(transport::GC0);
    const auto c1 = static_cast<std::int64_t>(transport::GC1);
    const auto l = static_cast<std::int64_t>(length);
    // With l = 10, c0 = 1 and c1 = 1, x is 2 - 1 = 1 and y is -3 + 1 = -2, stored as 253; the
    // octets then total 1 + 1 + 253 = 255, which is zero modulo 255.
    std::uint8_t x = residue((l - 8) * c0 - c1);
    std::uint8_t y = residue((l - 7) * -c0 + c1);
    header[octet::checksum] = x == 0 ? 255 : x;
    header[octet::checksum + 1] = y == 0 ? 255 : y;
}

bool sums_are_zero() {
    transport::reduce_sums();
    return transport::GC0 == 0 && transport::GC1 == 0;
}

}  // namespace

void write_checksum(MutableOctetSpan header) {
    if (header.size() <= octet::checksum + 1) return;
    transport::GC0 = transport::GC1 = 0;
    transport::compchk(header);
    place_checksum(header, header.size());
}

bool checksum_verifies(OctetSpan header) {
    transport::GC0 = transport::GC1 = 0;
    transport::compchk(header);
    return sums_are_zero();
}

bool checksum_verifies(const kernel::bcb& buffer, std::size_t length) {
    // The sign is tested first, since a negative length cast to size_t would pass as a huge one.
    if (buffer.length < 0 || static_cast<std::size_t>(buffer.length) < length) return false;
    transport::GC0 = transport::GC1 = 0;
    std::size_t remaining = length;
    for (const streams::MessageBlock* fragment = buffer.first_fragment; fragment != nullptr && remaining > 0;
         fragment = fragment->b_cont) {
        const OctetSpan piece = fragment->data().first(std::min(remaining, fragment->size()));
        transport::compchk(piece);
        transport::reduce_sums();
        remaining -= piece.size();
    }
    // Octets still remaining mean that the fragments held less than the buffer's length claims.
    return remaining == 0 && sums_are_zero();
}

// Only front is written; the addresses must come in transmission order, because an octet's weight
// in the second sum depends on its position.
void write_checksum(MutableOctetSpan front, std::span<const OctetSpan> addresses, std::size_t total_length) {
    if (front.size() <= octet::checksum + 1) return;
    transport::GC0 = transport::GC1 = 0;
    transport::compchk(front);
    for (OctetSpan address : addresses) {
        transport::reduce_sums();
        transport::compchk(address);
    }
    place_checksum(front, total_length);
}

}  // namespace kesta::network::clnp

#include "engine/transport/tpdu/checksum.h"

#include <algorithm>

#include "platform/streams/message_block.h"

namespace kesta::transport {
namespace {

constexpr std::int64_t modulus = 255;

/// A remainder in 0..254 of a signed product.
std::uint8_t residue(std::int64_t value) {
    value %= modulus;
    return static_cast<std::uint8_t>(value < 0 ? value + modulus : value);
}

}  // namespace

void compchk(OctetSpan octets) {
    std::uint64_t c0 = GC0, c1 = GC1;
    for (std::uint8_t octet : octets) {
        c0 += octet;
        c1 += c0;
    }
    GC0 = c0;
    GC1 = c1;
}

void reduce_sums() {
    GC0 %= modulus;
    GC1 %= modulus;
}

void codchk(MutableOctetSpan header, std::size_t position, const kernel::bcb* data) {
    GC0 = GC1 = 0;
    compchk(header);
    std::int64_t length = static_cast<std::int64_t>(header.size());
    if (data != nullptr) {
        for (const streams::MessageBlock* fragment = data->first_fragment; fragment != nullptr;
             fragment = fragment->b_cont) {
            reduce_sums();
            compchk(fragment->data());
        }
        length += std::max(data->length, 0);
    }
    reduce_sums();
    // ISO 8073 annex B.3: X = (L - k - 1) C0 - C1 and Y = (k - L) C0 + C1, k counted from 0 at LI.
    const auto c0 = static_cast<std::int64_t>(GC0), c1 = static_cast<std::int64_t>(GC1);
    const auto k = static_cast<std::int64_t>(position);
    header[position] = residue((length - k - 1) * c0 - c1);
    header[position + 1] = residue((k - length) * c0 + c1);
}

bool verchk(const kernel::bcb& buffer, std::int32_t length) {
    std::size_t remaining = length < 0 ? static_cast<std::size_t>(std::max(buffer.length, 0)) : length;
    GC0 = GC1 = 0;
    for (const streams::MessageBlock* fragment = buffer.first_fragment; fragment != nullptr && remaining > 0;
         fragment = fragment->b_cont) {
        const OctetSpan piece = fragment->data().first(std::min(remaining, fragment->data().size()));
        compchk(piece);
        reduce_sums();
        remaining -= piece.size();
    }
    return GC0 == 0 && GC1 == 0;
}

}  // namespace kesta::transport

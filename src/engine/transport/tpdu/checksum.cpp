#include "engine/transport/tpdu/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/streams/message_block.h"

namespace kesta::transport {
namespace {

constexpr std::int64_t modulus = 255;

// The sums are taken a block of eight 8-octet words at a time. Each word is split into four 16-bit lanes, lane k
// holding its octets 2k and 2k + 1 (in memory order) added together, and the lanes of a block are added up without
// a multiplication; four multiplications a block then fold the lanes into C0 and C1. Eight words keep every lane,
// and every partial sum of the folds, below 2^16.
constexpr std::size_t word_size = sizeof(std::uint64_t);
constexpr std::size_t block_words = 8;
constexpr std::size_t block_size = block_words * word_size;
/// Octets 0, 2, 4 and 6 of a word, each in its lane.
constexpr std::uint64_t even_octets = 0x00FF00FF00FF00FF;
/// Multiplied by lanes x0..x3, leaves x0 + x1 + x2 + x3 in the top lane.
constexpr std::uint64_t lane_sum = 0x0001000100010001;
/// Multiplied by lanes x0..x3, leaves 7 x0 + 5 x1 + 3 x2 + x3 in the top lane.
constexpr std::uint64_t lane_weights = 0x0007000500030001;
constexpr int top_lane = 48;

/// Eight octets as one integer whose lowest octet is the first in memory.
std::uint64_t load_word(const std::uint8_t* octets) {
    std::uint64_t word;
    std::memcpy(&word, octets, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

std::uint64_t fold(std::uint64_t lanes, std::uint64_t weights) {
    return (lanes * weights) >> top_lane;
}

/// Adds one block of `block_size` octets to the sums. With S_v the sum of word v's octets and W_v = 8 b0 + 7 b1 +
/// ... + 1 b7 of them, a block of N words adds S_0 + ... + S_(N-1) to C0 and, to C1, 8 N C0 plus the sum over its
/// words of 8 (N - 1 - v) S_v + W_v.
void add_block(const std::uint8_t* octets, std::uint64_t& c0, std::uint64_t& c1) {
    std::uint64_t pairs = 0;    // every word's pair lanes: folded, the block's sum
    std::uint64_t earlier = 0;  // each word's pair lanes once for every word after it: (N - 1 - v) S_v
    std::uint64_t evens = 0;    // every word's even octets, which weigh one more than the odd octet beside them
    for (std::size_t word = 0; word < block_words; ++word) {
        const std::uint64_t value = load_word(octets + word * word_size);
        const std::uint64_t even = value & even_octets;
        earlier += pairs;
        pairs += even + ((value >> 8) & even_octets);
        evens += even;
    }
    // Octet 2k of a word weighs 8 - 2k in W_v and octet 2k + 1 weighs 7 - 2k.
    const std::uint64_t weighted = fold(pairs, lane_weights) + fold(evens, lane_sum);
    c1 += block_size * c0 + word_size * fold(earlier, lane_sum) + weighted;
    c0 += fold(pairs, lane_sum);
}

/// A remainder in 0..254 of a signed product.
std::uint8_t residue(std::int64_t value) {
    value %= modulus;
    return static_cast<std::uint8_t>(value < 0 ? value + modulus : value);
}

}  // namespace

void compchk(OctetSpan octets) {
    std::uint64_t c0 = GC0, c1 = GC1;
    std::size_t at = 0;
    for (; at + block_size <= octets.size(); at += block_size) add_block(octets.data() + at, c0, c1);
    for (; at < octets.size(); ++at) {
        c0 += octets[at];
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

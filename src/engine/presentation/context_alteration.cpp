/*
 * Converts context deletion lists and their results between packed octets and runs of INTEGERs,
 * and gathers the parts of an alteration PPDU until the last one arrives. The list functions
 * handle contents only, with no SEQUENCE OF header, and give a whole list or none. The assembly
 * keeps its kind, parts and length from one call to the next, and the kind decides whether data
 * counts as a first part or as a continuation.
 */
#include "engine/presentation/context_alteration.h"

#include "base/octet_reader.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/user_data_encoding.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

constexpr std::size_t deletion_item = 2;
constexpr std::size_t deletion_result_item = 3;
constexpr std::size_t longest_identifier = 3;  ///< With a leading 00 for 0x8000 to 0xFFFF.

void put_integer(Octets& out, OctetSpan contents) {
    out.push_back(ber::tag::integer);
    out.push_back(static_cast<std::uint8_t>(contents.size()));
    append(out, contents);
}

/// The next INTEGER of a list: its contents octets, or none when it is not one or leaves the list.
std::optional<OctetSpan> next_integer(OctetReader& list) {
    if (list.u8() != ber::tag::integer) return std::nullopt;
    const auto contents = list.length_prefixed();
    if (!contents || contents->empty()) return std::nullopt;
    return contents;
}

/// A context identifier as an INTEGER carries it: non-negative and within 16 bits.
std::optional<std::uint16_t> identifier_of(OctetSpan contents) {
    // next_integer lets no empty contents through, so contents[0] exists. A set top bit means a
    // negative INTEGER: 80 01 is refused, while 00 80 01 gives 0x8001.
    if (contents.size() > longest_identifier || (contents[0] & 0x80) != 0) return std::nullopt;
    // Without this, 01 00 00 (65536) would lose its top bit in the cast and pass as identifier 0.
    if (contents.size() == longest_identifier && contents[0] != 0) return std::nullopt;
    std::uint32_t value = 0;
    for (std::uint8_t octet : contents) value = value << 8 | octet;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<Octets> code_deletion_list(OctetSpan identifiers) {
    // The loop reads octets in pairs, so an odd length has to be refused first. An empty list
    // passes and gives an empty encoding, not none.
    if (identifiers.size() % deletion_item != 0) return std::nullopt;
    Octets coded;
    for (std::size_t at = 0; at < identifiers.size(); at += deletion_item)
        put_integer(
            coded, context_identifier_contents(static_cast<std::uint16_t>(identifiers[at] << 8 | identifiers[at + 1])));
    return coded;
}

std::optional<Octets> code_deletion_results(OctetSpan results) {
    if (results.size() % deletion_result_item != 0) return std::nullopt;
    Octets coded;
    for (std::size_t at = 0; at < results.size(); at += deletion_result_item) {
        // Only the result is coded, because results are matched with their proposals by position.
        // 00 03 00 00 05 01 becomes 02 01 00 02 01 01.
        const std::uint8_t result = results[at + 2];
        if (result > static_cast<std::uint8_t>(DeletionResult::user_rejection)) return std::nullopt;
        put_integer(coded, OctetSpan{&result, 1});
    }
    return coded;
}

DecodedDeletions decode_deletion_list(OctetSpan contents) {
    OctetReader reader{contents};
    Octets list;
    while (!reader.empty()) {
        const auto integer = next_integer(reader);
        const auto identifier = integer ? identifier_of(*integer) : std::nullopt;
        // One bad item discards the whole list: `list` stays unset and `reason` keeps its default.
        if (!identifier) return {};
        list.push_back(static_cast<std::uint8_t>(*identifier >> 8));
        list.push_back(static_cast<std::uint8_t>(*identifier));
    }
    return {std::move(list)};
}

std::optional<Octets> decode_deletion_results(OctetSpan contents, OctetSpan proposed) {
    OctetReader reader{contents};
    OctetReader identifiers{proposed};
    Octets list;
    while (!reader.empty()) {
        const auto integer = next_integer(reader);
        if (!integer || integer->size() != 1 ||
            (*integer)[0] > static_cast<std::uint8_t>(DeletionResult::user_rejection))
            return std::nullopt;
        // Results beyond the proposals are ignored.
        const auto identifier = identifiers.take(deletion_item);
        if (!identifier) continue;
        append(list, *identifier);
        list.push_back((*integer)[0]);
    }
    // A whole identifier left over means too few results. With proposals 00 01 00 03 and one
    // result, two octets remain and the answer is refused.
    if (identifiers.remaining() >= deletion_item) return std::nullopt;
    return list;
}

void AlterationAssembly::reset() {
    pending_.reset();
    parts_.reset();
    length_ = 0;
}

AlterationAssembly::Outcome AlterationAssembly::take(BufferChain data, bool last, std::size_t most_octets,
                                                     BufferChain& whole) {
    // Only the first part carries the tag, so later parts are not looked at. Data refused here
    // changes no state.
    if (!pending_) {
        const Octets first = data ? buffer_octets(*data, 1) : Octets{};
        if (first.empty()) return Outcome::not_one;
        const auto kind = static_cast<TypedData>(first[0]);
        if (kind != TypedData::alter_context && kind != TypedData::alter_context_acknowledge) return Outcome::not_one;
        pending_ = kind;
    }
    // The bound is on what is gathered; the part that completes the PPDU is joined to it as it is.
    length_ += static_cast<std::size_t>(complen(data));
    // With a bound of 100, parts of 60 and 50 fail at 110 if more is to follow, but complete the
    // PPDU if the second is the last.
    if (!last && length_ > most_octets) {
        reset();
        return Outcome::too_long;
    }
    for (BufferChain& buffer : take_apart(std::move(data))) (void)join(parts_, std::move(buffer));
    if (!last) return Outcome::more;
    whole = std::move(parts_);
    pending_.reset();
    length_ = 0;
    return Outcome::complete;
}

}  // namespace kesta::presentation

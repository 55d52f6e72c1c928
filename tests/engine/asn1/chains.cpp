/*
 * Builds buffer chains from plain octets cut into fragments, and flattens chains back for
 * comparison. The first piece goes into a fresh engine buffer, and the others are appended to it
 * as data messages.
 */
#include "chains.h"

#include <algorithm>
#include <cstdlib>

#include "engine/kernel/buffer_chain.h"

namespace kesta::asn1::test {

kernel::BufferChain chain_of(OctetSpan octets, std::size_t piece) {
    kernel::BufferChain chain;
    if (octets.empty()) return chain;
    auto first = octets.first(std::min(piece, octets.size()));
    if (kernel::nosigetb(chain, static_cast<std::int32_t>(first.size()), kernel::Placement::room_in_front) !=
        kernel::BufferStatus::done)
        std::abort();
    kernel::osigwkb(*chain, static_cast<std::int32_t>(first.size()), &kernel::Xcopyosi, first.data());
    // With the default piece size the first fragment takes all octets, so the loop is not entered
    // and `at` cannot overflow.
    for (std::size_t at = first.size(); at < octets.size(); at += piece) {
        auto message = streams::message_of(streams::M_DATA, octets.subspan(at, std::min(piece, octets.size() - at)));
        if (kernel::osiapb(chain, message) != kernel::BufferStatus::done) std::abort();
    }
    // Reading has to start at the first octet, wherever the writing left the cursor.
    chain->cursor = chain->first_fragment->b_rptr;
    chain->cursor_fragment = chain->first_fragment;
    return chain;
}

Octets octets_of(const kernel::BufferChain& chain) {
    Octets octets;
    for (auto* buffer = chain.get(); buffer; buffer = buffer->next)
        for (auto* fragment = buffer->first_fragment; fragment; fragment = fragment->b_cont)
            append(octets, fragment->data());
    return octets;
}

}  // namespace kesta::asn1::test

/*
 * Stages ready-coded parameters in a fixed 64-octet block, cutting off what does not fit, and
 * trims received parameter lists to whole entries.
 */
#include "engine/transport/tpdu/references.h"

#include <algorithm>

#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport {

void ExtraParameters::for_cr(std::uint16_t priority, OctetSpan user) {
    block_[0] = parameter::priority;
    block_[1] = 2;
    block_[2] = static_cast<std::uint8_t>(priority >> 8);
    block_[3] = static_cast<std::uint8_t>(priority);
    const std::size_t added = std::min(user.size(), block_.size() - 4);
    std::copy_n(user.begin(), added, block_.begin() + 4);
    start_ = 0;
    length_ = 4 + added;
}

void ExtraParameters::for_cc(OctetSpan user) {
    const std::size_t added = std::min(user.size(), block_.size() - 2);
    std::copy_n(user.begin(), added, block_.begin() + 2);
    // The user's octets sit at offset 2, so `view` and `append` must both count from `start_`; 62
    // octets fit here, against 60 after a CR's priority.
    start_ = 2;
    length_ = added;
}

void ExtraParameters::append(OctetSpan more) {
    const std::size_t end = start_ + length_;
    const std::size_t added = std::min(more.size(), block_.size() - end);
    std::copy_n(more.begin(), added, block_.begin() + static_cast<std::ptrdiff_t>(end));
    length_ += added;
}

OctetSpan whole_parameters(OctetSpan parameters, std::size_t limit) {
    std::size_t kept = 0;
    while (kept + 2 <= parameters.size()) {
        // Two octets of code and length precede the value. With limit 32, entries of 20 and 15
        // octets keep only the first, as the second would end at 35.
        const std::size_t next = kept + 2 + parameters[kept + 1];
        if (next > parameters.size() || next > limit) break;
        kept = next;
    }
    return parameters.first(kept);
}

}  // namespace kesta::transport

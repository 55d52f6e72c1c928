// BER elements and presentation CPs built by the tests, whole or hostile.
#pragma once

#include <cstdint>

#include "support/octets.h"

namespace kesta::test {

/// A BER element with a definite length.
inline Octets tlv(std::uint8_t tag, const Octets& contents) {
    Octets element{tag};
    const std::size_t length = contents.size();
    if (length < 0x80) {
        element.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 0x100) {
        element.insert(element.end(), {0x81, static_cast<std::uint8_t>(length)});
    } else {
        element.insert(element.end(),
                       {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    }
    return element + contents;
}

/// A CP in normal mode from calling selector "c" to called selector "s" with a context list and user data.
inline Octets cp_with(const Octets& list, const Octets& user_data) {
    Octets parameters = hex("80 02 07 80 81 01 63 82 01 73") + list + hex("88 02 06 00") + user_data;
    return tlv(0x31, hex("a0 03 80 01 01") + tlv(0xA2, parameters));
}

}  // namespace kesta::test

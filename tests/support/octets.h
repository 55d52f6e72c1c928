// Octet strings as tests write and compare them.
#pragma once

#include <string>

#include "base/octets.h"

namespace kesta::test {

/// The octets of a text such as "03 00 00 11"; white space is ignored, and anything else but digits throws.
Octets hex(std::string_view text);

/// The reverse, in upper case with blanks, so that a failed comparison is readable.
std::string shown(OctetSpan octets);

/// `size` octets that look random and are the same for the same seed.
Octets pattern(std::size_t size, unsigned seed = 1);

}  // namespace kesta::test

namespace kesta {

inline Octets operator+(Octets front, OctetSpan back) {
    append(front, back);
    return front;
}

}  // namespace kesta

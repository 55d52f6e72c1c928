// Checks a derived coding matrix against the one expected, column by column: kind, class, tag, last, previous.
#pragma once

#include <array>
#include <cstdint>

#include "engine/asn1/syntax.h"

namespace kesta::asn1::test {

/// The header's kind, and the class and tag of the header and end rows, are not compared: they code nothing.
template <std::size_t N>
constexpr bool codes_as_expected(const std::array<CsmRow, N>& derived, const std::uint32_t (&expected)[N][5]) {
    for (std::size_t row = 0; row < N; ++row) {
        const auto& r = derived[row];
        const auto* p = expected[row];
        if (row != 0 && static_cast<std::uint32_t>(r.csmkind) != p[0]) return false;
        if (r.csmlast != p[3] || r.csmprev != p[4]) return false;
        if (row != 0 && row + 1 != N && (r.csmclass != p[1] || r.csmtag != p[2])) return false;
    }
    return true;
}

}  // namespace kesta::asn1::test

// How the fuzz targets cut an input into the parts of a message: each part behind its length in two octets.
#pragma once

#include <optional>

#include "base/octet_reader.h"

namespace kesta::test {

/// The next part of the input; empty when the input ends before the part does.
inline std::optional<OctetSpan> next_part(OctetReader& in) {
    const auto length = in.u16();
    if (!length) return std::nullopt;
    return in.take(*length);
}

}  // namespace kesta::test

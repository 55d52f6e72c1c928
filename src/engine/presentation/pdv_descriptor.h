// `PdvDescriptor`: the 16-bit descriptor of one buffer of presentation user data. The user sends it with each
// user-data segment, the driver keeps it in the buffer's first user word (`pri1`), and the presentation context
// identifier of the value in the second (`pri2`).
#pragma once

#include <cstdint>

#include "engine/kernel/buffer.h"

namespace kesta::presentation {

/// How a presentation data value is encoded (ISO 8823 clause 8.4.2, PDV-list presentation-data-values).
enum class PdvChoice : std::uint8_t {
    simply_encoded = 0,    ///< No presentation encoding: the user data is Simply-encoded-data.
    single_asn1_type = 1,  ///< The data is one complete BER encoding.
    octet_aligned = 2,
    arbitrary = 3,  ///< A BIT STRING; the first data octet is the number of unused bits of the last.
};

namespace pdv {
inline constexpr std::uint16_t choice_mask = 0x0007;
inline constexpr std::uint16_t first_part = 0x0008;        ///< This buffer begins a PDV.
inline constexpr std::uint16_t user_data_begins = 0x0010;  ///< This request begins the user data.
inline constexpr std::uint16_t user_data_ends = 0x0020;    ///< The user data, and the session data unit, end here.
inline constexpr std::uint16_t last_part = 0x0040;         ///< This buffer ends a PDV.
inline constexpr std::uint16_t inline_name = 0x0080;       ///< A length octet and a transfer-syntax name lead the data.
inline constexpr int index_shift = 8;                      ///< Registry index of the transfer-syntax name.
}  // namespace pdv

using PdvDescriptor = std::uint16_t;

inline PdvDescriptor descriptor_of(const kernel::bcb& buffer) {
    return static_cast<PdvDescriptor>(buffer.pri1);
}
inline PdvChoice choice_of(PdvDescriptor descriptor) {
    return static_cast<PdvChoice>(descriptor & pdv::choice_mask);
}
inline std::uint16_t context_identifier_of(const kernel::bcb& buffer) {
    return static_cast<std::uint16_t>(buffer.pri2);
}
/// The registry index a descriptor names; an inline name without the option to carry it counts as out of range.
inline int transfer_syntax_index_of(PdvDescriptor descriptor) {
    return (descriptor >> pdv::index_shift) | (descriptor & pdv::inline_name);
}

}  // namespace kesta::presentation

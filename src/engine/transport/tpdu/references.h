// Transport references (ISO 8073 clause 6.5) as both transport entities form them, and the policy values that both
// apply alike: the disconnect reasons their users are given and the peer parameters kept for them.
//
// A reference names the connection's context: its low 11 bits are the context number and the 5 bits above it count
// the connections the entity has made, from a point that each engine start sets anew: a context used again soon
// answers to a new reference, and a restarted engine seldom gives again one that the engine before it gave.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"

namespace kesta::transport {

/// The highest context number a reference can name.
inline constexpr int highest_referenced_context = 0x7FF;

/// The reference of a new connection in `context` (1 to 2047) after the entity's counter has reached `counter`:
/// the counter modulo 32 in the top five bits, then the context number. Empty for a context number a reference
/// cannot carry, which the entity refuses rather than make a connection it could never find again.
constexpr std::optional<std::uint16_t> reference_for(std::uint32_t counter, int context) {
    if (context < 1 || context > highest_referenced_context) return std::nullopt;
    const auto high = static_cast<std::uint8_t>((counter << 3) + (static_cast<std::uint32_t>(context) >> 8));
    return static_cast<std::uint16_t>(high << 8 | (context & 0xFF));
}

/// The context number a received reference names, whatever its counter bits.
constexpr int context_of_reference(std::uint16_t reference) {
    return ((reference >> 8) & 0x07) << 8 | (reference & 0xFF);
}

/// The reason a transport user is given for the reason of a DR the peer sent (ISO 8073 clause 13.5.3 e).
constexpr std::uint8_t user_reason_of(std::uint8_t dr_reason) {
    constexpr std::uint8_t by_low_bits[8]{0x00, 0xF6, 0xF3, 0xF6, 0xF6, 0xF0, 0xF6, 0xF6};
    if (dr_reason == 3) return 0xF3;
    if ((dr_reason & 0x08) != 0) return 0xF6;
    return by_low_bits[dr_reason & 0x07];
}

/// The credit a connection grants: `maximum_credit` buffers of the quantum (128 octets << `quantum_code`) counted in
/// TPDUs of `tpdu_size`, at most `maximum` and never 0.
constexpr std::uint16_t credit_for(int maximum_credit, int quantum_code, std::int32_t tpdu_size,
                                   std::uint16_t maximum) {
    const std::int64_t quantum = std::int64_t{128} << quantum_code;
    const std::int64_t credit = maximum_credit * quantum / (tpdu_size > 0 ? tpdu_size : 1);
    const std::int64_t bounded = credit < maximum ? credit : maximum;
    return static_cast<std::uint16_t>(bounded == 0 ? 1 : bounded);
}

/// `codpr`: the ready-coded extra parameters of the CR or CC being built: the priority parameter (ISO 8073 clause
/// 13.3.4 i) when a CR carries one, then the user's own.
class ExtraParameters {
public:
    /// A CR's: the priority, then `user`.
    void for_cr(std::uint16_t priority, OctetSpan user);
    /// A CC's: the user's alone.
    void for_cc(OctetSpan user);
    /// Appends a further ready-coded parameter, as far as the block has room.
    void append(OctetSpan more);
    /// Nothing staged.
    void clear() { length_ = 0; }
    OctetSpan view() const { return OctetSpan{block_}.subspan(start_, length_); }

private:
    std::array<std::uint8_t, 64> block_{};
    std::size_t start_ = 0;
    std::size_t length_ = 0;
};

/// The longest run of a CR's or CC's kept parameters handed to the user.
inline constexpr std::size_t kept_parameters_for_user = 32;

/// The whole parameters (code, length, value) at the front of `parameters` that fit in `limit` octets: a parameter
/// is never cut, so that whoever echoes them sends nothing malformed.
OctetSpan whole_parameters(OctetSpan parameters, std::size_t limit = kept_parameters_for_user);

}  // namespace kesta::transport

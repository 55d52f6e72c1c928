// The module's tables: X.25 throughput classes (ITU-T X.25 Table G-3), originators, and clearing and resetting
// causes and diagnostics (ITU-T X.25 Annex E) against the NPI reasons.
#pragma once

#include <cstdint>

namespace kesta::nlmap {

/// `thclass`: bit/s of each throughput class code.
inline constexpr std::int32_t thclass[16] = {0, 0, 0, 75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 48000, 0, 0, 0};

/// NPI originators.
inline constexpr std::int32_t N_PROVIDER = 0x100;
inline constexpr std::int32_t N_USER = 0x101;
inline constexpr std::int32_t N_UNDEFINED = 0x102;
/// The NPI reason of a disconnection the driver reports without details.
inline constexpr std::int32_t N_REJ_UNSPECIFIED = 0x307;

/// `map_to_thclass`: the class code of a throughput; 0 for an unspecified one.
std::uint8_t map_to_thclass(std::int32_t value);
/// `map_origin`.
std::int32_t map_origin(std::uint8_t originator);
/// `map_to_npi`: the NPI reason of a clearing or resetting reason byte from that originator.
std::int32_t map_to_npi(std::uint8_t reason, std::uint8_t originator);
/// `map_to_nli`: the X.25 diagnostic of an NPI reason (its low 16 bits).
std::uint8_t map_to_nli(std::int32_t reason);

}  // namespace kesta::nlmap

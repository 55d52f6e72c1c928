// The settings of an entity that operators show and change: its numbered parameters and its groups of flags.
//
// They belong to the entity's configuration block; the entity owns the storage, and the kernel's administration
// reads and writes it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kesta::kernel {

/// The flag word of a parameter label: its low octet multiplies the value into the time it stands for.
namespace label_flag {
inline constexpr std::uint16_t multiplier = 0x00FF;
inline constexpr std::uint16_t adds_previous = 0x0100;  ///< The previous parameter's time is added.
inline constexpr std::uint16_t adds_next = 0x0200;      ///< The next parameter's time is added.
}  // namespace label_flag

/// What an operator sees of one numbered parameter.
struct ParameterLabel {
    std::string_view label;  ///< Such as "Maxcred" or "Retrans T.O.(sec)".
    std::uint8_t minimum = 0;
    std::uint8_t maximum = 255;
    /// Non-zero for a parameter that stands for a time (see `label_flag`), which may not be below one tick.
    std::uint16_t flags = 0;

    constexpr int multiplier() const { return flags & label_flag::multiplier; }
};

/// An entity's parameters (one octet each, numbered from 0 in label order) and flag groups (flag n of a group is
/// bit 0x80 >> n of its octet).
struct EntitySettings {
    std::span<const ParameterLabel> labels;
    std::span<std::uint8_t> values;  ///< As many as there are labels.
    std::span<std::uint8_t> flag_groups;
};

}  // namespace kesta::kernel

// The configuration record that both transport entities keep: one octet a parameter, shown to operators under its
// label, the flag groups, and the count of the references the entity has given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/kernel/entity.h"

namespace kesta::transport {

template <std::size_t ParameterCount, std::size_t FlagGroups>
struct ConfigurationRecord : kernel::ConfigurationHead {
    using Values = std::array<std::uint8_t, ParameterCount>;
    using Flags = std::array<std::uint8_t, FlagGroups>;
    using Labels = std::array<kernel::ParameterLabel, ParameterCount>;

    std::array<std::uint8_t, ParameterCount> parm{};
    std::array<std::uint8_t, FlagGroups> flags{};
    /// Counts the references given.
    std::uint32_t reference_counter = 0;
    kernel::EntitySettings shown;

    /// The tables live as long as the record: they are the entity's `constexpr` ones.
    ConfigurationRecord(const Labels& labels, const Values& defaults, const Flags& default_flags)
        : defaults_(defaults), default_flags_(default_flags) {
        restore_defaults();
        shown = {labels, parm, flags};
        settings = &shown;
    }
    ConfigurationRecord(const ConfigurationRecord&) = delete;
    ConfigurationRecord& operator=(const ConfigurationRecord&) = delete;

    /// The values and flags as shipped, and the counter at 0.
    void restore_defaults() {
        parm = defaults_;
        flags = default_flags_;
        reference_counter = 0;
        state = kernel::entity_state::active;
    }

    int value(int index) const { return parm[static_cast<std::size_t>(index)]; }
    bool flag(int group, std::uint8_t bits) const { return (flags[static_cast<std::size_t>(group)] & bits) != 0; }

private:
    const Values& defaults_;
    const Flags& default_flags_;
};

}  // namespace kesta::transport

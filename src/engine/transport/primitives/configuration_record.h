// The configuration record that both transport entities keep: one octet a parameter, shown to operators under its
// label, the flag groups, and the counter from which the entity forms its references.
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
    /// Advances by one for each reference given; its low five bits go into the reference.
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

    /// The values and flags as shipped, and the reference counter at `references_from`. An engine start passes a
    /// value that varies from one start to the next, so that a restarted entity does not give again a reference
    /// that a peer may still hold for a connection of the engine before it (ISO 8073 clause 6.18).
    void restore_defaults(std::uint32_t references_from = 0) {
        parm = defaults_;
        flags = default_flags_;
        reference_counter = references_from;
        state = kernel::entity_state::active;
    }

    int value(int index) const { return parm[static_cast<std::size_t>(index)]; }
    bool flag(int group, std::uint8_t bits) const { return (flags[static_cast<std::size_t>(group)] & bits) != 0; }

private:
    const Values& defaults_;
    const Flags& default_flags_;
};

}  // namespace kesta::transport

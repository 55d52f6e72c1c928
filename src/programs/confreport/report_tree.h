// What the report's two command trees are written with.
#pragma once

#include <array>
#include <span>

#include "engine/admin/language/command_tree.h"

namespace kesta::confreport {

/// The parameter references of one command.
template <const admin::Parameter&... parameters>
constexpr std::array<const admin::Parameter*, sizeof...(parameters)> with{&parameters...};

/// A parameter that continues the command in a sub-list of keywords.
constexpr admin::Parameter keywords_of(const admin::CommandList& list) {
    return {admin::ParameterType::sub_list, {}, 0, 0, 0, "", &list};
}

/// Whether every parameter of the commands suits its value area.
constexpr bool tree_fits(std::span<const admin::Command> commands) {
    for (const auto& command : commands)
        for (const auto* parameter : command.parameters)
            if (!admin::destination_fits(*parameter)) return false;
    return true;
}

}  // namespace kesta::confreport

// The report's copy of the engine kernel's command tree, with the kernel's keywords, parameters and ranges, whose
// executors record into the stack model instead of acting.
#pragma once

#include <span>

#include "engine/admin/language/command_tree.h"

namespace kesta::confreport {

/// "Debug", which other lists follow.
std::span<const admin::Command> debug_commands();
/// "Vary", "Def", "Show", "Find", "DSap".
std::span<const admin::Command> stack_commands();
/// "Start".
std::span<const admin::Command> start_commands();

}  // namespace kesta::confreport

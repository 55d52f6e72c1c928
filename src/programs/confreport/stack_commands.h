// The report's copy of the engine kernel's command tree, whose commands record instead of acting.
#pragma once

#include "programs/confreport/command_tree.h"

namespace kesta::confreport {

/// Debug, Vary, Def, Show, Find, DSap, Start, in the kernel's order; other trees go right after Debug.
extern const CommandList stack_commands;

}  // namespace kesta::confreport

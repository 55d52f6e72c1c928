// The report's copy of the network layer's "E2I" command tree for ES-IS and routing, with the same keywords and
// parameters, whose executors record into the ES-IS model.
#pragma once

#include <span>

#include "engine/admin/language/command_tree.h"

namespace kesta::confreport {

/// The one top-level command "E2I".
std::span<const admin::Command> e2i_commands();

}  // namespace kesta::confreport

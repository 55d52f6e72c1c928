// The report's copy of the network layer's "E2I" command tree, for ES-IS and routing, whose commands record.
#pragma once

#include "programs/confreport/command_tree.h"

namespace kesta::confreport {

/// The one top-level command "E2I".
extern const CommandList e2i_commands;

constexpr bool is_e2i_action(CommandAction action) {
    switch (action) {
    case CommandAction::e2i_note:
    case CommandAction::e2i_refuse:
    case CommandAction::e2i_add_route:
    case CommandAction::e2i_set:
    case CommandAction::e2i_res:
    case CommandAction::e2i_laup:
    case CommandAction::e2i_ladown: return true;
    default: return false;
    }
}

}  // namespace kesta::confreport

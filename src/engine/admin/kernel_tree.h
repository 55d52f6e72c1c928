// The engine kernel's operator vocabulary: the top-level commands that every text command is read against, and the
// kernel's values that operators set with them.
//
//     Debug  <layers' lists>  Vary  Def  Show  Find  DSap  $  Macro  Start
//
// Definitions of SAPs, entity sizes, pools, interactions, the prefix and titles belong to the configuration phase
// and are refused once the engine has started; the rest may change at any time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/admin/language/command_tree.h"

namespace kesta::admin {

/// "Debug", which comes before the layers' lists.
std::span<const Command> debug_commands();
/// "Vary" to "DSap", which follow the layers' lists.
std::span<const Command> kernel_commands();
/// "Start", the last keyword of the kernel.
std::span<const Command> start_commands();

/// A length octet and up to 4 octets of transport user data.
using UserDataCell = std::array<std::uint8_t, 5>;

/// `osiudt`: the user data the transport layer sends in its connection requests.
extern UserDataCell osiudt;
/// `osiudt1` to `osiudt4`: the user data it recognises in connection indications.
extern UserDataCell osiudt1, osiudt2, osiudt3, osiudt4;

/// `allsubn`: a length octet (1) and an octet; non-zero makes routing use the default intermediate system on all
/// subnetworks.
extern std::array<std::uint8_t, 2> allsubn;

}  // namespace kesta::admin

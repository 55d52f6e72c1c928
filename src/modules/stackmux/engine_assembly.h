// The engine that the multiplexer hosts: its entity list (the two boundary entities and, between them, the layers
// that can set up connections) and its SAP tree, put together at module start and taken
// apart at unload.
#pragma once

#include <cstdint>

namespace kesta::stackmux {

/// Puts SAPs into the table; the default tree unless a test gives another before the module starts.
using SapTreeInstaller = void (*)();
void use_sap_tree(SapTreeInstaller installer);

/// Gives the value at which an engine start begins the reference counters of its transport entities.
using ReferenceStart = std::uint32_t (*)();
/// Takes that value from `source` from the next start on; null for the host's clock.
void use_reference_start(ReferenceStart source);
/// The default start: the host's clock to the nanosecond, stirred, so that the five bits of the counter that a
/// reference carries take any of their 32 values at a start, however soon after the one before it comes.
std::uint32_t clock_reference_start();

/// Builds the entity list, fills the kernel's table of driver operations and installs the SAP tree.
void assemble_engine();
/// Gives back every context, channel, table and pool, so that the next start finds a fresh engine.
void disassemble_engine();

}  // namespace kesta::stackmux

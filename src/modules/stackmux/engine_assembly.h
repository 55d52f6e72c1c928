// The engine that the multiplexer hosts: its entity list (the two boundary entities and, between them, the layers
// that can set up connections) and its SAP tree, put together at module start and taken
// apart at unload.
#pragma once

namespace kesta::stackmux {

/// Puts SAPs into the table; the default tree unless a test gives another before the module starts.
using SapTreeInstaller = void (*)();
void use_sap_tree(SapTreeInstaller installer);

/// Builds the entity list, fills the kernel's table of driver operations and installs the SAP tree.
void assemble_engine();
/// Gives back every context, channel, table and pool, so that the next start finds a fresh engine.
void disassemble_engine();

}  // namespace kesta::stackmux

// The console's attachment to the running engine: the operator connection, the driver's compatibility mode, and
// the models that are read from the engine (the entities, the SAP table, the network addresses).
#pragma once

#include "lib/cmd/connection.h"
#include "programs/stackconsole/model/configuration.h"

namespace kesta::console {

/// What the engine told at the attach.
struct Attachment {
    bool compatibility_mode = false;  ///< SAP 200 and the application selectors are the user's to edit
};

/// `stack_tool`: attaches `ctx`, asks the driver for its compatibility mode and reads the entities. Throws the
/// engine error when the engine cannot be reached or refuses.
Attachment attach_engine(cmd::ConnectionContext& ctx, Configuration& configuration);

/// `stack_close`.
void detach_engine(cmd::ConnectionContext& ctx);

/// `init_saps`: the SAP model, as the engine's table differs from the defaults; a table that cannot be read
/// leaves every SAP at its default.
void read_saps(cmd::ConnectionContext& ctx, Configuration& configuration, const Attachment& attachment);

/// `update_nsap`: the CLNP and CONS NSAPs from the suffixes of SAPs 130 and 30, the NET from entity 41's title.
void read_addresses(cmd::ConnectionContext& ctx, Configuration& configuration);

/// `set_nsap` for the two NSAPs: the SAP's suffix in the engine, then the model; false when the engine refuses.
bool set_clnp_nsap(cmd::ConnectionContext& ctx, Configuration& configuration, AddressSlot address);
bool set_cons_nsap(cmd::ConnectionContext& ctx, Configuration& configuration, AddressSlot address);

}  // namespace kesta::console

// The class 4 transport entity over the connectionless network service, `LE_41`: the hooks through which the kernel
// reaches it, and what the stack's assembly needs to put it in the entity list. The entity is also the home of the
// network layer's CLNP, ES-IS and echo, which attach themselves through network_seam.h.
#pragma once

#include "engine/kernel/entity.h"

namespace kesta::transport::class4 {

/// `proct4`: every interaction addressed to the entity.
void proct4();
/// `t4show`: the show record of the current connection.
void t4show();
/// `t4error`: the operator forces the release of the current connection.
void t4error();
/// `t4spec`: boot, start, the connection of a received TPDU, and the find-context request.
int t4spec(int code, void* argument);

/// The entity's configuration as the stack configures it, with the class 4 context kind.
kernel::EntityConfiguration class4_entity_configuration();

/// Gives a configured entity its hooks, its configuration record `CD_41` and its counters, and registers the
/// transport primitive trace.
void attach_class4_entity(kernel::lecb& entity);

}  // namespace kesta::transport::class4

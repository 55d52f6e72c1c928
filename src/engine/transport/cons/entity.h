// The transport entity over the connection-mode network service, `LE_40`: the hooks through which the kernel
// reaches it, and what the stack's assembly needs to put it in the entity list.
#pragma once

#include "engine/kernel/entity.h"

namespace kesta::transport::cons {

/// `proctr`: every interaction addressed to the entity, from its users above and the network entity below.
void proctr();
/// `tshow`: the show records of the current connection.
void tshow();
/// `terror`: the kernel reports an error on the current connection.
void terror();
/// `tspec`: boot, the connection of a received TPDU, and the find-context request.
int tspec(int code, void* argument);

/// The entity's configuration as the stack configures it, with its context kind.
kernel::EntityConfiguration transport_entity_configuration();

/// Gives a configured entity its hooks and its configuration record `CD_40`, and registers the transport primitive
/// trace. No counter blocks are configured.
void attach_transport_entity(kernel::lecb& entity);

}  // namespace kesta::transport::cons

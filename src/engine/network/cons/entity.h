// The connection-mode network entity `LE_30` (ISO 8878 over X.25): the hooks through which the kernel reaches it,
// and what the stack's assembly needs to put it in the entity list.
#pragma once

#include "engine/kernel/entity.h"

namespace kesta::cons {

/// `netproc`: every interaction addressed to the entity.
void netproc();
/// `netshow`: the show record of the current connection.
void netshow();
/// `netcan`: the operator cancels the current connection.
void netcan();
/// `netspe`: start derives the configuration; context selection marks the matching contexts.
int netspe(int code, void* argument);

/// The entity's configuration as the stack configures it, with its context kind.
kernel::EntityConfiguration cons_entity_configuration();
/// Gives a configured entity its hooks, its configuration record `CD_30` and its counters, and registers the
/// network service's primitive trace.
void attach_cons_entity(kernel::lecb& entity);

/// `nitf`: the trace record of the current interaction of service 1.
void nitf();

}  // namespace kesta::cons

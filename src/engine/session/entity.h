// The session entity `LE_50`: the hooks through which the kernel reaches it, and what the stack's assembly needs to
// put it in the entity list.
#pragma once

#include "engine/kernel/entity.h"

namespace kesta::session {

/// `procse`: every interaction addressed to the session entity.
void procse();
/// `sshow`: the show record of the current connection.
void sshow();
/// `serror`: the operator clears the current connection.
void serror();
/// `ssspe`: the find-contexts request; every other code is returned untouched.
int ssspe(int code, void* argument);

/// The entity's configuration as the stack configures it, with the session's context kind.
kernel::EntityConfiguration session_entity_configuration();

/// Gives a configured session entity its hooks, its configuration record `CD_50` and its counters, and registers
/// the session primitive trace.
void attach_session_entity(kernel::lecb& entity);

}  // namespace kesta::session

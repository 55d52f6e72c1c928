// The direct-transfer hooks of the presentation entity: the kernel's transfer routine offers them the interactions
// of a channel whose receiving side has nothing waiting, and they take the busy paths of the data phase straight
// through (P-DATA requests, the READY flow primitives and the relay of X.410-1984 mode connections) without
// queueing and dispatch. Whatever they decline reaches the event routine the ordinary way.
#pragma once

#include "engine/kernel/channel.h"
#include "engine/kernel/interaction.h"

namespace kesta::presentation {

/// `psdcup`: an interaction the session entity sends up on `channel`; 1 when passed on, 0 to let it be queued.
int psdcup(kernel::intcb* interaction, kernel::chcb* channel);

/// `psdcdw`: an interaction a user sends down on `channel`; 1 when passed on, 0 to let it be queued.
int psdcdw(kernel::intcb* interaction, kernel::chcb* channel);

}  // namespace kesta::presentation

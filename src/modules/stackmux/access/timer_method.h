// The timer access method (LAM 5): the lower stream of a `ticker` unit, which it asks for one tick a second. Each
// tick advances the engine clock and runs the engine. It sends nothing else and takes no down interactions.
#pragma once

#include "modules/stackmux/access_methods.h"

namespace kesta::stackmux {

/// The descriptor "LAM_TIMER".
extern const AccessMethodDesc dscTIMER;

/// The period the method asks of its unit: two runs of the driver's half-second clock.
inline constexpr std::uint16_t timer_period = 2;

void OsiSrvTmr(streams::Queue* queue);
void OsiOpenTmr();
void OsiCloseTmr();
int OsiLinkTmr(streams::Queue* queue, streams::Message& ioctl, Lctx& stream);
int OsiUnlinkTmr(streams::Queue* queue, streams::Message& ioctl, Lctx& stream);

}  // namespace kesta::stackmux

// How every entry of the multiplexer runs engine work: under the engine lock, and as the point where an engine stop
// during it ends, so that a stop never unwinds past the entry where the host came in.
#pragma once

#include "engine/kernel/stop.h"
#include "modules/stackmux/engine_lock.h"

namespace kesta::stackmux {

/// Notes a stop of the engine, once: user traffic is refused from now on, and every application's stream is hung up.
void note_engine_stop();
/// Finds a stop that happened outside the driver's entries (a kernel callback) and notes it.
void notice_silent_stop();
/// Remembers that the engine ran, so that a later stop is noticed.
void remember_engine_state();

/// Runs engine work from an entry.
template <class Work>
void engine_entry(Work work) {
    EngineLockGuard lock;
    notice_silent_stop();
    try {
        work();
    } catch (const kernel::EngineStop&) {
        note_engine_stop();
    }
    remember_engine_state();
}

}  // namespace kesta::stackmux

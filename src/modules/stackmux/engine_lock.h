// The engine lock `KESTAXLOCK`: one mutex that serialises every entry into the multiplexer, its callbacks and the
// flow-control module, with one recursion convention. A thread that already owns the mutex only counts up
// `KmxLckCpt`; otherwise it enters the mutex and records itself in `ThreadInOsi`. The engine's own code never takes
// the lock: everything it runs is already under it.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/streams/kernel_mutex.h"

namespace kesta::stackmux {

/// The engine mutex, "stackmuxmutex"; made when the node is attached and destroyed on detach.
extern streams::KernelMutex KESTAXLOCK;
/// Extra entries of the thread that owns the mutex; 0 when the owner entered once.
extern std::int32_t KmxLckCpt;
/// The thread that entered the mutex, or none while nobody owns it.
extern std::thread::id ThreadInOsi;

/// Takes the engine lock with the recursion convention.
void kmx_lock();
/// Leaves it: counts down a re-entry, or gives the mutex up.
void kmx_unlock();

/// Holds the engine lock for a scope.
class [[nodiscard]] EngineLockGuard {
public:
    EngineLockGuard() : nested_(mutex_owned(&KESTAXLOCK)) { kmx_lock(); }
    ~EngineLockGuard() { kmx_unlock(); }
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;

    /// Whether this thread already held the lock: the entry was reached from inside another.
    bool nested() const { return nested_; }

private:
    bool nested_;
};

}  // namespace kesta::stackmux

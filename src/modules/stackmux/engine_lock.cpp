/*
 * Implements the recursive engine lock by counting re-entries beside the mutex.
 */
#include "modules/stackmux/engine_lock.h"

namespace kesta::stackmux {

streams::KernelMutex KESTAXLOCK;
std::int32_t KmxLckCpt = 0;
std::thread::id ThreadInOsi;

void kmx_lock() {
    if (mutex_owned(&KESTAXLOCK)) {
        ++KmxLckCpt;
        return;
    }
    mutex_enter(&KESTAXLOCK);
    ThreadInOsi = streams::threadp();
}

void kmx_unlock() {
    if (KmxLckCpt != 0) {
        --KmxLckCpt;
        return;
    }
    // Cleared while the mutex is still held; afterwards it could erase the next owner's record.
    ThreadInOsi = {};
    mutex_exit(&KESTAXLOCK);
}

}  // namespace kesta::stackmux

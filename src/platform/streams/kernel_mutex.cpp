/*
 * Pairs a `std::mutex` with its owner's thread id, so that misuse ends in a logged panic.
 */
#include "platform/streams/kernel_mutex.h"

#include "platform/streams/kernel_log.h"

namespace kesta::streams {

void mutex_init(KernelMutex* mutex, const char* name, int, void*) {
    mutex->owner = {};
    mutex->name = name;
}

void mutex_destroy(KernelMutex* mutex) {
    if (mutex->owner != std::thread::id{}) cmn_err(CE_PANIC, "mutex %s destroyed while held", mutex->name);
}

void mutex_enter(KernelMutex* mutex) {
    // Checked before locking, since a thread that locks a `std::mutex` it already holds has
    // undefined behaviour.
    if (mutex_owned(mutex)) cmn_err(CE_PANIC, "mutex %s entered again by its owner", mutex->name);
    mutex->lock.lock();
    mutex->owner = std::this_thread::get_id();
}

void mutex_exit(KernelMutex* mutex) {
    if (!mutex_owned(mutex)) cmn_err(CE_PANIC, "mutex %s left by a thread that does not hold it", mutex->name);
    // Cleared while the lock is still held; afterwards it could wipe out the next owner's id.
    mutex->owner = {};
    mutex->lock.unlock();
}

std::thread::id threadp() {
    return std::this_thread::get_id();
}

}  // namespace kesta::streams

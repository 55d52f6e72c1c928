// Kernel mutexes: `mutex_init`, `mutex_enter`, `mutex_exit`, `mutex_owned`, `mutex_destroy`, and the caller's
// thread (`threadp`). The host runs every procedure on one thread, so a mutex only ever guards against re-entry:
// entering one that the caller already holds is a fault that no input can cause, and stops the host.
#pragma once

#include <mutex>
#include <thread>

namespace kesta::streams {

enum MutexType : int { MUTEX_DRIVER = 4, MUTEX_DEFAULT = 0 };

struct KernelMutex {
    std::mutex lock;
    std::thread::id owner;
    const char* name = nullptr;
};

void mutex_init(KernelMutex* mutex, const char* name, int type, void* argument);
void mutex_destroy(KernelMutex* mutex);
void mutex_enter(KernelMutex* mutex);
void mutex_exit(KernelMutex* mutex);
/// Whether the calling thread holds it. Asked at every entry into the multiplexer, so told without a call.
inline bool mutex_owned(const KernelMutex* mutex) {
    return mutex->owner == std::this_thread::get_id();
}

/// The calling thread, as a value to compare.
std::thread::id threadp();

}  // namespace kesta::streams

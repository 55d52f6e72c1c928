// The pool of one System V shared-memory segment through which the named-pipe transport hands over buffers too
// large for the pipe: its keys, the segment's layout (shared by every process that attaches it), a best-fit
// allocator that splits and merges blocks, the semaphore that serialises all processes, and the reclaiming of
// blocks whose processes died. Only pool number 1 exists.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <span>

namespace kesta::cmd {

/// The two System V keys of the pool, made from OSIROOT's mbx directory.
struct PoolKeys {
    key_t segment;
    key_t semaphore;
};

/// The one pool.
inline constexpr int pool_number = 1;

/// The largest pool, in words; one pool holds at most that many blocks of a header and a word of data.
inline constexpr std::int32_t most_pool_words = 65544;
inline constexpr std::size_t most_pool_blocks = most_pool_words / 10;

/// `key_get`: the keys; a process without OSIROOT stops with status 1.
PoolKeys key_get();

/// The creator's call: a pool of `configuration[1]` bytes (`configuration[0]`, the number of pools, must be 1),
/// of at most `most_pool_words`. 0, or -1 after a message.
int shm_init(const PoolKeys& keys, std::span<const std::int32_t> configuration);
/// Removes the semaphore and the segment.
int shm_end(const PoolKeys& keys);

/// `user_shm`: attaches the existing pool; the semaphore's id, or -1.
int user_shm(int pool);
/// `initmem`: attaches the segment once per process and finds the semaphore.
int initmem(key_t segment_key, int pool);

/// Results of a release.
namespace release_result {
inline constexpr int done = 0;
inline constexpr int not_a_block = 3;
inline constexpr int already_free = 4;
}  // namespace release_result

/// What `getmemu` leaves in its number when it fails.
namespace allocation_failure {
inline constexpr int impossible_size = 1;
inline constexpr int no_block_large_enough = 2;
}  // namespace allocation_failure

/// One block of `bytes` for process `destination` (below 1: none): its data address and number, or null.
void* getmemu(int pool, std::int32_t bytes, int* number, pid_t destination);
/// One block for each of `sizes` under one hold of the semaphore, into `numbers` and `addresses` (as long as
/// `sizes`). 0, or -1 with none of them allocated.
int getmemv(int pool, std::span<const std::int32_t> sizes, std::span<int> numbers, std::span<void*> addresses,
            pid_t destination);
/// Releases by number or by data address, one or several, stopping at the first that fails; the last result,
/// after the orphan sweep.
int relmemu(int pool, int number);
int relmemu2(int pool, void* address);
int relmemv(int pool, std::span<const int> numbers);
int relmemv2(int pool, std::span<void* const> addresses);

/// `u_part`: the data address of a block; a block touched by another process than its allocator has arrived.
void* u_part(int pool, int number);
/// Whether `number` names a block of the pool that is in use.
bool block_in_use(int pool, int number);
/// `u_id`: the number of a data address.
int u_id(int pool, const void* address);
/// `u_size`: the octets asked for by the allocation.
int u_size(int pool, int number);

int set_trace(int pool, int value);
int set_global_trace(int pool, int level);

/// What `shm_monitor` tells.
struct PoolStatistics {
    std::int32_t free_blocks, largest_free, smallest_free, blocks, free_words;
};
int shm_monitor(int pool, PoolStatistics& statistics);
int shm_dump(int pool);

/// The process holding a write lock on the whole file, or 0.
pid_t getlockpid(int descriptor);

/// The clock of the orphan sweep; the system's by default.
void set_pool_clock(std::time_t (*clock)());

/// The process's own identity as the pool saw it when attaching.
pid_t pool_process();

// The semaphore and segment primitives.
int cresem(key_t key);
int accsem(key_t key);
int dessem(int semaphore);
int dec_sem(int semaphore);
int inc_sem(int semaphore);
void* get_memory(key_t key, std::size_t size, int* id);
void* att_mem(key_t key, int* id);
int shm_rel(key_t key);
int shm_enable(int id);

}  // namespace kesta::cmd

/*
 * Shares one System V memory segment among processes as a pool of blocks, guarded by one
 * semaphore. The segment opens with a control block; the blocks after it are chained in address
 * order, and the free ones also by ascending size. shm_init lays this out and detaches; a process
 * must then attach through initmem before the pool operations accept its calls. Allocation and
 * release run inside under_semaphore around getmem and relmem, which take no lock themselves.
 * Processes exchange block numbers, since each may map the segment at another address, and u_part
 * turns a number into a local address. A release through relmemv also reclaims blocks whose
 * processes have died.
 */
#include "lib/cmd/shared_pool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

/// The control block's words, by offset.
namespace control {
// Octet offsets from the start of the segment; each field is a 4-octet big-endian word. The block
// positions held in them count words from the start of the area, not octets.
inline constexpr std::size_t first = 0, last = 4, free_head = 8, free_tail = 12, trace = 16, area_size = 20,
                             largest_request = 24, free_count = 28, free_words = 32, largest_free = 36,
                             smallest_free = 40, block_count = 44, operations = 48;
// Thirteen words of 4 octets; the block area starts right behind them.
inline constexpr std::size_t size = 52;
}  // namespace control

/// A block header's fields, by offset.
namespace header {
// Octet offsets from the block's header. The magic and in-use marks take one octet each, words,
// asked and arrived two, the others four, so the header ends at octet 36, which is the 9 words
// below.
inline constexpr std::size_t previous = 0, next = 4, previous_free = 8, next_free = 12, magic = 16, in_use = 17,
                             words = 18, asked = 20, arrived = 22, allocator = 24, destination = 28, orphaned = 32;
inline constexpr std::int32_t size_in_words = 9;
}  // namespace header
// The smallest block is a header and one data word, 10 words, so an area of the greatest size has
// room for the greatest number of blocks.
static_assert(most_pool_blocks * (header::size_in_words + 1) <= most_pool_words);

constexpr std::uint8_t block_magic = 'B';
// Position 0 is a real block, the first of the area, so the end of a chain needs a value of its
// own; it is stored as FFFFFFFF and comes back as -1 through the signed cast.
constexpr std::int32_t none = -1;
// The asked size is kept in a two-octet field, which holds no more than this.
constexpr std::int32_t most_request_bytes = 65535;
// A block is split only when the remainder can hold its own 9-word header and at least one data
// word.
constexpr std::int32_t split_margin = 10;
// Seconds between marking a block as orphaned and reclaiming it.
constexpr std::time_t orphan_grace = 60;
constexpr int pool_mode = 0660;

// Builds the value octet by octet, most significant first, so neither the machine's byte order nor
// the address's alignment matters: 01 02 gives 258.
std::uint32_t load(const std::uint8_t* at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | at[i];
    return value;
}

// Fills from the last octet backwards, the inverse of load; bits that do not fit in the width are
// dropped.
void store(std::uint8_t* at, std::size_t width, std::uint32_t value) {
    for (std::size_t i = width; i-- > 0; value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

/// The attached segment, read and written through its big-endian words.
class Segment {
public:
    explicit Segment(std::uint8_t* base) : base_(base) {}

    std::int32_t word(std::size_t offset) const { return static_cast<std::int32_t>(load(base_ + offset, 4)); }
    void set_word(std::size_t offset, std::int32_t value) {
        store(base_ + offset, 4, static_cast<std::uint32_t>(value));
    }

    std::uint8_t* area() const { return base_ + control::size; }
    // Block positions are in words: block 10 starts 40 octets into the area.
    std::uint8_t* at(std::int32_t block) const { return area() + 4 * static_cast<std::size_t>(block); }

    std::int32_t field(std::int32_t block, std::size_t offset) const {
        return static_cast<std::int32_t>(load(at(block) + offset, 4));
    }
    void set_field(std::int32_t block, std::size_t offset, std::int32_t value) {
        store(at(block) + offset, 4, static_cast<std::uint32_t>(value));
    }
    std::int32_t half(std::int32_t block, std::size_t offset) const {
        return static_cast<std::int32_t>(load(at(block) + offset, 2));
    }
    void set_half(std::int32_t block, std::size_t offset, std::int32_t value) {
        store(at(block) + offset, 2, static_cast<std::uint32_t>(value));
    }
    std::uint8_t octet(std::int32_t block, std::size_t offset) const { return at(block)[offset]; }
    void set_octet(std::int32_t block, std::size_t offset, std::uint8_t value) { at(block)[offset] = value; }

    // Counts data words only; the header's 9 come on top, so the next block in address order
    // starts at block + 9 + words.
    std::int32_t words(std::int32_t block) const { return half(block, header::words); }
    // Answers false for none, so callers can pass a missing neighbour without testing for it
    // first.
    bool is_free(std::int32_t block) const { return block != none && octet(block, header::in_use) == 0; }

    /// A header offset that may hold a block: inside the area, with room for its header.
    bool plausible(std::int32_t block) const {
        return block >= 0 && block + header::size_in_words <= word(control::area_size);
    }

    void* data_of(std::int32_t block) const { return at(block + header::size_in_words); }

    /// Whether a header offset is one of the blocks: found in the address order, not merely marked.
    bool is_block(std::int32_t block) const {
        if (!plausible(block)) return false;
        // The block count bounds the walk, so it ends even if the chain were to run in a circle.
        std::int32_t steps = word(control::block_count);
        for (std::int32_t each = word(control::first); each != none && steps-- > 0; each = field(each, header::next))
            if (each == block) return octet(block, header::magic) == block_magic;
        return false;
    }

private:
    std::uint8_t* base_;
};

/// The process's attachment.
struct Attachment {
    // Null while the process is not attached; the public operations test it before they touch the
    // segment.
    std::uint8_t* base = nullptr;
    int semaphore = -1;
    // Recorded once at attachment; u_part compares it with a block's allocator to tell a receiver
    // from the sender.
    pid_t self = 0;
    bool local_trace = false;
    // Replaceable through set_pool_clock, so that the orphan grace period can run on another time
    // source.
    std::time_t (*clock)() = [] { return std::time(nullptr); };
};
Attachment attachment;

// Signal 0 delivers nothing and only checks for existence. Failure with another errno, such as
// EPERM, means that the process exists; 0 or less names no process and is never reported gone.
bool process_gone(pid_t process) {
    return process > 0 && kill(process, 0) != 0 && errno == ESRCH;
}

// --- tracing -----------------------------------------------------------------------------------------------------

void print_block_line(const Segment& pool, std::int32_t block) {
    std::printf(" %06X %08X %08X %08X %08X %02X %06X %04X \n", block, pool.field(block, header::previous),
                pool.field(block, header::next), pool.field(block, header::previous_free),
                pool.field(block, header::next_free), pool.octet(block, header::in_use), pool.words(block),
                pool.field(block, header::allocator));
}

void print_control(const Segment& pool) {
    std::printf("Nb : %04X - CTRL : %06X %06X %06X %06X \n", pool.word(control::block_count), pool.word(control::first),
                pool.word(control::last), pool.word(control::free_head), pool.word(control::free_tail));
    std::printf("nb free : %04X size : %08X Mf : %06X mf : %06X \n", pool.word(control::free_count),
                pool.word(control::free_words), pool.word(control::largest_free), pool.word(control::smallest_free));
}

/// `p_trace`: "G" and "R" count the operation; the lines are printed only when a trace is on.
void p_trace(Segment& pool, char step, std::int32_t value) {
    // The count moves even with tracing off. getmem traces before it checks the size, so refused
    // requests count; relmem traces after its checks, so refused releases do not.
    if (step == 'G' || step == 'R') pool.set_word(control::operations, pool.word(control::operations) + 1);
    int level = pool.word(control::trace);
    if (level == 0 && !attachment.local_trace) return;
    switch (step) {
    case 'G':
        std::printf("\nGET size=%X          Pool %d CNT %06X \n", value, 0, pool.word(control::operations));
        break;
    case 'R':
        std::printf("\nRELEASE index=%X     Pool %d CNT %06X \n", value, 0, pool.word(control::operations));
        break;
    case 'g': std::printf("GET index given is %X \n", value); break;
    default: std::printf("RELEASE done          \n"); break;
    }
    print_control(pool);
    // The local trace alone prints the control lines; the list of blocks needs a global level of 2
    // or more.
    if (level >= 2)
        for (std::int32_t block = pool.word(control::first); block != none; block = pool.field(block, header::next))
            print_block_line(pool, block);
}

// --- the free list -----------------------------------------------------------------------------------------------

void update_statistics(Segment& pool) {
    // The free list ascends by size, so its head is the smallest free block and its tail the
    // largest; an empty list gives 0 for both.
    std::int32_t head = pool.word(control::free_head), tail = pool.word(control::free_tail);
    pool.set_word(control::smallest_free, head == none ? 0 : pool.words(head));
    pool.set_word(control::largest_free, tail == none ? 0 : pool.words(tail));
}

// Keeps the free list in ascending size, which getmem's search and update_statistics rely on. The
// block's words must be final before the call, because they decide its place and are added to the
// free total.
void insert_free(Segment& pool, std::int32_t block) {
    std::int32_t size = pool.words(block);
    std::int32_t visited = pool.word(control::free_head);
    pool.set_octet(block, header::in_use, 0);
    if (visited == none) {
        pool.set_field(block, header::previous_free, none);
        pool.set_field(block, header::next_free, none);
        pool.set_word(control::free_head, block);
        pool.set_word(control::free_tail, block);
    } else {
        // Stops at the first block that is not smaller, or at the tail. With free sizes 5, 12 and
        // 40, a new 12 goes before the old 12, while a 50 stops at 40 and becomes the new tail.
        while (pool.words(visited) < size && pool.field(visited, header::next_free) != none)
            visited = pool.field(visited, header::next_free);
        if (pool.words(visited) >= size) {
            std::int32_t before = pool.field(visited, header::previous_free);
            pool.set_field(block, header::previous_free, before);
            pool.set_field(block, header::next_free, visited);
            pool.set_field(visited, header::previous_free, block);
            if (before == none)
                pool.set_word(control::free_head, block);
            else
                pool.set_field(before, header::next_free, block);
        } else {
            pool.set_field(block, header::previous_free, visited);
            pool.set_field(block, header::next_free, none);
            pool.set_field(visited, header::next_free, block);
            pool.set_word(control::free_tail, block);
        }
    }
    pool.set_word(control::free_count, pool.word(control::free_count) + 1);
    pool.set_word(control::free_words, pool.word(control::free_words) + size);
    update_statistics(pool);
}

// Must run before the block's size changes: the free total is reduced by the size read here, which
// has to equal what insert_free added.
void remove_free(Segment& pool, std::int32_t block) {
    std::int32_t before = pool.field(block, header::previous_free), after = pool.field(block, header::next_free);
    if (before == none)
        pool.set_word(control::free_head, after);
    else
        pool.set_field(before, header::next_free, after);
    if (after == none)
        pool.set_word(control::free_tail, before);
    else
        pool.set_field(after, header::previous_free, before);
    pool.set_word(control::free_count, pool.word(control::free_count) - 1);
    pool.set_word(control::free_words, pool.word(control::free_words) - pool.words(block));
    update_statistics(pool);
}

/// Makes `absorbed`, the block after `block` in address order, part of it.
void absorb_next(Segment& pool, std::int32_t block, std::int32_t absorbed) {
    // The absorbed header turns into data space as well: blocks of 10 and 20 words make one of 39.
    // Neither block may be on the free list at this point, since the list's order and total depend
    // on the size.
    pool.set_half(block, header::words, pool.words(block) + pool.words(absorbed) + header::size_in_words);
    std::int32_t after = pool.field(absorbed, header::next);
    pool.set_field(block, header::next, after);
    if (after == none)
        pool.set_word(control::last, block);
    else
        pool.set_field(after, header::previous, block);
    // The old header now lies inside the data of the block, so its mark is wiped and its number
    // stops naming a block.
    pool.set_octet(absorbed, header::magic, 0);
    pool.set_word(control::block_count, pool.word(control::block_count) - 1);
}

// --- allocation and release ---------------------------------------------------------------------------------------

/// `getmem`: one block of `words` for `bytes`.
void* getmem(Segment& pool, std::int32_t words, std::int32_t bytes, int* number, pid_t destination) {
    p_trace(pool, 'G', bytes);
    // A byte count of 0 or below rounds to no words or fewer and is refused here too. The largest
    // request is the data size of the pool when it was empty, so a larger one could never succeed.
    if (words <= 0 || words > pool.word(control::largest_request) || bytes > most_request_bytes) {
        if (number) *number = allocation_failure::impossible_size;
        return nullptr;
    }
    // The recorded maximum settles a hopeless request without walking the free list.
    if (words > pool.word(control::largest_free)) {
        if (number) *number = allocation_failure::no_block_large_enough;
        return nullptr;
    }
    // In ascending order the first block that is large enough is also the tightest fit.
    std::int32_t block = pool.word(control::free_head);
    while (block != none && pool.words(block) < words) block = pool.field(block, header::next_free);
    if (block == none) {
        if (number) *number = allocation_failure::no_block_large_enough;
        return nullptr;
    }
    // Taken off the list at full size before any split; the remainder is entered again below. For
    // a 100-word block and a request of 20, the free total falls by 100 and then rises by 71, the
    // missing 9 being the new header.
    remove_free(pool, block);
    // A 30-word block asked for 20 is split, leaving a header and 1 word; one of 29 is handed out
    // whole and keeps its 29 words, so that the release returns them all.
    if (pool.words(block) >= words + split_margin) {
        std::int32_t rest = block + header::size_in_words + words;
        std::int32_t after = pool.field(block, header::next);
        pool.set_field(rest, header::previous, block);
        pool.set_field(rest, header::next, after);
        pool.set_octet(rest, header::magic, block_magic);
        pool.set_half(rest, header::words, pool.words(block) - words - header::size_in_words);
        if (after == none)
            pool.set_word(control::last, rest);
        else
            pool.set_field(after, header::previous, rest);
        pool.set_field(block, header::next, rest);
        pool.set_half(block, header::words, words);
        // Only now are the remainder's size and address links complete, and insert_free needs the
        // size.
        insert_free(pool, rest);
        pool.set_word(control::block_count, pool.word(control::block_count) + 1);
    }
    pool.set_octet(block, header::in_use, 1);
    pool.set_half(block, header::asked, bytes);
    // The header may still carry values from an earlier use, so the arrival and orphan fields are
    // reset for the sweep in check_shm_mem.
    pool.set_half(block, header::arrived, 0);
    pool.set_field(block, header::allocator, attachment.self);
    pool.set_field(block, header::destination, destination > 0 ? destination : 0);
    pool.set_field(block, header::orphaned, 0);
    // Numbers are positions plus one, so the first block is number 1 and 0 never names a block.
    // The trace lines print the position instead.
    if (number) *number = block + 1;
    p_trace(pool, 'g', block);
    return pool.data_of(block);
}

/// `relmem`: releases block number `number`.
int relmem(Segment& pool, int number) {
    std::int32_t block = number - 1;
    // The number comes from a caller, so the block is looked up in the address chain before its
    // header is used. A block already merged into its predecessor fails here, not at the test for
    // a free block.
    if (!pool.is_block(block)) return release_result::not_a_block;
    if (pool.is_free(block)) return release_result::already_free;
    p_trace(pool, 'R', block);
    std::int32_t before = pool.field(block, header::previous), after = pool.field(block, header::next);
    bool before_free = pool.is_free(before), after_free = pool.is_free(after);
    // Neighbours are merged at once, so no two free blocks stay side by side. Releasing 20 words
    // between free blocks of 10 and 5 first gives 20 + 5 + 9 = 34, then 10 + 34 + 9 = 53.
    if (after_free) {
        remove_free(pool, after);
        absorb_next(pool, block, after);
    }
    if (before_free) {
        // The predecessor leaves the list under its old size and returns under the new one, since
        // its place depends on the size.
        remove_free(pool, before);
        absorb_next(pool, before, block);
        insert_free(pool, before);
    } else {
        insert_free(pool, block);
    }
    p_trace(pool, 'r', 0);
    return release_result::done;
}

/// `check_shm_mem`: releases blocks whose processes are gone.
void check_shm_mem(Segment& pool) {
    for (bool released = true; released;) {
        released = false;
        for (std::int32_t block = pool.word(control::first); block != none; block = pool.field(block, header::next)) {
            if (pool.is_free(block)) continue;
            pid_t destination = pool.field(block, header::destination);
            pid_t allocator = pool.field(block, header::allocator);
            std::time_t orphaned = pool.field(block, header::orphaned);
            bool reclaim = false;
            // Once the receiver has taken the block, only the receiver's life counts; the
            // allocator may have ended long before.
            if (pool.half(block, header::arrived)) {
                reclaim = destination > 0 && process_gone(destination);
            } else if (orphaned != 0) {
                // Measured from the first sweep that found a process gone: marked at 1000, the
                // block is kept at 1060 and reclaimed by a sweep at 1061 or later. A receiver that
                // calls u_part in the meantime clears the mark.
                reclaim = attachment.clock() - orphaned > orphan_grace;
            } else if (process_gone(destination) || process_gone(allocator)) {
                // The first sighting only records the time, as a receiver may still be about to
                // collect the block. A destination of 0 means that none was named and does not
                // count as gone.
                pool.set_field(block, header::orphaned, static_cast<std::int32_t>(attachment.clock()));
            }
            if (reclaim && relmem(pool, block + 1) == release_result::done) {
                released = true;
                // relmem may have merged this block into its predecessor, so its links can no
                // longer be followed; the sweep starts again from the first block until a pass
                // releases nothing.
                break;
            }
        }
    }
}

/// Runs one operation on the attached pool number 1 under its semaphore.
template <class Operation>
auto under_semaphore(int pool, Operation operation, decltype(operation(std::declval<Segment&>())) refused) {
    // Refuses before the semaphore is touched, with the failure value that suits the caller's
    // result type.
    if (pool != pool_number || !attachment.base) return refused;
    Segment segment{attachment.base};
    // An operation must not call another function that goes through here: the semaphore admits one
    // holder, so the process would wait for itself. That is why operations call getmem and relmem
    // directly.
    dec_sem(attachment.semaphore);
    auto result = operation(segment);
    inc_sem(attachment.semaphore);
    return result;
}

// The signal mask saved by dec_sem for inc_sem. There is one per process, so the two calls must
// come in pairs and not nest.
sigset_t held_signals;

}  // namespace

void set_pool_clock(std::time_t (*clock)()) {
    attachment.clock = clock;
}

// Both keys derive from the mbx directory, so processes with the same OSIROOT meet at the same
// pool; ftok needs that directory to exist. Without OSIROOT the process ends with status 1.
PoolKeys key_get() {
    myosiputenv();
    std::string root = osiroot_directory();
    if (root.empty()) {
        std::fputs("*** Error : OSIROOT must be defined !\n", stderr);
        std::exit(1);
    }
    std::string directory = root + "/mbx";
    return {ftok(directory.c_str(), 0), ftok(directory.c_str(), 1)};
}

// The configuration holds a 1 and then the size of the area in octets, the control block not
// included. Creation is exclusive: it fails when a segment with this key already exists.
int shm_init(const PoolKeys& keys, std::span<const std::int32_t> configuration) {
    if (configuration.size() < 2 || configuration[0] != 1) return -1;
    std::int32_t bytes = configuration[1];
    std::int32_t area_words = bytes / 4;
    if (bytes < 0 || area_words > most_pool_words) return -1;
    int id = -1;
    auto* base = static_cast<std::uint8_t*>(get_memory(keys.segment, control::size + bytes, &id));
    if (!base) {
        std::fprintf(stderr, "Get Shared Memory Error , errno = [%d]\n", errno);
        return -1;
    }
    if (shm_enable(id) < 0) {
        std::printf("enable_mem -1\n");
        return -1;
    }
    Segment pool{base};
    for (std::size_t offset = 0; offset < control::size; offset += 4) pool.set_word(offset, 0);
    pool.set_word(control::area_size, area_words);
    // An area below 10 words cannot hold a header and a data word. The pool then has no blocks,
    // and its largest request of 0 makes getmem refuse everything.
    bool has_block = area_words >= header::size_in_words + 1;
    std::int32_t data_words = has_block ? area_words - header::size_in_words : 0;
    for (auto offset : {control::first, control::last, control::free_head, control::free_tail})
        pool.set_word(offset, has_block ? 0 : none);
    pool.set_word(control::largest_request, data_words);
    if (has_block) {
        pool.set_field(0, header::previous, none);
        pool.set_field(0, header::next, none);
        pool.set_field(0, header::previous_free, none);
        pool.set_field(0, header::next_free, none);
        pool.set_octet(0, header::magic, block_magic);
        pool.set_octet(0, header::in_use, 0);
        pool.set_half(0, header::words, data_words);
        pool.set_word(control::free_count, 1);
        pool.set_word(control::free_words, data_words);
        pool.set_word(control::largest_free, data_words);
        pool.set_word(control::smallest_free, data_words);
        pool.set_word(control::block_count, 1);
    }
    // The creator does not stay attached; it has to call initmem like any other process to use the
    // pool.
    shmdt(base);
    // Created after the blocks are laid out: while no semaphore exists under this key, initmem
    // fails.
    if (cresem(keys.semaphore) < 0) {
        std::printf("get lock -1 \n");
        return -1;
    }
    return 0;
}

// Removes the semaphore and the segment for everyone. The system keeps the memory itself until the
// last attached process detaches.
int shm_end(const PoolKeys& keys) {
    int semaphore = accsem(keys.semaphore);
    if (semaphore >= 0) dessem(semaphore);
    if (attachment.base) {
        shmdt(attachment.base);
        attachment.base = nullptr;
    }
    return shm_rel(keys.segment);
}

int user_shm(int pool) {
    PoolKeys keys = key_get();
    if (initmem(keys.segment, pool) < 0) return -1;
    return attachment.semaphore;
}

int initmem(key_t segment_key, int pool) {
    if (pool != pool_number) {
        std::printf("initmem : invalid poll_nb = [%d]\n", pool);
        return -1;
    }
    // A repeated call keeps the existing mapping and process id, so addresses already handed out
    // stay valid; only the semaphore is looked up again.
    if (!attachment.base) {
        int id = -1;
        auto* base = static_cast<std::uint8_t*>(att_mem(segment_key, &id));
        if (!base) return -1;
        attachment.base = base;
        attachment.self = getpid();
    }
    // The semaphore's key always comes from OSIROOT, whatever segment key was passed.
    PoolKeys keys = key_get();
    attachment.semaphore = accsem(keys.semaphore);
    return attachment.semaphore < 0 ? -1 : 0;
}

void* getmemu(int pool, std::int32_t bytes, int* number, pid_t destination) {
    // Rounds up to whole words: 5 octets take 2 words, while the header keeps the 5 for u_size.
    return under_semaphore(
        pool, [&](Segment& segment) { return getmem(segment, (bytes + 3) / 4, bytes, number, destination); },
        static_cast<void*>(nullptr));
}

int getmemv(int pool, std::span<const std::int32_t> sizes, std::span<int> numbers, std::span<void*> addresses,
            pid_t destination) {
    if (numbers.size() < sizes.size() || addresses.size() < sizes.size()) return -1;
    return under_semaphore(
        pool,
        [&](Segment& segment) {
            // One hold of the semaphore covers the whole set, so no other process can take blocks
            // between two of its members. On failure the number at the failing place holds the
            // reason, and addresses already filled in point to released blocks.
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                addresses[i] = getmem(segment, (sizes[i] + 3) / 4, sizes[i], &numbers[i], destination);
                if (addresses[i]) continue;
                // A set that cannot be had whole is not had at all.
                for (std::size_t j = 0; j < i; ++j) relmem(segment, numbers[j]);
                return -1;
            }
            return 0;
        },
        -1);
}

int relmemu(int pool, int number) {
    return relmemv(pool, std::span<const int>{&number, 1});
}

int relmemu2(int pool, void* address) {
    return relmemu(pool, u_id(pool, address));
}

int relmemv(int pool, std::span<const int> numbers) {
    return under_semaphore(
        pool,
        [&](Segment& segment) {
            int result = 0;
            // Stops at the first nonzero result and returns it; the numbers after it are left as
            // they are. The sweep below runs in either case.
            for (std::size_t i = 0; i < numbers.size() && result == 0; ++i) result = relmem(segment, numbers[i]);
            check_shm_mem(segment);
            return result;
        },
        -1);
}

int relmemv2(int pool, std::span<void* const> addresses) {
    std::vector<int> numbers;
    for (void* address : addresses) numbers.push_back(u_id(pool, address));
    return relmemv(pool, numbers);
}

bool block_in_use(int pool, int number) {
    if (pool != pool_number || !attachment.base) return false;
    Segment segment{attachment.base};
    std::int32_t block = number - 1;
    return segment.is_block(block) && !segment.is_free(block);
}

void* u_part(int pool, int number) {
    if (pool != pool_number || !attachment.base) return nullptr;
    Segment segment{attachment.base};
    std::int32_t block = number - 1;
    if (!segment.is_block(block)) return nullptr;
    // A process other than the allocator takes the block over here: it becomes the destination,
    // and from then on the sweep judges the block by this process alone. The allocator's own calls
    // change nothing.
    if (segment.field(block, header::allocator) != attachment.self) {
        segment.set_half(block, header::arrived, 1);
        segment.set_field(block, header::destination, attachment.self);
        segment.set_field(block, header::orphaned, 0);
    }
    return segment.data_of(block);
}

int u_id(int pool, const void* address) {
    if (pool != pool_number || !attachment.base) return -1;
    // Undoes data_of: the first block's data lies 36 octets into the area, and (36 + 4) / 4 - 9
    // gives number 1. Nothing is checked here; relmem rejects a number that belongs to no block.
    auto offset = static_cast<const std::uint8_t*>(address) - (attachment.base + control::size);
    return static_cast<int>((offset + 4) / 4 - header::size_in_words);
}

int u_size(int pool, int number) {
    if (pool != pool_number || !attachment.base) return -1;
    Segment segment{attachment.base};
    if (!segment.is_block(number - 1)) return -1;
    // The octets asked for, not the rounded size: a request of 5 reports 5 though its block holds
    // at least 8.
    return segment.half(number - 1, header::asked);
}

int set_trace(int pool, int value) {
    return under_semaphore(
        pool,
        [&](Segment&) {
            // Kept in this process only, unlike set_global_trace, whose level lies in the control
            // block and reaches each attached process.
            attachment.local_trace = value != 0;
            return 0;
        },
        -1);
}

int set_global_trace(int pool, int level) {
    return under_semaphore(
        pool,
        [&](Segment& segment) {
            segment.set_word(control::trace, level);
            return 0;
        },
        -1);
}

int shm_monitor(int pool, PoolStatistics& statistics) {
    return under_semaphore(
        pool,
        [&](Segment& segment) {
            // Copied under the semaphore, so the figures belong together.
            statistics = {segment.word(control::free_count), segment.word(control::largest_free),
                          segment.word(control::smallest_free), segment.word(control::block_count),
                          segment.word(control::free_words)};
            return 0;
        },
        -1);
}

int shm_dump(int pool) {
    if (pool != pool_number || !attachment.base) return -1;
    Segment segment{attachment.base};
    std::printf("Pool %d ------------\n", pool);
    print_control(segment);
    for (std::int32_t block = segment.word(control::first); block != none; block = segment.field(block, header::next))
        std::printf(" %06X %08X %08X %08X %08X %02X %06X orig=%d dst=%d arrived=%d %d\n", block,
                    segment.field(block, header::previous), segment.field(block, header::next),
                    segment.field(block, header::previous_free), segment.field(block, header::next_free),
                    segment.octet(block, header::in_use), segment.words(block), segment.field(block, header::allocator),
                    segment.field(block, header::destination), segment.half(block, header::arrived),
                    segment.field(block, header::orphaned));
    return 0;
}

pid_t getlockpid(int descriptor) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The zeroed length makes the query cover the whole file, and F_GETLK replaces the request
    // with a lock that conflicts with it. A process's own locks never conflict, so the holder
    // itself gets 0, as does a failed query.
    if (fcntl(descriptor, F_GETLK, &lock) < 0 || lock.l_type == F_UNLCK) return 0;
    return lock.l_pid;
}

pid_t pool_process() {
    return attachment.self;
}

int cresem(key_t key) {
    int semaphore = semget(key, 1, IPC_CREAT | IPC_EXCL | pool_mode);
    if (semaphore < 0) return -1;
    // A value of 1 lets exactly one process in at a time.
    if (semctl(semaphore, 0, SETVAL, 1) < 0) {
        std::perror("cresem");
        return -1;
    }
    return semaphore;
}

int accsem(key_t key) {
    return semget(key, 1, 0);
}

int dessem(int semaphore) {
    return semctl(semaphore, 0, IPC_RMID);
}

int dec_sem(int semaphore) {
    sigset_t all;
    sigfillset(&all);
    // Signals are blocked before the semaphore is taken: a handler that used the pool while its
    // own process held it would wait forever.
    sigprocmask(SIG_BLOCK, &all, &held_signals);
    // With SEM_UNDO the system gives the semaphore back if the process dies while holding it.
    sembuf take{0, -1, SEM_UNDO};
    while (semop(semaphore, &take, 1) < 0)
        if (errno != EINTR) return -1;
    return 0;
}

int inc_sem(int semaphore) {
    // SEM_UNDO is needed here as well, to cancel the adjustment recorded by dec_sem; otherwise the
    // system would add 1 again at exit and the semaphore would admit two holders.
    sembuf give{0, 1, SEM_UNDO};
    int result = semop(semaphore, &give, 1);
    // Restored after the semaphore is given back, so that handlers of signals held up meanwhile
    // run without it.
    sigprocmask(SIG_SETMASK, &held_signals, nullptr);
    return result;
}

void* get_memory(key_t key, std::size_t size, int* id) {
    *id = shmget(key, size, IPC_CREAT | IPC_EXCL | pool_mode);
    if (*id < 0) return nullptr;
    void* base = shmat(*id, nullptr, 0);
    // shmat reports failure as -1, not as null; callers get null for both failures.
    return base == reinterpret_cast<void*>(-1) ? nullptr : base;
}

void* att_mem(key_t key, int* id) {
    *id = shmget(key, 0, 0);
    if (*id < 0) return nullptr;
    void* base = shmat(*id, nullptr, 0);
    return base == reinterpret_cast<void*>(-1) ? nullptr : base;
}

int shm_rel(key_t key) {
    int id = shmget(key, 0, 0);
    return id < 0 ? -1 : shmctl(id, IPC_RMID, nullptr);
}

int shm_enable(int id) {
    // IPC_SET writes the owner and group along with the mode, so the present values are read first
    // and only the mode is changed.
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) < 0) return -1;
    status.shm_perm.mode = pool_mode;
    return shmctl(id, IPC_SET, &status);
}

}  // namespace kesta::cmd

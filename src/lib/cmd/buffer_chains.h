// The library's own form of the engine's buffer model: a buffer is a list of fragments, each a window on a
// reference-counted piece of memory, and buffers are linked into chains. The mailbox transports hand message data
// to callers as chains and wrap memory they already hold without copying. There are no error results: exhaustion
// and inconsistencies stop the process (`osiexit`).
#pragma once

#include <cstdint>

namespace kesta::cmd {

struct Fcb;
struct Md;

/// `bcb`, a buffer.
struct Bcb {
    std::uint32_t magic;
    Bcb* next;              ///< the next buffer of the chain
    std::int32_t length;    ///< data octets of the buffer
    std::int32_t position;  ///< the read/write position, an offset from the cursor fragment's base
    std::uint8_t secondary;
    Fcb* first;
    Fcb* last;
    Fcb* cursor;  ///< the fragment that holds the position
    std::uint32_t tag1, tag2;
    Bcb* previous_in_use;
    Bcb* next_in_use;
    std::uint32_t owner;  ///< `GLP` when the buffer was taken
};

/// `fcb`, a fragment: `length` octets from `base + start`, within `capacity`.
struct Fcb {
    std::uint32_t magic;
    Fcb* next;
    std::int32_t length;
    std::int32_t capacity;
    std::int32_t start;
    std::uint8_t secondary;
    std::uint8_t* base;
    Md* memory;
};

/// `md` (foreign memory) and `de` (a 128-octet data element of the pools, kind 0): one layout, two pools.
struct Md {
    std::uint32_t magic;
    Md* next;
    std::uint8_t* data;
    std::int32_t references;
    std::int32_t kind;
    std::uint8_t secondary;
};

/// The stops of the buffer model.
namespace buffer_stop {
inline constexpr int memory_exhausted = 5;
inline constexpr int wrong_magic = 10;
inline constexpr int beyond_data = 11;
}  // namespace buffer_stop

/// The size of a data element.
inline constexpr std::int32_t data_element_size = 128;

/// `GLP`: the current owner, recorded in each buffer taken.
extern std::uint32_t GLP;
/// `AUDST`: buffers taken (word 0) and fragments taken (word 1).
extern std::uint32_t AUDST[2];
/// `EDB`: the head of the list of buffers in use.
Bcb* buffers_in_use();

void osigetb(Bcb** chain, std::int32_t count);
void osirelb(Bcb** chain);
void osispcb(Bcb** buffer, std::int32_t count);
void osistlb(Bcb** buffer, std::int32_t count);
void osiremb(Bcb** buffer, std::int32_t count);
void osiasmb(Bcb** result, Bcb** first, Bcb** second);
void osifrgb(Bcb** head, Bcb** rest, Bcb** buffer, std::int32_t count);
void osistxb(Bcb* buffer, std::int32_t count);
void osiskpb(Bcb* buffer, std::int32_t count);
/// Copy into and out of the buffer at its position, across fragments; they answer the octets copied.
std::int32_t osiwrb(Bcb* buffer, const void* source, std::int32_t count);
std::int32_t osirdb(Bcb* buffer, void* destination, std::int32_t count);
/// A one-fragment buffer around memory of a kind, and the same appended to a buffer; both answer its descriptor.
Md* osibcre(Bcb** chain, void* memory, std::int32_t length, std::int32_t capacity, std::int32_t start, int kind);
Md* osiexpb(Bcb** buffer, void* memory, std::int32_t length, std::int32_t capacity, std::int32_t start, int kind);
/// Takes the first descriptor of the retrieve list; null memory when it is empty.
void osirtvb(void** memory, int* kind);

/// The fragment-level allocation and release.
void getdata(std::int32_t count, Fcb** first, Fcb** last);
void reldata(Fcb* first);

/// Adds elements marked as pre-built to the pools; they are reused before those made on demand.
void plpbcb(int count);
void plpfcb(int count);
void plpmd(int count);
void plpde(int count);

/// The octets of a chain in all its buffers.
std::int64_t chain_length(const Bcb* chain);

}  // namespace kesta::cmd

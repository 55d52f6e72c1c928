// Engine buffers: the control block `bcb` that owns a chain of STREAMS message blocks, the handle that owns a chain
// of buffers, the list of buffers in use, the pool of spare control blocks and the shortage that throttles new work
// while STREAMS memory is short.
//
// Every octet of PDU and user data inside the engine lies in the fragments of an engine buffer. A fragment is a
// message block; its data may be shared with another fragment after a duplication, and a shared data block is never
// written. The `bcb` keeps the length, a sequential cursor and the links; buffers are linked into chains (a segmented
// PDU, the chains of an interaction, an entity's queue of segments). The operations on chains are in
// buffer_chain.h; the fragments come from the frame pool (frame_pool.h).
#pragma once

#include <cstdint>
#include <utility>

#include "base/flags.h"
#include "engine/kernel/linked_list.h"
#include "platform/streams/message_block.h"

namespace kesta::kernel {

struct lecb;

/// Magic of a `bcb` in use, and of a spare one (top bit cleared).
inline constexpr std::uint32_t buffer_magic = 0xFFBCBBCB;
inline constexpr std::uint32_t spare_buffer_magic = 0x7FBCBBCB;
inline constexpr std::uint32_t spare_bit = 0x80000000;

/// Buffer control block: one engine buffer.
struct bcb {
    std::uint32_t magic;                     ///< `buffer_magic` in use, `spare_buffer_magic` in the pool.
    bcb* next;                               ///< The next buffer of the chain; null at its end.
    std::int32_t length;                     ///< Data octets: the sum of the fragments' sizes.
    std::uint8_t* cursor;                    ///< The next sequential access (`osigwkb`), in `cursor_fragment`.
    streams::MessageBlock* first_fragment;   ///< The first block of the data.
    streams::MessageBlock* last_fragment;    ///< The last block; its `b_cont` is null.
    streams::MessageBlock* cursor_fragment;  ///< The block that holds the cursor.
    std::int32_t pri1;                       ///< The holder's; 0 when the buffer is made.
    std::int32_t pri2;                       ///< The holder's; 0 when the buffer is made.
    bcb* queue_link;                         ///< The holder's, to queue whole buffers; null when made.
    lecb* owner;                             ///< The entity current (`GLP`) when the buffer was made.
    bcb* list_next;                          ///< Links in `EDB`.
    bcb* list_previous;
};

/// Releases a chain without asking whether its records are sound; what the handle does when it dies.
void discard_chain(bcb* first) noexcept;

/// A chain of engine buffers, owned through its first buffer. Empty once released or moved from. A function that
/// consumes a chain takes it by value; one that may replace or cut it takes it by reference.
class [[nodiscard]] BufferChain {
public:
    BufferChain() = default;
    /// Takes ownership of the chain that starts at `first`.
    explicit BufferChain(bcb* first) noexcept : first_(first) {}
    BufferChain(BufferChain&& other) noexcept : first_(other.release()) {}
    BufferChain& operator=(BufferChain&& other) noexcept {
        reset(other.release());
        return *this;
    }
    BufferChain(const BufferChain&) = delete;
    BufferChain& operator=(const BufferChain&) = delete;
    // An empty handle, the common case of a chain handed on, releases nothing: the test stays inline.
    ~BufferChain() {
        if (first_ != nullptr) discard_chain(first_);
    }

    explicit operator bool() const { return first_ != nullptr; }
    bcb* get() const { return first_; }
    bcb* operator->() const { return first_; }
    bcb& operator*() const { return *first_; }

    /// Gives up the chain, which the caller now owns.
    [[nodiscard]] bcb* release() noexcept { return std::exchange(first_, nullptr); }
    /// Releases the chain held and takes `first` in its place.
    void reset(bcb* first = nullptr) noexcept {
        if (bcb* held = std::exchange(first_, first); held != nullptr) discard_chain(held);
    }

private:
    bcb* first_ = nullptr;
};

/// Why the pools are short. While any bit is set a shortage is in force.
enum class Shortage : std::uint8_t {
    buffer_blocks = 0x01,  ///< A `bcb` could not be allocated; cleared when the refill reaches its target.
    frames = 0x02,         ///< The frame pool had to be drawn on (frame_pool.h).
    refilled = 0x80,       ///< Alone: the last refill found no shortage left; `BackToNormal` clears it.
};
using ShortageFlags = Flags<Shortage>;

/// The buffer pool control block: the spare `bcb` pool and the frame pool, their sizes and thresholds.
struct BufferPoolControl {
    streams::MessageBlock* frame_pool = nullptr;  ///< Spare frames, linked through `b_cont`.
    bcb* buffer_pool = nullptr;                   ///< Spare `bcb` blocks, linked through `next`.
    std::int32_t frame_count = 0;
    std::int32_t buffer_count = 0;
    std::int32_t reserved_a = 0;                   ///< Shown by the resource report; nothing writes it.
    std::int32_t frame_pool_size = 200;            ///< Frames made at start; the pool takes back no more.
    std::int32_t buffer_pool_size = 100;           ///< Blocks made at start.
    std::int32_t frame_bytes = 0;                  ///< Frame count times frame size when the pool is made.
    std::int32_t configured_buffer_pool_size = 0;  ///< The pool size taken at start.
    std::int32_t reserved_b = 0;                   ///< Shown by the resource report; nothing writes it.
    std::int32_t frame_size = 64;                  ///< Data octets of one frame, a multiple of 8.
    ShortageFlags shortage;
    std::int32_t frame_low_threshold = 50;    ///< Set and shown by the operator; allocation does not consult it.
    std::int32_t buffer_low_threshold = 100;  ///< At or below this count, new blocks are allocated, not pooled.
    std::int32_t frame_refill_target = 100;   ///< A frame shortage refills the frame pool up to this count.
    std::int32_t buffer_refill_target = 200;  ///< A `bcb` shortage refills the `bcb` pool up to this count.
};

/// The engine's buffer pools.
inline BufferPoolControl GCBM;

/// The list of every buffer in use, oldest first.
using BufferList = LinkedList<bcb, &bcb::list_next, &bcb::list_previous>;
inline BufferList EDB;

/// Whether a buffer or frame request is refused at once: a shortage is in force, and the current entity leaves the
/// reserve to the entities inside the engine.
bool refused_in_shortage();

/// Stops the engine (magic mismatch) unless `buffer` is a buffer in use.
void check_magic(const bcb& buffer);

/// Obtains a `bcb` for a new buffer, from the kernel or the pool; null on a shortage.
bcb* bfgetbcb();

/// Gives back the block of a buffer that is dropped: to the pool during a `bcb` shortage, else to the kernel.
void give_back(bcb* block) noexcept;

/// Releases one buffer (not those that follow it): its fragments, its place in `EDB` and its block.
void release_buffer(bcb& buffer) noexcept;

/// A buffer made of `fragments` (a chain of message blocks holding `length` octets): in `EDB`, owned by the current
/// entity, with the cursor at its start and nothing behind it.
bcb& fill_buffer(bcb& block, streams::MessageBlock* fragments, streams::MessageBlock* last, std::int32_t length);

/// Links the blocks of a message behind the last fragment of `buffer`, without copying.
void append_fragments(bcb& buffer, streams::Message message);

/// Makes the `bcb` pool at engine start; false when memory is short.
bool make_buffer_pool();

/// Tops up the interaction pools, the `bcb` pool and the frame pool after a shortage; true when none is left.
bool RefillPools();

/// Ends a refilled shortage: with the flags exactly `refilled`, clears them and resumes the suspended channel sides.
void BackToNormal();

}  // namespace kesta::kernel

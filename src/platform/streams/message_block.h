// STREAMS messages: counted data blocks, the message blocks that look into them, and the handle that owns a message.
//
// A message is a chain of message blocks linked by `b_cont`. Each block sees the octets between its read and write
// pointers, inside the storage of a data block that it may share with other blocks (after `dupb`). A shared data
// block must not be written: `headroom` and `tailroom` are 0 on one, so code that checks them before writing never
// changes octets that another block can see.
//
// Ownership: a whole message is held by a `Message`, which frees it when it dies; a function that takes a `Message`
// by value consumes it. Queues, and code that follows STREAMS conventions closely (the engine's frames), hold raw
// `MessageBlock*` chains; `Message::release` and the `Message(MessageBlock*)` constructor cross between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/octets.h"
#include "messages/message_types.h"

namespace kesta::streams {

struct Queue;

/// The storage of one or more message blocks. Its size is fixed when it is made; it is freed with its last block.
struct DataBlock {
    std::uint8_t* db_base;  ///< The first octet of the storage.
    std::uint8_t* db_lim;   ///< One past the last octet.
    std::uint32_t db_ref;   ///< How many message blocks look into this storage.
    MessageType db_type;    ///< What the message is; shared by every block of this storage.
    /// Frees a data block whose storage was taken over (`message_over`) rather than allocated with it; null for the
    /// others.
    void (*db_free)(DataBlock*) = nullptr;

    std::size_t size() const { return static_cast<std::size_t>(db_lim - db_base); }
};

/// A window on a data block, and a link in a message and in a queue.
struct MessageBlock {
    MessageBlock* b_next;  ///< The next message on the queue that holds this one.
    MessageBlock* b_prev;  ///< The previous message on that queue.
    MessageBlock* b_cont;  ///< The next block of this message.
    std::uint8_t* b_rptr;  ///< The first octet of data.
    std::uint8_t* b_wptr;  ///< One past the last octet of data.
    DataBlock* b_datap;    ///< The storage.

    MessageType type() const { return b_datap->db_type; }
    void set_type(MessageType type) { b_datap->db_type = type; }

    /// The octets between the read and write pointers.
    std::size_t size() const { return static_cast<std::size_t>(b_wptr - b_rptr); }
    bool empty() const { return b_wptr == b_rptr; }
    OctetSpan data() const { return {b_rptr, size()}; }
    /// The data for writing in place; only for a block whose storage is not shared.
    MutableOctetSpan writable_data() { return {b_rptr, size()}; }

    /// Whether another block looks into the same storage.
    bool shared() const { return b_datap->db_ref > 1; }
    /// Octets free in front of the data, which may be written; 0 when the storage is shared.
    std::size_t headroom() const { return shared() ? 0 : static_cast<std::size_t>(b_rptr - b_datap->db_base); }
    /// Octets free behind the data, which may be written; 0 when the storage is shared.
    std::size_t tailroom() const { return shared() ? 0 : static_cast<std::size_t>(b_datap->db_lim - b_wptr); }

    /// Copies `octets` behind the data; false, with nothing written, if they do not fit in the tailroom.
    bool append(OctetSpan octets);
    /// Copies `octets` in front of the data; false, with nothing written, if they do not fit in the headroom.
    bool prepend(OctetSpan octets);

    /// The last block of this message.
    MessageBlock& last();
    const MessageBlock& last() const;
};

/// How urgently a block is wanted. The host treats every priority alike; they are kept for the callers' sake.
enum class BufferPriority { BPRI_LO, BPRI_MED, BPRI_HI };
using enum BufferPriority;

/// A whole message, owned. Empty after a failed allocation or once moved from.
class [[nodiscard]] Message {
public:
    Message() = default;
    /// Takes ownership of a chain of blocks.
    explicit Message(MessageBlock* chain) noexcept : first_(chain) {}
    Message(Message&& other) noexcept : first_(other.release()) {}
    Message& operator=(Message&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { reset(); }

    explicit operator bool() const { return first_ != nullptr; }
    MessageBlock* get() const { return first_; }
    MessageBlock* operator->() const { return first_; }
    MessageBlock& operator*() const { return *first_; }

    /// Gives up ownership of the chain, which the caller now frees or hands on.
    [[nodiscard]] MessageBlock* release() noexcept { return std::exchange(first_, nullptr); }
    /// Frees the chain held and takes `chain` in its place.
    void reset(MessageBlock* chain = nullptr) noexcept;

private:
    MessageBlock* first_ = nullptr;
};

/// A message of one block with room for exactly `size` octets, its pointers at the start and its type M_DATA;
/// empty when memory is short (or a test makes it so, see allocation_faults.h).
Message allocb(std::size_t size, BufferPriority priority = BPRI_MED);

/// A message of one block of the given type that holds a copy of `octets`; empty when memory is short.
Message message_of(MessageType type, OctetSpan octets);

/// A message of one block of the given type whose storage is that of `octets`, taken over without a copy (leaving
/// `octets` empty) and freed with the block's storage; the block sees every octet and has no room around them. Empty,
/// with `octets` untouched, when memory is short.
Message message_over(MessageType type, Octets& octets);

/// Frees one block, and its storage with the last block that looks into it; `b_cont` is not followed.
void freeb(MessageBlock* block) noexcept;
/// Frees a chain of blocks; null is accepted.
void freemsg(MessageBlock* chain) noexcept;
/// Frees a message; the same as letting it go out of scope, but says so.
inline void freemsg(Message message) noexcept {
    message.reset();
}

// Most handles that let go hold nothing by then: the look spares the call.
inline void Message::reset(MessageBlock* chain) noexcept {
    if (MessageBlock* held = std::exchange(first_, chain)) freemsg(held);
}

/// A new block that shares `block`'s storage, with the same pointers and no continuation.
Message dupb(const MessageBlock& block);
/// Duplicates every block of a chain; empty, with nothing left over, if one cannot be made.
Message dupmsg(const MessageBlock& chain);

/// A new block with its own copy of `block`'s storage: the same size, type and pointer offsets, no continuation.
Message copyb(const MessageBlock& block);
/// Copies every block of a chain; empty, with nothing left over, if one cannot be made.
Message copymsg(const MessageBlock& chain);

/// Puts `tail` at the end of `message`; an empty `message` simply takes it.
void linkb(Message& message, Message tail) noexcept;
/// Cuts the first block off `message` and returns the rest, which may be empty.
Message unlinkb(Message& message) noexcept;

/// The octets in the M_DATA blocks of a chain.
std::size_t msgdsize(const MessageBlock* chain) noexcept;
/// The octets in every block of a chain, whatever their type: what flow control counts.
std::size_t message_size(const MessageBlock* chain) noexcept;
/// The octets of every block of a chain, one after the other.
Octets gathered_octets(const MessageBlock* chain);

/// How many message blocks and data blocks exist now; tests use it to see that nothing leaked.
struct BlockCensus {
    std::size_t message_blocks = 0;
    std::size_t data_blocks = 0;
    friend bool operator==(const BlockCensus&, const BlockCensus&) = default;
};
BlockCensus block_census() noexcept;

}  // namespace kesta::streams

#include "platform/streams/message_block.h"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/streams/allocation_faults.h"

namespace kesta::streams {
namespace {

BlockCensus census;

/// Spare blocks. A busy stream makes and frees small blocks by the thousand (the engine's frames are 64 octets), so
/// freed ones are kept for the next allocb of the same size rather than each costing the allocator two calls. A data
/// block is kept with its storage, by its exact size, since allocb gives exactly the size asked. The kept blocks of
/// one size are a list through their own memory, so that keeping one and taking it again allocate nothing. What is
/// kept is poisoned for the address sanitizer, so that a use after free is caught as it would be without the spares;
/// only the link to the next kept block stays readable, for the leak checker follows no pointer through poison.
class SpareBlocks {
public:
    SpareBlocks() = default;
    SpareBlocks(const SpareBlocks&) = delete;
    SpareBlocks& operator=(const SpareBlocks&) = delete;

    /// Memory for a data block with `size` octets of storage, or null when none is kept.
    void* data_block(std::size_t size) {
        if (size > largest_kept_size) return nullptr;
        void* memory = take(data_[size]);
        if (memory != nullptr) {
            kept_octets_ -= sizeof(DataBlock) + size;
            unpoison(memory, sizeof(DataBlock) + size);
        }
        return memory;
    }

    /// Keeps the memory of a data block of `size` octets; false when it is not kept and must be freed.
    bool keep_data_block(void* memory, std::size_t size) {
        if (size > largest_kept_size || kept_octets_ + sizeof(DataBlock) + size > most_kept_octets) return false;
        keep(data_[size], memory);
        kept_octets_ += sizeof(DataBlock) + size;
        poison(memory, sizeof(DataBlock) + size);
        return true;
    }

    void* message_block() {
        void* memory = take(messages_);
        if (memory != nullptr) {
            --kept_message_blocks_;
            unpoison(memory, sizeof(MessageBlock));
        }
        return memory;
    }

    bool keep_message_block(void* memory) {
        if (kept_message_blocks_ >= most_kept_message_blocks) return false;
        keep(messages_, memory);
        ++kept_message_blocks_;
        poison(memory, sizeof(MessageBlock));
        return true;
    }

private:
    /// Data blocks up to this size are kept, and so many octets of them at most, headers included.
    static constexpr std::size_t largest_kept_size = 512;
    static constexpr std::size_t most_kept_octets = 4 << 20;
    static constexpr std::size_t most_kept_message_blocks = 16384;

    /// A kept block's memory begins with the next kept block of its list; every block has room for the pointer.
    struct Kept {
        Kept* next;
    };
    static_assert(sizeof(Kept) <= sizeof(DataBlock) && sizeof(Kept) <= sizeof(MessageBlock));

    static void keep(Kept*& list, void* memory) { list = new (memory) Kept{list}; }

    static void* take(Kept*& list) {
        Kept* first = list;
        if (first == nullptr) return nullptr;
        list = first->next;
        return first;
    }

    /// Poisons a kept block but for its link.
    static void poison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(static_cast<std::uint8_t*>(memory) + sizeof(Kept), size - sizeof(Kept));
#endif
    }

    static void unpoison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
    }

    std::array<Kept*, largest_kept_size + 1> data_{};
    Kept* messages_ = nullptr;
    std::size_t kept_octets_ = 0;
    std::size_t kept_message_blocks_ = 0;
};

/// Made before any code runs, and with nothing to undo when it goes: blocks are freed until the last static object
/// of the process has gone.
constinit SpareBlocks spare_blocks;
static_assert(std::is_trivially_destructible_v<SpareBlocks>);

SpareBlocks& spares() {
    return spare_blocks;
}

/// The data block and its storage are one allocation, the storage right behind the header.
DataBlock* new_data_block(std::size_t size) {
    void* memory = spares().data_block(size);
    if (!memory) memory = ::operator new(sizeof(DataBlock) + size, std::nothrow);
    if (!memory) return nullptr;
    auto* storage = static_cast<std::uint8_t*>(memory) + sizeof(DataBlock);
    ++census.data_blocks;
    return new (memory) DataBlock{storage, storage + size, 1, M_DATA};
}

void delete_data_block(DataBlock* data) noexcept {
    if (data->db_free != nullptr) {
        data->db_free(data);
        --census.data_blocks;
        return;
    }
    const std::size_t size = data->size();
    data->~DataBlock();
    if (!spares().keep_data_block(data, size)) ::operator delete(static_cast<void*>(data));
    --census.data_blocks;
}

MessageBlock* new_message_block(DataBlock* data, std::uint8_t* read, std::uint8_t* write) {
    void* memory = spares().message_block();
    if (!memory) memory = ::operator new(sizeof(MessageBlock), std::nothrow);
    if (!memory) return nullptr;
    ++census.message_blocks;
    return new (memory) MessageBlock{nullptr, nullptr, nullptr, read, write, data};
}

void delete_message_block(MessageBlock* block) noexcept {
    block->~MessageBlock();
    if (!spares().keep_message_block(block)) ::operator delete(static_cast<void*>(block));
    --census.message_blocks;
}

/// A data block over storage taken over from a vector, which lives and dies with it.
struct AdoptedStorage : DataBlock {
    Octets octets;
};

void delete_adopted_storage(DataBlock* data) noexcept {
    delete static_cast<AdoptedStorage*>(data);
}

/// Applies `make_one` to every block of a chain; the new chain, or empty if one block could not be made.
template <class MakeOne>
Message each_block(const MessageBlock& chain, MakeOne make_one) {
    Message result = make_one(chain);
    if (!result) return {};
    MessageBlock* tail = result.get();
    for (const MessageBlock* block = chain.b_cont; block; block = block->b_cont) {
        Message next = make_one(*block);
        if (!next) return {};
        tail = tail->b_cont = next.release();
    }
    return result;
}

}  // namespace

bool MessageBlock::append(OctetSpan octets) {
    if (octets.size() > tailroom()) return false;
    b_wptr = std::copy(octets.begin(), octets.end(), b_wptr);
    return true;
}

bool MessageBlock::prepend(OctetSpan octets) {
    if (octets.size() > headroom()) return false;
    b_rptr -= octets.size();
    std::copy(octets.begin(), octets.end(), b_rptr);
    return true;
}

MessageBlock& MessageBlock::last() {
    MessageBlock* block = this;
    while (block->b_cont) block = block->b_cont;
    return *block;
}

const MessageBlock& MessageBlock::last() const {
    return const_cast<MessageBlock*>(this)->last();
}

Message allocb(std::size_t size, BufferPriority) {
    if (allocation_fails(Allocator::message_blocks)) return {};
    DataBlock* data = new_data_block(size);
    if (!data) return {};
    MessageBlock* block = new_message_block(data, data->db_base, data->db_base);
    if (!block) delete_data_block(data);
    return Message{block};
}

Message message_of(MessageType type, OctetSpan octets) {
    Message message = allocb(octets.size());
    if (message) {
        message->set_type(type);
        message->append(octets);
    }
    return message;
}

Message message_over(MessageType type, Octets& octets) {
    if (allocation_fails(Allocator::message_blocks)) return {};
    auto* data = new (std::nothrow) AdoptedStorage{};
    if (data == nullptr) return {};
    std::uint8_t* storage = octets.data();
    data->db_base = storage;
    data->db_lim = storage + octets.size();
    data->db_ref = 1;
    data->db_type = type;
    data->db_free = delete_adopted_storage;
    ++census.data_blocks;
    MessageBlock* block = new_message_block(data, data->db_base, data->db_lim);
    if (block == nullptr) {
        delete_data_block(data);
        return {};
    }
    // Moving a vector keeps its storage where it is: the block's pointers stay good.
    data->octets = std::move(octets);
    return Message{block};
}

void freeb(MessageBlock* block) noexcept {
    if (!block) return;
    DataBlock* data = block->b_datap;
    if (--data->db_ref == 0) delete_data_block(data);
    delete_message_block(block);
}

void freemsg(MessageBlock* chain) noexcept {
    while (chain) freeb(std::exchange(chain, chain->b_cont));
}

Message dupb(const MessageBlock& block) {
    if (allocation_fails(Allocator::message_blocks)) return {};
    MessageBlock* copy = new_message_block(block.b_datap, block.b_rptr, block.b_wptr);
    if (copy) ++block.b_datap->db_ref;
    return Message{copy};
}

Message dupmsg(const MessageBlock& chain) {
    return each_block(chain, [](const MessageBlock& block) { return dupb(block); });
}

Message copyb(const MessageBlock& block) {
    const DataBlock& data = *block.b_datap;
    Message copy = allocb(data.size());
    if (!copy) return {};
    copy->set_type(data.db_type);
    copy->b_rptr += block.b_rptr - data.db_base;
    copy->b_wptr = std::copy(block.b_rptr, block.b_wptr, copy->b_rptr);
    return copy;
}

Message copymsg(const MessageBlock& chain) {
    return each_block(chain, [](const MessageBlock& block) { return copyb(block); });
}

void linkb(Message& message, Message tail) noexcept {
    if (!message)
        message = std::move(tail);
    else
        message->last().b_cont = tail.release();
}

Message unlinkb(Message& message) noexcept {
    if (!message) return {};
    return Message{std::exchange(message->b_cont, nullptr)};
}

std::size_t msgdsize(const MessageBlock* chain) noexcept {
    std::size_t size = 0;
    for (; chain; chain = chain->b_cont)
        if (chain->type() == M_DATA) size += chain->size();
    return size;
}

std::size_t message_size(const MessageBlock* chain) noexcept {
    std::size_t size = 0;
    for (; chain; chain = chain->b_cont) size += chain->size();
    return size;
}

Octets gathered_octets(const MessageBlock* chain) {
    Octets octets;
    octets.reserve(message_size(chain));
    for (; chain; chain = chain->b_cont) append(octets, chain->data());
    return octets;
}

BlockCensus block_census() noexcept {
    return census;
}

}  // namespace kesta::streams

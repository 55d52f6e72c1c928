/*
 * Carries messages between processes over named pipes, leaving larger buffers in a shared memory
 * pool and sending only their block numbers. A reader creates its pipe with stmbor and holds a
 * lock on it; stmbow tries the same lock to learn whether the mailbox has an owner. stmbuw gathers
 * header, name, parameters and small buffers into one write, and stmbur reads them back in that
 * order, then attaches or copies the pool blocks. p_mbx_init must come first, as it readies the
 * pool and the routine that frees its blocks. Once a message is written, its blocks are the
 * reader's to release.
 */
#include "lib/cmd/pipe_mailbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "base/root.h"
#include "lib/cmd/buffer_chains.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/shared_pool.h"
#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

// Four single octets, two 32-bit ids, four 16-bit words and two 32-bit buffer words: 4 + 8 + 8 + 8
// = 28. It must change together with encode and decode.
constexpr std::size_t header_size = 28;
constexpr std::size_t most_name = 64;
constexpr std::size_t most_parameters_operator = 256;
constexpr std::size_t most_parameters_packet = 128;
constexpr std::size_t tag_octets = 8;
// With at most 14 fragments for each of two buffers, a message needs no more than 3 + 2 * (1 + 14)
// = 33 vectors, well under the system's limit for one writev.
constexpr std::size_t most_vectors = 14;
constexpr std::size_t release_batch = 10;
constexpr int mailbox_mode = 0660;
constexpr std::size_t unique_suffix = 6;

/// A block's own header in the pool: data length, data offset, the two tags, the next block of the list.
constexpr std::int32_t block_header_size = 20;
// Five 32-bit words, 20 octets in all. The offset counts from the end of this header, so data
// starts at block + 20 + offset; a next of -1 ends the list.
struct BlockHeader {
    std::int32_t length = 0, offset = 0, pi1 = 0, pi2 = 0, next = -1;
};

// The 20 octets hold exactly the five fields, so no read can come back empty. The order of the
// fields here must match write_block, as the two may run in different processes.
BlockHeader read_block(const void* block) {
    OctetReader in{OctetSpan{static_cast<const std::uint8_t*>(block), block_header_size}};
    BlockHeader header;
    for (auto* field : {&header.length, &header.offset, &header.pi1, &header.pi2, &header.next})
        *field = static_cast<std::int32_t>(*in.u32());
    return header;
}

void write_block(void* block, const BlockHeader& header) {
    OctetWriter out{MutableOctetSpan{static_cast<std::uint8_t*>(block), block_header_size}};
    for (auto field : {header.length, header.offset, header.pi1, header.pi2, header.next})
        out.u32(static_cast<std::uint32_t>(field));
}

/// `lbfpool`: 128-octet buffers for data received from the pipe.
PropertyPool lbfpool{nullptr, most_pipe_buffer + 1, 10};
// Turns true once the pool is reached, even if registering the release routine then fails.
bool Shm_assoc = false;

/// The message header, as written and read.
struct MessageHeader {
    std::uint8_t form = 0, flags = 0;
    std::uint32_t first_id = 0, second_id = 0;
    // The name size counts its length octet too, so it is 0 or 1 to 65; a three-letter name gives
    // 4.
    std::uint16_t event = 0, name_size = 0, parameter_length = 0;
    // The meaning depends on the flag: with the flag set the word is the buffer's length in the
    // pipe, without it the number of the first pool block, and a negative value means no buffer.
    std::int32_t buffer1 = -1, buffer2 = -1;
};

// The result is always header_size octets. The second and third octets and the word before the
// event are constants, which decode skips.
Octets encode(const MessageHeader& header) {
    Octets octets;
    OctetWriter{octets}
        .u8(header.form)
        .u8(1)
        .u8(0)
        .u8(header.flags)
        .u32(header.first_id)
        .u32(header.second_id)
        .u16(0)
        .u16(header.event)
        .u16(header.name_size)
        .u16(header.parameter_length)
        .u32(static_cast<std::uint32_t>(header.buffer1))
        .u32(static_cast<std::uint32_t>(header.buffer2));
    return octets;
}

// Needs all 28 octets, since each field is taken without asking whether it was there; stmbur
// passes a full header.
MessageHeader decode(OctetSpan octets) {
    OctetReader in{octets};
    MessageHeader header;
    header.form = *in.u8();
    in.skip(2);
    header.flags = *in.u8();
    header.first_id = *in.u32();
    header.second_id = *in.u32();
    in.skip(2);
    header.event = *in.u16();
    header.name_size = *in.u16();
    header.parameter_length = *in.u16();
    header.buffer1 = static_cast<std::int32_t>(*in.u32());
    header.buffer2 = static_cast<std::int32_t>(*in.u32());
    return header;
}

// Tries without waiting, and size 0 covers everything from the current position on. The reader
// keeps the lock as long as it owns the mailbox, so success on the writer's side means that nobody
// does.
bool take_lock(int descriptor) {
    return lockf(descriptor, F_TLOCK, 0) == 0;
}

std::string unique_name(std::string_view name) {
    static std::mt19937 random{std::random_device{}()};
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string unique{name};
    // The size of the array less one leaves out the closing null, which would otherwise cut the
    // path short; 62 letters and digits remain.
    for (std::size_t i = 0; i < unique_suffix; ++i) unique += letters[random() % (sizeof letters - 1)];
    return unique;
}

// --- block lists ---------------------------------------------------------------------------------------------------

/// Releases a list of block numbers ten at a time; false when a release fails.
bool release_numbers(const std::vector<int>& numbers) {
    // For 23 numbers the batches are 10, 10 and 3. A failing batch ends the loop, and the batches
    // after it are not tried.
    for (std::size_t from = 0; from < numbers.size(); from += release_batch) {
        auto batch = std::span{numbers}.subspan(from, std::min(release_batch, numbers.size() - from));
        if (relmemv(pool_number, batch) != 0) return false;
    }
    return true;
}

/// The numbers of a block list, from its first block; nothing when a link is not a block in use.
std::optional<std::vector<int>> block_list(int first) {
    // A negative first number gives an empty list, which is valid; only a bad link gives nothing.
    std::vector<int> numbers;
    for (int number = first; number >= 0;) {
        // The use check comes before the block is read. The size check ends a ring: with 3 linked
        // to 5 and 5 back to 3 every block is in use, and the walk would never stop.
        if (!block_in_use(pool_number, number) || numbers.size() > most_pool_blocks) return std::nullopt;
        numbers.push_back(number);
        number = read_block(u_part(pool_number, number)).next;
    }
    return numbers;
}

/// One block filled for a list being built.
struct BuiltBlock {
    int number;
    void* address;
};

/// A block for `bytes` octets after its header, for the process that owns the mailbox.
std::optional<BuiltBlock> new_block(std::int32_t bytes, pid_t owner) {
    int number = 0;
    // The room for the block header is added here, so callers count only data and the offset
    // before it.
    void* address = getmemu(pool_number, bytes + block_header_size, &number, owner);
    if (!address) return std::nullopt;
    return BuiltBlock{number, address};
}

/// Builds the block list of one buffer list; its first number, or nothing after releasing what was built.
std::optional<int> build_block_list(usrbufT* list, pid_t owner) {
    // A list already in the pool goes on by its number, with nothing copied.
    if (list->type == buffer_type::shared_list) return list->block;
    std::vector<BuiltBlock> built;
    // Also releases blocks taken over from descriptors, so after a failure those descriptors have
    // lost their data as well.
    auto fail = [&]() -> std::optional<int> {
        std::vector<int> numbers;
        for (auto& block : built) numbers.push_back(block.number);
        release_numbers(numbers);
        return std::nullopt;
    };
    if (list->type == buffer_type::chain) {
        for (auto* buffer = static_cast<Bcb*>(list->data); buffer; buffer = buffer->next) {
            // The free room before the first fragment is kept, so the receiver gets the same
            // headroom. With a start of 16 and 300 octets of data the block has 20 + 16 + 300 =
            // 336 octets and its data begins at 36.
            std::int32_t start = buffer->first ? buffer->first->start : 0;
            auto block = new_block(buffer->length + start, owner);
            if (!block) return fail();
            // Written with no next block, as the number of the following one is not known yet.
            write_block(block->address, {buffer->length, start, static_cast<std::int32_t>(buffer->tag1),
                                         static_cast<std::int32_t>(buffer->tag2), -1});
            osistxb(buffer, 0);
            osirdb(buffer, static_cast<std::uint8_t*>(block->address) + block_header_size + start, buffer->length);
            built.push_back(*block);
        }
    } else {
        for (usrbufT* each = list; each; each = each->next) {
            // Only a descriptor that holds a pool block passes here; the others are copied into a
            // new block below.
            if (each->type == buffer_type::local && each->data && each->block >= 0) {
                // The descriptor's own block goes as it is.
                BlockHeader header = read_block(each->data);
                header.length = each->length;
                // A descriptor counts its offset from the start of the block, the block header
                // from its own end. A descriptor fresh from p_getusrbuf has 20, stored as 0, and
                // readsmbuf adds the 20 again.
                header.offset = each->offset - block_header_size;
                header.pi1 = static_cast<std::int32_t>(each->pi1);
                header.pi2 = static_cast<std::int32_t>(each->pi2);
                header.next = -1;
                write_block(each->data, header);
                // Clearing the data pointer hands the block over: a later p_relusrbuf on the
                // descriptor then cannot release a block the reader is using.
                built.push_back({each->block, std::exchange(each->data, nullptr)});
                continue;
            }
            // The octets before the offset are allotted but not copied, so the data keeps its
            // place in the block.
            auto block = new_block(each->length + each->offset, owner);
            if (!block) return fail();
            write_block(block->address, {each->length, each->offset, static_cast<std::int32_t>(each->pi1),
                                         static_cast<std::int32_t>(each->pi2), -1});
            if (each->length > 0)
                std::memcpy(static_cast<std::uint8_t*>(block->address) + block_header_size + each->offset,
                            static_cast<const std::uint8_t*>(each->data) + each->offset,
                            static_cast<std::size_t>(each->length));
            built.push_back(*block);
        }
    }
    if (built.empty()) return std::nullopt;
    // Links the blocks now that all numbers are known. Blocks 4, 9 and 2 become 4 to 9 to 2, the
    // last keeping its -1, and 4 is returned.
    for (std::size_t i = 0; i + 1 < built.size(); ++i) {
        BlockHeader header = read_block(built[i].address);
        header.next = built[i + 1].number;
        write_block(built[i].address, header);
    }
    return built.front().number;
}

// --- writing -------------------------------------------------------------------------------------------------------

/// Whether a list has data, by the rules of this transport.
bool list_has_data(const usrbufT* list) {
    if (!list) return false;
    // For a chain the descriptor's own length is not asked; the chain itself is measured.
    if (list->type == buffer_type::chain) return chain_length(static_cast<const Bcb*>(list->data)) != 0;
    if (list->type == buffer_type::shared_list) {
        // A block list left in the pool has data when its first block does.
        if (list->block < 0 || !block_in_use(pool_number, list->block)) return false;
        return read_block(u_part(pool_number, list->block)).length != 0;
    }
    return list->length != 0 && list->data;
}

/// Whether a list rides in the pipe: one buffer of less than 128 octets, not already in the pool.
bool rides_in_pipe(const usrbufT* list) {
    // Pool memory travels by number whatever its size, since handing over a block costs no copy.
    // Several descriptors need a block list, as the pipe holds one buffer for each list.
    if (list->next || list->type == buffer_type::local || list->type == buffer_type::shared_list) return false;
    if (list->type == buffer_type::chain) {
        auto* chain = static_cast<const Bcb*>(list->data);
        return !chain->next && chain->length <= most_pipe_buffer;
    }
    return list->length <= most_pipe_buffer;
}

/// The pieces of one message, gathered for a single write.
struct Pieces {
    std::vector<Octets> owned;
    std::vector<iovec> vectors;
    void add(Octets octets) {
        // The octets move into owned first and the vector points at them there, so they live until
        // the write. Something added by view must be kept alive by the caller.
        owned.push_back(std::move(octets));
        vectors.push_back({owned.back().data(), owned.back().size()});
    }
    void add_view(const std::uint8_t* data, std::size_t size) {
        // An absent name or an empty parameter list takes no vector.
        if (size) vectors.push_back({const_cast<std::uint8_t*>(data), size});
    }
};

/// A buffer in the pipe: its tags, then its octets.
void add_pipe_buffer(Pieces& pieces, const usrbufT* list, std::array<std::uint8_t, 128>& work) {
    Octets tags;
    if (list->type == buffer_type::chain) {
        auto* buffer = static_cast<Bcb*>(list->data);
        OctetWriter{tags}.u32(buffer->tag1).u32(buffer->tag2);
        pieces.add(std::move(tags));
        std::size_t fragments = 0;
        for (Fcb* fragment = buffer->first; fragment; fragment = fragment->next) ++fragments;
        // A buffer of, say, 15 fragments is flattened into the work area and takes one vector. 128
        // octets are enough, because rides_in_pipe has already limited the length.
        if (fragments > most_vectors) {
            osistxb(buffer, 0);
            osirdb(buffer, work.data(), buffer->length);
            pieces.add_view(work.data(), static_cast<std::size_t>(buffer->length));
            return;
        }
        // The fragments are sent from where they lie, so the chain must not change before writev
        // returns.
        for (Fcb* fragment = buffer->first; fragment; fragment = fragment->next)
            pieces.add_view(fragment->base + fragment->start, static_cast<std::size_t>(fragment->length));
        return;
    }
    OctetWriter{tags}.u32(list->pi1).u32(list->pi2);
    pieces.add(std::move(tags));
    pieces.add_view(static_cast<const std::uint8_t*>(list->data) + list->offset,
                    static_cast<std::size_t>(list->length));
}

std::int32_t pipe_length(const usrbufT* list) {
    return list->type == buffer_type::chain ? static_cast<const Bcb*>(list->data)->length : list->length;
}

// --- reading -------------------------------------------------------------------------------------------------------

/// Reads exactly `size` octets; false on a failure or a short read, with errno (0 or EAGAIN for a short one).
bool read_exact(int descriptor, void* into, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(into);
    // A size of 0 succeeds without touching the pipe, as for a message with no name.
    while (size > 0) {
        ssize_t got = ::read(descriptor, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // End of file and an empty pipe both leave errno at 0, by which read_failure knows a
            // message that was cut short.
            if (got == 0 || errno == EAGAIN) errno = 0;
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

/// A read that failed: a message cut short is one the peer got wrong, anything else the pipe's failure.
int read_failure() {
    if (errno == 0) return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
    return mailbox_failure(error_code::pipe_read, static_cast<std::uint32_t>(errno));
}

/// Places a buffer that came in the pipe into the first descriptor of a list.
int receive_pipe_buffer(int descriptor, usrbufT** list, std::int32_t length) {
    // Everything is read into local storage before the descriptor is looked at, so a buffer that
    // is then refused or not wanted is still gone from the pipe.
    Octets tags(tag_octets), octets(static_cast<std::size_t>(length));
    if (!read_exact(descriptor, tags.data(), tags.size()) || !read_exact(descriptor, octets.data(), octets.size()))
        return read_failure();
    if (!list) return 0;
    // The new descriptor is made local so that the switch below gives it a small buffer.
    if (!*list) {
        *list = p_getusrbuf(0);
        if (!*list) return mailbox_failure(error_code::shared_read, error_reason::no_descriptor);
        (*list)->type = buffer_type::local;
    }
    usrbufT* target = *list;
    OctetReader tag_reader{tags};
    std::uint32_t pi1 = *tag_reader.u32(), pi2 = *tag_reader.u32();
    switch (target->type) {
    case buffer_type::local:
    case buffer_type::shared_list:
        // A pool block left from an earlier message is released before its pointer is overwritten;
        // otherwise it would stay allotted.
        if (target->type == buffer_type::local && target->data && target->block >= 0)
            relmemu2(pool_number, target->data);
        target->data = getprp(lbfpool);
        if (!target->data) return mailbox_failure(error_code::shared_read, error_reason::no_descriptor);
        // The type records which pool the memory came from: p_relusrbuf returns small_local data
        // to lbfpool and local data to the shared pool.
        target->type = buffer_type::small_local;
        target->offset = 0;
        // Without a block number the descriptor is not taken for one that holds a pool block.
        target->block = -1;
        // The descriptors behind it hold this transport's memory: pool blocks and small buffers.
        p_relusrbuf(std::exchange(target->next, nullptr));
        if (length) std::memcpy(target->data, octets.data(), octets.size());
        break;
    case buffer_type::chain: {
        // The new chain is filled before the old one is released and replaced.
        Bcb* chain = nullptr;
        osigetb(&chain, length);
        if (chain) {
            osiwrb(chain, octets.data(), length);
            chain->tag1 = pi1;
            chain->tag2 = pi2;
        }
        Bcb* old = static_cast<Bcb*>(target->data);
        osirelb(&old);
        target->data = chain;
        break;
    }
    default:
        // The descriptor keeps its own memory, and its length is the capacity on entry: length 100
        // with offset 20 accepts up to 80 octets. The length is then replaced by that of the data,
        // so it must be set again before the descriptor receives another message.
        if (!target->data || target->length - target->offset < length)
            return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
        if (length)
            std::memcpy(static_cast<std::uint8_t*>(target->data) + target->offset, octets.data(), octets.size());
        break;
    }
    target->pi1 = pi1;
    target->pi2 = pi2;
    target->length = length;
    return 0;
}

/// `readsmbuf`: a block list into a list of descriptors.
int readsmbuf(const std::vector<int>& numbers, usrbufT** list) {
    // Descriptors that took a block of this list give it up before the list is released, so that no descriptor
    // is left holding a block that is free again.
    std::vector<usrbufT*> holders;
    // Clears the holders and releases the whole list, so the caller must not release these numbers
    // again.
    auto refuse = [&] {
        for (usrbufT* holder : holders) {
            holder->data = nullptr;
            holder->block = -1;
            holder->length = 0;
        }
        release_numbers(numbers);
        return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
    };
    // Each header is read once and checked: the writer shares the segment and could change it after the check.
    // Length and offset are summed in 64 bits, as a peer may make each as large as 32 bits allow.
    struct HeldBlock {
        int number;
        void* address;
        BlockHeader header;
    };
    std::vector<HeldBlock> blocks;
    // All headers are checked before any descriptor changes. A length of 100 with an offset of 12
    // needs a block of at least 132 octets.
    for (int number : numbers) {
        void* address = u_part(pool_number, number);
        BlockHeader header = read_block(address);
        if (header.length < 0 || header.offset < 0 ||
            std::int64_t{header.length} + header.offset + block_header_size > u_size(pool_number, number))
            return refuse();
        blocks.push_back({number, address, header});
    }
    usrbufT* first = *list;
    // The list stays in the pool and the descriptor only points at its first block. p_relusrbuf
    // does not release such blocks; shmstrip does, by the number kept here, and stmbuw can pass
    // the list on unread.
    if (first && first->type == buffer_type::shared_list) {
        first->data = u_part(pool_number, numbers.front());
        first->block = numbers.front();
        return 0;
    }
    if (first && first->type == buffer_type::chain) {
        Bcb* chain = nullptr;
        Bcb** end = &chain;
        // Each block becomes a buffer of the chain without a copy. For length 100 and offset 12
        // the call gets 100, a size of 132 and a start of 32. The kind shared_block ties the
        // memory to shmrtv, which p_mbx_init registered.
        for (const auto& [number, block, header] : blocks) {
            Bcb* buffer = nullptr;
            osibcre(&buffer, block, header.length, header.length + header.offset + block_header_size,
                    header.offset + block_header_size, memory_kind::shared_block);
            buffer->tag1 = static_cast<std::uint32_t>(header.pi1);
            buffer->tag2 = static_cast<std::uint32_t>(header.pi2);
            *end = buffer;
            // Following the last next pointer keeps the buffers in the order of the block list.
            end = &buffer->next;
        }
        Bcb* old = static_cast<Bcb*>(first->data);
        osirelb(&old);
        first->data = chain;
        first->length = static_cast<std::int32_t>(chain_length(chain));
        return 0;
    }
    // Points at the link to the next descriptor rather than at the descriptor, so one made here is
    // joined to the caller's list by the assignment.
    usrbufT** place = list;
    std::vector<int> kept;
    for (const auto& [number, block, header] : blocks) {
        if (!*place) {
            *place = p_getusrbuf(0);
            if (!*place) return refuse();
            (*place)->type = buffer_type::local;
        }
        usrbufT* target = *place;
        target->pi1 = static_cast<std::uint32_t>(header.pi1);
        target->pi2 = static_cast<std::uint32_t>(header.pi2);
        if (target->type == buffer_type::local) {
            // The block held from an earlier message goes back first, or nothing would refer to it
            // any more.
            if (target->data && target->block >= 0) relmemu2(pool_number, target->data);
            target->data = block;
            target->block = number;
            target->length = header.length;
            // Counted from the start of the block, so the 20 octets of the block header are
            // included, as in p_getusrbuf.
            target->offset = header.offset + block_header_size;
            holders.push_back(target);
        } else {
            // On entry the length is the capacity of the descriptor's own memory, offset included:
            // 300 octets at offset 20 need a length of 320. The sum is made in 64 bits so that it
            // cannot wrap.
            if (!target->data || target->length < std::int64_t{header.length} + target->offset) return refuse();
            std::memcpy(static_cast<std::uint8_t*>(target->data) + target->offset,
                        static_cast<std::uint8_t*>(block) + block_header_size + header.offset,
                        static_cast<std::size_t>(header.length));
            target->length = header.length;
            // A copied block is no longer needed but is released only at the end. Released here,
            // it would be released a second time if a later block is refused.
            kept.push_back(number);
        }
        place = &target->next;
    }
    // Descriptors beyond the last block keep their memory but show a length of 0, so old data is
    // not taken for new.
    for (usrbufT* left = *place; left; left = left->next) left->length = 0;
    release_numbers(kept);
    return 0;
}

/// Empties the first descriptor of a list for a buffer that did not come.
void empty_first(usrbufT** list) {
    if (list && *list) (*list)->length = 0;
}

}  // namespace

// A name with a leading slash goes through rooted. Any other is placed under the root's mbx
// directory, so abc with root /r gives /r/mbx/abc; with no root it stays relative to the current
// directory.
std::string mailbox_path(std::string_view name) {
    if (name.starts_with('/')) return rooted(name);
    std::string root = osiroot_directory();
    return root.empty() ? std::string{name} : root + "/mbx/" + std::string{name};
}

int p_mbx_init() {
    if (user_shm(pool_number) < 0)
        return mailbox_failure(error_code::pipe_pool_init, static_cast<std::uint32_t>(errno));
    Shm_assoc = true;
    if (memrtv(memory_kind::shared_block, shmrtv, 0) != 0) return mailbox_failure(error_code::release_routine, 0);
    return 0;
}

int p_mbx_end() {
    Shm_assoc = false;
    return 0;
}

// The name is both input and output: an empty one becomes the default, and on success it holds the
// name really created, which the caller must use from then on. Name and descriptor are set only on
// success.
int stmbor(std::string& name, int* descriptor) {
    if (name.empty()) name = default_mailbox;
    std::string final_name = name;
    // A name already taken is made unique by trying new ones, each created exclusively.
    while (mkfifo(mailbox_path(final_name).c_str(), 0) != 0) {
        if (errno != EEXIST) return mailbox_failure(error_code::pipe_create, static_cast<std::uint32_t>(errno));
        // The suffix is added to the name asked for, not to the last attempt, so repeated
        // collisions do not lengthen it.
        final_name = unique_name(name);
    }
    std::string path = mailbox_path(final_name);
    // The pipe is created with no permissions and gets its mode here, as the mode given to mkfifo
    // would be reduced by the process's umask.
    if (chmod(path.c_str(), mailbox_mode) != 0) {
        // The cause is saved first, since unlink may change errno. Each later failure also removes
        // the pipe, so no mailbox without an owner is left behind.
        int cause = errno;
        unlink(path.c_str());
        return mailbox_failure(error_code::pipe_mode, static_cast<std::uint32_t>(cause));
    }
    // Without blocking: a message is written whole, so a read that would wait is one cut short by its writer.
    int opened = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        int cause = errno;
        unlink(path.c_str());
        return mailbox_failure(error_code::pipe_open, static_cast<std::uint32_t>(cause));
    }
    if (!take_lock(opened)) {
        int cause = errno;
        ::close(opened);
        unlink(path.c_str());
        return mailbox_failure(error_code::pipe_lock, static_cast<std::uint32_t>(cause));
    }
    name = final_name;
    *descriptor = opened;
    return 0;
}

// Opening for writing without blocking fails at once when no process has the pipe open for
// reading, instead of waiting for one.
int stmbow(std::string_view name, int* descriptor) {
    std::string path = mailbox_path(name);
    int opened;
    while ((opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        if (errno != EINTR) return mailbox_failure(error_code::pipe_open, static_cast<std::uint32_t>(errno));
    if (fcntl(opened, F_SETFL, O_WRONLY | O_NONBLOCK) < 0) {
        int cause = errno;
        ::close(opened);
        return mailbox_failure(error_code::pipe_fcntl, static_cast<std::uint32_t>(cause));
    }
    // Getting the lock is the failure here. Closing the descriptor gives it up again, and the
    // reason is 0 because no system call failed.
    if (take_lock(opened)) {
        // Nobody owns the mailbox: its reader holds no lock.
        ::close(opened);
        return mailbox_failure(error_code::pipe_lock, 0);
    }
    *descriptor = opened;
    return 0;
}

int stmbcl(std::string_view, int descriptor) {
    while (::close(descriptor) != 0 && errno == EINTR) {
    }
    return 0;
}

// Either half can be left out: a negative descriptor skips the close, an empty name skips the
// removal. A pipe that is already gone is no error.
int stmbdl(std::string_view name, int descriptor) {
    if (descriptor >= 0) stmbcl(name, descriptor);
    if (!name.empty())
        while (unlink(mailbox_path(name).c_str()) != 0 && errno == EINTR) {
        }
    return 0;
}

int stmbuw(int* descriptor, const MailboxMessage& message) {
    std::size_t limit = message.form != 0 ? most_parameters_packet : most_parameters_operator;
    if (message.parameters.size() > limit)
        return mailbox_failure(error_code::shared_write, error_reason::parameter_size);
    MessageHeader header;
    header.form = static_cast<std::uint8_t>(message.form);
    header.first_id = message.first_id;
    header.second_id = message.second_id;
    header.event = message.event;
    header.parameter_length = static_cast<std::uint16_t>(message.parameters.size());
    Octets name;
    // Only a message without a first id carries the reply name: a length octet, then at most 64
    // octets of text.
    if (message.first_id == 0) {
        auto reply = message.reply_name.substr(0, most_name);
        OctetWriter{name}.u8(static_cast<std::uint8_t>(reply.size())).text(reply);
        header.name_size = static_cast<std::uint16_t>(name.size());
    }
    Pieces pieces;
    // The header's place is held now because its flags and buffer words are known only after both
    // lists are handled, while it must be the first vector.
    pieces.add({});  // the header, filled below
    pieces.add_view(name.data(), name.size());
    pieces.add_view(message.parameters.data(), message.parameters.size());
    // The holder of the mailbox lock is the reader, and the blocks are allotted in its name
    // because it will release them.
    pid_t owner = getlockpid(*descriptor);
    // Declared out here because the vectors may point into it until the write is done.
    std::array<std::array<std::uint8_t, 128>, 2> work{};
    std::vector<int> shared_lists;
    usrbufT* lists[] = {message.list1, message.list2};
    std::int32_t* words[] = {&header.buffer1, &header.buffer2};
    const std::uint8_t flags[] = {pipe_flag::buffer1, pipe_flag::buffer2};
    for (int which = 0; which < 2; ++which) {
        usrbufT* list = lists[which];
        if (!list_has_data(list)) continue;
        if (rides_in_pipe(list)) {
            header.flags |= flags[which];
            *words[which] = pipe_length(list);
            add_pipe_buffer(pieces, list, work[static_cast<std::size_t>(which)]);
            continue;
        }
        // For the pool the word is the first block's number and no flag is set, which is how the
        // reader tells it from a length.
        auto first = build_block_list(list, owner);
        if (!first) {
            for (int built : shared_lists) shmstrip(built);
            return mailbox_failure(error_code::shared_access, error_reason::shared_allocation);
        }
        *words[which] = *first;
        shared_lists.push_back(*first);
    }
    pieces.owned.front() = encode(header);
    pieces.vectors.front() = {pieces.owned.front().data(), header_size};
    // At most 28 + 65 + 256 + 2 * (8 + 127) = 619 octets go out. Linux writes up to 4096 to a pipe
    // as one piece, so messages of several writers do not mix, and a pipe without room fails whole
    // with EAGAIN.
    for (;;) {
        if (writev(*descriptor, pieces.vectors.data(), static_cast<int>(pieces.vectors.size())) >= 0) return 0;
        if (errno == EINTR) continue;
        int cause = errno;
        // The reader will never learn these numbers, so the blocks are released here, including a
        // pool list that was passed in as it was. mailbox_failure comes last, over any error
        // shmstrip has set.
        for (int built : shared_lists) shmstrip(built);
        return mailbox_failure(error_code::pipe_write, static_cast<std::uint32_t>(cause));
    }
}

int stmbur(int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2) {
    // Without a request poll gets -1 and waits without limit. A request of 3 becomes 3000
    // milliseconds, and one of 3,000,000 seconds is held at INT_MAX instead of overflowing.
    auto wait = take_wait_request();
    // A wait of negative seconds is none the system can make: refused, as select refused it.
    if (wait && *wait < 0) return mailbox_failure(error_code::pipe_select, static_cast<std::uint32_t>(EINVAL));
    // The wait is counted in seconds; poll, unlike select, takes a descriptor of any number.
    const int limit = wait ? static_cast<int>(std::min<std::int64_t>(std::int64_t{*wait} * 1000, INT_MAX)) : -1;
    for (;;) {
        pollfd entry{*descriptor, POLLIN, 0};
        int ready = poll(&entry, 1, limit);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            receipt.event = mailbox_event::timed_out;
            return 0;
        }
        // poll counts a bad descriptor as ready and sets no errno, so the cause is supplied here.
        if (ready == 1 && (entry.revents & POLLNVAL)) errno = EBADF;
        if (ready != 1 || (entry.revents & POLLNVAL))
            return mailbox_failure(error_code::pipe_select, static_cast<std::uint32_t>(errno));
        break;
    }
    std::array<std::uint8_t, header_size> raw{};
    ssize_t got;
    while ((got = ::read(*descriptor, raw.data(), raw.size())) < 0 && errno == EINTR) {
    }
    // The pipe was ready but is empty by now; the caller sees the same event as for a wait that
    // ran out.
    if (got < 0 && errno == EAGAIN) {
        receipt.event = mailbox_event::timed_out;
        return 0;
    }
    if (got < 0) return mailbox_failure(error_code::pipe_header_read, static_cast<std::uint32_t>(errno));
    // End of file means that no writer has the pipe open. A descriptor from stmbor is open for
    // writing too and so counts as a writer itself.
    if (got == 0) {
        receipt.event = mailbox_event::nothing;
        return 0;
    }
    if (static_cast<std::size_t>(got) < raw.size() && !read_exact(*descriptor, raw.data() + got, raw.size() - got))
        return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
    MessageHeader header = decode(raw);
    bool in_pipe[] = {(header.flags & pipe_flag::buffer1) != 0, (header.flags & pipe_flag::buffer2) != 0};
    std::int32_t words[] = {header.buffer1, header.buffer2};
    // The header's lengths are a peer's word: they are checked before anything is read by them.
    if (header.name_size > most_name + 1 || header.parameter_length > most_parameters_operator ||
        (in_pipe[0] && (words[0] < 0 || words[0] > most_pipe_buffer)) ||
        (in_pipe[1] && (words[1] < 0 || words[1] > most_pipe_buffer)))
        return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
    usrbufT** lists[] = {list1, list2};
    // An absent buffer empties the first descriptor, so that the caller does not read the data of
    // an earlier message.
    for (int which = 0; which < 2; ++which)
        if (!in_pipe[which] && words[which] < 0) empty_first(lists[which]);
    receipt.form = header.form;
    receipt.first_id = header.first_id;
    receipt.second_id = header.second_id;
    receipt.event = header.event;
    receipt.parameter_length = header.parameter_length;
    // The sizes were checked above, so at most 65 and 256 octets are allotted.
    Octets name(header.name_size), parameters(header.parameter_length);
    if (!read_exact(*descriptor, name.data(), name.size()) ||
        !read_exact(*descriptor, parameters.data(), parameters.size()))
        return read_failure();
    OctetReader name_reader{name};
    auto sender = name_reader.length_prefixed();
    receipt.sender = sender ? std::string(sender->begin(), sender->end()) : std::string{};
    // A smaller area of the caller gets only the beginning, while parameter_length keeps the full
    // count: of 200 octets sent, an area of 128 gets 128 and the length still says 200.
    std::size_t copied = std::min(parameters.size(), receipt.parameters.size());
    if (copied) std::memcpy(receipt.parameters.data(), parameters.data(), copied);

    // The block lists are found first, so that any failure below releases the valid ones; the pipe buffers are
    // read even when a list is not valid, so that the next message starts where this one ends.
    std::optional<std::vector<int>> shared[2];
    bool lists_valid = true;
    for (int which = 0; which < 2; ++which) {
        if (in_pipe[which] || words[which] < 0) continue;
        shared[which] = block_list(words[which]);
        // A list with a bad link yields no numbers, so nothing of it is released; the other list
        // is still collected.
        lists_valid = lists_valid && shared[which];
    }
    auto release_shared = [&] {
        for (auto& numbers : shared)
            if (numbers) release_numbers(*numbers);
    };
    // These buffers follow the parameters in the pipe, the first before the second, as stmbuw
    // added them.
    for (int which = 0; which < 2; ++which) {
        if (!in_pipe[which]) continue;
        if (receive_pipe_buffer(*descriptor, lists[which], words[which]) != 0) {
            release_shared();
            return 1;
        }
    }
    if (!lists_valid) {
        release_shared();
        return mailbox_failure(error_code::shared_read, error_reason::local_buffer_small);
    }
    for (int which = 0; which < 2; ++which) {
        if (!shared[which]) continue;
        // The caller wants no such buffer, but the blocks are the reader's now and have to go back
        // to the pool.
        if (!lists[which]) {
            release_numbers(*shared[which]);
            continue;
        }
        if (readsmbuf(*shared[which], lists[which]) != 0) {
            // readsmbuf has already released the list it refused, so only a second list not yet
            // handed out is left.
            if (which == 0 && shared[1]) release_numbers(*shared[1]);
            return 1;
        }
    }
    return 0;
}

// A size of 0 gives a bare descriptor of type 0 with no memory, which the caller or the receiving
// code fills in. Otherwise it owns a pool block whose number and address it keeps.
usrbufT* p_getusrbuf(std::int32_t size) {
    usrbufT* descriptor = new_descriptor();
    if (!descriptor) return nullptr;
    descriptor->type = 0;
    if (size == 0) return descriptor;
    auto block = new_block(size, 0);
    if (!block) {
        relprp(ubfpool, descriptor);
        return nullptr;
    }
    write_block(block->address, {size, 0, 0, 0, -1});
    descriptor->type = buffer_type::local;
    descriptor->length = size;
    // The data begins after the block header, and build_block_list relies on this when it takes 20
    // off again.
    descriptor->offset = block_header_size;
    descriptor->data = block->address;
    descriptor->block = block->number;
    return descriptor;
}

// Releases the descriptors and the memory this transport gave them. Data of other types, such as a
// user's own buffer or a list left in the pool, is not touched, and a null list does nothing.
int p_relusrbuf(usrbufT* list) {
    std::vector<void*> blocks;
    while (list) {
        // Read before the descriptor is released, as it may not be used afterwards.
        usrbufT* next = list->next;
        if (list->data) {
            if (list->type == buffer_type::small_local) relpribuf(list->data);
            if (list->type == buffer_type::local) blocks.push_back(list->data);
            if (list->type == buffer_type::chain) {
                Bcb* chain = static_cast<Bcb*>(list->data);
                osirelb(&chain);
            }
        }
        relprp(ubfpool, list);
        list = next;
        // Blocks go back ten at a time, with the rest at the end of the list: 25 of them are
        // released as 10, 10 and 5.
        if (blocks.size() == release_batch || (!list && !blocks.empty())) {
            relmemv2(pool_number, blocks);
            blocks.clear();
        }
    }
    return 0;
}

void relpribuf(void* buffer) {
    relprp(lbfpool, buffer);
}

// Called with the address of the block itself, as readsmbuf gave it when the buffer was made. It
// returns nothing, so a failure shows only in mbxerrno.
void shmrtv(void* block, std::intptr_t) {
    if (relmemu2(pool_number, block) != 0) set_mbxerrno(error_code::shared_access, error_reason::shared_release_one);
}

// Answers 1 for success and 0 for failure, the reverse of the transport calls. A list with a bad
// link is refused before any block is released.
int shmstrip(int index) {
    auto numbers = block_list(index);
    if (!numbers || !release_numbers(*numbers)) {
        set_mbxerrno(error_code::shared_access, error_reason::shared_release_list);
        return 0;
    }
    return 1;
}

}  // namespace kesta::cmd

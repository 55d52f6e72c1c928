// Small edits of user-data buffers that the presentation entity makes in place: reading the first octets of a
// buffer without moving its cursor, putting octets in front of or behind its data, and handling a chain buffer by
// buffer, as user data arrives one buffer per presentation data value or part of one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/service/buffer_octets.h"

namespace kesta::presentation {

using service::buffer_octets;

using kernel::bcb;
using kernel::BufferChain;
using kernel::BufferStatus;

/// The octets of the first buffer of a chain, none for an empty chain: a coded list or a PDU as it came.
Octets first_buffer_octets(const BufferChain& chain);

/// The same octets seen where they lie when the buffer's first fragment holds them all, as a coded list mostly
/// does, and copied otherwise. The view lasts while the chain is neither changed nor released.
class FirstBufferOctets {
public:
    explicit FirstBufferOctets(const BufferChain& chain);
    FirstBufferOctets(const FirstBufferOctets&) = delete;
    FirstBufferOctets& operator=(const FirstBufferOctets&) = delete;
    operator OctetSpan() const { return view_; }

private:
    Octets copy_;
    OctetSpan view_;
};

/// Stores in `buffer` a new buffer holding `octets`, its cursor at the start (an empty chain for no octets).
BufferStatus make_buffer(BufferChain& buffer, OctetSpan octets);

/// Stores in `buffer` a new buffer without octets, which carries only its user words: the end mark of a value
/// whose octets went up before.
BufferStatus make_empty_buffer(BufferChain& buffer);

/// Joins the first buffer of `tail` behind the first buffer of `chain`.
BufferStatus join(BufferChain& chain, BufferChain tail);

/// Puts the cursor back on the buffer's first octet.
void rewind(bcb& buffer);

/// Writes `octets` in front of the first buffer's data and leaves its cursor on the new first octet.
BufferStatus put_in_front(BufferChain& chain, OctetSpan octets);

/// Writes `octets` behind the first buffer's data; its cursor stays where it was.
BufferStatus put_behind(BufferChain& chain, OctetSpan octets);

/// The sum of the lengths of the buffers of a chain (0 for none).
std::int64_t complen(const BufferChain& chain);

/// The buffers of a chain, each unlinked from the next.
std::vector<BufferChain> take_apart(BufferChain chain);

/// One chain of the buffers, in order.
BufferChain put_together(std::vector<BufferChain> buffers);

/// The present segments of an interaction, linked in the order given, each joined into one buffer: a user splits
/// the chain by its segment map, one buffer a segment. `map` receives the bit of each present one.
BufferChain link_segments(std::initializer_list<std::pair<BufferChain*, std::uint8_t>> segments, std::uint8_t& map);

/// The segments of a chain, one buffer each, taken one by one from its front as a segment map describes them.
class Segments {
public:
    explicit Segments(BufferChain chain) : buffers_(take_apart(std::move(chain))) {}
    /// The next segment when `present`; none when it is absent or the chain has run out.
    BufferChain take(bool present);
    /// Whatever follows the segments taken, as one chain.
    BufferChain rest();

private:
    std::vector<BufferChain> buffers_;
    std::size_t next_ = 0;
};

}  // namespace kesta::presentation

// The decoder's input: an engine buffer read through a cursor of the decoder's own over the buffer's fragments, or,
// for a while, a stored DEFAULT encoding.
//
// Positions count the octets of the value from the start of the decoding; while a stored encoding is read they count
// from its first octet. Nothing is read, skipped or cut past the real end of what the input holds, whatever limit the
// caller gave. Only the first buffer of the chain is read.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/asn1/decoder.h"
#include "engine/kernel/buffer.h"

namespace kesta::asn1 {

class DecoderInput {
public:
    explicit DecoderInput(kernel::BufferChain& buffer) : buffer_(buffer) { rewind(); }

    /// `asnindex`: the position of the next octet.
    std::int64_t position() const { return position_; }
    /// The position just past the last octet there is.
    std::int64_t end() const {
        if (stored_) return static_cast<std::int64_t>(stored_->size());
        return buffer_ ? base_ + buffer_->length : base_;
    }
    bool reading_default() const { return stored_.has_value(); }

    /// The next octet; `asneOVRBOUND` at the end. An octet of the fragment in hand is taken inline, since every
    /// identifier and length octet of a PDU is read singly.
    AsnError take(std::uint8_t& octet) {
        if (!stored_ && fragment_ != nullptr && offset_ < fragment_->size() && position_ < end()) {
            octet = fragment_->b_rptr[offset_++];
            ++position_;
            return AsnError::none;
        }
        return take_elsewhere(octet);
    }
    /// The octet `ahead` places on, unread; nothing past the end or in a stored encoding.
    std::optional<std::uint8_t> peek(std::size_t ahead) const;
    /// Copies the octets up to position `end`.
    AsnError copy(std::uint8_t* destination, std::int64_t end);
    /// Moves to `position`, between the first octet the buffer still holds and the end.
    AsnError seek(std::int64_t position);
    /// Cuts the octets up to position `end` out as a chain of their own (from a stored encoding: a copy);
    /// `asneWGALLOC` when the engine is short of buffers.
    AsnError cut(std::int64_t end, kernel::BufferChain& piece);
    /// Gives up the octets before the position (`osiremb`).
    void drop_read();

    /// Where reading the buffer stands while a stored encoding is read.
    struct Resumption {
        std::int64_t position;
        std::int64_t base;
        const streams::MessageBlock* fragment;
        std::size_t offset;
        std::optional<OctetSpan> stored;
    };
    /// Reads `encoding` from its first octet on, until `resume`.
    Resumption read_stored(OctetSpan encoding);
    void resume(const Resumption& resumption);

private:
    void rewind();
    /// `take` past the fragment in hand, from a stored encoding, or at the end.
    AsnError take_elsewhere(std::uint8_t& octet);

    kernel::BufferChain& buffer_;
    std::int64_t position_ = 0;
    std::int64_t base_ = 0;  ///< `asniindex`: the position of the first octet the buffer still holds.
    const streams::MessageBlock* fragment_ = nullptr;
    std::size_t offset_ = 0;
    std::optional<OctetSpan> stored_;  ///< `asnidefault`
};

}  // namespace kesta::asn1

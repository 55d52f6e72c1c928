// The octets of a TSDU that the method sends, read where they lie: one span, or the data of a chain of message
// blocks (the fragments of the engine buffer of a T-DATA request). The method cuts them into DTs and TIDU slices
// by offset; the stream to TCP walks each slice run by run, and may share a long run's block rather than copy it.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/octets.h"
#include "platform/streams/message_block.h"

namespace kesta::rfc1006 {

/// A run of octets, and the message block it lies in when it lies in one.
struct OctetRun {
    OctetSpan octets;
    const streams::MessageBlock* block = nullptr;
};

class TsduOctets {
public:
    TsduOctets() = default;
    explicit TsduOctets(OctetSpan octets) : single_(octets), size_(octets.size()) {}
    /// The data of the blocks from `first` on, at most `limit` octets of it.
    TsduOctets(const streams::MessageBlock* first, std::size_t limit) : first_(first), at_(first) {
        for (const streams::MessageBlock* block = first; block != nullptr && size_ < limit; block = block->b_cont)
            size_ += std::min(block->size(), limit - size_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    /// Hands the runs of octets [from, from + length) to `take` in order, until it answers false. Slices taken
    /// front to back are found from where the last one ended, not from the first block.
    template <class Take>
    void each_run(std::size_t from, std::size_t length, Take take) const {
        length = std::min(length, size_ - std::min(from, size_));
        if (length == 0) return;
        if (first_ == nullptr) {
            take(OctetRun{single_.subspan(from, length), nullptr});
            return;
        }
        if (from < at_offset_) {
            at_ = first_;
            at_offset_ = 0;
        }
        std::size_t offset = at_offset_;
        for (const streams::MessageBlock* block = at_; block != nullptr && length > 0;
             offset += block->size(), block = block->b_cont) {
            const std::size_t block_size = block->size();
            if (from >= offset + block_size) continue;
            at_ = block;
            at_offset_ = offset;
            const std::size_t within = from - offset;
            const std::size_t piece = std::min(block_size - within, length);
            if (!take(OctetRun{block->data().subspan(within, piece), block})) return;
            from += piece;
            length -= piece;
        }
    }

private:
    OctetSpan single_;
    const streams::MessageBlock* first_ = nullptr;
    std::size_t size_ = 0;
    // Where the last slice's walk stood: a block and the offset of its first octet.
    mutable const streams::MessageBlock* at_ = nullptr;
    mutable std::size_t at_offset_ = 0;
};

/// A slice of a TSDU's octets: `length` of them from `from`.
struct TsduSlice {
    const TsduOctets* octets = nullptr;
    std::size_t from = 0;
    std::size_t length = 0;

    template <class Take>
    void each_run(Take take) const {
        if (octets != nullptr) octets->each_run(from, length, take);
    }
    /// The part of this slice [offset, offset + count).
    TsduSlice part(std::size_t offset, std::size_t count) const { return {octets, from + offset, count}; }
};

/// A slice's octets gathered into one vector.
inline Octets gathered(const TsduSlice& slice) {
    Octets octets;
    octets.reserve(slice.length);
    slice.each_run([&](const OctetRun& run) {
        append(octets, run.octets);
        return true;
    });
    return octets;
}

}  // namespace kesta::rfc1006

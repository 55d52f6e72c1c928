#include "engine/asn1/decoder_input.h"

#include "engine/kernel/buffer_chain.h"

namespace kesta::asn1 {

using kernel::BufferChain;
using kernel::BufferStatus;

void DecoderInput::rewind() {
    fragment_ = buffer_ ? buffer_->first_fragment : nullptr;
    offset_ = 0;
}

AsnError DecoderInput::take_elsewhere(std::uint8_t& octet) {
    if (position_ >= end()) return AsnError::asneOVRBOUND;
    if (stored_) {
        octet = (*stored_)[static_cast<std::size_t>(position_++)];
        return AsnError::none;
    }
    while (fragment_ && offset_ >= fragment_->size()) {
        fragment_ = fragment_->b_cont;
        offset_ = 0;
    }
    if (!fragment_) return AsnError::asneOVRBOUND;
    octet = fragment_->b_rptr[offset_++];
    ++position_;
    return AsnError::none;
}

std::optional<std::uint8_t> DecoderInput::peek(std::size_t ahead) const {
    if (stored_ || position_ + static_cast<std::int64_t>(ahead) >= end()) return std::nullopt;
    auto* fragment = fragment_;
    std::size_t offset = offset_ + ahead;
    while (fragment && offset >= fragment->size()) {
        offset -= fragment->size();
        fragment = fragment->b_cont;
    }
    if (!fragment) return std::nullopt;
    return fragment->b_rptr[offset];
}

AsnError DecoderInput::copy(std::uint8_t* destination, std::int64_t end) {
    if (end > this->end() || end < position_) return AsnError::asneOVRBOUND;
    while (position_ < end) {
        if (auto error = take(*destination++); error != AsnError::none) return error;
    }
    return AsnError::none;
}

AsnError DecoderInput::seek(std::int64_t position) {
    if (position > end() || position < base_) return AsnError::asneOVRBOUND;
    if (stored_) {
        position_ = position;
        return AsnError::none;
    }
    // A step forward goes on from the fragment in hand: skipping value after value walks the buffer once.
    std::size_t ahead;
    if (position >= position_ && fragment_ != nullptr) {
        ahead = offset_ + static_cast<std::size_t>(position - position_);
    } else {
        rewind();
        ahead = static_cast<std::size_t>(position - base_);
    }
    position_ = position;
    while (fragment_ && ahead >= fragment_->size() && fragment_->b_cont) {
        ahead -= fragment_->size();
        fragment_ = fragment_->b_cont;
    }
    offset_ = ahead;
    return AsnError::none;
}

void DecoderInput::drop_read() {
    if (stored_) return;
    kernel::osiremb(buffer_, static_cast<std::int32_t>(position_ - base_));
    base_ = position_;
    rewind();
}

AsnError DecoderInput::cut(std::int64_t end, BufferChain& piece) {
    if (end > this->end() || end < position_) return AsnError::asneOVRBOUND;
    auto count = static_cast<std::int32_t>(end - position_);
    piece.reset();
    if (stored_) {
        if (count > 0) {
            if (kernel::nosigetb(piece, count, kernel::Placement::room_behind) != BufferStatus::done)
                return AsnError::asneWGALLOC;
            kernel::osigwkb(*piece, count, &kernel::Xcopyosi, stored_->data() + position_);
            piece->cursor = piece->first_fragment->b_rptr;
            piece->cursor_fragment = piece->first_fragment;
        }
        position_ = end;
        return AsnError::none;
    }
    drop_read();
    if (count > 0) {
        BufferChain rest;
        if (kernel::osifrgb(piece, rest, buffer_, count) != BufferStatus::done) return AsnError::asneWGALLOC;
        buffer_ = std::move(rest);
    }
    position_ = base_ = end;
    rewind();
    return AsnError::none;
}

DecoderInput::Resumption DecoderInput::read_stored(OctetSpan encoding) {
    Resumption resumption{position_, base_, fragment_, offset_, stored_};
    stored_ = encoding;
    position_ = base_ = 0;
    return resumption;
}

void DecoderInput::resume(const Resumption& resumption) {
    position_ = resumption.position;
    base_ = resumption.base;
    fragment_ = resumption.fragment;
    offset_ = resumption.offset;
    stored_ = resumption.stored;
}

}  // namespace kesta::asn1

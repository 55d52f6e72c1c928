// Building messages and headers octet by octet, big-endian.
#pragma once

#include "base/endian.h"
#include "base/octets.h"

namespace kesta {

/// Appends to a fixed area or to a growing vector. Once a write does not fit, it and all later ones are dropped and
/// `ok` is false, so a caller writes a whole header and checks once.
class OctetWriter {
public:
    explicit OctetWriter(MutableOctetSpan area) : area_(area) {}

    /// Writes behind what `growing` already holds; positions count from its beginning.
    explicit OctetWriter(Octets& growing) : growing_(&growing), area_(growing), size_(growing.size()) {}

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }

    /// Everything written so far; a length written before its value was known is filled in through this.
    MutableOctetSpan written() const { return area_.first(size_); }

    OctetWriter& u8(std::uint8_t value) {
        if (auto* place = claim(1)) *place = value;
        return *this;
    }
    OctetWriter& u16(std::uint16_t value) { return record(be16{value}); }
    OctetWriter& u32(std::uint32_t value) { return record(be32{value}); }

    /// The low `width` octets of a number; `width` is at most 8.
    OctetWriter& number(std::uint64_t value, std::size_t width) { return octets(octets_of(be64{value}).last(width)); }

    OctetWriter& octets(OctetSpan value) {
        if (auto* place = claim(value.size())) std::copy(value.begin(), value.end(), place);
        return *this;
    }
    OctetWriter& text(std::string_view value) { return octets(as_octets(value)); }

    OctetWriter& zeros(std::size_t count) {
        if (auto* place = claim(count)) std::fill_n(place, count, 0);
        return *this;
    }

    /// A string preceded by its length in one octet; one of over 255 octets does not fit.
    OctetWriter& length_prefixed(OctetSpan value) {
        if (value.size() > UINT8_MAX) ok_ = false;
        return u8(static_cast<std::uint8_t>(value.size())).octets(value);
    }

    template <WireRecord T>
    OctetWriter& record(const T& value) {
        return octets(octets_of(value));
    }

private:
    std::uint8_t* claim(std::size_t count) {
        if (ok_ && growing_) {
            growing_->resize(size_ + count);
            area_ = *growing_;
        }
        if (count > area_.size() - size_) ok_ = false;
        if (!ok_) return nullptr;
        size_ += count;
        return area_.data() + size_ - count;
    }

    Octets* growing_ = nullptr;
    MutableOctetSpan area_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace kesta

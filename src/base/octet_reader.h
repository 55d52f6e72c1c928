// The one way to read foreign octets: a cursor that cannot pass its end.
#pragma once

#include "base/endian.h"
#include "base/octets.h"

namespace kesta {

/// Reads big-endian values off the front of a span. A read that does not fit gives nothing and consumes nothing.
class OctetReader {
public:
    constexpr OctetReader() = default;
    constexpr explicit OctetReader(OctetSpan octets) : octets_(octets) {}

    constexpr bool empty() const { return position_ == octets_.size(); }
    constexpr std::size_t position() const { return position_; }
    constexpr std::size_t remaining() const { return octets_.size() - position_; }

    /// What has not been read yet; it stays unread.
    constexpr OctetSpan rest() const { return octets_.subspan(position_); }

    /// The octet `ahead` places on, without consuming anything.
    constexpr std::optional<std::uint8_t> peek(std::size_t ahead = 0) const {
        if (ahead >= remaining()) return std::nullopt;
        return octets_[position_ + ahead];
    }

    constexpr std::optional<std::uint8_t> u8() {
        if (empty()) return std::nullopt;
        return octets_[position_++];
    }
    constexpr std::optional<std::uint16_t> u16() { return number<std::uint16_t>(2); }
    constexpr std::optional<std::uint32_t> u32() { return number<std::uint32_t>(4); }

    /// An unsigned number of `width` octets; of a wider one than `T` holds, the low octets.
    template <class T = std::uint32_t>
    constexpr std::optional<T> number(std::size_t width) {
        auto digits = take(width);
        if (!digits) return std::nullopt;
        T value = 0;
        for (auto digit : *digits) value = static_cast<T>(value << 8 | digit);
        return value;
    }

    constexpr std::optional<OctetSpan> take(std::size_t count) {
        auto taken = slice(octets_, position_, count);
        if (taken) position_ += count;
        return taken;
    }

    /// The next `count` octets, or as many as there are.
    constexpr OctetSpan take_up_to(std::size_t count) { return *take(std::min(count, remaining())); }
    constexpr OctetSpan take_rest() { return *take(remaining()); }
    constexpr bool skip(std::size_t count) { return take(count).has_value(); }

    /// A string preceded by its length in one octet.
    constexpr std::optional<OctetSpan> length_prefixed() {
        auto length = peek();
        if (!length || *length >= remaining()) return std::nullopt;
        ++position_;
        return take(*length);
    }

    template <WireRecord T>
    std::optional<T> record() {
        auto octets = take(sizeof(T));
        return octets ? read_record<T>(*octets) : std::nullopt;
    }

private:
    OctetSpan octets_;
    std::size_t position_ = 0;
};

}  // namespace kesta

// The vocabulary for raw octets, and for fixed records that travel as octets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kesta {

using Octets = std::vector<std::uint8_t>;
using OctetSpan = std::span<const std::uint8_t>;
using MutableOctetSpan = std::span<std::uint8_t>;

/// A record made only of octets and big-endian fields: it has no padding, and its memory is its form on the wire.
template <class T>
concept WireRecord = std::is_trivially_copyable_v<T> && alignof(T) == 1;

inline OctetSpan as_octets(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(OctetSpan octets) {
    return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

inline Octets to_octets(OctetSpan octets) {
    return {octets.begin(), octets.end()};
}

/// The octet read as a two's-complement number: the first octet of a signed field carries its sign.
constexpr int signed_octet(std::uint8_t octet) {
    return octet < 0x80 ? octet : octet - 0x100;
}

inline bool same_octets(OctetSpan a, OctetSpan b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

inline bool starts_with(OctetSpan octets, OctetSpan prefix) {
    return prefix.size() <= octets.size() && same_octets(octets.first(prefix.size()), prefix);
}

inline void append(Octets& to, OctetSpan more) {
    to.insert(to.end(), more.begin(), more.end());
}

/// The `length` octets at `offset`; empty if they do not lie wholly inside.
constexpr std::optional<OctetSpan> slice(OctetSpan octets, std::size_t offset, std::size_t length) {
    if (offset > octets.size() || length > octets.size() - offset) return std::nullopt;
    return octets.subspan(offset, length);
}

template <WireRecord T>
OctetSpan octets_of(const T& record) {
    return {reinterpret_cast<const std::uint8_t*>(&record), sizeof record};
}

template <WireRecord T>
MutableOctetSpan mutable_octets_of(T& record) {
    return {reinterpret_cast<std::uint8_t*>(&record), sizeof record};
}

/// A copy of the record at the front of `octets`; what did not arrive reads as zeros.
template <WireRecord T>
T read_padded_record(OctetSpan octets) {
    T record;
    // A whole record, as nearly every one is, is one copy of a size known here.
    if (octets.size() >= sizeof(T)) {
        std::memcpy(&record, octets.data(), sizeof(T));
        return record;
    }
    auto storage = mutable_octets_of(record);
    std::fill(std::copy_n(octets.begin(), std::min(octets.size(), sizeof(T)), storage.begin()), storage.end(), 0);
    return record;
}

/// A copy of the record at the front of `octets`; empty if they are too few.
template <WireRecord T>
std::optional<T> read_record(OctetSpan octets) {
    if (octets.size() < sizeof(T)) return std::nullopt;
    return read_padded_record<T>(octets);
}

}  // namespace kesta

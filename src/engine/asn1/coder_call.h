// What every generated coder does around one call of the engine: the value stacks of its rows and the rows it
// patches for the call (`CoderCall`), and the decoder's contract (`decode_pdu`).
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <span>
#include <vector>

#include "engine/asn1/decoder.h"
#include "engine/asn1/encoder.h"

namespace kesta::asn1 {

/// A BIT STRING from memory: its unused bits in the last octet, and its octets.
struct BitString {
    std::uint32_t unused = 0;
    OctetSpan octets;
};

/// A BIT STRING decoded into memory: the octets held, the unused bits of the last one, and the octets.
template <std::size_t Capacity>
struct BitStringValue {
    std::uint32_t count = 0;
    std::uint8_t unused = 0;
    std::array<std::uint8_t, Capacity> octets{};

    OctetSpan view() const { return {octets.data(), std::min<std::size_t>(count, Capacity)}; }
    /// Empties the value before a decoding adds its segments to it.
    void clear() {
        count = 0;
        unused = 0;
    }
};

/// An OCTET STRING or OBJECT IDENTIFIER decoded into memory: the octets held, and the octets.
template <std::size_t Capacity>
struct OctetsValue {
    std::uint32_t count = 0;
    std::array<std::uint8_t, Capacity> octets{};

    OctetSpan view() const { return {octets.data(), std::min<std::size_t>(count, Capacity)}; }
    /// Empties the value before a decoding adds its segments to it.
    void clear() { count = 0; }
};

/// One encoding: a stack for each row of the matrix, and the rows the coder turns into ready-made TLV rows until it
/// ends. The stacks of a matrix size are kept from one call to the next, the rows a call used emptied at its end, so
/// that a coding allocates nothing once they have grown; as with the matrices, one coding of a module ends before
/// the next begins.
template <std::size_t Rows>
class CoderCall {
public:
    explicit CoderCall(std::span<CsmRow, Rows> csm) : csm_(csm) {}
    CoderCall(const CoderCall&) = delete;
    CoderCall& operator=(const CoderCall&) = delete;
    /// What the engine did not take is released now, not at the next call: the stacks are empty between calls.
    ~CoderCall() {
        for (std::size_t i = 0; i < used_count_; ++i) stacks_[used_rows_[i]].clear();
    }

    /// Makes `row` take a ready-made encoding for this call.
    CoderCall& ready(std::uint32_t row) {
        patches_.emplace_back(csm_, row);
        return *this;
    }

    ValueStack& operator[](std::uint32_t row) { return stack(row); }

    /// The presence word of a constructed row.
    void presence(std::uint32_t row, bool present) { stack(row).push(present ? presence::definite : presence::absent); }
    /// A string given by its length and octets, or absent.
    void string(std::uint32_t row, std::optional<OctetSpan> value) {
        if (!value) {
            stack(row).push(nullptr);
            return;
        }
        stack(row).push(static_cast<std::uint32_t>(value->size())).push(value->data());
    }
    void bits(std::uint32_t row, const std::optional<BitString>& value) {
        if (!value) {
            stack(row).push(nullptr);
            return;
        }
        stack(row)
            .push(value->unused)
            .push(static_cast<std::uint32_t>(value->octets.size()))
            .push(value->octets.data());
    }
    void integer(std::uint32_t row, const std::int32_t* value) { stack(row).push(value); }
    /// A ready-made encoding, or absent when empty.
    void encoding(std::uint32_t row, kernel::BufferChain value) {
        if (value)
            stack(row).push(std::move(value));
        else
            stack(row).push(nullptr);
    }

    /// Codes `root` in front of `out`; false when the engine is short of buffers (`out` is then released).
    [[nodiscard]] bool code(std::uint32_t root, kernel::BufferChain& out) {
        std::array<std::uint8_t, coder_staging_size> staging{};
        return asncod(root, csm_, map_, out, staging, coder_copy_threshold);
    }

private:
    /// The stack of `row`, noted for emptying at the end of the call.
    ValueStack& stack(std::uint32_t row) {
        if (!used_[row]) {
            used_.set(row);
            used_rows_[used_count_++] = row;
        }
        return stacks_[row];
    }

    std::span<CsmRow, Rows> csm_;
    static inline std::array<ValueStack, Rows> stacks_;
    static inline const std::array<ValueStack*, Rows> map_ = [] {
        std::array<ValueStack*, Rows> map{};
        for (std::size_t row = 0; row < Rows; ++row) map[row] = &stacks_[row];
        return map;
    }();
    /// The rows given values in this call.
    std::bitset<Rows> used_;
    std::array<std::uint32_t, Rows> used_rows_;
    std::size_t used_count_ = 0;
    /// Never grows past its reserve, so the patches stay in place.
    struct Patches {
        std::array<std::optional<ReadyTlvPatch>, 4> slots;
        std::size_t used = 0;
        void emplace_back(std::span<CsmRow> csm, std::uint32_t row) { slots.at(used++).emplace(csm, row); }
        ~Patches() {
            while (used > 0) slots[--used].reset();
        }
    } patches_;
};

/// The outcome of a generated decoder.
enum class DecodeStatus { decoded = 0, refused = 1, no_input = 4 };
struct Decoded {
    DecodeStatus status = DecodeStatus::decoded;
    AsnError error = AsnError::none;  ///< Why it was refused; `asneOVRBOUND` when there was no input.

    explicit operator bool() const { return status == DecodeStatus::decoded; }
};

/// What a generated decoder answers when it is given no input, without touching its outputs.
inline constexpr Decoded no_input{DecodeStatus::no_input, AsnError::asneOVRBOUND};

/// How a generated decoder calls the engine.
struct PduDecoding {
    std::uint32_t root = 0;
    std::uint32_t kept = 0;  ///< A row delivered as one chain of its whole encoding; 0 for none.
    /// The position the PDU must not pass; the input's length when not given.
    std::optional<std::int64_t> limit;
};

/// Decodes the PDU at the front of `input` into the variables of `outputs`.
Decoded decode_pdu(std::span<DsmRow> matrix, const PduDecoding& how, std::span<void* const> outputs,
                   kernel::BufferChain& input);

/// Copies the slot addresses of a decoder's outputs, each an array of pointers, into one array in slot order.
template <class... Arrays>
auto joined_slots(const Arrays&... arrays) {
    std::array<void*, (std::tuple_size_v<Arrays> + ...)> all{};
    std::size_t at = 0;
    ((std::copy(arrays.begin(), arrays.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += arrays.size()),
     ...);
    return all;
}

/// The slot addresses of outputs: one for a plain variable, three for a BIT STRING, two for another string.
template <class... Places>
auto slots_of(Places*... places) {
    return std::array<void*, sizeof...(Places)>{static_cast<void*>(places)...};
}
template <std::size_t N>
auto slots_of(BitStringValue<N>& value) {
    return std::array<void*, 3>{&value.count, &value.unused, value.octets.data()};
}
template <std::size_t N>
auto slots_of(OctetsValue<N>& value) {
    return std::array<void*, 2>{&value.count, value.octets.data()};
}

}  // namespace kesta::asn1

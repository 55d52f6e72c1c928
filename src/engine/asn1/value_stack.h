// The values a coder hands the encoder: a stack of entries for each row of a coding matrix (the value map `cim`).
//
// Each visit of a row takes one entry from the top of its stack (a string given by length and reference takes two,
// a BIT STRING three). An entry is a number, a reference to the coder's variable, or a buffer chain; a null
// reference, a zero number or an empty stack mean that the value is absent. The output is written backwards, so a
// coder pushes the elements of a SEQUENCE OF in their natural order.
//
// What a row's entries are, by coding kind (pushed first to last):
//
//     BOOLEAN, INTEGER, REAL      reference to the octet, the int32 or the double
//     octets from memory          format 0: reference to a record (u32 length, octets)
//                                 format 1: number (length), reference to the octets
//     BIT STRING from memory      format 0: reference to a record (u32 length, u8 unused bits, octets)
//                                 format 1: number (unused bits), number (length), reference to the octets
//     octets from a chain         reference to the chain holder, which the encoder empties
//     ready-made TLV              the chain itself
//     NULL                        number, non-zero when present
//     constructed, explicit tag   presence word (`presence`)
//     CHOICE                      number: the row of the chosen alternative
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/kernel/buffer.h"

namespace kesta::asn1 {

/// The presence word of a constructed row.
namespace presence {
inline constexpr std::uint32_t absent = 0;
inline constexpr std::uint32_t unless_empty = 1;  ///< Present, but left out entirely when its contents are empty.
inline constexpr std::uint32_t indefinite = 18;   ///< Present, in the indefinite length form.
inline constexpr std::uint32_t definite = 2;      ///< Present, definite length (as is any other non-zero word).
}  // namespace presence

/// One entry of a value stack. A tag and a word, with the chain of a ready-made encoding beside them, so that an entry
/// moves and ends without a look at its kind: the encoder takes one off its stack for every row it visits.
class ValueEntry {
public:
    ValueEntry() = default;
    /// An absent value.
    ValueEntry(std::nullptr_t) {}
    ValueEntry(std::uint32_t number) : kind_(Kind::number), number_(number) {}
    ValueEntry(const std::uint8_t* octets) : kind_(Kind::octets), octets_(octets) {}
    ValueEntry(const std::int32_t* integer) : kind_(Kind::integer), integer_(integer) {}
    ValueEntry(const double* real) : kind_(Kind::real), real_(real) {}
    /// A chain holder that the encoder empties.
    ValueEntry(kernel::BufferChain* holder) : kind_(Kind::holder), holder_(holder) {}
    /// A ready-made encoding, handed over.
    ValueEntry(kernel::BufferChain chain) : kind_(Kind::chain), chain_(std::move(chain)) {}

    /// The entry as a number; 0 for any other kind of entry.
    std::uint32_t number() const { return kind_ == Kind::number ? number_ : 0; }

    /// The entry as a reference of type `T`; null for any other kind of entry.
    template <class T>
    T reference() const {
        if constexpr (std::is_same_v<T, const std::uint8_t*>) {
            return kind_ == Kind::octets ? octets_ : nullptr;
        } else if constexpr (std::is_same_v<T, const std::int32_t*>) {
            return kind_ == Kind::integer ? integer_ : nullptr;
        } else if constexpr (std::is_same_v<T, const double*>) {
            return kind_ == Kind::real ? real_ : nullptr;
        } else {
            static_assert(std::is_same_v<T, kernel::BufferChain*>, "an entry holds no other kind of reference");
            return kind_ == Kind::holder ? holder_ : nullptr;
        }
    }

    /// Whether the entry is a ready-made encoding that holds octets.
    bool holds_chain() const { return kind_ == Kind::chain && chain_; }

    /// Takes the chain of a ready-made entry, leaving the entry empty.
    kernel::BufferChain take_chain() { return kind_ == Kind::chain ? std::move(chain_) : kernel::BufferChain{}; }

private:
    enum class Kind : std::uint8_t { absent, number, octets, integer, real, holder, chain };
    Kind kind_ = Kind::absent;
    union {
        std::uint32_t number_;
        const std::uint8_t* octets_;
        const std::int32_t* integer_;
        const double* real_;
        kernel::BufferChain* holder_ = nullptr;
    };
    kernel::BufferChain chain_;
};

/// The entries of one row, the top one last.
class ValueStack {
public:
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    ValueStack& push(ValueEntry entry) {
        entries_.push_back(std::move(entry));
        return *this;
    }

    /// The top entry; an empty entry (absent) when there is none.
    const ValueEntry& top() const { return entries_.empty() ? none_ : entries_.back(); }

    /// Takes the top entry off; an empty stack stays empty and gives an empty entry.
    ValueEntry pop() {
        if (entries_.empty()) return {};
        ValueEntry entry = std::move(entries_.back());
        entries_.pop_back();
        return entry;
    }

private:
    std::vector<ValueEntry> entries_;
    static inline const ValueEntry none_{};
};

/// `cim`: a stack for each row of a matrix; a row with no stack reads as absent.
using ValueMap = std::span<ValueStack* const>;

}  // namespace kesta::asn1

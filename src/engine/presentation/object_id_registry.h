// The object-identifier registry of the presentation entity: one table of abstract and transfer syntaxes shared by
// all connections, each syntax known by a small row number. Context lists, the default context and user data name a
// syntax by its row where the peer's identifier is in the table.
//
// A row (`ObjectIdEntry`) is a kind-and-length octet (0x80 for an abstract syntax, clear for a transfer syntax; the
// low 7 bits the number of contents octets) followed by the contents octets of the BER encoding of the OBJECT
// IDENTIFIER. Row 0 is never a valid answer. The table starts with the syntaxes every stack of ours knows, which
// are permanent; rows that management inserts or that connections learn are counted and go when their last user
// lets them go.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"

namespace kesta::presentation {

inline constexpr int registry_rows = 50;
inline constexpr std::size_t object_id_entry_size = 32;
/// The kind bit of a row's first octet: set for an abstract syntax, clear for a transfer syntax.
inline constexpr std::uint8_t abstract_syntax_kind = 0x80;
inline constexpr std::uint8_t contents_length_mask = 0x7F;
/// The most contents octets a row holds.
inline constexpr std::size_t longest_registered_name = object_id_entry_size - 1;

/// One row: kind-and-length octet, contents octets, the rest zero. A first octet of 0 marks an empty row.
using ObjectIdEntry = std::array<std::uint8_t, object_id_entry_size>;

/// Rows the set-up and ACSE code rely on.
inline constexpr int basic_encoding_row = 1;  ///< 2.1.1, the basic encoding rules.
inline constexpr int acse_abstract_row = 3;   ///< 2.2.1.0.1, the ACSE abstract syntax.

/// The registry's answers, as the registry commands carry them in "Diag".
enum class RegistryDiag : std::uint8_t {
    done = 0,
    malformed = 1,     ///< The identifier image is malformed.
    full = 2,          ///< No empty row is left, or the connection has already added its most rows.
    no_such_row = 3,   ///< The row number is out of range, or (delete) the row is empty.
    empty_row = 4,     ///< Read of an empty row.
    count_full = 5,    ///< The row's usage count would reach its permanent mark.
    learning_off = 6,  ///< A connection met an unknown identifier and the entity does not learn.
    other_kind = 7,    ///< The identifier is registered with the other kind.
};

struct RegistryAnswer {
    int row = 0;  ///< The matched or new row; 0 when refused or (lookup) not known.
    RegistryDiag diag = RegistryDiag::done;
};

/// What one connection holds of the registry: the counts it raised, so that its end gives every one of them back.
struct ConnectionRows {
    /// The most rows one connection may add to the table.
    static constexpr int most_added = 10;
    std::uint8_t added = 0;
    std::array<std::uint8_t, registry_rows> counts{};
};

class ObjectIdRegistry {
public:
    /// The table as every engine starts it.
    ObjectIdRegistry();

    /// The insertion command: `image` is a kind octet and the contents octets, 1 to 32 octets in all.
    RegistryAnswer insert(OctetSpan image);
    /// A connection's use of an identifier it met or was given (kind octet first, its contents after; octets
    /// beyond are ignored): the row is counted for the connection, or added when the entity learns.
    RegistryAnswer use(OctetSpan image, ConnectionRows& rows, bool learning);
    /// The row of a known identifier of that kind, without counting; 0 when the table does not know it or knows it
    /// with the other kind.
    int find(OctetSpan image) const;
    /// Looks an identifier up by kind and contents octets.
    int find(bool abstract_syntax, OctetSpan contents) const;

    /// The delete command: permanent rows stay, others lose one count.
    RegistryDiag remove(std::int64_t index);
    /// The read command: the row's kind octet and contents.
    RegistryDiag read(std::int64_t index, Octets& image) const;
    /// Gives back every count that a connection raised, at its end.
    void release(ConnectionRows& rows);

    bool is_empty(int index) const { return !in_range(index) || rows_[index][0] == 0; }
    bool is_abstract_syntax(int index) const {
        return !is_empty(index) && (rows_[index][0] & abstract_syntax_kind) != 0;
    }
    bool is_transfer_syntax(int index) const {
        return !is_empty(index) && (rows_[index][0] & abstract_syntax_kind) == 0;
    }
    /// The contents octets of a row; empty for an empty row or one out of range.
    OctetSpan contents(int index) const;
    /// The row's usage count; `permanent_count` for the preloaded rows.
    std::uint8_t usage_count(int index) const { return in_range(index) ? counts_[index] : 0; }

    static constexpr std::uint8_t permanent_count = 255;

private:
    static constexpr bool in_range(std::int64_t index) { return index >= 0 && index < registry_rows; }
    /// A well-formed image: a non-zero kind octet and as many contents octets as it says, within a row.
    static std::optional<OctetSpan> image_of(OctetSpan image);
    struct Search {
        int match = 0;
        int first_empty = 0;
        bool other_kind = false;
    };
    Search search(OctetSpan image) const;
    /// Counts one more use of a row in use, for the connection when one is given; permanent rows are not counted.
    RegistryAnswer count_again(int index, ConnectionRows* rows);
    /// Lowers a row's count by one, emptying the row at 0; permanent rows are left alone.
    void give_back(int index);

    std::array<ObjectIdEntry, registry_rows> rows_{};
    std::array<std::uint8_t, registry_rows> counts_{};
};

}  // namespace kesta::presentation

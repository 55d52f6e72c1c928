// Syntax tables: one ASN.1 module held as data, from which the encoder's coding matrix (`CsmRow`) and the decoder's
// decoding matrix (`DsmRow`) are derived at compile time.
//
// A module is written once, as a `constexpr` array of `SyntaxRow`, a row a type or component, each row at the
// number the coders address it by. A row says what the decoder needs (kind, tag, links, bounds, output place);
// the coding kind, the tag fields, the last component and the previous component of the coding matrix follow from
// it. The matrices are writable: a coder patches a row's kind or mode for one call, under a scope guard.
//
// Links are row numbers, 0 meaning none. The components of a SEQUENCE or SET, and the alternatives of a CHOICE, are a
// list from `first` through `next`; a list may be shared by several parents. Row 0 is the header, and the last row
// ends the table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/octets.h"

namespace kesta::asn1 {

/// The class bits of an identifier octet (X.690 clause 8.1.2.2).
enum class TagClass : std::uint8_t { universal = 0x00, application = 0x40, context = 0x80, private_use = 0xC0 };

/// A tag: its class and number.
struct Tag {
    TagClass tag_class = TagClass::universal;
    std::uint32_t number = 0;
};
constexpr Tag universal(std::uint32_t number) {
    return {TagClass::universal, number};
}
constexpr Tag application(std::uint32_t number) {
    return {TagClass::application, number};
}
constexpr Tag context(std::uint32_t number) {
    return {TagClass::context, number};
}
constexpr Tag private_tag(std::uint32_t number) {
    return {TagClass::private_use, number};
}

/// The universal tag numbers the tables use (X.680 clause 8.4).
namespace universal_tag {
inline constexpr std::uint32_t boolean = 1, integer = 2, bit_string = 3, octet_string = 4, null = 5,
                               object_identifier = 6, real = 9, sequence = 16, set = 17;
}

/// The constructed bit of an identifier octet.
inline constexpr std::uint8_t constructed_bit = 0x20;
/// The low bits of an identifier octet that announce a tag number in the octets that follow.
inline constexpr std::uint8_t high_tag_number = 0x1F;

/// `csmkind`: how the encoder codes a row.
enum class CodingKind : std::uint8_t {
    boolean = 0,
    integer = 1,
    octets = 2,       ///< From memory: OCTET STRING, character strings.
    octets_also = 3,  ///< The same; the tables use it for OBJECT IDENTIFIER contents.
    bit_string = 4,   ///< From memory, behind its unused-bits octet.
    chain = 5,        ///< Octets already in a buffer chain.
    bit_string_chain = 6,
    chain_also = 7,  ///< The same as `chain`; the tables use it for OBJECT IDENTIFIER values.
    ready_tlv = 8,   ///< A whole encoding, inserted as it is.
    real = 9,
    null = 11,
    sequence = 12,
    set = 13,
    sequence_of = 14,
    set_of = 15,
    explicit_tag = 16,
    choice = 17,
    end = 0x63,
};

/// `dsmkind`: what the decoder makes of a row, and what it delivers.
enum class DecodingKind : std::uint8_t {
    boolean = 0,
    integer = 1,
    null = 2,
    bit_string_array = 3,
    bit_string_chain = 4,
    octet_string_array = 5,
    octet_string_chain = 6,
    object_identifier_array = 7,
    object_identifier_chain = 8,
    explicit_tag = 9,
    sequence = 10,
    set = 11,
    sequence_of_counted = 12,
    set_of_counted = 13,
    sequence_of_linked = 14,
    set_of_linked = 15,
    any = 16,
    choice = 17,
    permissive_sequence = 18,
    permissive_set = 19,
    real = 20,
    end = 99,
};

/// `dsmmode`: whether the decoder decodes a row, steps over it, or cuts its whole encoding out as a chain.
enum class DecodingMode : std::uint8_t { decode = 0, skip = 1, keep_as_any = 2 };

/// The header row's `dsmfirst`: the form in which the decoder delivers values.
enum class OutputForm : std::uint32_t { record = 0, pointers = 1, record_also = 2 };

/// The header row's `csmlast`: the value stack format of the matrix.
enum class StackFormat : std::uint32_t { references = 0, counted = 1 };

/// One row of a coding syntax matrix.
struct CsmRow {
    CodingKind csmkind = CodingKind::boolean;
    std::uint8_t csmclass = 0;  ///< The class bits, or `no_identifier`.
    std::uint32_t csmtag = 0;
    std::uint32_t csmlast = 0;  ///< Last component, element, inner type or last alternative; the header's format.
    std::uint32_t csmprev = 0;  ///< The previous component in its list; 0 for the first.
};
/// `csmclass` of a row that writes no identifier of its own (CHOICE, ready-made TLV).
inline constexpr std::uint8_t no_identifier = 0xFF;

/// The most identifier octets a decoded row may have.
inline constexpr std::size_t max_identifier = 4;

/// One row of a decoding syntax matrix.
struct DsmRow {
    DecodingKind dsmkind = DecodingKind::boolean;
    std::uint32_t dsmidlen = 0;  ///< Identifier octets expected; 0 for CHOICE and ANY.
    std::uint8_t dsmoptional = 0;
    std::uint8_t dsmdecoded = 0;  ///< Set each time the row is decoded; SET decoding clears and reads it.
    /// The identifier as sent, the constructed bit of the first octet clear.
    std::array<std::uint8_t, max_identifier> dsmid{};
    std::uint32_t dsmfirst = 0;  ///< First component, element, inner row or alternative; the header's output form.
    std::uint32_t dsmnext = 0;
    std::uint32_t dsmbound = 0;  ///< Exclusive bound of an array's octets or a counted array's elements.
    std::uint32_t dsmexit = 0;   ///< The decoder exit called once the row is decoded; 0 for none.
    OctetSpan dsmdefault{};      ///< The complete encoding of the DEFAULT value, if any.
    std::int32_t dsmslot = 0;    ///< Output index or record offset; the header's presence distance.
    std::int32_t dsmsize = 0;    ///< Record form: the value's size in bytes.
    std::int32_t dsmshift = 0;   ///< Added to the output base inside the row.
    DecodingMode dsmmode = DecodingMode::decode;

    constexpr OctetSpan identifier() const { return {dsmid.data(), dsmidlen}; }
};

/// One row of a syntax table.
struct SyntaxRow {
    std::uint32_t row = 0;  ///< Its own number, checked against its place.
    DecodingKind kind = DecodingKind::boolean;
    Tag tag{};  ///< Not read for CHOICE, ANY and the header.
    bool optional = false;
    OctetSpan default_encoding{};
    std::uint32_t first = 0;
    std::uint32_t next = 0;
    std::uint32_t bound = 0;
    std::uint32_t exit = 0;
    std::int32_t slot = 0;
    std::int32_t size = 0;
    std::int32_t shift = 0;
    DecodingMode mode = DecodingMode::decode;
    StackFormat stack_format = StackFormat::references;  ///< Read in the header row only.
};

/// The header row of a table: the decoder's output form and presence distance, the encoder's stack format.
constexpr SyntaxRow header_row(OutputForm form, StackFormat format, std::int32_t presence_distance = 0) {
    return {.row = 0,
            .kind = DecodingKind::boolean,
            .first = static_cast<std::uint32_t>(form),
            .slot = presence_distance,
            .stack_format = format};
}

/// The row that ends a table.
constexpr SyntaxRow end_row(std::uint32_t row) {
    return {.row = row, .kind = DecodingKind::end};
}

/// The coding kind that a decoding kind implies.
constexpr CodingKind coding_kind_of(DecodingKind kind) {
    using enum DecodingKind;
    switch (kind) {
    case boolean: return CodingKind::boolean;
    case integer: return CodingKind::integer;
    case null: return CodingKind::null;
    case bit_string_array: return CodingKind::bit_string;
    case bit_string_chain: return CodingKind::bit_string_chain;
    case octet_string_array: return CodingKind::octets;
    case octet_string_chain: return CodingKind::chain;
    case object_identifier_array: return CodingKind::octets_also;
    case object_identifier_chain: return CodingKind::chain_also;
    case explicit_tag: return CodingKind::explicit_tag;
    case sequence:
    case permissive_sequence: return CodingKind::sequence;
    case set:
    case permissive_set: return CodingKind::set;
    case sequence_of_counted:
    case sequence_of_linked: return CodingKind::sequence_of;
    case set_of_counted:
    case set_of_linked: return CodingKind::set_of;
    case any: return CodingKind::ready_tlv;
    case choice: return CodingKind::choice;
    case real: return CodingKind::real;
    case end: return CodingKind::end;
    }
    return CodingKind::end;
}

/// Whether a row of this kind has an identifier of its own.
constexpr bool has_identifier(DecodingKind kind) {
    return kind != DecodingKind::choice && kind != DecodingKind::any && kind != DecodingKind::end;
}

/// The identifier octets of a tag as sent, constructed bit clear (X.690 clause 8.1.2); more than four is not one.
struct Identifier {
    std::array<std::uint8_t, max_identifier> octets{};
    std::uint32_t size = 0;
};
constexpr Identifier identifier_of(Tag tag) {
    Identifier id;
    auto class_bits = static_cast<std::uint8_t>(tag.tag_class);
    if (tag.number < high_tag_number) {
        id.octets[id.size++] = static_cast<std::uint8_t>(class_bits | tag.number);
        return id;
    }
    id.octets[id.size++] = static_cast<std::uint8_t>(class_bits | high_tag_number);
    int groups = 1;
    while (groups < 5 && (tag.number >> (7 * groups)) != 0) ++groups;
    if (groups + 1 > static_cast<int>(max_identifier)) return {};
    for (int group = groups - 1; group >= 0; --group) {
        auto bits = static_cast<std::uint8_t>(tag.number >> (7 * group) & 0x7F);
        id.octets[id.size++] = static_cast<std::uint8_t>(bits | (group > 0 ? 0x80 : 0));
    }
    return id;
}

/// The last row of the list that starts at `first`.
template <std::size_t N>
constexpr std::uint32_t last_of_list(const std::array<SyntaxRow, N>& rows, std::uint32_t first) {
    std::uint32_t last = first;
    for (std::size_t steps = 0; first != 0 && rows[last].next != 0 && steps < N; ++steps) last = rows[last].next;
    return last;
}

/// The row whose `next` is `row`; 0 when it is the first of its list. The header and the end row are on no list.
template <std::size_t N>
constexpr std::uint32_t previous_of(const std::array<SyntaxRow, N>& rows, std::uint32_t row) {
    for (std::uint32_t other = 1; other + 1 < N; ++other)
        if (rows[other].next == row) return other;
    return 0;
}

template <std::size_t N>
constexpr std::array<CsmRow, N> coding_matrix(const std::array<SyntaxRow, N>& rows) {
    std::array<CsmRow, N> matrix{};
    matrix[0] = {.csmkind = CodingKind::boolean, .csmlast = static_cast<std::uint32_t>(rows[0].stack_format)};
    for (std::uint32_t row = 1; row < N; ++row) {
        const auto& source = rows[row];
        auto& target = matrix[row];
        target.csmkind = coding_kind_of(source.kind);
        if (source.kind == DecodingKind::end) continue;
        target.csmclass = has_identifier(source.kind) ? static_cast<std::uint8_t>(source.tag.tag_class) : no_identifier;
        target.csmtag = has_identifier(source.kind) ? source.tag.number : 0;
        target.csmlast = source.first == 0 ? 0 : last_of_list(rows, source.first);
        target.csmprev = previous_of(rows, row);
    }
    return matrix;
}

template <std::size_t N>
constexpr std::array<DsmRow, N> decoding_matrix(const std::array<SyntaxRow, N>& rows) {
    std::array<DsmRow, N> matrix{};
    matrix[0] = {.dsmkind = DecodingKind::boolean, .dsmfirst = rows[0].first, .dsmslot = rows[0].slot};
    for (std::uint32_t row = 1; row < N; ++row) {
        const auto& source = rows[row];
        auto& target = matrix[row];
        target.dsmkind = source.kind;
        if (has_identifier(source.kind)) {
            auto id = identifier_of(source.tag);
            target.dsmid = id.octets;
            target.dsmidlen = id.size;
        }
        target.dsmoptional = source.optional ? 1 : 0;
        target.dsmfirst = source.first;
        target.dsmnext = source.next;
        target.dsmbound = source.bound;
        target.dsmexit = source.exit;
        target.dsmdefault = source.default_encoding;
        target.dsmslot = source.slot;
        target.dsmsize = source.size;
        target.dsmshift = source.shift;
        target.dsmmode = source.mode;
    }
    return matrix;
}

/// Whether a table is well formed: rows at their numbers, the header first and the end row last (and nowhere else),
/// links inside the table, every row on at most one list, identifiers that fit, and the links each kind needs.
template <std::size_t N>
constexpr bool well_formed(const std::array<SyntaxRow, N>& rows) {
    if (N < 2 || rows[N - 1].kind != DecodingKind::end) return false;
    for (std::uint32_t row = 0; row < N; ++row) {
        const auto& r = rows[row];
        if (r.row != row) return false;
        if (row == 0) continue;
        if ((r.kind == DecodingKind::end) != (row == N - 1)) return false;
        if (r.first >= N - 1 || r.next >= N - 1 || r.next == row) return false;
        if (has_identifier(r.kind) && identifier_of(r.tag).size == 0) return false;
        int predecessors = 0;
        for (std::uint32_t other = 1; other + 1 < N; ++other) predecessors += rows[other].next == row ? 1 : 0;
        if (predecessors > 1) return false;
        bool needs_first = r.kind == DecodingKind::explicit_tag || r.kind == DecodingKind::choice;
        if (needs_first && r.first == 0) return false;
    }
    return true;
}

}  // namespace kesta::asn1

/*
 * Keeps one table that turns an object identifier into a small row number, and counts the users of
 * the rows added to it. An identifier comes in as an image, `image_of` cuts it to its exact
 * length, and `search` looks for it; `insert` and `use` turn the result into a counted match, a
 * new row or a refusal. `counts_` runs beside `rows_`: an added row starts at 1 and is cleared
 * when `give_back` brings it to 0, while preloaded rows keep `permanent_count`. What a connection
 * raises is also noted in its `ConnectionRows`, which `release` needs at the end to take those
 * counts off again.
 */
#include "engine/presentation/object_id_registry.h"

#include <algorithm>
#include <initializer_list>

namespace kesta::presentation {
namespace {

// `row` is the place in the table, not the position in this list. Rows 14 to 17 and 37 to 49 are
// left empty, so the first identifier added to a fresh table gets row 14.
struct PreloadedRow {
    int row;
    std::initializer_list<std::uint8_t> image;
};

// The syntaxes known from the start: the basic encoding rules and the abstract syntaxes of the application
// services this stack carries (ACSE, FTAM, the directory, message handling, the transaction services, ...).
// clang-format off
const PreloadedRow preloaded[] = {
    {1, {0x02, 0x51, 0x01}},                                // 2.1.1 basic encoding rules
    {2, {0x06, 0x2B, 0xCE, 0x06, 0x01, 0x04, 0x06}},        // 1.3.9990.1.4.6
    {3, {0x84, 0x52, 0x01, 0x00, 0x01}},                    // 2.2.1.0.1 ACSE
    {4, {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x01}},              // 1.0.8571.2.1
    {5, {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x02}},              // 1.0.8571.2.2
    {6, {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x03}},              // 1.0.8571.2.3
    {7, {0x83, 0x55, 0x09, 0x01}},                          // 2.5.9.1
    {8, {0x83, 0x55, 0x09, 0x02}},                          // 2.5.9.2
    {9, {0x83, 0x55, 0x09, 0x03}},                          // 2.5.9.3
    {10, {0x84, 0x59, 0x01, 0x01, 0x04}},                   // 2.9.1.1.4
    {11, {0x84, 0x56, 0x00, 0x02, 0x0C}},                   // 2.6.0.2.12
    {12, {0x84, 0x56, 0x00, 0x02, 0x07}},                   // 2.6.0.2.7
    {13, {0x87, 0x02, 0x82, 0x06, 0x01, 0x03, 0x0C, 0x03}}, // 0.2.262.1.3.12.3
    {18, {0x84, 0x28, 0x5A, 0x29, 0x14}},                   // 1.0.90.41.20
    {19, {0x84, 0x5A, 0x01, 0x01, 0x00}},                   // 2.10.1.1.0
    {20, {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x04}},             // 1.0.8571.2.4
    {21, {0x86, 0x2B, 0xCE, 0x0F, 0x01, 0x02, 0x01}},       // 1.3.9999.1.2.1
    {22, {0x86, 0x2B, 0xCE, 0x0F, 0x01, 0x02, 0x02}},       // 1.3.9999.1.2.2
    {23, {0x86, 0x2B, 0xCE, 0x06, 0x01, 0x03, 0x06}},       // 1.3.9990.1.3.6
    {24, {0x84, 0x56, 0x00, 0x02, 0x01}},                   // 2.6.0.2.1
    {25, {0x84, 0x56, 0x00, 0x02, 0x02}},                   // 2.6.0.2.2
    {26, {0x84, 0x56, 0x00, 0x02, 0x05}},                   // 2.6.0.2.5
    {27, {0x84, 0x56, 0x00, 0x02, 0x06}},                   // 2.6.0.2.6
    {28, {0x84, 0x56, 0x00, 0x02, 0x09}},                   // 2.6.0.2.9
    {29, {0x84, 0x56, 0x00, 0x02, 0x0A}},                   // 2.6.0.2.10
    {30, {0x84, 0x56, 0x00, 0x02, 0x08}},                   // 2.6.0.2.8
    {31, {0x84, 0x56, 0x00, 0x02, 0x0B}},                   // 2.6.0.2.11
    {32, {0x06, 0x2A, 0x83, 0x08, 0x0A, 0x04, 0x01}},       // 1.2.392.10.4.1
    {33, {0x85, 0x2B, 0x0E, 0x05, 0x02, 0x01}},             // 1.3.14.5.2.1
    {34, {0x85, 0x2B, 0x0E, 0x05, 0x02, 0x02}},             // 1.3.14.5.2.2
    {35, {0x86, 0x2A, 0x83, 0x08, 0x0A, 0x03, 0x01}},       // 1.2.392.10.3.1
    {36, {0x84, 0x57, 0x02, 0x01, 0x02}},                   // 2.7.2.1.2
};
// clang-format on

/// Two images name the same identifier when their lengths and contents agree, whatever their kinds.
bool same_identifier(OctetSpan image, const ObjectIdEntry& row) {
    // The image has already been cut by `image_of`, so its end is the end of the contents.
    // Comparing lengths first keeps a name from matching a longer one that merely begins with it.
    const std::size_t length = image[0] & contents_length_mask;
    return (row[0] & contents_length_mask) == length && std::equal(image.begin() + 1, image.end(), row.begin() + 1);
}

}  // namespace

ObjectIdRegistry::ObjectIdRegistry() {
    for (const auto& [row, image] : preloaded) {
        std::ranges::copy(image, rows_[row].begin());
        counts_[row] = permanent_count;
    }
}

// The result is a view into the caller's octets, not a copy. A first octet of 0x84 needs at least
// five octets and yields exactly five; whatever follows is dropped.
std::optional<OctetSpan> ObjectIdRegistry::image_of(OctetSpan image) {
    if (image.empty() || image[0] == 0) return std::nullopt;
    const std::size_t length = image[0] & contents_length_mask;
    if (length > longest_registered_name || image.size() < length + 1) return std::nullopt;
    return image.first(length + 1);
}

// Starts at row 1 because 0 stands for "none" in the result.
ObjectIdRegistry::Search ObjectIdRegistry::search(OctetSpan image) const {
    Search found;
    for (int index = 1; index < registry_rows; ++index) {
        const ObjectIdEntry& row = rows_[index];
        if (row[0] == 0) {
            if (found.first_empty == 0) found.first_empty = index;
            continue;
        }
        if (!same_identifier(image, row)) continue;
        // The XOR leaves the kind bit set only where the kinds differ: 0x84 against 0x04 gives
        // 0x80, a clash, and `match` stays 0.
        if (((row[0] ^ image[0]) & abstract_syntax_kind) != 0) {
            found.other_kind = true;
        } else {
            found.match = index;
        }
        // New rows are written only after a search found no such contents, so no second match can
        // follow.
        break;
    }
    return found;
}

RegistryAnswer ObjectIdRegistry::count_again(int index, ConnectionRows* rows) {
    std::uint8_t& count = counts_[index];
    if (count == permanent_count) return {index, RegistryDiag::done};
    // Counting stops at 254, since one more would make 255 and turn the row permanent.
    if (count + 1 == permanent_count) return {0, RegistryDiag::count_full};
    ++count;
    if (rows != nullptr) ++rows->counts[index];
    return {index, RegistryDiag::done};
}

RegistryAnswer ObjectIdRegistry::insert(OctetSpan image) {
    // The command's image must be exactly a row's worth: no octets beyond the contents its length octet names.
    const auto entry = image_of(image);
    if (!entry || entry->size() != image.size()) return {0, RegistryDiag::malformed};
    const Search found = search(*entry);
    if (found.other_kind) return {0, RegistryDiag::other_kind};
    // A command's count belongs to no connection, so `release` does not take it off; that is left
    // to `remove`.
    if (found.match != 0) return count_again(found.match, nullptr);
    if (found.first_empty == 0) return {0, RegistryDiag::full};
    std::ranges::copy(*entry, rows_[found.first_empty].begin());
    counts_[found.first_empty] = 1;
    return {found.first_empty, RegistryDiag::done};
}

RegistryAnswer ObjectIdRegistry::use(OctetSpan image, ConnectionRows& rows, bool learning) {
    const auto entry = image_of(image);
    if (!entry) return {0, RegistryDiag::malformed};
    const Search found = search(*entry);
    if (found.other_kind) return {0, RegistryDiag::other_kind};
    if (found.match != 0) return count_again(found.match, &rows);
    // A full table is reported before learning is looked at, so an unknown identifier gets `full`
    // even when the entity does not learn.
    if (found.first_empty == 0) return {0, RegistryDiag::full};
    if (!learning) return {0, RegistryDiag::learning_off};
    // `added` counts new rows, not uses: after ten additions a connection can still use known
    // rows.
    if (rows.added == ConnectionRows::most_added) return {0, RegistryDiag::full};
    ++rows.added;
    std::ranges::copy(*entry, rows_[found.first_empty].begin());
    counts_[found.first_empty] = 1;
    rows.counts[found.first_empty] = 1;
    return {found.first_empty, RegistryDiag::done};
}

int ObjectIdRegistry::find(OctetSpan image) const {
    const auto entry = image_of(image);
    return entry ? search(*entry).match : 0;
}

int ObjectIdRegistry::find(bool abstract_syntax, OctetSpan contents) const {
    // Checked before the copy below, which has room for 31 octets after the first.
    if (contents.size() > longest_registered_name) return 0;
    ObjectIdEntry image{};
    image[0] = static_cast<std::uint8_t>(contents.size() | (abstract_syntax ? abstract_syntax_kind : 0));
    std::ranges::copy(contents, image.begin() + 1);
    return find(OctetSpan{image}.first(contents.size() + 1));
}

void ObjectIdRegistry::give_back(int index) {
    std::uint8_t& count = counts_[index];
    // Lowering a count of 0 would wrap it to 255, the permanent mark.
    if (count == permanent_count || count == 0) return;
    if (--count == 0) rows_[index] = {};
}

RegistryDiag ObjectIdRegistry::remove(std::int64_t index) {
    // The range is tested before the cast to `int`, so a large 64-bit index cannot be narrowed
    // into a valid row number.
    if (!in_range(index) || index == 0 || is_empty(static_cast<int>(index))) return RegistryDiag::no_such_row;
    give_back(static_cast<int>(index));
    return RegistryDiag::done;
}

RegistryDiag ObjectIdRegistry::read(std::int64_t index, Octets& image) const {
    // Row 0 is in range, so reading it answers `empty_row`, whereas `remove` answers `no_such_row`
    // for it.
    if (!in_range(index)) return RegistryDiag::no_such_row;
    if (index == 0 || is_empty(static_cast<int>(index))) return RegistryDiag::empty_row;
    const ObjectIdEntry& row = rows_[index];
    image.assign(row.begin(), row.begin() + 1 + (row[0] & contents_length_mask));
    return RegistryDiag::done;
}

void ObjectIdRegistry::release(ConnectionRows& rows) {
    // A connection may hold one row several times: a count of 3 gives it back three times.
    // Permanent rows do not show up here, since `count_again` returns before noting them.
    for (int index = 1; index < registry_rows; ++index)
        for (; rows.counts[index] != 0; --rows.counts[index]) give_back(index);
    rows.added = 0;
}

OctetSpan ObjectIdRegistry::contents(int index) const {
    if (is_empty(index)) return {};
    return OctetSpan{rows_[index]}.subspan(1, rows_[index][0] & contents_length_mask);
}

}  // namespace kesta::presentation

// Report messages taken apart into records and items, so that tests compare what an operator would read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/octets.h"

namespace kesta::admin::test {

/// A value item, or a group mark (`tag` 0x40, no value).
struct Item {
    std::uint16_t tag = 0;
    Octets value;

    bool is_group_mark() const { return tag == 0x40; }
    /// The value as a big-endian two's-complement integer.
    std::int64_t number() const;
    /// The value as text, without a terminating NUL.
    std::string text() const;
};

struct Record {
    std::uint16_t time = 0;
    std::uint8_t kind = 0, number = 0, record_class = 0, code = 0, flags = 0;
    std::vector<Item> items;

    /// The items carrying `tag`, in order.
    std::vector<const Item*> all(std::uint16_t tag) const;
    /// The first item carrying `tag`; fails the test when there is none.
    const Item& item(std::uint16_t tag) const;
    bool has(std::uint16_t tag) const { return !all(tag).empty(); }
    /// How many groups the record holds: one more than its group marks.
    std::size_t groups() const;
};

/// The records of one message; fails the test when the message is not well formed.
std::vector<Record> records_of(OctetSpan message);

/// The records of several messages, a continued record joined to the one it continues.
std::vector<Record> joined_records(const std::vector<Octets>& messages);

}  // namespace kesta::admin::test

/*
 * Decodes report octets in two stages: `records_of` splits one message into records and their
 * items, and `joined_records` does so for each message and folds continuation records into the one
 * before. Lookups on the result go by tag, and an item's value is read as a number or as text.
 * Malformed input fails a non-fatal expectation, so parsing returns the records completed so far
 * and the test runs on.
 */
#include "report_records.h"

#include <gtest/gtest.h>

#include "base/octet_reader.h"

namespace kesta::admin::test {

std::int64_t Item::number() const {
    // Starting from all ones when the top bit is set extends the sign: FE gives -2, 00 FE gives
    // 254, and an empty value gives 0.
    std::uint64_t bits = !value.empty() && (value[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (auto octet : value) bits = bits << 8 | octet;
    return static_cast<std::int64_t>(bits);
}

std::string Item::text() const {
    std::string text{as_text(value)};
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::vector<const Item*> Record::all(std::uint16_t tag) const {
    std::vector<const Item*> found;
    for (const auto& item : items)
        if (item.tag == tag) found.push_back(&item);
    return found;
}

const Item& Record::item(std::uint16_t tag) const {
    // Static, so that the reference returned for a missing tag stays valid; it reads as number 0
    // and empty text.
    static const Item none;
    auto found = all(tag);
    EXPECT_FALSE(found.empty()) << "no item " << std::hex << tag << " in record of code " << std::dec << int{code};
    return found.empty() ? none : *found.front();
}

std::size_t Record::groups() const {
    return 1 + static_cast<std::size_t>(
                   std::count_if(items.begin(), items.end(), [](const Item& item) { return item.is_group_mark(); }));
}

std::vector<Record> records_of(OctetSpan message) {
    std::vector<Record> records;
    OctetReader in{message};
    while (!in.empty()) {
        auto header = in.take(8);
        EXPECT_TRUE(header) << "a record header is cut short";
        if (!header) break;
        Record record{static_cast<std::uint16_t>((*header)[0] << 8 | (*header)[1]),
                      (*header)[3],
                      (*header)[4],
                      (*header)[5],
                      (*header)[6],
                      (*header)[7]};
        // A zero octet ends the items. 0x40 stands alone; any other first octet is followed by the
        // low tag octet, a length and the value, so 81 00 01 00 is tag 0x8100 with value 00.
        for (auto first = in.u8(); first && *first != 0; first = in.u8()) {
            if (*first == 0x40) {
                record.items.push_back({0x40, {}});
                continue;
            }
            auto low = in.u8();
            auto length = in.u8();
            auto value = length ? in.take(*length) : std::nullopt;
            EXPECT_TRUE(low && value) << "an item is cut short";
            if (!value) return records;
            record.items.push_back({static_cast<std::uint16_t>(*first << 8 | *low), to_octets(*value)});
        }
        records.push_back(std::move(record));
        // Bit 0x80 says that another record follows in this message.
        if (!(records.back().flags & 0x80)) break;
    }
    EXPECT_TRUE(in.empty()) << "octets after the last record";
    return records;
}

std::vector<Record> joined_records(const std::vector<Octets>& messages) {
    std::vector<Record> joined;
    for (const auto& message : messages) {
        auto records = records_of(message);
        for (auto& record : records) {
            if ((record.flags & 0x02) && !joined.empty()) {
                auto& continued = joined.back();
                continued.items.insert(continued.items.end(), record.items.begin(), record.items.end());
                // The header stays that of the first piece, but the flags become those of the
                // latest.
                continued.flags = record.flags;
                continue;
            }
            joined.push_back(std::move(record));
        }
    }
    return joined;
}

}  // namespace kesta::admin::test

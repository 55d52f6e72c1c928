/*
 * Checks the items that the tmb functions append to a report record. osibhdr opens the record in a
 * lent buffer, the tmb functions add to it, and osibflush passes it to keep, where the test picks
 * it up. The state is global, so the fixture sets it up before each test and clears it afterwards.
 */
#include "engine/transport/tpdu/report_items.h"

#include <gtest/gtest.h>

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "support/octets.h"

namespace kesta::transport::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;

std::vector<Octets> sent;
// The storage in which records are written; it must outlive every use of the lent buffer.
Octets lent;

// The message is copied before the buffer is lent again, because the next record may overwrite the
// same octets.
void keep(OctetSpan message) {
    sent.push_back(to_octets(message));
    kernel::lend_report_buffer(lent);
}

class ReportItems : public testing::Test {
protected:
    ReportItems() {
        sent.clear();
        kernel::bmr = {};
        kernel::bmr.binexit = keep;
        lent.assign(kernel::report_buffer_size, 0);
        // Lent only after assign, which may move the storage.
        kernel::lend_report_buffer(lent);
        entity.entity_number = 41;
        kernel::GLP = &entity;
    }
    ~ReportItems() override {
        kernel::bmr = {};
        // GLP points to a member of this fixture and would dangle once the object is gone.
        kernel::GLP = nullptr;
        kernel::tstatus = 0;
        kernel::tcause = 0;
    }

    /// The items of the one record written, without the header and the end mark.
    std::string items() {
        kernel::osibflush(0);
        EXPECT_EQ(sent.size(), 1U);
        if (sent.empty()) return {};
        const std::string all = shown(sent[0]);
        const std::string header = shown(hex("1E 29 C1 07 00"));
        const auto start = all.find(header);
        EXPECT_NE(start, std::string::npos) << all;
        if (start == std::string::npos) return all;
        // Skips the space behind the header and drops the last three characters, a space and the
        // two digits of the end mark.
        return all.substr(start + header.size() + 1, all.size() - start - header.size() - 4);
    }

    kernel::lecb entity{};
};

TEST_F(ReportItems, AConnectionIsNamedByItsNumbersAndAddresses) {
    kernel::osibhdr(30, 41, 1, 7);
    const Octets nsap = hex("49 00 01");
    EXPECT_EQ(tmbid({.connection = 5,
                     .user_channel = 0x102,
                     .user_sap = 3,
                     .local_tsel = as_octets("aa"),
                     .remote_tsel = {},
                     .network_sap = 2,
                     .local_nsap = nsap,
                     .remote_nsap = nsap,
                     .network_connection = 0,
                     .network_channel = 9}),
              5);
    // Each item is a type, a code, a length and a value. Numbers take as few octets as they need:
    // connection 5 takes one, channel 0x102 two. An address has its own length in front, so the
    // empty remote selector is still written, as 86 05 01 00.
    EXPECT_EQ(items(), "81 05 01 29 81 03 01 05 81 04 02 01 02 81 08 01 03 86 05 03 02 61 61 86 05 01 00 81 08 01 02 "
                       "86 04 04 03 49 00 01 86 04 04 03 49 00 01 81 03 01 00 81 04 01 09");
}

TEST_F(ReportItems, SizeReferencesStatusAndCauseFollow) {
    // Status and cause are not passed to any of the calls; they are read from these globals and
    // appear as the last two items.
    kernel::tstatus = 0x0102;
    kernel::tcause = 3;
    kernel::osibhdr(30, 41, 1, 7);
    EXPECT_EQ(tmbpi(2048, 0x0801, 0x1234), 2048);
    EXPECT_EQ(tmbdi(17), 17);
    EXPECT_EQ(tmbsi(nullptr), nullptr);
    EXPECT_EQ(items(), "01 03 02 08 00 06 00 02 08 01 06 00 02 12 34 05 08 02 01 02 05 02 01 03");
}

}  // namespace
}  // namespace kesta::transport::test

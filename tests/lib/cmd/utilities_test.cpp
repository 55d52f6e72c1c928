// The library's small services and its error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/cmd/connection.h"
#include "lib/cmd/error_texts.h"
#include "lib/cmd/utilities.h"
#include "support/paths.h"

namespace kesta::cmd {
namespace {

TEST(Utilities, CountsSecondsByItsFormula) {
    EXPECT_EQ(abstime(70, 1, 1, 0, 0, 0), 0);
    // Two years of 365 days, then 31 for January and 29 for February make 790, so the leap day of
    // 72 is counted.
    EXPECT_EQ(abstime(72, 3, 1, 0, 0, 0), 790 * 86400);
    EXPECT_EQ(abstime(73, 1, 1, 0, 0, 0), 1096 * 86400);
    // Thirty years of 365 days, 7 leap days, 31 days of January and 28 of February make 11016;
    // 3723 is one hour, two minutes and three seconds.
    EXPECT_EQ(abstime(100, 2, 29, 1, 2, 3), 11016 * 86400 + 3723);
    // 0 and 13 lie just outside the months on either side. -1 is the error answer, apart from the
    // 0 that the first date gives.
    for (int month : {0, -11, 13}) EXPECT_EQ(abstime(90, month, 1, 0, 0, 0), -1) << month;
}

TEST(Utilities, WritesHexadecimalAndComparesStrings) {
    std::uint8_t octets[] = {0x0A, 0xFF};
    EXPECT_STREQ(operconv(octets), "0aff");
    std::vector<std::uint8_t> long_one(256);
    // The 256 octets would take 512 digits. The caller gets an error text in their place, so a
    // result has to be compared with it before it is used as digits.
    EXPECT_STREQ(operconv(long_one), "TEMP FILE ERROR");
    // The first octet is the length: empty has no characters, x has one.
    std::uint8_t empty[] = {0}, x[] = {1, 'x'};
    // The two comparisons answer in opposite senses. Xosicmp gives 1 for a match, with null
    // matching the empty string, while mbxcomp gives 1 for two strings that differ.
    EXPECT_EQ(Xosicmp(nullptr, empty), 1);
    EXPECT_EQ(Xosicmp(nullptr, x), 0);
    EXPECT_EQ(mbxcomp(empty, x), 1);
    // The count ends at the first blank, or at the given length when there is none.
    EXPECT_EQ(stlenbl("ab cd", 5), 2u);
    EXPECT_EQ(stlenbl("abcd", 4), 4u);
    char text[] = "aBc1";
    minmaj(text, 4);
    EXPECT_STREQ(text, "ABC1");
}

TEST(Utilities, TurnsAsciiIntoEbcdicAndBack) {
    std::uint8_t text[] = "Kesta [1]^";
    // The closing NUL is left out of both conversions, so the buffer can be compared as a C string
    // at the end.
    catoe(text, sizeof text - 1);
    EXPECT_EQ(text[0], 0xD2);
    // EBCDIC code pages disagree on brackets and the circumflex, so these two octets pin down
    // which table is used.
    EXPECT_EQ(text[6], 0xAD);
    EXPECT_EQ(text[9], 0x5F);
    cetoa(text, sizeof text - 1);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Kesta [1]^");
}

TEST(Utilities, RemovesALogNothingWasWrittenTo) {
    test::TemporaryRoot root;
    setenv("OSIROOT", "/osi", 1);
    std::filesystem::create_directories(root.path("/osi/log"));
    LogFile* log = nullptr;
    ASSERT_EQ(ptoplg("quiet", log), 0);
    ptcllg(log);
    // Closing takes the pointer by reference and clears it, so the variable can serve for the next
    // log.
    EXPECT_EQ(log, nullptr);
    EXPECT_FALSE(std::filesystem::exists(root.path("/osi/log/quiet.log")));
    ASSERT_EQ(ptoplg("spoken", log), 0);
    EXPECT_EQ(ptwol(log, "a line\n"), 0);
    ptcllg(log);
    EXPECT_EQ(root.read("/osi/log/spoken.log"), "a line\n");
    // A log opened again and closed without a word keeps what it held.
    ASSERT_EQ(ptoplg("spoken", log), 0);
    ptcllg(log);
    EXPECT_EQ(root.read("/osi/log/spoken.log"), "a line\n");
    // The mask covers read, write and execute for others; one such bit would fail the test. Owner
    // and group bits are not looked at.
    EXPECT_EQ(
        std::filesystem::status(root.path("/osi/log/spoken.log")).permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);
    std::FILE* configuration = nullptr;
    EXPECT_EQ(pt_op_cnf("missing", configuration), 1);
    EXPECT_EQ(mbxerrno.code, 0xF202u);
    unsetenv("OSIROOT");
}

TEST(ErrorTexts, NameEachCodeAndItsDetail) {
    struct Case {
        MailboxError error;
        const char* headline;
        std::string detail;
    };
    // How the second number is read depends on the first. With 0xFA01 and 0xFBA1 it is an errno,
    // with 0xE101 it is itself a code that gets looked up, and with 0xFC04 it is an entry of a
    // separate list, where 7 gives an "Undefined" text and 131 gives none.
    const Case cases[] = {
        {{0xFA01, 2}, "Error opening STREAMS File", std::strerror(2)},
        {{0xF805, 0}, "Generic Error writting Mbx", ""},
        {{0xFB0F, 0}, "Unknown error code", ""},
        {{0xFB15, 0}, "Unknown error code", ""},
        {{0xE125, 0}, "Invalid parameters array size", "Unknown error code"},
        {{0xE108, 0}, "Unknown error code", "Unknown error code"},
        {{0xE101, 0xE105}, "No usrbufT allocated", "Invalid parameters array size"},
        {{0xFBA1, 5}, "Global error reading Mailbox", std::strerror(5)},
        {{0xFC04, 110}, "See OPI_ERR OSIP/PKT error codes", "Too many operators are logged"},
        {{0xFC04, 7}, "See OPI_ERR OSIP/PKT error codes", "Error 7: Undefined"},
        {{0xFC04, 131}, "See OPI_ERR OSIP/PKT error codes", ""},
        {{0xFC08, 0x8000}, "Invalid OSIPI/PKT message type", ""},
        {{0x1234, 0}, "Unknown error code", ""},
    };
    for (const auto& each : cases) {
        auto texts = pkterr(each.error);
        EXPECT_EQ(texts.headline, each.headline) << std::hex << each.error.code;
        EXPECT_EQ(texts.detail, each.detail) << std::hex << each.error.code;
    }
    auto internal = kesta_pkterr({0xFA01, 111});
    // The code is written in decimal here: 0xFA01 is 64001.
    EXPECT_EQ(internal.code, "MBX Internal error: Code 64001 - 111 ");
    EXPECT_EQ(internal.advice, "Please, quit the tool");
}

}  // namespace
}  // namespace kesta::cmd

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/counted_octets.h"
#include "base/files.h"
#include "base/free_key.h"
#include "base/hex.h"
#include "base/line_pacer.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "base/root.h"
#include "base/semi_octets.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::test {
namespace {

enum class Colour : std::uint16_t { red = 0x0102 };

struct Sample {
    std::uint8_t kind;
    BigEndian<Colour> colour;
    sbe32 offset;
    CountedOctets<2> name;
};

TEST(Octets, RecordsAreBigEndianAndUnpadded) {
    Sample sample{7, Colour::red, -2};
    ASSERT_TRUE(sample.name.assign(hex("AA")));
    EXPECT_FALSE(sample.name.assign(hex("01 02 03")));
    EXPECT_EQ(shown(octets_of(sample)), "07 01 02 FF FF FF FE 01 AA 00");

    auto forged = read_record<Sample>(hex("07 01 02 FF FF FF FE C8 AA BB")).value();
    EXPECT_EQ(forged.offset, -2);
    EXPECT_FALSE(forged.name.valid());
    EXPECT_EQ(shown(forged.name.view()), "AA BB");
    EXPECT_FALSE(read_record<Sample>(hex("07 01")));
}

TEST(Octets, AReadPastTheEndConsumesNothing) {
    auto octets = hex("12 34 02 AA BB 03 CC DD");
    OctetReader in{octets};
    EXPECT_EQ(in.u16(), 0x1234);
    EXPECT_EQ(shown(in.length_prefixed().value()), "AA BB");
    EXPECT_FALSE(in.length_prefixed());
    EXPECT_FALSE(in.u32());
    EXPECT_FALSE(in.take(SIZE_MAX));
    EXPECT_EQ(in.number(3), 0x03CCDDu);
    EXPECT_FALSE(in.u8());
}

TEST(Octets, AWriterStopsAtTheFirstWriteThatDoesNotFit) {
    std::uint8_t area[4];
    OctetWriter fixed{area};
    fixed.u16(0x0102).u32(5).u8(6);
    EXPECT_FALSE(fixed.ok());
    EXPECT_EQ(shown(fixed.written()), "01 02");

    auto growing = hex("FF");
    EXPECT_TRUE(OctetWriter{growing}.number(0x010203, 3).length_prefixed(as_octets("a")).ok());
    EXPECT_EQ(shown(growing), "FF 01 02 03 01 61");
    EXPECT_FALSE(OctetWriter{growing}.length_prefixed(pattern(256)).ok());
}

TEST(Hex, RefusesOddAndForeignDigits) {
    EXPECT_EQ(to_hex(from_hex("0aFf").value()), "0aff");
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("0g"));
}

TEST(Files, OnlyAbsolutePathsMoveUnderTheRoot) {
    TemporaryRoot root;
    EXPECT_EQ(rooted("/etc/hosts"), root.path("/etc/hosts"));
    EXPECT_EQ(rooted("hosts"), "hosts");
}

TEST(Files, PlantedLinksAndPipesAreNeitherOpenedNorEmptied) {
    TemporaryRoot root;
    root.write("/victim", "precious");
    ASSERT_EQ(symlink(root.path("/victim").c_str(), root.path("/tmp/soft").c_str()), 0);
    ASSERT_EQ(link(root.path("/victim").c_str(), root.path("/tmp/hard").c_str()), 0);
    ASSERT_EQ(mkfifo(root.path("/tmp/pipe").c_str(), 0600), 0);

    for (auto planted : {"/tmp/soft", "/tmp/hard", "/tmp/pipe"})
        EXPECT_FALSE(open_own_file(root.path(planted), O_WRONLY | O_CREAT | O_TRUNC)) << planted;
    EXPECT_EQ(root.read("/victim"), "precious");
    EXPECT_TRUE(open_own_file(root.path("/tmp/fresh"), O_WRONLY | O_CREAT | O_TRUNC));
}

TEST(SemiOctets, PackAndUnpackWithTheirPaddingAndBounds) {
    struct Case {
        const char* digits;  // one semi-octet to a character, hexadecimal
        std::uint8_t filler;
        const char* packed;
        const char* counted;  // the digits as a counted string
    };
    constexpr Case cases[] = {
        {"", 0xF, "", "00"},
        {"7", 0xF, "7F", "17"},
        {"12", 0xF, "12", "21 20"},
        {"123", 0x0, "12 30", "31 23"},
        {"31107", 0xF, "31 10 7F", "53 11 07"},
        {"F0", 0x0, "F0", "2F 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        Octets values;
        for (const char* digit = c.digits; *digit != 0; ++digit)
            values.push_back(static_cast<std::uint8_t>(std::stoi(std::string(1, *digit), nullptr, 16)));
        EXPECT_EQ(shown(packed_semi_octets(values, c.filler)), c.packed);
        const Octets counted = counted_digits(values);
        EXPECT_EQ(shown(counted), c.counted);
        EXPECT_EQ(counted.size(), counted_digits_size(values.size()));
        EXPECT_EQ(digits_of_counted(counted), values);
        EXPECT_EQ(semi_octets(packed_semi_octets(values, c.filler), 0, values.size()), values);
    }

    // Only the low half of each value is packed; the count is checked against what arrived.
    EXPECT_EQ(shown(packed_semi_octets(hex("1A 2B 3C"), 0xF)), "AB CF");
    EXPECT_EQ(digits_of_counted(hex("41 23")), std::nullopt);
    EXPECT_EQ(digits_of_counted(hex("41 23 45 67")), hex("01 02 03 04"));
    EXPECT_EQ(digits_of_counted({}), std::nullopt);
    EXPECT_EQ(semi_octets(hex("12 34"), 3, 1), hex("04"));
    EXPECT_EQ(semi_octets(hex("12 34"), 3, 2), std::nullopt);
    EXPECT_EQ(semi_octets(hex("12 34"), 5, 0), std::nullopt);
    EXPECT_EQ(semi_octets(hex("12 34"), 4, 0), Octets{});

    Octets octets = hex("00 FF");
    set_semi_octet(octets, 0, 0x9);
    set_semi_octet(octets, 3, 0x10);
    EXPECT_EQ(shown(octets), "90 F0");
    EXPECT_EQ(semi_octet(octets, 2), 0xF);
}

TEST(FreeKey, IsTheLeastKeyFromTheFirstThatTheMapLacks) {
    struct Case {
        std::vector<std::uint32_t> held;
        std::uint32_t first;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{}, 0, 0},           {{}, 1, 1},           {{0, 1, 2, 3}, 0, 4}, {{1, 2, 3}, 1, 4},
        {{1, 2, 3}, 0, 0},    {{0, 1, 3, 4}, 0, 2}, {{0, 2}, 1, 1},       {{0, 1, 2, 4}, 1, 3},
        {{0, 5, 6, 7}, 1, 1}, {{0, 1, 2, 7}, 1, 3}, {{2, 3, 4, 9}, 2, 5},
    };
    for (const Case& row : cases) {
        std::map<std::uint32_t, int> map;
        for (std::uint32_t key : row.held) map[key] = 0;
        EXPECT_EQ(lowest_free_key(map, row.first), row.expected) << "first " << row.first << ", " << row.held.size();
    }
}

TEST(LinePacer, AWindowThatLeftLinesOutLastsUntilItsCountIsTakenAndTheNextLineOpensAnother) {
    using enum LinePacer::Admission;
    LinePacer pacer{{2, 100}};
    EXPECT_EQ(pacer.admit(0), write);
    EXPECT_EQ(pacer.admit(99), write);
    EXPECT_EQ(pacer.admit(99), first_left_out);
    EXPECT_EQ(pacer.window_end(), 100);
    // The timer that should end the window runs late: the lines are counted until it does.
    EXPECT_EQ(pacer.admit(150), leave_out);
    EXPECT_EQ(pacer.end_window(), 2u);
    EXPECT_EQ(pacer.end_window(), 0u);
    EXPECT_EQ(pacer.admit(151), write);
    EXPECT_EQ(pacer.window_end(), 251);
    // A window that left nothing out gives way to the next one at its end, with no timer.
    EXPECT_EQ(pacer.admit(251), write);
    EXPECT_EQ(pacer.admit(252), write);
    EXPECT_EQ(pacer.admit(253), first_left_out);
}

}  // namespace
}  // namespace kesta::test

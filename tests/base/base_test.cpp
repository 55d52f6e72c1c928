#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/counted_octets.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "base/root.h"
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

}  // namespace
}  // namespace kesta::test

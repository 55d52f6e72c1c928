/*
 * Checks the text helpers of the printers, the stdio sink and the reassembly queues, largely by
 * comparing exact output. Fixture tests print through the shared trace and read the result with
 * printed(), which returns only what came since its last call, so each check must drain the text
 * before the next print. The sink tests write to a temporary file and read it back through
 * written(). The queue tests need no trace, because warnings come back as return values.
 */
#include <cstdio>
#include <string>

#include "lib/printers/dumps.h"
#include "lib/printers/reassembly.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using printers::ReassemblyQueues;

using Utilities = PrinterTest;

TEST_F(Utilities, DumpShowsSixteenOctetsALineWithTheirCharacters) {
    trace.dump(hex("41 00 42"));
    // Missing octets are padded so that the character column stays put: 9 + 15 columns for the
    // first eight octets, 3 for the gap, 24 for the second eight, then 4 blanks. The zero octet
    // shows as a space.
    EXPECT_EQ(printed(), "41 00 42 " + std::string(15, ' ') + "   " + std::string(24, ' ') + "    *A B" +
                             std::string(13, ' ') + "*\n");

    trace.dump(pattern(17));
    auto lines = printed();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    // A full line is 73 columns: 48 for the octets, 3 and 4 for the gaps, 18 for sixteen
    // characters between two stars. The seventeenth octet starts the second line.
    EXPECT_EQ(lines.find('\n'), 16 * 3 + 3 + 4 + 18);

    trace.dump({});
    EXPECT_EQ(printed(), "");
    trace.dump(hex("C1"));  // the character column shows the low seven bits
    EXPECT_NE(printed().find("*A "), std::string::npos);
}

TEST_F(Utilities, DumpsOnTheirOwnSinkLeaveTheOutputUnmarked) {
    printers::StringSink dumps;
    printers::Trace split{out, dumps};
    split.dump(hex("01"));
    EXPECT_FALSE(split.output_marked());
    EXPECT_EQ(out.text(), "");
    EXPECT_NE(dumps.text(), "");
}

/// What a stdio stream has been given so far.
std::string written(std::FILE* file) {
    // Flushing covers only the stdio buffer, so text that a sink still holds itself does not show
    // up here. The position then equals the length, as the stream stands at its end.
    std::fflush(file);
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    // Back to the end, so that the next write appends; C also requires a repositioning between
    // reading and writing on one stream.
    std::fseek(file, 0, SEEK_END);
    return text;
}

TEST(FileSink, AGatheringSinkWritesInBlocksAndAtItsEnd) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        printers::FileSink sink{file, printers::FileSink::Buffering::gathered};
        sink.write("held ");
        EXPECT_EQ(written(file), "");
        sink.flush();
        EXPECT_EQ(written(file), "held ");
        std::string block(printers::FileSink::block_size, 'x');
        // A whole block goes out without a flush, while the short "last" stays held until the sink
        // is destroyed, which must happen before fclose.
        sink.write(block);
        EXPECT_EQ(written(file).size(), 5 + block.size());
        sink.write("last");
        EXPECT_EQ(written(file).size(), 5 + block.size());
    }
    EXPECT_TRUE(written(file).ends_with("xlast"));
    std::fclose(file);
}

TEST(FileSink, DumpsOnTheirOwnSinkFollowTheLinesPrintedBeforeThem) {
    // -e with standard output and error on one terminal: the dump comes after the line that announced it.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // This sink would still hold the announcing line when the dump is written. Destruction
        // alone would give the wrong order too, since dumps is destroyed before lines.
        printers::FileSink lines{file, printers::FileSink::Buffering::gathered};
        printers::FileSink dumps{file};
        printers::Trace split{lines, dumps};
        split.print_text("TP    1 bytes user data:\n");
        split.dump(hex("41"));
        split.print_text("\n");
    }
    EXPECT_EQ(written(file), "TP    1 bytes user data:\n41" + std::string(49, ' ') + "    *A               *\n\n");
    std::fclose(file);
}

// The text before the first slash is a title, and the names after it belong to the bits from the
// highest down. With width 3, value 5 is 101 and picks A and C. With width 8, 0xC1 picks the first
// name, which is empty, then Release and Data, hence the leading slash.
TEST_F(Utilities, BitNamesFollowTheListFromTheTopBit) {
    EXPECT_EQ(printers::bit_names(trace, 3, "title/A/B/C/", 5), "A/C/");
    // Empty names count as names.
    EXPECT_EQ(printers::bit_names(trace, 8, "//Release//Major-activity//Synchronize-minor//Data/", 0xC1),
              "/Release/Data/");
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(printers::bit_names(trace, 3, "no names", 1), "");
    EXPECT_EQ(printed(), "** Bad format in bits2str\n");
    // Three bits need three names and the list has two; bit 0 is the one left without a name.
    EXPECT_EQ(printers::bit_names(trace, 3, "t/A/B/", 1), "");
    EXPECT_EQ(printed(), "** Bad format/2 in bits2str\n");
}

TEST_F(Utilities, MacAddressesNameTheIsoMulticasts) {
    printers::print_mac_address(trace, std::array<std::uint8_t, 6>{0x09, 0x00, 0x2B, 0x00, 0x00, 0x05});
    EXPECT_EQ(printed(), "[09:00:2b:00:00:05](All_ISN)");
    printers::print_mac_address(trace, std::array<std::uint8_t, 6>{0x09, 0x00, 0x2B, 0x00, 0x00, 0x04});
    EXPECT_EQ(printed(), "[09:00:2b:00:00:04](All_ESN)");
    EXPECT_EQ(printers::mac_text(std::array<std::uint8_t, 6>{0x02, 0, 0x1a, 0, 0, 0xff}), "2:0:1a:0:0:ff");
}

TEST_F(Utilities, ShortStringsOnlyWhenPrintable) {
    printers::print_string_short(trace, as_octets("ab c"));
    // One unprintable octet, 07, suppresses the whole string, so nothing appears between the other
    // two outputs.
    printers::print_string_short(trace, hex("41 07"));
    printers::print_hex_short(trace, hex("12 34"));
    EXPECT_EQ(printed(), "<ab c>0x1234");
}

TEST(ReassemblyQueues, PiecesJoinInOrderAndTheQueueIsRenamed) {
    ReassemblyQueues queues;
    EXPECT_EQ(queues.enqueue(1, 7, 5, hex("01 02")), "");
    // The second argument names the queue after this piece, the third the name it must have now: 7
    // continues as 9, so asking for 7 finds nothing.
    EXPECT_EQ(queues.enqueue(1, 9, 7, hex("03")), "");
    EXPECT_FALSE(queues.dequeue(1, 7));
    EXPECT_EQ(shown(queues.dequeue(1, 9).value()), "01 02 03");
    EXPECT_EQ(queues.in_use(), 0u);
}

TEST(ReassemblyQueues, AFullTableStartsAfresh) {
    ReassemblyQueues queues;
    for (std::uint32_t key = 0; key < ReassemblyQueues::queue_count; ++key)
        ASSERT_EQ(queues.enqueue(key, 1, 0, hex("AA")), "");
    // The piece that finds no room discards the waiting queues and is itself kept, which leaves
    // one in use.
    EXPECT_EQ(queues.enqueue(500, 1, 0, hex("BB")), "** enqueue: no more reassembly buffers\n");
    EXPECT_EQ(queues.in_use(), 1u);
    EXPECT_EQ(shown(queues.dequeue(500, 1).value()), "BB");
}

TEST(ReassemblyQueues, AQueueThatNeverEndsIsGivenUp) {
    ReassemblyQueues queues;
    Octets piece(64 * 1024);
    std::string warning;
    // Each piece continues the one before. The bound of 100 pieces, 6400 KiB, ends the loop should
    // no warning come.
    for (std::uint32_t i = 0; warning.empty() && i < 100; ++i) warning = queues.enqueue(1, i + 1, i, piece);
    EXPECT_NE(warning.find("queue discarded"), std::string::npos);
    EXPECT_EQ(queues.in_use(), 0u);
}

}  // namespace
}  // namespace kesta::test

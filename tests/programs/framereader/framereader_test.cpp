#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "programs/framereader/dump_reader.h"
#include "support/octets.h"
#include "support/paths.h"
#include "support/text.h"

namespace kesta::test {
namespace {

struct Run {
    int status = -1;
    std::string out;
    std::string error;
};

/// Runs the built framereader with `input` on its standard input.
Run framereader(const std::string& arguments, const std::string& input) {
    TemporaryRoot files;
    files.write("/input", input);
    std::string command = build_path("usr/bin/framereader") + " " + arguments + " <" + files.path("/input") + " >" +
                          files.path("/out") + " 2>" + files.path("/error");
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, files.read("/out").value_or(""),
            files.read("/error").value_or("")};
}

std::vector<Octets> frames_of(const std::string& text, std::size_t line_length = 51) {
    std::FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    framereader::DumpReader reader{input, line_length};
    std::vector<Octets> frames;
    while (auto frame = reader.next()) frames.push_back(*frame);
    std::fclose(input);
    return frames;
}

TEST(DumpReader, FramesEndAtBlankLinesAndText) {
    auto frames = frames_of("\n\n01 02\n03\n\n\n\n04 05\ntext between frames\n06\nabc 07\n08");
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(shown(frames[0]), "01 02 03");
    EXPECT_EQ(shown(frames[1]), "04 05");
    EXPECT_EQ(shown(frames[2]), "06");
    EXPECT_EQ(shown(frames[3]), "08");
}

TEST(DumpReader, OnlyTheHexadecimalPartOfADumpLineCounts) {
    std::string line = "41 42 43 44 45 46 47 48    49 4a 4b 4c 4d 4e 4f 50     *ABCDEFGHIJKLMNOP*\n";
    auto frames = frames_of(line + line);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 32u);
    // A narrower view cuts the line, and a token cut at its end still counts.
    auto cut = frames_of("01 02 03 0405\n", 8);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(shown(cut[0]), "01 02 03");
}

TEST(DumpReader, OverlongFramesAreSkipped) {
    std::string text;
    for (int i = 0; i < 8193; ++i) text += "ab\n";
    text += "\n01\n";
    std::FILE* input = fmemopen(text.data(), text.size(), "r");
    framereader::DumpReader reader{input, 51};
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(shown(*frame), "01");
    EXPECT_EQ(reader.take_notes(), "framereader: a frame of more than 8192 octets skipped\n");
    std::fclose(input);
}

TEST(Framereader, TransportAndSessionLevels) {
    auto run = framereader("-i tp tp ses", "02 f0 80 01 00 01 00 68 69\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"Data, TPDU-NR 0, EOT: yes, ", "Give token, ",
                                         "Concatenated with: Data transfer, ", "2 bytes Trailing user data:"}));
    run = framereader("-i tp tp", "11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02\n12 34\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(
        run.out, {"Connect Request, 1 => 0, CDT 0, Class0, ", "Maximum TPDU = 2048, ", "Called TSAP-ID = 0x1234"}));
}

TEST(Framereader, LanFramesAtTheLlcLevel) {
    auto run = framereader("-i llc llc esis", "09 00 2b 00 00 05 02 00 00 00 00 01 00 11 fe fe\n"
                                              "03 82 0e 01 00 02 00 1e 00 00 01 03 49 00 01\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"(All_ISN)", "command UI, 14 bytes user data:",
                                         "ESH Version 01, Htime 30, Chksum 0x0000, ", "NSAP[0] 490001"}));
    // Below the LLC level a frame has no MAC header, so none is shown.
    run = framereader("esis", "82 0e 01 00 02 00 1e 00 00 01 03 49 00 01\n");
    EXPECT_TRUE(holds_in_order(run.out, {"Using level net\n", "ES-IS 14 bytes, ESH "}));
    EXPECT_EQ(run.out.find(" => "), std::string::npos);
}

TEST(Framereader, ReadsTheRawDumpsOfFramewatch) {
    // What framewatch -a -x wrote for an ESH it sent on a LAN: its lines, then the provider frame in which the
    // LLC trace source gave it.
    const std::string saved = "LLC   Sent 24 bytes [f6:b5:1d:63:ca:29] => [09:00:2b:00:00:05](All_ISN) 0xfe => 0xfe \n"
                              "LLC   command UI, 21 bytes user data\n"
                              "ES-IS Sent 21 bytes, ESH Version 01, Htime 60, Chksum 0x0000, \n"
                              "ES-IS NSAP[0] 49000102000000000101\n"
                              " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0b 01\n"
                              " 00 32 00 0e 00 18 00 02 00 00 09 00 2b 00 00 05\n"
                              " f6 b5 1d 63 ca 29 00 18 fe fe 03 82 15 01 00 02\n"
                              " 00 3c 00 00 01 0a 49 00 01 02 00 00 00 00 01 01\n"
                              "\n";
    auto run = framereader("-i llc llc esis", saved + saved);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(
        run.out, {"LLC   Sent 24 bytes [f6:b5:1d:63:ca:29] => [09:00:2b:00:00:05](All_ISN)", "ESH Version 01, Htime 60",
                  "NSAP[0] 49000102000000000101", "LLC   Sent 24 bytes", "NSAP[0] 49000102000000000101"}))
        << run.out;
    EXPECT_EQ(run.out.find("Interpretation failed"), std::string::npos) << run.out;
}

TEST(Framereader, ClnpSegmentsJoin) {
    // Three segments of 100 octets; the NSDU is a class 0 DT.
    std::string input;
    Octets nsdu = hex("02 F0 80") + pattern(297);
    for (int segment = 0; segment < 3; ++segment) {
        Octets pdu = hex("81 15 01 1E 9C 00 79 00 00 03 49 00 01 03 49 00 02 00 07");
        pdu = pdu + hex(fmt::format("{:04x} {:04x}", segment * 100, 0x15 + 300));
        if (segment < 2) pdu[4] |= 0x40;
        pdu = pdu + OctetSpan{nsdu}.subspan(static_cast<std::size_t>(segment) * 100, 100);
        for (auto octet : pdu) input += fmt::format("{:02x}\n", octet);
        input += "\n";
    }
    auto run = framereader("clnp tp", input);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"First fragment", "Middle fragment", "Last fragment",
                                         "300 bytes NSDU:", "Data, TPDU-NR 0, EOT: yes"}));
}

TEST(Framereader, FaultsEndWithTheirStatus) {
    auto run = framereader("", "47 00\n\n02 f0 80\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"Using level net\n", "** Unknown protocol byte 0x47\n",
                                         "** Interpretation failed.\n", "47 00 ", "** Unknown protocol byte 0x02\n"}));

    run = framereader("-i clnp", "81 1c 0x05\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, "Bad string <0x05> in line <81 1c 0x05>\n");
    EXPECT_EQ(run.out, "");

    for (auto arguments : {"-i bogus", "-i", "bogus", "-l 1", "-l x"}) {
        run = framereader(arguments, "");
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_TRUE(run.error.starts_with("Usage: framereader [-a] [-u] [-i level] [-l line length]\n")) << arguments;
    }
    run = framereader("snap", "");
    EXPECT_EQ(run.status, 0);
}

TEST(Framereader, DumpsCanGoToStandardError) {
    auto run = framereader("-e -i tp", "02 f0 80 41\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "41                                                     *A               *\n");
    run = framereader("-a -i tp tp", "02 f0 80 41\n");
    EXPECT_TRUE(holds_in_order(run.out, {"1 bytes user data:\n\n"}));
}

TEST(Framereader, AFinalLineWithoutItsNewlineIsRead) {
    auto run = framereader("-i tp tp", "02 f0 80 41");
    EXPECT_TRUE(holds_in_order(run.out, {"Data, TPDU-NR 0"}));
}

}  // namespace
}  // namespace kesta::test

/*
 * Tests framereader at two depths. The DumpReader cases hand text to the reader through a memory
 * file and compare the octets of each frame it returns. The Framereader cases run the built
 * program in a shell, with its input and both outputs in files of a temporary root, and look for
 * expected pieces of text in order. One case spawns the program on pipes instead, because only a
 * still open input shows when output is written. The inputs are hand-made protocol units, so their
 * length octets must agree with their contents when one is edited.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "programs/framereader/dump_reader.h"
#include "support/octets.h"
#include "support/paths.h"
#include "support/text.h"

namespace kesta::test {
namespace {

struct Run {
    // Stays -1 for a run that did not exit by itself, such as one ended by a signal, so it equals
    // no exit status a test expects.
    int status = -1;
    std::string out;
    std::string error;
};

/// Runs the built framereader with `input` on its standard input.
Run framereader(const std::string& arguments, const std::string& input) {
    TemporaryRoot files;
    files.write("/input", input);
    // The shell splits `arguments` into words and does the redirections, so the paths and
    // arguments must hold no characters special to it.
    std::string command = build_path("usr/bin/framereader") + " " + arguments + " <" + files.path("/input") + " >" +
                          files.path("/out") + " 2>" + files.path("/error");
    int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit status, so it is unpacked first. An output file
    // that cannot be read counts as empty.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, files.read("/out").value_or(""),
            files.read("/error").value_or("")};
}

/// A descriptor from which `text` is read, as framereader reads its standard input.
class TextInput {
public:
    explicit TextInput(std::string_view text) : fd_(memfd_create("dump", MFD_CLOEXEC)) {
        // The memory file takes the whole text before any reading starts, so a large text cannot
        // block as it could in a pipe.
        EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // The write left the shared offset at the end; without going back the reader would find an
        // empty input.
        lseek(fd_, 0, SEEK_SET);
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;
    ~TextInput() { close(fd_); }

    int fd() const { return fd_; }

private:
    int fd_;
};

// Collects frames until the reader has no more. In a dump line of 16 octets the digits take 23 + 4
// + 23 = 50 columns and the text between asterisks starts at column 55, so the default of 51 keeps
// all the digits and none of the text.
std::vector<Octets> frames_of(const std::string& text, std::size_t line_length = 51) {
    TextInput input{text};
    framereader::DumpReader reader{input.fd(), line_length};
    std::vector<Octets> frames;
    while (auto frame = reader.next()) frames.push_back(to_octets(*frame));
    return frames;
}

// Neighbouring lines of octets join, as 01 02 and 03 do, and a run of blank lines gives no empty
// frames. A line that starts with text ends the frame and is dropped whole: the 07 behind abc
// appears in no frame.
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
    // No blank line stands between the two copies, so their 16 octets each make one frame of 32.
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
    // One octet more than the 8192 a frame may have, on lines of their own, so that the limit is
    // seen to count over lines.
    for (int i = 0; i < 8193; ++i) text += "ab\n";
    text += "\n01\n";
    TextInput input{text};
    framereader::DumpReader reader{input.fd(), 51};
    // A single call passes over the long frame and returns the one behind it; the skipped frame is
    // told only through the notes.
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(shown(*frame), "01");
    EXPECT_EQ(reader.take_notes(), "framereader: a frame of more than 8192 octets skipped\n");
}

TEST(DumpReader, FramesAndLinesRunOverTheBlocksOfInput) {
    // Frames of 1 to 40 octets, and lines longer than the part that counts, over several blocks of input.
    std::string text;
    std::vector<std::string> expected;
    for (int count = 0; text.size() < 3 * framereader::DumpReader::input_block; ++count) {
        // Sizes run from 1 to 40, so a frame takes one to three rows: 40 octets give rows of 16,
        // 16 and 8.
        Octets frame = pattern(static_cast<std::size_t>(count % 40 + 1));
        expected.push_back(shown(frame));
        for (std::size_t start = 0; start < frame.size(); start += 16) {
            auto row = OctetSpan{frame}.subspan(start, std::min<std::size_t>(16, frame.size() - start));
            auto counted = shown(row);
            // Sixteen octets are shown in 47 columns. Padding each row to 48, the line length
            // given to the reader, puts the asterisks just outside the part that counts.
            counted.resize(48, ' ');
            // Up to 299 asterisks vary the line lengths, so block borders fall at different places
            // within lines.
            text += counted + std::string(static_cast<std::size_t>(count % 300), '*') + "\n";
        }
        text += "\n";
    }
    TextInput input{text};
    int reads = 0;
    // The callback runs at each read of the descriptor, which lets the test count them.
    framereader::DumpReader reader{input.fd(), 48, [&] { ++reads; }};
    std::vector<std::string> frames;
    while (auto frame = reader.next()) frames.push_back(shown(*frame));
    EXPECT_EQ(frames, expected);
    // Each block, and the read that finds the end.
    EXPECT_EQ(reads, static_cast<int>(text.size() / framereader::DumpReader::input_block) + 2);
}

TEST(Framereader, TransportAndSessionLevels) {
    // The three octets 02 f0 80 are a DT with EOT set. Behind them 01 00 is the Give token and the
    // next 01 00 the Data transfer, which leaves 68 69 as the two user octets.
    auto run = framereader("-i tp tp ses", "02 f0 80 01 00 01 00 68 69\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"Data, TPDU-NR 0, EOT: yes, ", "Give token, ",
                                         "Concatenated with: Data transfer, ", "2 bytes Trailing user data:"}));
    // The length octet 0x11 counts 17 octets, of which the last two stand on the second line, so
    // the called TSAP-ID is right only if the lines join. The TPDU size is 2 to the power 0x0b,
    // 2048.
    run = framereader("-i tp tp", "11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02\n12 34\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(
        run.out, {"Connect Request, 1 => 0, CDT 0, Class0, ", "Maximum TPDU = 2048, ", "Called TSAP-ID = 0x1234"}));
}

TEST(Framereader, LanFramesAtTheLlcLevel) {
    // The MAC length 0x0011 is 17: three LLC octets and the 14 of the ESH. The holding time 0x001e
    // is 30.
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
    // The dump is given twice, so the text lines that open the second copy must be passed over
    // without harm to either frame. The 64 octets are a 26-octet provider header, 14 of MAC header
    // and 24 of LLC data, which is the 0x18 in the MAC length.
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
    // Three octets of DT header and 297 of data make 300, which three segments of 100 divide
    // evenly.
    Octets nsdu = hex("02 F0 80") + pattern(297);
    for (int segment = 0; segment < 3; ++segment) {
        // Header length 0x17 is 23: these 19 octets and the four appended next. Segment length
        // 0x007B is 123, the header and its 100 octets of data.
        Octets pdu = hex("81 17 01 1E 9C 00 7B 00 00 03 49 00 01 03 49 00 02 00 07");
        // The segment offsets are 0, 100 and 200, and the total length is 23 + 300 = 323 in each
        // segment.
        pdu = pdu + hex(fmt::format("{:04x} {:04x}", segment * 100, 0x17 + 300));
        // Sets the more segments flag, turning 0x9C into 0xDC. The last segment must go without
        // it, or the NSDU is never complete.
        if (segment < 2) pdu[4] |= 0x40;
        pdu = pdu + OctetSpan{nsdu}.subspan(static_cast<std::size_t>(segment) * 100, 100);
        // One octet a line; only the blank line after the loop separates the segments.
        for (auto octet : pdu) input += fmt::format("{:02x}\n", octet);
        input += "\n";
    }
    auto run = framereader("clnp tp", input);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"First fragment", "Middle fragment", "Last fragment",
                                         "300 bytes NSDU:", "Data, TPDU-NR 0, EOT: yes"}));
}

TEST(Framereader, FaultsEndWithTheirStatus) {
    // A frame that cannot be interpreted is reported and dumped, and reading goes on with the
    // next, so the status stays 0.
    auto run = framereader("", "47 00\n\n02 f0 80\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holds_in_order(run.out, {"Using level net\n", "** Unknown protocol byte 0x47\n",
                                         "** Interpretation failed.\n", "47 00 ", "** Unknown protocol byte 0x02\n"}));

    // A bad token, unlike an unknown protocol, ends the run. The two good octets before it on the
    // line are not printed either.
    run = framereader("-i clnp", "81 1c 0x05\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, "Bad string <0x05> in line <81 1c 0x05>\n");
    EXPECT_EQ(run.out, "");

    // An unknown level, a missing one, an unknown word, and line lengths too small or not a number
    // all end in the usage text.
    for (auto arguments : {"-i bogus", "-i", "bogus", "-l 1", "-l x"}) {
        run = framereader(arguments, "");
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_TRUE(run.error.starts_with("Usage: framereader [-a] [-u] [-i level] [-l line length]\n")) << arguments;
    }
    run = framereader("snap", "");
    EXPECT_EQ(run.status, 0);

    // Output that cannot be written is a failure, not a success.
    TemporaryRoot files;
    files.write("/input", "02 f0 80 41\n");
    // Writes to /dev/full fail with ENOSPC, so the program must notice the failure of its own
    // output.
    std::string command =
        build_path("usr/bin/framereader") + " -i tp <" + files.path("/input") + " >/dev/full 2>" + files.path("/error");
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(files.read("/error").value_or(""), "framereader: its output could not be written\n");
}

TEST(Framereader, DumpsCanGoToStandardError) {
    auto run = framereader("-e -i tp", "02 f0 80 41\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "41                                                     *A               *\n");
    // With -a the heading is followed by an empty line in place of the dumped octet.
    run = framereader("-a -i tp tp", "02 f0 80 41\n");
    EXPECT_TRUE(holds_in_order(run.out, {"1 bytes user data:\n\n"}));
}

TEST(Framereader, EachFrameIsOutBeforeTheInputIsWaitedFor) {
    // framereader reads a pipe, and writes into one; the frames it printed reach the reader while it waits.
    int input[2], output[2];
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited input[1], it
    // would hold its own input open and never see the end.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 do not carry close-on-exec, so these two alone pass into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = build_path("usr/bin/framereader");
    std::array<char*, 5> arguments{program.data(), const_cast<char*>("-i"), const_cast<char*>("tp"),
                                   const_cast<char*>("tp"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it held output[1], reading the output would never
    // come to an end.
    close(input[0]);
    close(output[1]);

    // Returns what has arrived once `wanted` is in it, or earlier at the end of output, on an
    // error or after 20 seconds without data. It does not fail by itself: the caller's comparison
    // does.
    auto read_until = [&](std::string_view wanted) {
        std::string text;
        while (text.find(wanted) == std::string::npos) {
            pollfd readable{output[0], POLLIN, 0};
            constexpr int patience_ms = 20000;
            if (poll(&readable, 1, patience_ms) != 1) break;
            std::array<char, 4096> block{};
            auto count = ::read(output[0], block.data(), block.size());
            if (count <= 0) break;
            text.append(block.data(), static_cast<std::size_t>(count));
        }
        return text;
    };
    // Each frame carries its closing blank line, since a frame is known to be complete only then.
    // The first DT lacks EOT and the second has it.
    std::string_view frames[]{"02 f0 00 41\n\n", "02 f0 80 42 43\n\n"};
    for (auto frame : frames) ASSERT_EQ(::write(input[1], frame.data(), frame.size()), std::ssize(frame));
    // The input is still open: framereader waits for more, with both frames out.
    EXPECT_TRUE(holds_in_order(read_until("*BC "), {"EOT: no", "1 bytes user data:", "EOT: yes", "42 43 "}));
    // The child now reads the end of its input and exits, which closes the last writing end of the
    // output. The words sought next never come, so the empty result shows that nothing was held
    // back until the end.
    close(input[1]);
    EXPECT_EQ(read_until("the end"), "");
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The end of input closes both the line and the frame.
TEST(Framereader, AFinalLineWithoutItsNewlineIsRead) {
    auto run = framereader("-i tp tp", "02 f0 80 41");
    EXPECT_TRUE(holds_in_order(run.out, {"Data, TPDU-NR 0"}));
}

}  // namespace
}  // namespace kesta::test

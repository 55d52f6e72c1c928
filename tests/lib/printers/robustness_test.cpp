/*
 * Drives the printers with cut, oversized, deeply nested and patterned input to see that they come
 * back at all. No text is compared and the printers' results are ignored, so apart from an unknown
 * level or display word, a test fails by crashing or hanging. One trace serves all calls of a
 * test, and print() starts a new frame on it for each input.
 */
#include "lib/printers/frame.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

// The level is a word for find_level, and print() fails on one it does not know.
struct Sample {
    std::string_view level;
    Octets pdu;
};

/// Every layer decoded in detail, with every line on, so that each printer reads as far as it can.
class Robustness : public PrinterTest {
protected:
    Robustness() {
        // A failed assertion in show returns from show alone, leaving the words after it off.
        show({"llc", "x25", "clnp", "esis", "cons", "tp", "ses", "pres+", "ber_debug"});
        trace.display.tcp_lines = true;
    }

    // The assertion leaves print before the null level could be used. For a level with a MAC
    // header, the header is read from the same octets and stored before the level's printer runs,
    // even when the input is cut to nothing. Clearing the sink keeps thousands of calls from
    // piling up text.
    void print(std::string_view word, OctetSpan pdu) {
        const printers::Level* level = printers::find_level(word);
        ASSERT_TRUE(level) << word;
        trace.start_frame();
        if (level->has_mac_header) trace.frame.mac = printers::MacHeader::read(pdu);
        level->print(trace, pdu);
        out.clear();
    }
};

TEST_F(Robustness, EveryTruncationEndsCleanly) {
    Sample samples[]{
        {"tp", hex("02 f0 80 01 00 01 00 68 69")},
        {"tp", hex("11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02 12 34")},
        {"llc", hex("09 00 2b 00 00 05 02 00 00 00 00 01 00 11 fe fe 03 82 0e 01 00 02 00 1e 00 00 01 03 49 00 01")},
        {"net", hex("81 1b 01 1e 9c 00 21 ab cd 03 49 00 01 03 49 00 02 00 07 00 00 00 21 c8 02 00 03 02 f0 80 41")},
        {"ses", hex("0d 1b 05 09 13 01 01 16 01 03 1a 01 1b 14 02 03 49 34 02 00 01 c1 03 01 02 03")},
        {"tp", hex("0d 70 00 05 01 c1 07 06 e0 00 00 00 01 00")},
        {"net", hex("82 16 01 00 06 00 1e 00 00 03 49 00 01 06 02 00 00 00 00 01 00")},
        {"pres", hex("61 0a 30 08 02 01 01 a0 03 02 01 ff")},
        {"pres", hex("31 1a a2 18 a4 0e 30 0c 02 01 01 06 04 52 01 00 01 30 80 06 02 51 01 00 00 88 02 06 c0")},
    };
    // The bound is inclusive, so each sample is tried from empty to whole: the first, of nine
    // octets, gives ten calls.
    for (const auto& sample : samples)
        for (std::size_t length = 0; length <= sample.pdu.size(); ++length)
            print(sample.level, OctetSpan{sample.pdu}.first(length));
}

TEST_F(Robustness, HugeAndDeeplyNestedInput) {
    Octets nested;
    // Each pair opens a BER sequence of indefinite length inside the one before, and none is
    // closed: 4000 levels in 8000 octets.
    for (int i = 0; i < 4000; ++i) append(nested, hex("30 80"));
    // The two empty SPDUs in front turn the nested octets into session user data, so the session
    // printer gets past its own headers to them.
    Octets session_data = hex("01 00 01 00") + nested;
    for (auto word : {"llc", "net", "cons", "tp", "ses", "pres"}) {
        print(word, pattern(8193));
        print(word, nested);
        print(word, session_data);
    }
}

TEST_F(Robustness, RandomFramesAtEveryLevel) {
    // The lengths run through 0 to 96; seed 97, for example, gives an empty frame.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        auto frame = pattern(seed % 97, seed);
        for (auto word : {"llc", "net", "cons", "tp", "ses", "pres"}) print(word, frame);
        printers::print_frame(trace, frame, std::nullopt);
    }
}

}  // namespace
}  // namespace kesta::test

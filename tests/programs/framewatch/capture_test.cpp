// Trace records as frames, and the filter's tests on them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/framewatch/expression.h"
#include "programs/framewatch/predicates.h"
#include "programs/framewatch/trace_record.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using framewatch::RecordHeader;
using framewatch::RecordType;

Octets cat(const Octets& first, const Octets& second) {
    Octets both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

/// The control part of a record as a trace source writes it.
Octets record_header(RecordType type, std::uint32_t link, bool received, std::uint8_t kind = 0, std::size_t size = 36) {
    // Octets not set below stay zero. The default of 36 is the least an RFC 1006 record needs;
    // other types accept shorter headers.
    Octets header(size);
    header[0] = kind;
    header[1] = static_cast<std::uint8_t>(type);
    header[4] = static_cast<std::uint8_t>(link >> 24);
    header[5] = static_cast<std::uint8_t>(link >> 16);
    header[6] = static_cast<std::uint8_t>(link >> 8);
    header[7] = static_cast<std::uint8_t>(link);
    header[8] = received ? 1 : 0;
    return header;
}

// Turns records into provider frames and puts filter expressions to them. One builder serves all
// frames of a test, because it keeps state between them, and the last parsed expression is kept
// because tracking tests learn from the frames they see.
class Frames : public ::testing::Test {
protected:
    Octets frame(RecordType type, const Octets& data, std::uint32_t link = 0, Octets control = {}) {
        // A given `control` is used as it is, and `link` is then ignored.
        if (control.empty()) control = record_header(type, link, true);
        auto header = RecordHeader::read(control);
        EXPECT_TRUE(header);
        return builder.build(*header, data);
    }

    // Parses the text anew at each call, so nothing a tracking test learned carries over. It also
    // replaces the expression that an earlier reference from expression() points to.
    bool selects(const std::string& text, const Octets& frame) { return framewatch::selects(expression(text), frame); }

    framewatch::Expression& expression(const std::string& text) {
        words.clear();
        std::stringstream in{text};
        // The words are a member because the views passed to parse point into them; they last
        // until the next call clears them.
        for (std::string word; in >> word;) words.push_back(word);
        std::vector<std::string_view> views{words.begin(), words.end()};
        printers::Display display;
        parsed = framewatch::Expression::parse(views, display);
        return parsed;
    }

    framewatch::FrameBuilder builder;
    std::vector<std::string> words;
    framewatch::Expression parsed;
};

TEST_F(Frames, RecordsBecomeProviderFrames) {
    // The frame is 45 octets: 26 of header, 16 that start with the link, and the packet's 3. The
    // header carries these lengths as 0x10 and 0x03, and 0x1F, or 31, counts everything from octet
    // 14 on.
    auto x25 = frame(RecordType::x25_packet, hex("10 12 0b"), 0x01020304);
    EXPECT_EQ(shown(x25), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 01 00 1F 00 10 00 03 00 01 00 00 "
                          "01 02 03 04 00 00 00 00 00 00 00 00 00 00 00 00 10 12 0B");
    // An LLC2 record without addresses has a PCI of zero addresses and the data length.
    auto llc = frame(RecordType::llc2_frame, hex("fe fe 03"));
    EXPECT_EQ(shown(Octets(llc.begin() + 26, llc.begin() + 40)), "00 00 00 00 00 00 00 00 00 00 00 00 00 03");
    // Kind 0x65 is the one whose addresses are taken from the record, at octets 18 and 24.
    auto addressed = record_header(RecordType::llc2_frame, 0, false, 0x65);
    for (int i = 0; i < 6; ++i) {
        addressed[18 + i] = static_cast<std::uint8_t>(0xA0 + i);
        addressed[24 + i] = static_cast<std::uint8_t>(0xB0 + i);
    }
    auto with_addresses = frame(RecordType::llc2_frame, hex("fe fe 03"), 0, addressed);
    // The address from record octet 24 comes first in the frame, as in a MAC header, and the one
    // from octet 18 second. The record was not marked received, which gives 00 02 here where a
    // received one has 00 01.
    EXPECT_EQ(shown(Octets(with_addresses.begin() + 22, with_addresses.begin() + 40)),
              "00 02 00 00 B0 B1 B2 B3 B4 B5 A0 A1 A2 A3 A4 A5 00 03");
}

// An S frame's control octet does not tell command from response, so the builder alternates
// between them, starting with a command on each link. For other frames the control octet decides.
TEST_F(Frames, SupervisoryLapbFramesAlternatePerLink) {
    auto command_of = [&](std::uint32_t link, std::uint8_t control) {
        auto built = frame(RecordType::lapb_frame, {control}, link);
        // Octet 11 of the part behind the 26-octet header, which is 1 for a command and 0 for a
        // response.
        return built[26 + 11];
    };
    EXPECT_EQ(command_of(7, 0x01), 1);
    EXPECT_EQ(command_of(7, 0x21), 0);
    EXPECT_EQ(command_of(300, 0x01), 1);  // a link beyond 255 has a flag of its own
    // The third S frame of link 7 is a command again; had link 300 shared its flag, this would be
    // 0.
    EXPECT_EQ(command_of(7, 0x41), 1);
    EXPECT_EQ(command_of(7, 0x3F), 1);  // SABM
    EXPECT_EQ(command_of(7, 0x63), 0);  // UA
    EXPECT_EQ(command_of(7, 0x6F), 0);  // SABME counts as UA
    EXPECT_EQ(command_of(7, 0x10), 1);  // an I frame
}

TEST_F(Frames, UnknownAndShortHeadersAreSkipped) {
    EXPECT_FALSE(RecordHeader::read(record_header(static_cast<RecordType>(77), 0, true)));
    EXPECT_FALSE(RecordHeader::read(record_header(RecordType::x25_packet, 0, true, 0, 15)));
    EXPECT_TRUE(RecordHeader::read(record_header(RecordType::x25_packet, 0, true, 0, 16)));
    // Two addresses of six octets from octet 18 on end at octet 29, so kind 0x65 needs 30 octets.
    // Without addresses 29 are enough.
    EXPECT_FALSE(RecordHeader::read(record_header(RecordType::llc2_frame, 0, true, 0x65, 29)));
    EXPECT_TRUE(RecordHeader::read(record_header(RecordType::llc2_frame, 0, true, 0, 29)));
    EXPECT_FALSE(RecordHeader::read(record_header(RecordType::rfc1006, 0, true, 0, 35)));
}

TEST_F(Frames, AnRfc1006RecordKeepsItsKind) {
    // 0xFF is among the kinds to show that one beyond the small values passes through unchanged.
    for (std::uint8_t kind : {0, 1, 2, 3, 0xFF}) {
        auto control = record_header(RecordType::rfc1006, 6, true, kind);
        auto header = RecordHeader::read(control);
        ASSERT_TRUE(header);
        EXPECT_EQ(static_cast<int>(framewatch::rfc1006_record(*header, {}).kind), kind);
    }
}

TEST_F(Frames, LostRecordsAreCountedBySequenceNumber) {
    framewatch::SequenceCheck check;
    // The first number only sets the starting point. From 10 to 16 the numbers 11 to 15 are
    // missing, so 5 are lost.
    EXPECT_EQ(check.next(10), "");
    EXPECT_EQ(check.next(16), "** WARNING **  5 frames lost\n\n");
    // A number below the last one reports no loss but becomes the new starting point: the next
    // count is 65535 - 3 - 1 = 65531.
    EXPECT_EQ(check.next(3), "");
    EXPECT_EQ(check.next(65535), "** WARNING **  65531 frames lost\n\n");
    // The 16-bit number wraps from 65535 to 0 without a loss.
    EXPECT_EQ(check.next(0), "");
}

TEST_F(Frames, CaptureTimesFromTicks) {
    // 250 ticks at 100 a second are 2.5 seconds.
    auto time = framewatch::capture_time(250, 100);
    EXPECT_EQ(time.seconds, 2);
    EXPECT_EQ(time.microseconds, 500000);
}

TEST_F(Frames, ProviderAndLengthTests) {
    auto x25 = frame(RecordType::x25_packet, hex("10 12 0b"));
    EXPECT_TRUE(selects("all", x25));
    EXPECT_FALSE(selects("not provider", x25));
    EXPECT_TRUE(selects("pdu_in", x25));
    EXPECT_FALSE(selects("pdu_out", x25));
    // Both limits include the length itself, and tests written side by side must all hold.
    EXPECT_TRUE(selects("greater 45 less 45", x25));
    EXPECT_FALSE(selects("greater 46", x25));
    EXPECT_TRUE(selects("byte 14=9", x25));
    // Offsets count from the start of the provider frame, so 44 is the last of its 45 octets.
    EXPECT_TRUE(selects("byte 44=0x0b", x25));
    EXPECT_FALSE(selects("byte 45>0", x25));  // beyond the frame
    // An offset outside the frame makes the test false, whatever the comparison.
    EXPECT_FALSE(selects("byte -1<0xff", x25));
    // Octet 26 is the top of link 0, so the first test fails; octet 14 is 9, and 9|0 is not zero,
    // which carries the expression.
    EXPECT_TRUE(selects("byte 26&0x80 or byte 14|0", x25));
    EXPECT_TRUE(selects("x25 cons", x25));
    EXPECT_FALSE(selects("hdlc", x25));
}

TEST_F(Frames, TheTrackingChannelFollowsTheFirstCall) {
    // Held by reference, so that all four frames meet the same expression and what it learned.
    auto& tracking = expression("x25lcn +");
    auto data_12 = frame(RecordType::x25_packet, hex("10 12 00 41"));
    auto call_12 = frame(RecordType::x25_packet, hex("10 12 0b"));
    auto data_13 = frame(RecordType::x25_packet, hex("10 13 00 41"));
    // The channel is 0x012 in both frames, but no call has been seen yet, so data on it is
    // refused. Order matters: the same frame passes after the call request.
    EXPECT_FALSE(framewatch::selects(tracking, data_12));
    EXPECT_TRUE(framewatch::selects(tracking, call_12));
    EXPECT_TRUE(framewatch::selects(tracking, data_12));
    EXPECT_FALSE(framewatch::selects(tracking, data_13));
}

TEST_F(Frames, TheTrackingReferenceFollowsTheFirstConnection) {
    // TPDUs over the inactive network layer on an X.25 circuit.
    auto tpdu = [&](const char* octets) { return frame(RecordType::x25_packet, cat(hex("10 01 00 00"), hex(octets))); };
    // The CR brings the caller's reference 7 and the CC answers with 9. Data TPDUs carry only the
    // receiver's reference, so both numbers must be learned to follow the two directions.
    auto cr = tpdu("06 e0 00 00 00 07 00");
    auto cc = tpdu("06 d0 00 07 00 09 00");
    auto to_caller = tpdu("04 f0 00 07 80");
    auto to_called = tpdu("04 f0 00 09 80");
    auto elsewhere = tpdu("04 f0 00 05 80");
    auto& tracking = expression("tpref +");
    EXPECT_FALSE(framewatch::selects(tracking, to_caller));
    EXPECT_TRUE(framewatch::selects(tracking, cr));
    // A repeated CR with the same reference still belongs to the tracked connection.
    EXPECT_TRUE(framewatch::selects(tracking, cr));
    EXPECT_TRUE(framewatch::selects(tracking, cc));
    EXPECT_TRUE(framewatch::selects(tracking, to_caller));
    EXPECT_TRUE(framewatch::selects(tracking, to_called));
    EXPECT_FALSE(framewatch::selects(tracking, elsewhere));

    // From here on `tracking` must not be used, since selects() parses into the same member.
    // Either number of the pair is enough: this TPDU has only the 5.
    EXPECT_TRUE(selects("tpref 5:9", elsewhere));
    EXPECT_FALSE(selects("tpref 5:9", cr));
    EXPECT_FALSE(selects("tp_er", cr));
    EXPECT_TRUE(selects("tp_er", tpdu("04 70 00 05 01")));
}

TEST_F(Frames, NetworkLayerTests) {
    // A CLNP header over LLC type 1 from an LLC provider.
    Octets clnp = hex("81 12 01 0a 01 00 20 00 00 03 49 00 01 03 49 00 02 00");
    auto llc = frame(RecordType::llc2_frame, cat(hex("fe fe 03"), clnp));
    EXPECT_TRUE(selects("clnp llc", llc));
    EXPECT_TRUE(selects("dstnsap 490001 srcnsap 490002", llc));
    // The pair matches although it is given in the order opposite to the one above.
    EXPECT_TRUE(selects("betweennsap 490002 490001", llc));
    EXPECT_FALSE(selects("nsap 490003", llc));
    EXPECT_TRUE(selects("clnp_er", llc));
    EXPECT_FALSE(selects("esis", llc));
    // A cut header is false, not read past its end.
    auto cut = frame(RecordType::llc2_frame, hex("fe fe 03 81 12 01 0a 1c 00 20 00 00 03 49"));
    EXPECT_FALSE(selects("dstnsap 490001", cut));
    // Over X.25 the NSAPs are not searched, and every data packet counts as CLNP and ES-IS.
    auto x25 = frame(RecordType::x25_packet, cat(hex("10 01 00"), clnp));
    EXPECT_FALSE(selects("srcnsap 490002", x25));
    EXPECT_TRUE(selects("clnp esis clnp_er", x25));
    EXPECT_TRUE(selects("clnp", frame(RecordType::x25_packet, hex("10 01 00 41"))));
    // Unlike clnp, clnp_er looks at the data itself, and the lone 41 has no type octet to match.
    EXPECT_FALSE(selects("clnp_er", frame(RecordType::x25_packet, hex("10 01 00 41"))));
}

}  // namespace
}  // namespace kesta::test

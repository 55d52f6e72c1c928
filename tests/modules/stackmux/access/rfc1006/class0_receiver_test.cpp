/*
 * Feeds octets to a Class0Receiver as if they came from TCP and checks what comes back: the events
 * returned, the phase, the octets still held and the lines logged. The host classes play the
 * connection context, answering the receiver's questions about TSELs and channels and keeping its
 * log. A test first calls await_cr() or await_cc(), then passes octets to receive(). Once a data
 * indication has gone up, ready() has to be called before the next octets, because until then
 * receive() returns no value and takes nothing. Hand-built TPKTs come first, then long TSDUs cut
 * into segments, and last the replayed captures.
 */
#include "modules/stackmux/access/rfc1006/class0_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/hex.h"
#include "captured_calls.h"
#include "modules/stackmux/access/rfc1006/tpkt.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::hex;
using kesta::test::pattern;

/// A connection context for the receiver: TSELs it knows, a channel it can open, and the log it keeps.
class RecordingHost : public Class0Host {
public:
    // True from open_channel() until a DisconnectIndication is carried out. Tests that place a
    // call set the flag themselves, since no CR arrives there to make the receiver open a channel.
    bool has_channel() const override { return channel; }
    // The TSEL's octets are looked up as text, so the single octet 62 finds the entry "b" and
    // gives 354. No value means the TSEL is unknown, which the receiver answers with a DR instead
    // of an indication.
    std::optional<int> find_called(OctetSpan tsel) override {
        auto found = saps.find(std::string{as_text(tsel)});
        if (found == saps.end()) return std::nullopt;
        return found->second;
    }
    bool open_channel(int sap_index) override {
        if (!channels_left) return false;
        channel = true;
        opened_on = sap_index;
        return true;
    }
    // This number appears as "ctx#1" in the log lines the tests expect, so changing it breaks
    // those comparisons.
    int context_number() const override { return 1; }
    std::string channel_label() const override { return "chan#0x1/sap#354"; }
    void log(std::string_view line) override { lines.emplace_back(line); }
    // A test may flip the flag between two passes to see that the receiver asks again.
    bool tracing() const override { return traced; }

    /// Carries out what the receiver asked for, as the access method does.
    void carry_out(const Class0Events& events) {
        // A DisconnectIndication is the one event that changes the host's state. The receiver
        // returns it as a request, so the channel stays marked open until this loop has run.
        for (const Class0Event& event : events) {
            if (std::holds_alternative<event::DisconnectIndication>(event)) channel = false;
        }
    }

    // 354 is the index expected for cr_a_to_b, whose called TSEL is the octet 62, "b". A test that
    // needs other names replaces the whole map.
    std::map<std::string, int> saps{{"b", 354}, {"", 355}};
    bool channel = false;
    bool channels_left = true;
    int opened_on = -1;
    bool traced = true;  ///< Whether trace lines are wanted, as well as the events'.
    std::vector<std::string> lines;
};

// A CR of 17 octets (0x11): the TPKT header takes 4, the length indicator 1, and the 12 octets it
// counts (0x0C) follow. Its source reference is 7, its calling TSEL is 61 and its called TSEL 62.
// It names no TPDU size, so the receiver's settings decide it. Tests append to this CR or patch
// its length octet, which is the one at index 3.
const Octets cr_a_to_b = hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62");

/// A receiver behind a recording context; every test begins either listening or calling.
class Class0ReceiverTest : public ::testing::Test {
protected:
    // Passes one TCP message and has the host carry out the events before they are returned, so
    // that the next call already sees a channel closed by this one. A receiver that is still
    // waiting for T-READY fails the test here. Tests that expect that refusal call receive()
    // directly instead.
    Class0Events feed(OctetSpan data) {
        auto events = receiver.receive(data);
        EXPECT_TRUE(events) << "the receiver was ready";
        if (!events) return {};
        host.carry_out(*events);
        return *events;
    }
    /// An incoming connection whose CR was indicated and accepted.
    void connect_incoming() {
        // The order matters: the CR is taken because the receiver awaits one, and accept() ends
        // the state in which a CC is owed. A DT that arrived before accept() would be refused.
        receiver.await_cr();
        feed(cr_a_to_b);
        receiver.accept();
    }
    // Gives null both when there is no event at that index and when the event there is of another
    // type, so one check covers both. The pointer leads into the container passed in. With a
    // temporary, as in find(feed(cr)), it may be compared with null in the same expression but not
    // kept.
    template <class Event>
    static const Event* find(const Class0Events& events, std::size_t at = 0) {
        return at < events.size() ? std::get_if<Event>(&events[at]) : nullptr;
    }

    Class0Settings settings;
    RecordingHost host;
    // Declared last because its constructor takes both members above, and members are initialised
    // in the order of their declaration.
    Class0Receiver receiver{settings, host};
};

// Runs the same CR twice, once in one piece and once in 17 pieces of one octet. The receiver must
// collect the pieces itself and report nothing until the TPKT is complete.
TEST_F(Class0ReceiverTest, ACrIsIndicatedWhetherItArrivesWholeOrAnOctetAtATime) {
    for (const bool whole : {true, false}) {
        receiver.reset();
        // The first round opened a channel and no disconnect closed it, so reset() on the receiver
        // alone would leave the host claiming that one is still open.
        host.channel = false;
        receiver.await_cr();
        Class0Events events;
        if (whole) {
            events = feed(cr_a_to_b);
        } else {
            for (std::uint8_t octet : cr_a_to_b) {
                ASSERT_TRUE(events.empty()) << "nothing before the last octet";
                events = feed(std::array{octet});
            }
        }
        ASSERT_EQ(events.size(), 1u);
        const auto* indication = find<event::ConnectIndication>(events);
        ASSERT_NE(indication, nullptr);
        EXPECT_EQ(indication->sap_index, 354);
        EXPECT_EQ(indication->calling_tsel, hex("61"));
        EXPECT_EQ(indication->called_tsel, hex("62"));
        EXPECT_TRUE(indication->user_data.empty());
        // The size told to the user is what one DT can carry: the TPDU size of 2048 less the 3
        // octets of a DT's own header, which gives 2045.
        EXPECT_EQ(indication->size, 2045u);
        EXPECT_EQ(receiver.phase(), Class0Phase::owing_cc);
        EXPECT_EQ(receiver.peer_reference(), 7);
        // The CC answers to the peer's reference 7 with our reference 1. A TPDU size is written as
        // a power of two, so 2048 becomes 0B, as 2 to the 11th is 2048.
        EXPECT_EQ(cc_header(receiver.peer_reference(), 1, receiver.tpdu_size(), 0),
                  hex("03 00 00 11 0C D0 00 07 00 01 00 C0 01 0B C6 01 00"));
    }
}

// Shows how the two settings and the size parameter of a CR combine. Without a parameter the
// strict setting gives 2048 and the other 65536. With 0C, which is 4096, the outcome is a refusal,
// a reduction to 2048 or the full 4096, depending on the settings.
TEST_F(Class0ReceiverTest, TheTpduSizeOfACrIsTakenAsTheSettingsSay) {
    struct Case {
        bool strict;
        bool refuse_large;
        const char* size_parameter;
        std::uint32_t size;  ///< 0: refused.
    };
    // The last three rows are refused whatever the size limit: 0x11 would mean 131072 octets, 0x06
    // would mean 64, and the final row gives the parameter a length of 2 where one octet is
    // expected.
    const Case cases[] = {
        {true, true, "", 2048},          {false, true, "", 65536},         {true, true, "C0 01 0C", 0},
        {true, false, "C0 01 0C", 2048}, {false, false, "C0 01 0C", 4096}, {true, true, "C0 01 0A", 1024},
        {false, false, "C0 01 11", 0},   {true, true, "C0 01 06", 0},      {true, true, "C0 02 0B 00", 0},
    };
    for (const Case& c : cases) {
        Class0Settings chosen{c.strict, c.refuse_large};
        RecordingHost fresh;
        Class0Receiver cr_receiver{chosen, fresh};
        cr_receiver.await_cr();
        const Octets parameters = hex(c.size_parameter) + hex("C2 01 62");
        // The length indicator counts the 6 fixed octets from the TPDU code to the class, and then
        // the parameters. With the called TSEL alone that is 6 + 3 = 9, and the TPKT is 4 + 1 + 9
        // = 14 octets long. The TPKT length starts as zero and is patched below once the size is
        // known; its low octet is enough because these CRs stay under 256 octets.
        Octets cr = hex("03 00 00 00") + Octets{static_cast<std::uint8_t>(6 + parameters.size())} +
                    hex("E0 00 00 00 07 00") + parameters;
        cr[3] = static_cast<std::uint8_t>(cr.size());
        const auto events = cr_receiver.receive(cr);
        ASSERT_TRUE(events && events->size() == 1) << c.size_parameter;
        if (c.size == 0) {
            EXPECT_NE(find<event::CloseTcp>(*events), nullptr) << c.size_parameter;
        } else {
            ASSERT_NE(find<event::ConnectIndication>(*events), nullptr) << c.size_parameter;
            EXPECT_EQ(cr_receiver.tpdu_size(), c.size) << c.size_parameter;
        }
    }
}

// Each row holds one message that the receiver must refuse by closing TCP. In data transfer the
// user is told first, with a DisconnectIndication marked as refused; before a connection exists
// there is no user to tell, so the test looks for the close alone.
TEST_F(Class0ReceiverTest, ABadTpduClosesOnlyItsConnection) {
    struct Case {
        const char* why;
        Octets tpkt;
        bool connected;  ///< In data transfer, so that the user hears of it.
    };
    // Several rows sit just past a limit. The CR of 129 octets is a TPKT of 133 (0x85), one more
    // than the largest accepted. The large DT brings 2049 octets of data where 2045 fit. The TPKT
    // of length 6 leaves 2 octets for a TPDU whose LI of 2 needs 3. An empty DT is refused here
    // because nothing is held that it could end.
    const Case cases[] = {
        {"version 2", hex("02 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62"), false},
        {"an ER", hex("03 00 00 09 04 70 00 00 00"), true},
        {"TPDU size 0x0C", hex("03 00 00 0E 09 E0 00 00 00 07 00 C0 01 0C"), false},
        {"a parameter cut short", hex("03 00 00 0E 09 E0 00 00 00 07 00 C2 05 62"), false},
        {"a parameter code alone", hex("03 00 00 0C 07 E0 00 00 00 07 00 C2"), false},
        {"a DT before the CR", hex("03 00 00 08 02 F0 80 41"), false},
        {"a CR followed by more", cr_a_to_b + hex("03"), false},
        {"a CR of 129 octets", hex("03 00 00 85 06 E0 00 00 00 07 00") + Octets(122, 0x41), false},
        {"a TPKT shorter than its LI", hex("03 00 00 06 02 F0 80"), true},
        {"a DT with LI 3", hex("03 00 00 08 03 F0 80 00"), true},
        {"an empty DT with nothing held", hex("03 00 00 07 02 F0 80"), true},
        {"a second CR", cr_a_to_b, true},
        {"a DT larger than the TPDU size", hex("03 00 08 08 02 F0 80") + Octets(2049, 0), true},
    };
    for (const Case& c : cases) {
        receiver.reset();
        // A row may leave the channel open or closed, so both the receiver and the host are put
        // back before the next one.
        host.channel = false;
        if (c.connected) {
            connect_incoming();
        } else {
            receiver.await_cr();
        }
        const Class0Events events = feed(c.tpkt);
        if (c.connected) {
            ASSERT_EQ(events.size(), 2u) << c.why;
            const auto* indication = find<event::DisconnectIndication>(events);
            ASSERT_NE(indication, nullptr) << c.why;
            EXPECT_TRUE(indication->refused) << c.why;
        }
        ASSERT_FALSE(events.empty()) << c.why;
        // The close must come last, after the user's indication if there is one, since nothing
        // more can be done on the connection once it has been carried out.
        const auto* close = std::get_if<event::CloseTcp>(&events.back());
        ASSERT_NE(close, nullptr) << c.why;
        EXPECT_TRUE(close->refuse_indication) << c.why;
        EXPECT_EQ(receiver.phase(), Class0Phase::closed) << c.why;
        EXPECT_EQ(receiver.pending(), 0u) << c.why;
        // A closed receiver still accepts the call and returns an empty list. Had it returned no
        // value, feed() would have failed the test.
        EXPECT_TRUE(feed(hex("03 00 00 07 02 F0 80")).empty()) << "what follows is dropped: " << c.why;
    }
}

// One parameter of 33 octets is put in the CR, first as the calling TSEL and then as the called
// one. The log lines are compared as whole strings, so a change of wording in the receiver fails
// here.
TEST_F(Class0ReceiverTest, AnOverlongTselIsRefusedWithTheOperatorsKnownLine) {
    const struct {
        std::uint8_t code;
        const char* line;
    } cases[] = {{0xC1, "[RK6]: ERR ctx#1: CR denied, Calling TSEL length (33) != 1."},
                 {0xC2, "[RK6]: ERR cxt#1: CR denied, Called TSEL length (33) != 1."}};
    for (const auto& c : cases) {
        receiver.reset();
        host.lines.clear();
        receiver.await_cr();
        // 11 octets of header, 2 for the parameter's code and length and 33 of value make 46,
        // which is 0x2E. The length indicator leaves out the TPKT header and itself: 46 - 5 = 41,
        // or 0x29.
        Octets cr = hex("03 00 00 2E 29 E0 00 00 00 07 00") + Octets{c.code, 33} + Octets(33, 0x61);
        ASSERT_EQ(cr.size(), 0x2Eu);
        EXPECT_NE(find<event::CloseTcp>(feed(cr)), nullptr) << c.line;
        EXPECT_NE(std::ranges::find(host.lines, std::string{c.line}), host.lines.end()) << c.line;
    }
}

// Two separate limits are tried. User data may be 32 octets long and not 33, and a CR's TPDU may
// take 128 octets, which is a TPKT of 132. The table of bad TPDUs has the CR that is one octet
// longer.
TEST_F(Class0ReceiverTest, TheLargestCrAndItsUserDataAreTakenAndOneMoreOctetIsNot) {
    for (const std::size_t user_data : {32u, 33u}) {
        receiver.reset();
        host.channel = false;
        receiver.await_cr();
        Octets cr = cr_a_to_b + pattern(user_data);
        // The TPKT length grows to cover the user data while the length indicator stays at 0x0C.
        // That difference is what marks the added octets as user data and not as parameters.
        cr[3] = static_cast<std::uint8_t>(cr.size());
        const Class0Events events = feed(cr);
        ASSERT_EQ(events.size(), 1u);
        if (user_data == 32) {
            const auto* indication = find<event::ConnectIndication>(events);
            ASSERT_NE(indication, nullptr);
            EXPECT_EQ(indication->user_data, pattern(32));
        } else {
            EXPECT_NE(find<event::CloseTcp>(events), nullptr);
        }
    }
    receiver.reset();
    host.channel = false;
    receiver.await_cr();
    // The parameters fill the CR to its limit: 3 octets for the called TSEL, 2 for the next code
    // and length and 116 (0x74) of value make 121. With the 11 octets before them that is 132.
    const Octets parameters = hex("C2 01 62 C7 74") + Octets(0x74, 0);
    Octets cr = hex("03 00 00 84 7F E0 00 00 00 07 00") + parameters;
    ASSERT_EQ(cr.size(), 132u);
    EXPECT_NE(find<event::ConnectIndication>(feed(cr)), nullptr) << "a TPKT of 132 octets; the unknown parameter "
                                                                    "is skipped";
}

// An unknown called TSEL is no protocol error: the caller gets a DR, no channel is opened, and the
// receiver goes on awaiting a CR on the same TCP connection. The second CR, sent without a reset
// in between, proves it.
TEST_F(Class0ReceiverTest, AnUnknownCalledTselIsAnsweredWithAnAddressDrAndTheConnectionStays) {
    receiver.await_cr();
    const Class0Events events = feed(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 7A"));
    ASSERT_EQ(events.size(), 1u);
    const auto* dr = find<event::SendDr>(events);
    ASSERT_NE(dr, nullptr);
    EXPECT_EQ(dr->reason, dr_reason::unknown_address);
    EXPECT_EQ(receiver.phase(), Class0Phase::awaiting_cr);
    EXPECT_FALSE(host.channel);

    // The shortest CR, with the 6 fixed octets and no parameters.
    const Class0Events next = feed(hex("03 00 00 0B 06 E0 00 00 00 07 00"));
    const auto* indication = find<event::ConnectIndication>(next);
    ASSERT_NE(indication, nullptr) << "a CR without a called TSAP is looked up with the empty TSEL";
    EXPECT_EQ(indication->sap_index, 355);
}

// The DT comes after the CR was indicated but before accept(). The user already knows of the
// connection and hears that it is refused. The peer is still owed an answer, so it gets a DR where
// a refusal in data transfer would close TCP.
TEST_F(Class0ReceiverTest, ARefusalWhileACcIsOwedIsAnsweredWithADr) {
    receiver.await_cr();
    feed(cr_a_to_b);
    const Class0Events events = feed(hex("03 00 00 08 02 F0 80 41"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(find<event::DisconnectIndication>(events)->refused);
    ASSERT_NE(find<event::SendDr>(events, 1), nullptr);
    EXPECT_EQ(find<event::SendDr>(events, 1)->reason, dr_reason::normal);
}

// The outgoing direction. The size offered in await_cc() is an upper bound: the CC may lower it,
// here to 1024 and so to 1021 octets of data for each DT, but a CC that names more than was
// offered is refused.
TEST_F(Class0ReceiverTest, ACcAndADtInOneMessageAreConfirmedAndDeliveredInOrder) {
    receiver.await_cc(default_tpdu_size);
    // For a call of our own the channel exists before the CC comes, so the test marks it open by
    // hand.
    host.channel = true;
    const Octets message =
        hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0A C6 01 00") + hex("03 00 00 0A 02 F0 80") + hex("01 02 03");
    const Class0Events events = feed(message);
    ASSERT_EQ(events.size(), 2u);
    const auto* confirm = find<event::ConnectConfirm>(events);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->size, 1021u) << "the size the CC names";
    const auto* data = find<event::DataIndication>(events, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data, hex("01 02 03"));
    EXPECT_TRUE(data->end_of_tsdu);
    EXPECT_NE(std::ranges::find(host.lines, "[RK6]: LOG ctx#1: TP connection established."), host.lines.end());

    receiver.reset();
    // 1024 is offered and the CC names 0B, which is 2048.
    receiver.await_cc(1024);
    const Class0Events larger = feed(hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00"));
    EXPECT_TRUE(find<event::DisconnectIndication>(larger)->refused) << "a CC may not raise the size";

    // A CC names no TSAPs: one it carries anyway, even past 32 octets, is passed over and what follows is read.
    receiver.reset();
    receiver.await_cc(default_tpdu_size);
    // Has to be set again, because feed() carried out the refusal above and that closed the
    // channel.
    host.channel = true;
    // 0x34 is 52: 11 octets of header, 2 + 33 for the TSAP, and 6 for the size and the parameter
    // after it. The size of 1021 below shows that reading resumed at the right octet behind the
    // skipped value.
    const Octets long_tsap = hex("03 00 00 34 2F D0 00 01 00 09 00 C2 21") + pattern(33) + hex("C0 01 0A C6 01 00");
    const Class0Events named = feed(long_tsap);
    ASSERT_EQ(named.size(), 1u);
    ASSERT_NE(find<event::ConnectConfirm>(named), nullptr);
    EXPECT_EQ(find<event::ConnectConfirm>(named)->size, 1021u);
    EXPECT_NE(std::ranges::find(host.lines, "[RK6]: WAR ctx#1: CC parameter ignored (code = 0xc2, length = 33)."),
              host.lines.end());
}

// The first pass runs with traces off or on, the second with the opposite, and both orders are
// tried. This catches a receiver that asks for tracing once and keeps the answer.
TEST_F(Class0ReceiverTest, TraceLinesFollowWhatTheLogWantsAtEachPassAndEventLinesAreAlwaysWritten) {
    auto traces = [&] {
        return std::ranges::count_if(host.lines, [](std::string_view line) { return line.starts_with("[RK6Decode"); });
    };
    const Octets tsdu = pattern(3000);
    // A TSDU of 3000 octets in DTs of 2000 and 1000. Both are in one message, so they go up
    // together, although 2000 octets alone would have been enough to go up if nothing had
    // followed.
    const Octets two_dts = dt_header(2000, false) + Octets(tsdu.begin(), tsdu.begin() + 2000) + dt_header(1000, true) +
                           Octets(tsdu.begin() + 2000, tsdu.end());
    for (const bool traced : {false, true}) {
        receiver.reset();
        host.channel = false;
        host.lines.clear();
        host.traced = traced;
        receiver.await_cc(default_tpdu_size);
        host.channel = true;
        Class0Events events = feed(hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00") + two_dts);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(find<event::DataIndication>(events, 1)->data, tsdu);
        EXPECT_NE(std::ranges::find(host.lines, "[RK6]: LOG ctx#1: TP connection established."), host.lines.end());
        if (traced) {
            EXPECT_GE(traces(), 8) << "each DT's decoding is traced";
        } else {
            EXPECT_EQ(traces(), 0);
        }
        // The next pass asks again: traces wanted from now on are made from its first line.
        host.traced = !traced;
        host.lines.clear();
        // The refused call takes none of the octets, so the same two DTs are given once more after
        // ready(). The lines were cleared just before, and the count below therefore belongs to
        // this pass.
        EXPECT_FALSE(receiver.receive(two_dts)) << "not ready until T-READY";
        receiver.ready();
        events = feed(two_dts);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(find<event::DataIndication>(events)->data, tsdu);
        if (traced) {
            EXPECT_EQ(traces(), 0);
        } else {
            EXPECT_GE(traces(), 8);
        }
    }
}

// Follows data that goes up before its TSDU has ended. At the end of a DT without EOT, 1599 of the
// 1600 octets go up and one stays behind. In the middle of a DT all 1600 go up, because an octet
// still to come can carry the end.
TEST_F(Class0ReceiverTest, HeldDataGoesUpAtTheHighWaterMarkAndTheTsduEndsLater) {
    connect_incoming();
    const Octets tsdu = pattern(1600);
    Octets first = dt_header(1600, false) + tsdu;
    Class0Events events = feed(first);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(events)->data, Octets(tsdu.begin(), tsdu.end() - 1));
    EXPECT_FALSE(find<event::DataIndication>(events)->end_of_tsdu);

    EXPECT_FALSE(receiver.receive(dt_header(0, true))) << "not ready until T-READY";
    EXPECT_TRUE(receiver.ready().empty());
    // The DT refused above is given again. It has no data of its own, so the end goes up with the
    // one octet held back.
    events = feed(dt_header(0, true));
    ASSERT_EQ(events.size(), 1u) << "an empty DT ends the TSDU with the octet held back";
    const auto* end = find<event::DataIndication>(events);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->data, Octets{tsdu.back()});
    EXPECT_TRUE(end->end_of_tsdu);

    // Held data goes up whole at the high water mark within a DT, whose last octet is still to come.
    receiver.ready();
    // The header announces 1601 octets and 1600 are given, so the message stops one short of the
    // DT's end.
    events = feed(dt_header(1601, false) + tsdu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(events)->data, tsdu);
    receiver.ready();
    events = feed(hex("AA") + dt_header(0, true));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(events)->data, hex("AA"));
    EXPECT_TRUE(find<event::DataIndication>(events)->end_of_tsdu);

    receiver.ready();
    // Three octets are far too few to go up by themselves. They wait for the empty DT in the same
    // message and leave as a single, finished indication.
    events = feed(dt_header(3, false) + hex("01 02 03") + dt_header(0, true));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(events)->data, hex("01 02 03"));
}

TEST_F(Class0ReceiverTest, APassGivenTheStorageOfEventsCarriedOutGivesOnlyItsOwn) {
    connect_incoming();
    // What the owner hands back still holds the events it carried out; neither a TCP message's pass nor a
    // T-READY's may give them again.
    const Class0Events carried_out{event::DataIndication{hex("AA"), true}, event::SendDr{1}, event::CloseTcp{}};
    const Octets tsdu = pattern(1600);
    // The DT carries EOT, so all 1600 octets go up and none is held back. The list handed in
    // contains three old events, and a single new one may come out.
    auto events = receiver.receive(dt_header(1600, true) + tsdu, false, carried_out);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(*events)->data, tsdu);

    const Class0Events ready = receiver.ready(false, carried_out);
    EXPECT_TRUE(ready.empty()) << "nothing was held";
    // Here the storage is moved in and still holds the 1600-octet indication of the earlier pass,
    // which must not appear beside the new one.
    events = receiver.receive(dt_header(2, true) + hex("01 02"), false, std::move(*events));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(*events)->data, hex("01 02"));
    EXPECT_TRUE(find<event::DataIndication>(*events)->end_of_tsdu);
}

// The second argument of receive() and the argument of ready() tell the receiver that its owner
// has more octets to give at once. While that is so, held data is not sent up for its amount
// alone, which spares the user a TSDU in needless parts. The end of a TSDU still goes up
// immediately.
TEST_F(Class0ReceiverTest, HeldDataPastTheHighWaterMarkWaitsWhileMoreOctetsAreInHand) {
    connect_incoming();
    const Octets tsdu = pattern(1600);
    // The same DT without the flag would send up 1599 octets, as the test of the high water mark
    // shows.
    auto events = receiver.receive(dt_header(1600, false) + tsdu, true);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty()) << "the pass goes on with the octets in hand";
    events = receiver.receive(dt_header(2, true) + hex("01 02"), false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(*events)->data, tsdu + hex("01 02"));
    EXPECT_TRUE(find<event::DataIndication>(*events)->end_of_tsdu);

    // What T-READY decodes from what is pending is a pass of its own.
    receiver.ready();
    // The finished TSDU AA goes up alone and everything behind it stays pending until the next
    // ready(). That call decodes the 1600 octets but gives no event, so the receiver remains ready
    // and takes another message.
    events = receiver.receive(dt_header(1, true) + hex("AA") + dt_header(1600, false) + tsdu, true);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(*events)->data, hex("AA"));
    EXPECT_TRUE(receiver.ready(true).empty()) << "more is in hand";
    EXPECT_TRUE(receiver.is_ready());
    // The DT announces 3 octets and brings 2. With 1600 already held, 1602 go up, none kept back,
    // because the DT's third octet is still to come.
    events = receiver.receive(dt_header(3, false) + hex("03 04"), false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(*events)->data, tsdu + hex("03 04"));
    EXPECT_FALSE(find<event::DataIndication>(*events)->end_of_tsdu) << "nothing more in hand: the high water mark";

    // Held data that waited for octets in hand goes up at the next T-READY that finds nothing more.
    receiver.ready();
    // The leading 05 is that third octet. It joins the 1600 octets of the next DT, so 1601 are
    // held. They stay where they are through ready(true) and leave at ready(false).
    receiver.receive(hex("05") + dt_header(1601, false) + tsdu, true);
    EXPECT_TRUE(receiver.ready(true).empty());
    const Class0Events at_ready = receiver.ready(false);
    ASSERT_EQ(at_ready.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(at_ready)->data, hex("05") + tsdu);
}

// A peer may end its TSDU with an empty DT. A part that goes up at the end of a DT without EOT leaves its last octet
// held, so that the TSDU's end goes up with an octet of its own, never in an indication without data.
TEST_F(Class0ReceiverTest, APartAtTheEndOfADtLeavesItsLastOctetToCarryTheEnd) {
    const Octets part = pattern(1600);
    const Octets empty_end = dt_header(0, true);
    const Octets last{part.back()};
    struct Case {
        const char* what;
        Octets after;             ///< What comes once the part went up.
        Octets end;               ///< What goes up with the TSDU's end.
        std::size_t segment = 0;  ///< The octets of each TCP segment that brings it; 0 for one segment.
    };
    // In the first row an empty DT without EOT must neither send the held octet up nor be refused,
    // since something is held. In the last row headers and data arrive in single octets, and the
    // held one must still be there when the end finally comes.
    const Case cases[] = {
        {"an empty DT without EOT, then one with", dt_header(0, false) + empty_end, last},
        {"a DT with data and EOT", dt_header(2, true) + hex("01 02"), last + hex("01 02")},
        {"a DT with data, then an empty DT with EOT, a byte at a time", dt_header(2, false) + hex("01 02") + empty_end,
         last + hex("01 02"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.reset();
        connect_incoming();
        const Class0Events first = feed(dt_header(part.size(), false) + part);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(find<event::DataIndication>(first)->data, Octets(part.begin(), part.end() - 1));
        EXPECT_FALSE(find<event::DataIndication>(first)->end_of_tsdu);
        EXPECT_TRUE(receiver.ready().empty());
        Class0Events events;
        for (std::size_t at = 0; at < c.after.size();) {
            const std::size_t length = c.segment != 0 ? c.segment : c.after.size();
            events = feed(OctetSpan{c.after}.subspan(at, length));
            at += length;
            // Stops at the first event. Should a part go up too early, it is this part that the
            // checks below compare with the expected end, and they fail.
            if (!events.empty()) break;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(find<event::DataIndication>(events)->data, c.end);
        EXPECT_TRUE(find<event::DataIndication>(events)->end_of_tsdu);
        EXPECT_EQ(receiver.pending(), 0u);
    }
}

// Two rules meet here: an indication has a greatest length, and a DT without EOT keeps its last
// octet back. The data reaches that length exactly at a DT's end, so one octet less goes up and
// the remaining one carries the end.
TEST_F(Class0ReceiverTest, ATsduFillingTheLongestIndicationAtADtsEndEndsWithItsLastOctet) {
    connect_incoming();
    const Octets tsdu = pattern(longest_indication, 4);
    // DTs of 1024 octets, the last of 1023, so that the last one ends exactly at the longest indication.
    Octets dts;
    for (std::size_t at = 0; at < tsdu.size(); at += 1024) {
        const std::size_t length = std::min<std::size_t>(1024, tsdu.size() - at);
        append(dts, dt_header(length, false) + Octets(tsdu.begin() + static_cast<std::ptrdiff_t>(at),
                                                      tsdu.begin() + static_cast<std::ptrdiff_t>(at + length)));
    }
    const Class0Events events = feed(dts + dt_header(0, true));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(find<event::DataIndication>(events)->data == Octets(tsdu.begin(), tsdu.end() - 1));
    EXPECT_FALSE(find<event::DataIndication>(events)->end_of_tsdu);
    // The empty DT came in the same message and is already pending, so ready() produces the end
    // without any further octets.
    const Class0Events end = receiver.ready();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(find<event::DataIndication>(end)->data, Octets{tsdu.back()});
    EXPECT_TRUE(find<event::DataIndication>(end)->end_of_tsdu);
}

// The DR arrives in data transfer while two octets of an unfinished TSDU are held. They are
// dropped and not delivered. Neither event is marked as a refusal, which is what separates the
// peer's own ending from a protocol error.
TEST_F(Class0ReceiverTest, ADrEndsTheConnectionInEveryPhase) {
    connect_incoming();
    EXPECT_TRUE(feed(dt_header(2, false) + hex("01 02")).empty()) << "held";
    const Class0Events events = feed(hex("03 00 00 0B 06 80 00 01 00 07 00"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(find<event::DisconnectIndication>(events)->refused);
    ASSERT_NE(find<event::CloseTcp>(events, 1), nullptr);
    EXPECT_FALSE(find<event::CloseTcp>(events, 1)->refuse_indication);
    EXPECT_EQ(receiver.pending(), 0u);
    EXPECT_NE(std::ranges::find(host.lines, "[RK6]: LOG ctx#1: TP connection closed."), host.lines.end());
}

/// Takes the data indications among `events`: their octets go on `partial`, and each TSDU that ends goes to `whole`.
void collect_data(const Class0Events& events, Octets& partial, std::vector<Octets>& whole) {
    // The octets of an unfinished TSDU stay in `partial` across calls, so the caller must pass the
    // same one each time. std::exchange empties it when a TSDU ends, ready for the next. A failed
    // ASSERT leaves this function only, and the calling test goes on.
    for (const Class0Event& event : events) {
        const auto* data = std::get_if<event::DataIndication>(&event);
        ASSERT_NE(data, nullptr);
        append(partial, data->data);
        if (data->end_of_tsdu) whole.push_back(std::exchange(partial, {}));
    }
}

TEST_F(Class0ReceiverTest, ATsduInHandLongerThanOneIndicationGoesUpInPartsOfTheLongest) {
    connect_incoming();
    // The lengths give one, two and three indications. The second length leaves a last part of 1
    // octet and the third one of 100.
    for (const std::size_t length : {longest_indication, longest_indication + 1, 2 * longest_indication + 100}) {
        SCOPED_TRACE(length);
        const Octets tsdu = pattern(length, 7);
        Octets stream;
        for (const Octets& packet : dt_packets(tsdu, receiver.tpdu_size(), true)) append(stream, packet);
        Octets received;
        std::vector<Octets> whole;
        std::size_t indications = 0;
        // Only the first round brings octets. The later parts come from what the receiver has
        // pending, one ready() at a time, until a call returns nothing.
        for (Class0Events events = feed(stream); !events.empty(); events = receiver.ready()) {
            for (const Class0Event& event : events) {
                const auto* data = std::get_if<event::DataIndication>(&event);
                ASSERT_NE(data, nullptr);
                ++indications;
                EXPECT_EQ(data->data.size(),
                          data->end_of_tsdu ? length - (indications - 1) * longest_indication : longest_indication);
            }
            collect_data(events, received, whole);
        }
        EXPECT_EQ(indications, (length + longest_indication - 1) / longest_indication);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_TRUE(whole[0] == tsdu);
        EXPECT_EQ(receiver.pending(), 0u);
    }
}

/// A context that keeps each segment given to the receiver when asked, as the access method keeps a message from TCP,
/// and scribbles over it once it is released, so that a read of octets let go shows as damage.
class KeepingHost : public RecordingHost {
public:
    // Refuses when keeping is switched off, when no segment is on offer, or when one is already
    // kept, so that at most one is held at a time. Moving the vector hands over its buffer without
    // copying, and the octets the receiver is reading keep their address.
    bool keep_input() override {
        if (!keeps || given == nullptr || kept) return false;
        kept = std::make_unique<Octets>(std::move(*given));  // the storage stays where the receiver reads it
        return true;
    }
    void release_input() override {
        if (!kept) ADD_FAILURE() << "nothing kept was released";
        std::ranges::fill(*kept, std::uint8_t{0xEE});
        kept.reset();
    }

    bool keeps = false;
    // Set just around a call of receive() and cleared afterwards, so a request to keep input at
    // any other time is turned down. Once the segment is kept, the test's own vector has been
    // moved from.
    Octets* given = nullptr;
    std::unique_ptr<Octets> kept;
};

TEST(Class0Receiver, TpktsCutAtEveryOffsetOfThreeSegmentsArriveWhole) {
    // Two TSDUs, the first in several DTs: every pair of cuts, so that a segment ends inside a header, inside user
    // data and exactly at a TPKT's end, and the octets of one segment are taken over while none are pending. The
    // segments are copied where a TSDU has gone up, or kept where they lie until the T-READY.
    const Octets first = pattern(300, 3);
    const Octets second = pattern(40, 5);
    Octets stream;
    for (const Octets& tsdu : {first, second}) {
        for (const Octets& packet : dt_packets(tsdu, 128, true)) append(stream, packet);
    }
    for (const bool keeps : {false, true}) {
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            // The second cut begins at the first, so the middle segment may be empty, and then
            // moves in steps of 7. Since the first cut takes every offset, the second does too,
            // though not every pair is tried.
            for (std::size_t second_cut = cut; second_cut <= stream.size(); second_cut += 7) {
                // A fresh host and receiver for each pair of cuts, so that octets left behind by
                // one pair cannot hide or cause a failure in the next.
                KeepingHost host;
                host.keeps = keeps;
                Class0Receiver receiver{Class0Settings{}, host};
                receiver.await_cr();
                ASSERT_TRUE(receiver.receive(cr_a_to_b));
                receiver.accept();
                Octets received;
                std::vector<Octets> tsdus;
                const std::size_t ends[] = {cut, second_cut, stream.size()};
                std::size_t at = 0;
                const auto take = [&](const Class0Events& events) { collect_data(events, received, tsdus); };
                for (std::size_t end : ends) {
                    Octets segment(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                   stream.begin() + static_cast<std::ptrdiff_t>(end));
                    host.given = &segment;
                    auto events = receiver.receive(segment);
                    // A receiver that waits for its user's T-READY takes the segment once the user is ready, as the
                    // access method puts it back until then.
                    for (; !events; events = receiver.receive(segment)) take(receiver.ready());
                    host.given = nullptr;
                    take(*events);
                    at = end;
                }
                // The last segment may have completed more than one TSDU, and each ready()
                // releases only the next of them. An empty result means that nothing more can go
                // up.
                for (Class0Events events = receiver.ready(); !events.empty(); events = receiver.ready()) take(events);
                ASSERT_EQ(tsdus.size(), 2u) << "cuts at " << cut << " and " << second_cut << (keeps ? ", kept" : "");
                EXPECT_TRUE(tsdus[0] == first && tsdus[1] == second)
                    << "cuts at " << cut << " and " << second_cut << (keeps ? ", kept" : "");
                EXPECT_EQ(receiver.pending(), 0u);
                EXPECT_FALSE(host.kept) << "a segment is still kept once everything went up";
            }
        }
    }
}

// One segment holds two whole TSDUs and the beginning of a third. The whole ones go up in buffers
// of exactly their own length, while the kept segment serves as the store for what has not been
// decoded yet.
TEST_F(Class0ReceiverTest, ATsduWhoseDtsAreInHandGoesUpInRoomOfItsLengthAndTheRestWaitsWhereItLies) {
    KeepingHost keeping;
    keeping.keeps = true;
    Class0Receiver kept_receiver{settings, keeping};
    kept_receiver.await_cr();
    ASSERT_TRUE(kept_receiver.receive(cr_a_to_b));
    kept_receiver.accept();

    const Octets tsdus[] = {pattern(5000, 1), pattern(700, 2), pattern(2041, 3)};
    Octets segment;
    for (const Octets& tsdu : tsdus)
        for (const Octets& packet : dt_packets(tsdu, kept_receiver.tpdu_size(), true)) append(segment, packet);
    // Of the third TSDU's 2041 octets 1041 remain. That is too little to go up without an end, so
    // they must show as pending when the loop is done.
    segment.resize(segment.size() - 1000);  // the last TSDU's end has not come
    // Taken before the host moves the vector, to show afterwards that the kept segment still uses
    // the same storage.
    const std::uint8_t* octets = segment.data();
    keeping.given = &segment;
    auto events = kept_receiver.receive(segment);
    // From here on the host has nothing to offer, so the ready() calls below must work from the
    // segment already kept.
    keeping.given = nullptr;
    ASSERT_TRUE(events);
    ASSERT_TRUE(keeping.kept);
    EXPECT_EQ(keeping.kept->data(), octets) << "what is left waits where it lies";
    std::vector<Octets> parts;
    for (Class0Events next = std::move(*events); !next.empty(); next = kept_receiver.ready()) {
        for (Class0Event& event : next) {
            auto* data = std::get_if<event::DataIndication>(&event);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->data.capacity(), data->data.size()) << "room of the TSDU's length";
            parts.push_back(std::move(data->data));
        }
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0] == tsdus[0] && parts[1] == tsdus[1]);
    // What came of the cut TSDU is held, copied, to be joined with the rest: the segment is let go.
    EXPECT_FALSE(keeping.kept);
    EXPECT_EQ(kept_receiver.pending(), tsdus[2].size() - 1000);
}

// A long run under flow control: the reader calls ready() only when the receiver turns a piece
// away, so octets keep piling up behind the indication being waited for.
TEST_F(Class0ReceiverTest, TenMegabytesInRaggedPiecesArriveWholeUnderFlowControl) {
    connect_incoming();
    const Octets tsdu = pattern(10'000'000, 9);
    Octets stream;
    for (const Octets& packet : dt_packets(tsdu, receiver.tpdu_size(), true)) append(stream, packet);

    Octets received;
    std::vector<Octets> whole;
    std::size_t at = 0;
    std::size_t piece = 1;
    const auto take = [&](const Class0Events& events) { collect_data(events, received, whole); };
    while (at < stream.size()) {
        const OctetSpan next = OctetSpan{stream}.subspan(at, std::min(piece, stream.size() - at));
        auto events = receiver.receive(next);
        if (!events) {
            // Neither the position nor the piece size advances, so the same octets are offered
            // again after the T-READY. Skipping them would leave a gap in the stream.
            take(receiver.ready());  // the slow reader catches up
            continue;
        }
        take(*events);
        at += next.size();
        // Yields the same uneven sizes in each run, between 1 and 9973: 1, 8, 57, 400, 2801, 9635,
        // 7608 and so on. Headers are therefore cut at many different places, and a failure can be
        // repeated.
        piece = piece * 7 % 9973 + 1;
    }
    while (whole.empty()) {
        const Class0Events events = receiver.ready();
        // Ends the loop if the receiver has nothing left although the TSDU is not complete. The
        // check below then fails, where the loop would otherwise run for ever.
        if (events.empty()) break;
        take(events);
    }
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].size(), tsdu.size());
    EXPECT_TRUE(whole[0] == tsdu);
}

}  // namespace
}  // namespace kesta::rfc1006

namespace kesta::rfc1006 {
namespace {

class CapturedCallerTest : public ::testing::TestWithParam<const char*> {};

// Replays the segments one by one and compares the TSDUs that go up with those read directly from
// the same segments. An empty list of segments skips the test, so it also passes over machines
// without the decoder.
TEST_P(CapturedCallerTest, IsAcceptedAndEachMessageArrivesWhole) {
    const std::vector<Octets> segments = test::calling_side(GetParam());
    if (segments.empty()) GTEST_SKIP() << "no capture " << GetParam() << ", or tshark cannot read it";
    RecordingHost host;
    // Replaces the host's usual table by the two TSELs these callers ask for. The second is built
    // with an explicit length because its octets are not printable text.
    host.saps = {{"SIMATIC-ROOT-HMI", 354}, {std::string{"\x01\x02", 2}, 354}};
    Class0Receiver receiver{Class0Settings{}, host};
    receiver.await_cr();

    std::vector<Octets> sent;  // the TSDUs in the calling side's DTs, each in one DT there
    for (const Octets& segment : segments) {
        // The TPDU code follows the 4 octets of the TPKT header and the length indicator, hence
        // index 5. The size check comes first: it keeps that index in range and leaves out empty
        // DTs. The rest of the segment is taken as one TSDU, which holds as long as a segment
        // carries exactly one TPKT.
        if (segment.size() > dt_header_size && segment[5] == tpdu_code::dt)
            sent.emplace_back(segment.begin() + dt_header_size, segment.end());
    }
    std::vector<Octets> received;
    int indications = 0;
    for (const Octets& segment : segments) {
        auto events = receiver.receive(segment);
        ASSERT_TRUE(events);
        for (const Class0Event& happening : *events) {
            if (std::holds_alternative<event::ConnectIndication>(happening)) {
                ++indications;
                // Must happen before the next segment is given, since a DT that arrives while the
                // CC is owed is refused.
                receiver.accept();
                continue;
            }
            const auto* data = std::get_if<event::DataIndication>(&happening);
            ASSERT_NE(data, nullptr) << "nothing is refused";
            EXPECT_TRUE(data->end_of_tsdu);
            received.push_back(data->data);
        }
        // Acknowledges the data just delivered, so that receive() takes the next segment. The
        // empty result also shows that no octet stayed behind, since each message ends its own
        // TSDU.
        EXPECT_TRUE(receiver.ready().empty());
    }
    EXPECT_EQ(indications, 1);
    EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(Controllers, CapturedCallerTest,
                         ::testing::Values("controller-status", "controller-empty-segments"), [](const auto& info) {
                             // GoogleTest does not allow a dash in the name of a parameterised
                             // test, so "controller-status" becomes "controllerstatus". Names
                             // added to the list must still differ once their dashes are gone.
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kesta::rfc1006

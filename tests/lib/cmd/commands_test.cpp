// Connections and commands against a played engine, and against no host at all.
#include <gtest/gtest.h>

#include "base/octet_writer.h"
#include "lib/cmd/administration.h"
#include "lib/cmd/commands.h"
#include "lib/cmd/mailbox_error.h"
#include "scripted_stream.h"
#include "support/paths.h"

namespace kesta::cmd {
namespace {

using test::hex;
using test::PutMessage;
using test::ScriptedStreams;

/// An answer record: kernel reporter 'c', the given code, end of the list.
Octets record(std::uint8_t code) {
    // The code is octet 6 of the record. One item follows, tag 0x8100 with a length of one and the
    // value 12, and then the closing zero.
    return {0, 0, 0, 'c', 'c', 0x80, code, 0x40, 0x81, 0x00, 0x01, 0x0C, 0x00};
}

/// A played engine that registers every operator and answers each text with `answers` messages of code 1, and
/// "sh used 99" with its end mark.
class PlayedEngine : public testing::Test {
protected:
    void SetUp() override {
        // The responder must be in place before kesta_connect, which already registers an
        // operator. It reads `answers` and `next_code` at each put, so a test can change them
        // between two commands.
        engine.responder = [this](ScriptedStreams& streams, const PutMessage& put) {
            auto& head = streams.heads[put.descriptor];
            // A 0x41 in the third control octet marks a registration; anything else is taken as a
            // command text.
            if (put.control.size() >= 4 && put.control[2] == 0x41) {
                head.push_back(ScriptedStreams::operator_answer(0x8263));
                return;
            }
            // The text is sent with one octet after it, which is dropped here so that it compares
            // equal to the plain string.
            std::string text(put.data->begin(), put.data->end() - 1);
            texts.push_back(text);
            if (text == "sh used 99") {
                head.push_back(ScriptedStreams::operator_answer(0x826D, Octets{0, 0, 0, 'c', 'c', 0x80, '2', 0x40, 0}));
                return;
            }
            for (int i = 0; i < answers; ++i)
                head.push_back(ScriptedStreams::operator_answer(0x826D, record(next_code)));
        };
        ASSERT_EQ(x_mbx_init(), 0);
        ASSERT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), 0) << error;
    }
    void TearDown() override { kesta_disconnect(ctx, nullptr); }

    // Declared before the context, so it is destroyed after it; TearDown has disconnected by then.
    ScriptedStreams engine;
    ConnectionContext ctx;
    std::string error;
    std::vector<std::string> texts;
    // Messages sent for each text; 0 plays an engine that stays silent.
    int answers = 1;
    std::uint8_t next_code = 1;
};

TEST_F(PlayedEngine, AMultiMessageAnswerEndsAtItsMark) {
    answers = 49;
    bmr_list answer;
    // With 0 as the last argument the answer may have many messages. The command is followed by
    // "sh used 99", and the message that answers it shows where to stop. That message is not
    // counted, so 49 remain.
    ASSERT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 0), 0) << error;
    EXPECT_EQ(answer.count, 49);
    EXPECT_EQ(texts, (std::vector<std::string>{"show sap", "sh used 99"}));
    relosibuf(answer);
    EXPECT_EQ(answer.current_buffer, -1);
}

TEST_F(PlayedEngine, AnAnswerTooLongIsReadToItsEndAndTheNextCommandHasItsOwn) {
    // One message more than the 49 that are accepted above.
    answers = 50;
    bmr_list answer;
    EXPECT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 0), command_result::too_many_buffers);
    EXPECT_EQ(error, "MBX Error: too many buffers\n");
    EXPECT_EQ(answer.count, 0);
    // The surplus has to be read away even though the command failed, or the next command would
    // take it for its own answer. Code 15 below, against 1 before, shows whose answer was read.
    EXPECT_TRUE(engine.heads[ctx.answer_descriptor].empty());

    answers = 1;
    next_code = 15;
    ASSERT_EQ(kesta_cmd(ctx, "show ent 12 all", answer, &error, 1), 0) << error;
    ASSERT_EQ(answer.count, 1);
    EXPECT_EQ(answer.record[record_octet::code], 15);
    relosibuf(answer);
}

TEST_F(PlayedEngine, ASingleAnswerLeavesTheRestForNobody) {
    // Two of the three messages are left over when the command returns. The next command must get
    // past them, so its record has to show code 15 and not 1.
    answers = 3;
    bmr_list answer;
    ASSERT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 1), 0);
    EXPECT_EQ(answer.count, 1);
    relosibuf(answer);
    answers = 1;
    next_code = 15;
    ASSERT_EQ(kesta_cmd(ctx, "show ent 12 all", answer, &error, 1), 0);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.record[record_octet::code], 15);
    relosibuf(answer);
}

TEST_F(PlayedEngine, AnAnswerThatNeverComesFailsAndRegistersAgain) {
    answers = 0;
    bmr_list answer;
    auto registrations = [&] {
        return std::ranges::count_if(engine.puts, [](const PutMessage& put) { return put.control[2] == 0x41; });
    };
    // Counted after SetUp, since connecting has registered already; the failed command must add
    // one more registration.
    auto before = registrations();
    EXPECT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 1), command_result::failed);
    EXPECT_EQ(answer.count, 0);
    EXPECT_EQ(registrations(), before + 1);
    EXPECT_EQ(ctx.command_mailbox, "/dev/stackmux");
}

TEST_F(PlayedEngine, AStoppedStackIsAFailedRead) {
    // Replaced after SetUp has connected, because a registration would get this empty message too.
    engine.responder = [](ScriptedStreams& streams, const PutMessage& put) {
        streams.heads[put.descriptor].push_back({Octets{}, Octets{}});
    };
    bmr_list answer;
    EXPECT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 1), command_result::failed);
    EXPECT_TRUE(error.starts_with("MBX Error reading osi mailbox: MBX Internal error: Code 64006 - 0  - "));
}

TEST_F(PlayedEngine, AManagementAnswerEndsAtTheBoundarysRefusalOrAFinalRecord) {
    struct Case {
        Octets message;
        bool more;
    };
    // The code alone does not decide. Codes 1 and 2 of reporter 'c' end the answer when the octet
    // before them is 0x80, while code 2 after 0x00 lets it go on. For the reporter octet 80, code
    // 14 ends it and 13 does not.
    const Case cases[] = {
        {{0, 0, 0, 80, 0, 0, 14, 0x40, 0}, false},
        {{0, 0, 0, 80, 0, 0, 13, 0x40, 0}, true},
        {record(1), false},
        {record(2), false},
        {record(3), true},
        {{0, 0, 0, 'c', 'c', 0x00, 2, 0x40, 0}, true},
        // The final record need not be the first of its message.
        {{0, 0, 0, 'c', 'c', 0, 5, 0x80, 0, 0, 0, 0, 'c', 'c', 0x80, 2, 0x40, 0}, false},
    };
    for (const auto& each : cases) {
        // The message is put straight into the queue, so the read is tested without a command
        // before it.
        engine.heads[ctx.answer_descriptor].push_back(ScriptedStreams::operator_answer(0x826D, each.message));
        // Starts as the opposite of what is expected, so a call that leaves it untouched fails.
        bool more = !each.more;
        usrbufT* slot = nullptr;
        ASSERT_EQ(read_mts_response(ctx, &error, more, slot), 0) << error;
        EXPECT_EQ(more, each.more) << test::shown(each.message);
        x_relusrbuf(slot);
    }
}

// No ScriptedStreams stand in for the host here, so the open fails for real and the descriptor
// stays -1.
TEST(Connection, WithoutAHostTheCommandMailboxDoesNotOpen) {
    test::TemporaryRoot root;
    ConnectionContext ctx;
    std::string error;
    ASSERT_EQ(x_mbx_init(), 0);
    EXPECT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), connection_result::command_open);
    EXPECT_EQ(mbxerrno.code, 64001u);
    EXPECT_TRUE(error.starts_with("MBX Error opening osi mailbox: MBX Internal error: Code 64001 - ")) << error;
    EXPECT_EQ(ctx.command_descriptor, -1);
}

TEST(Connection, RefusesMissingParameters) {
    ConnectionContext ctx;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kesta_connect(nullptr, nullptr, &ctx, &error), connection_result::missing_parameter);
    EXPECT_EQ(error, "WARNING:Invalid Parameter number 1 in func kesta_connect");
    EXPECT_EQ(kesta_connect("/dev/stackmux", nullptr, nullptr, &error), connection_result::missing_parameter);
    // A plain name needs the second argument as well, hence number 2 in the message; a path such
    // as "/dev/stackmux" connects without it in SetUp.
    EXPECT_EQ(kesta_connect("engine", nullptr, &ctx, &error), connection_result::missing_parameter);
    EXPECT_EQ(error, "WARNING:Invalid Parameter number 2 in func kesta_connect");
    testing::internal::GetCapturedStderr();
}

TEST(Connection, FindsAnEngineProcessInTheProcessTable) {
    test::TemporaryRoot root;
    // Builds the table file: 4 octets of header and ten records of 176, 1764 in all. A record has
    // its use mark at 0, the mailbox length at 4 and its name from 5, the process name at 80 and
    // the pid at 168, numbers high octet first. A mailbox name has 75 octets before it would run
    // into the process name.
    auto table_with = [](std::vector<std::tuple<std::uint16_t, std::string, std::string, std::uint32_t>> records) {
        Octets table(4 + 10 * 176);
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto [in_use, mailbox, process, pid] = records[i];
            auto* at = table.data() + 4 + i * 176;
            at[0] = static_cast<std::uint8_t>(in_use >> 8);
            at[1] = static_cast<std::uint8_t>(in_use);
            at[4] = static_cast<std::uint8_t>(mailbox.size());
            std::copy(mailbox.begin(), mailbox.end(), at + 5);
            std::copy(process.begin(), process.end(), at + 80);
            OctetWriter{MutableOctetSpan{at + 168, 4}}.u32(pid);
        }
        return std::string(table.begin(), table.end());
    };
    ConnectionContext ctx;
    std::string error;
    // The test's own pid, a process sure to exist while the test runs.
    std::uint32_t alive = static_cast<std::uint32_t>(getpid());
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::no_table);

    // The process name matches but the use mark is 0, which gives a different result from a name
    // that is not in the table.
    root.write("/osi/conf/kesta_op.data", table_with({{0, "unused", "kestad", alive}}));
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::unusable_record);
    EXPECT_EQ(get_mbx("/osi", "other", ctx, &error), connection_result::not_listed);
    EXPECT_EQ(error, "Process <other> not started");

    // The first record with the name decides: its pid is taken to be unused, and the live second
    // record under the same name is not tried.
    root.write("/osi/conf/kesta_op.data",
               table_with({{1, "engine.mbx", "kestad", 999999}, {1, "late", "kestad", alive}}));
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::process_gone);
    // As signed 32-bit numbers these are -1 and the lowest value. Neither can be the pid of a
    // single process, so the engine must count as gone.
    for (std::uint32_t beyond : {0xFFFFFFFFu, 0x80000000u}) {
        root.write("/osi/conf/kesta_op.data", table_with({{1, "engine.mbx", "kestad", beyond}}));
        EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::process_gone) << beyond;
    }

    root.write("/osi/conf/kesta_op.data", table_with({{1, "engine.mbx", "kestad", alive}}));
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), 0);
    EXPECT_EQ(ctx.command_mailbox, "engine.mbx");

    // Three octets do not fill the header of four. The 100 octets after that do, but fall short of
    // the 1760 the records need.
    root.write("/osi/conf/kesta_op.data", "abc");
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::header_short);
    root.write("/osi/conf/kesta_op.data", std::string(100, '\0'));
    EXPECT_EQ(get_mbx("/osi", "kestad", ctx, &error), connection_result::records_short);
}

}  // namespace
}  // namespace kesta::cmd

namespace kesta::cmd {
namespace {

TEST(PlayedEntity, AllocatedSlotsAreTheFreeOnesAndThoseInUse) {
    ScriptedStreams engine;
    engine.responder = [](ScriptedStreams& streams, const PutMessage& put) {
        auto& head = streams.heads[put.descriptor];
        if (put.control[2] == 0x41) {
            head.push_back(ScriptedStreams::operator_answer(0x8263));
            return;
        }
        // Tag 0x0102 comes twice, and its place gives its meaning. After 0x0100 with 0x7E = 126
        // free contexts it says 2 are in use, so 128 are allocated; after 0x0101 with 0x3C = 60
        // free channels it says 4, so 64 are. A second record with 0x40 in its eighth octet closes
        // the list.
        head.push_back(ScriptedStreams::operator_answer(
            0x826D, hex("00 00 00 63 63 80 05 80  81 05 01 32  01 00 01 7E  01 02 01 02  01 01 01 3C  01 02 01 04"
                        "  04 0D 01 61  00  00 00 00 00 00 00 00 40 00")));
    };
    ASSERT_EQ(x_mbx_init(), 0);
    ConnectionContext ctx;
    std::string error;
    ASSERT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), 0) << error;
    EntityRecord session;
    // The number 50 is the value 0x32 of item 0x8105 in the played answer.
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_small(ctx, session), 0);
    EXPECT_EQ(session.contexts_allocated, 128);
    EXPECT_EQ(session.contexts_in_use, 2);
    EXPECT_EQ(session.channels_allocated, 64);
    EXPECT_EQ(session.channels_in_use, 4);
    // A count of 0 shows that ent_small has given back the buffers it read.
    EXPECT_EQ(nb_buf, 0);
    kesta_disconnect(ctx, nullptr);
}

}  // namespace
}  // namespace kesta::cmd

// libcmd on the multiplexer and engine: registration, text commands and their answers, and the entity and SAP
// administration on the engine's own records.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include "engine_fixture.h"
#include "lib/cmd/administration.h"
#include "lib/cmd/mailbox_error.h"

namespace kesta::cmd {
namespace {

using test::LibraryOnEngine;
using test::shown;
using test::StreamsHarness;

TEST_F(LibraryOnEngine, RegistersAsAnOperatorInTheConsolesMode) {
    connect();
    ASSERT_FALSE(device.controls.empty());
    EXPECT_EQ(shown(device.controls.front()), "88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 BF");
    EXPECT_EQ(ctx.transport, transport_kind::device);
    // The name of the answer mailbox is the device's with _adm added, yet the device transport
    // reads answers from the descriptor it writes commands to.
    EXPECT_EQ(ctx.answer_mailbox, "/dev/stackmux_adm");
    EXPECT_EQ(ctx.answer_descriptor, ctx.command_descriptor);
    EXPECT_EQ(kesta_disconnect(ctx, &error), 0) << error;
}

TEST_F(LibraryOnEngine, AnUnprivilegedRegistrationIsRefusedAndLeavesNothingOpen) {
    device.credentials = StreamsHarness::user;
    EXPECT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), connection_result::not_registered);
    EXPECT_EQ(error, "MBX Error: Can't register with KESTA process: Code 0xff1e\n");
    EXPECT_EQ(ctx.command_descriptor, -1);
    // The next attach, with privilege, is the first mailbox of the poll set again.
    device.credentials = StreamsHarness::privileged;
    connect();
}

TEST_F(LibraryOnEngine, ReadsAnEntityWithItsParametersFlagsAndPools) {
    connect();
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_update(ctx, session), 0);
    ASSERT_GE(session.parameter_count, 4);
    std::vector<int> currents;
    for (int i = 0; i < session.parameter_count; ++i) currents.push_back(session.parameters[i].current);
    EXPECT_EQ(std::vector<int>(currents.begin(), currents.begin() + 4), (std::vector<int>{6, 5, 3, 3}));
    EXPECT_EQ(session.parameters[0].minimum, 3);
    EXPECT_EQ(session.parameters[0].maximum, 12);
    EXPECT_EQ(session.flag_group_count, 3);
    EXPECT_EQ(shown({session.flags.data(), 3}), "FF FF 00");
    EXPECT_EQ(session.contexts_allocated, 128);
    EXPECT_EQ(session.contexts_in_use, 0);
    EXPECT_EQ(session.state, entity_running);
    EXPECT_EQ(ent_status_get(session), 0);

    EntityRecord unknown;
    ent_init(unknown, "None", 12);
    // An unknown entity number is reported on standard output, unlike the refusal of a suffix by
    // sap_suf, which goes to standard error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ent_update(ctx, unknown), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ent_update  : Invalid Entity number\n");
}

TEST_F(LibraryOnEngine, SetsAParameterInItsRangeAndRefusesOneOutsideUnsent) {
    connect();
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_update(ctx, session), 0);
    int maximum = session.parameters[0].maximum;
    ASSERT_EQ(parm_set_val(ctx, session, 0, maximum, 0), 0);
    EXPECT_EQ(session.parameters[0].current, maximum);
    // parm_set_val has already changed the local record, so the entity is read anew to show that
    // the value arrived in the engine.
    ASSERT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(session.parameters[0].current, maximum);

    // The value one past the maximum and the index one past the last parameter are both refused
    // from the record at hand: the count of control messages stays as it was.
    auto sent = device.controls.size();
    EXPECT_EQ(parm_set_val(ctx, session, 0, maximum + 1, 0), 1);
    EXPECT_EQ(parm_set_val(ctx, session, session.parameter_count, 1, 0), 1);
    EXPECT_EQ(device.controls.size(), sent);
    EXPECT_EQ(session.parameters[0].current, maximum);
}

TEST_F(LibraryOnEngine, ChangesAFlagOnlyWhenItDiffers) {
    connect();
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_update(ctx, session), 0);
    auto sent = device.controls.size();
    // The flags start as FF FF 00. Flag 0 of group 0 is set already, so nothing is sent. Flag 0 of
    // group 2 is clear, and setting it gives 0x80, so flags count from the top bit. Groups run
    // from 0 to 2 and flags from 0 to 7, which makes 3 and 8 the first numbers refused.
    EXPECT_EQ(flag_set(ctx, session, 0, 0, 1), 0);
    EXPECT_EQ(device.controls.size(), sent);
    EXPECT_EQ(flag_set(ctx, session, 2, 0, 1), 0);
    EXPECT_EQ(session.flags[2], 0x80);
    EXPECT_EQ(flag_set(ctx, session, 3, 0, 1), 1);
    EXPECT_EQ(flag_set(ctx, session, 0, 8, 1), 1);
}

TEST_F(LibraryOnEngine, ShowsEverySapAcrossTheAnswersMessagesAndTheNextCommandHasItsOwnAnswer) {
    connect();
    std::vector<sap_record> saps(100);
    int count = -1;
    ASSERT_EQ(sap_show(ctx, saps, 0, 0, sap_show_mode::all, count), 0);
    EXPECT_EQ(count, 54);
    EXPECT_EQ(saps[0].number, 0);
    EXPECT_EQ(saps[0].parent, 80);
    // The first octet is the selector's length, 8, and the eight octets after it are the selector.
    EXPECT_EQ(shown(std::span{saps[0].selector}.first(9)), "08 02 02 03 02 02 84 01 02");
    // Records past count are not part of the answer, so the search stops there. It does not rely
    // on the SAPs coming in order of number.
    auto last = std::ranges::max_element(saps | std::views::take(count), {}, &sap_record::number);
    EXPECT_EQ(last->number, 354);

    int one = -1;
    ASSERT_EQ(sap_show(ctx, saps, 162, 162, sap_show_mode::range_single, one), 0);
    ASSERT_EQ(one, 1);
    EXPECT_EQ(saps[0].number, 162);
    EXPECT_EQ(saps[0].alias_count, 1);

    // A range with no SAP in it is a success with count 0, not an error.
    ASSERT_EQ(sap_show(ctx, saps, 500, 510, sap_show_mode::range, one), 0);
    EXPECT_EQ(one, 0);
}

TEST_F(LibraryOnEngine, GivesASapANewSuffixAndRefusesAFormItDoesNotKnow) {
    connect();
    // C takes the rest as characters and H as hex digits. The stored selector starts with its
    // length, so Cabc becomes 03 61 62 63. X is refused before anything is sent, whereas H0102 has
    // a known form and fails for SAP 999, which the tree does not have.
    ASSERT_EQ(sap_suf(ctx, 162, "Cabc"), 0);
    std::vector<sap_record> saps(1);
    int count = 0;
    ASSERT_EQ(sap_show(ctx, saps, 162, 162, sap_show_mode::range_single, count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(shown(std::span{saps[0].selector}.first(4)), "03 61 62 63");

    auto sent = device.controls.size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sap_suf(ctx, 162, "Xabc"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sap_suf : Invalid Suffix Format\n");
    EXPECT_EQ(device.controls.size(), sent);
    EXPECT_EQ(sap_suf(ctx, 999, "H0102"), 1);
}

TEST_F(LibraryOnEngine, ReplacesOneStationAliasOfTheLanSapAndLeavesTheOthers) {
    connect();
    std::vector<sap_record> saps(1);
    int count = 0;
    ASSERT_EQ(sap_show(ctx, saps, 100, 100, sap_show_mode::range_single, count), 0);
    const auto station = saps[0].aliases[1];
    ASSERT_EQ(station[0], 7) << "the station's LAN address and 0xFE";
    EXPECT_EQ(saps[0].aliases[2], station);

    // Aliases are counted from 1 in the call and from 0 in the record, so alias 2 is aliases[1].
    // H0A0B is stored as the length 2 and the octets 0A 0B. The alias after it had the same value
    // as the old one and must keep it.
    ASSERT_EQ(sap_alias(ctx, 100, "H0A0B", 2), 0);
    ASSERT_EQ(sap_show(ctx, saps, 100, 100, sap_show_mode::range_single, count), 0);
    EXPECT_EQ(shown(std::span{saps[0].aliases[1]}.first(3)), "02 0A 0B");
    EXPECT_EQ(saps[0].aliases[2], station);
}

TEST_F(LibraryOnEngine, SwitchesASapOffAndOn) {
    connect();
    EXPECT_EQ(sap_var(ctx, 162, sap_operation::off), 0);
    std::vector<sap_record> saps(1);
    int count = 0;
    ASSERT_EQ(sap_show(ctx, saps, 162, 162, sap_show_mode::range_single, count), 0);
    // A SAP that is switched off stays in the table and shows state 1.
    EXPECT_EQ(saps[0].state, 1);
    EXPECT_EQ(sap_var(ctx, 162, sap_operation::on), 0);
    EXPECT_EQ(sap_var(ctx, 999, sap_operation::on), 1);
}

TEST_F(LibraryOnEngine, StopsAndStartsAnEntity) {
    connect();
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(ent_force(ctx, session, 0), 0);
    // ent_force changes the record itself; the update after it asks the engine, which must agree.
    EXPECT_EQ(session.state, entity_stopped);
    ASSERT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(session.state, entity_stopped);
    EXPECT_EQ(ent_start(ctx, session), 0);
    ASSERT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(session.state, entity_running);
}

TEST_F(LibraryOnEngine, AnAnswerThatDoesNotComeFailsTheCommandAndTheNextOneHasItsOwn) {
    connect();
    // With its answer lost, the command fails and hands back an empty list. The library has then
    // attached and registered again, which is why the last control message is a registration, and
    // the next command runs on the new connection without a call to connect.
    device.answers_to_lose = 1;
    bmr_list answer;
    EXPECT_EQ(kesta_cmd(ctx, "show ent 50 all", answer, &error, 1), command_result::failed);
    EXPECT_EQ(answer.count, 0);
    EXPECT_EQ(answer.buffers[0], nullptr);
    // The connection was made and registered anew.
    EXPECT_EQ(shown(device.controls.back()), "88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 BF");

    ASSERT_EQ(kesta_cmd(ctx, "show ent 12 all", answer, &error, 1), 0) << error;
    ASSERT_NE(answer.record, nullptr);
    EXPECT_EQ(answer.record[record_octet::code], 15);
    relosibuf(answer);
}

TEST_F(LibraryOnEngine, MessagesLeftFromASingleAnswerAreNotTakenForTheNext) {
    connect();
    bmr_list answer;
    // "show sap" takes several messages; read as a single one, the rest is left at the head.
    ASSERT_EQ(kesta_cmd(ctx, "show sap", answer, &error, 1), 0) << error;
    EXPECT_EQ(answer.count, 1);
    relosibuf(answer);
    ASSERT_EQ(kesta_cmd(ctx, "show ent 12 all", answer, &error, 1), 0) << error;
    // Code 15 is the answer for the unknown entity 12, so the record belongs to this command and
    // not to the show sap before it.
    EXPECT_EQ(answer.record[record_octet::code], 15);
    relosibuf(answer);
}

}  // namespace
}  // namespace kesta::cmd

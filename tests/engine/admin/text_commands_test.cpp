/*
 * Drives the operator's command language from text to report. Each test passes a line to the
 * fixture's `run`, which gives back the decoded records, and then looks at those records, at the
 * raw `reports`, at `executed` and `help`, or at the kernel's own tables. A text that cannot be
 * read leaves `executed` false and explains itself in `help`; a command that is read but turned
 * down still executes and answers with a refusal record. Commands within one test share one
 * engine, so later lines depend on what earlier ones defined, changed or started. The last two
 * tests sweep the whole command list, first as written and then randomly edited.
 */
#include "engine/admin/text_commands.h"

#include "admin_fixture.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "support/octets.h"

namespace kesta::admin::test {
namespace {

using kesta::test::shown;

// Widened to int, so that the codes compare with the `answer` constants and print as numbers, not
// characters, when an expectation fails.
std::vector<int> codes(const std::vector<Record>& records) {
    std::vector<int> found;
    for (const auto& record : records) found.push_back(record.code);
    return found;
}

constexpr int end_of_list = 0;

using TextCommands = AdminTest;

// The one test here that fixes a whole message octet by octet. After the eight header octets, with
// code 0x32 and flags 00, comes tag 0x8100 with the one-octet value 00, then the zero that ends
// the items. The 99 of the command appears as 63.
TEST_F(TextCommands, AnswersABufferCountBeforeStartExactly) {
    run("sh used 99");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(shown(reports[0]), "00 00 00 63 63 80 32 00 81 00 01 00 00");
}

TEST_F(TextCommands, RefusesWhatCannotBeReadWithHelp) {
    // 2000 lies outside 0..1023, so the command never runs, and the help names the parameter that
    // failed with its range.
    EXPECT_TRUE(run("vary sap 2000 on").empty());
    EXPECT_FALSE(executed);
    EXPECT_EQ(help, "KESTA_C: parms= ?Sap #(I)[0..1023]? +\n");

    run("");
    EXPECT_EQ(help, "KESTA_C: Keywords= Debug Vary Def Show Find DSap $ Macro Start\n");

    static constexpr std::array<Command, 1> routing{{{"E2I", nullptr}}};
    static constexpr std::array<Command, 1> echo{{{"Ping", nullptr}}};
    // Each added table goes in directly after Debug, so the one added last is listed first: Ping
    // before E2I. The arrays are static and therefore outlive the test body.
    osiadcom(routing);
    osiadcom(echo);
    run("");
    EXPECT_EQ(help, "KESTA_C: Keywords= Debug Ping E2I Vary Def Show Find DSap $ Macro Start\n");
    // Keywords match whatever their case. The entry has a null handler, which is answered with
    // help and not called.
    run("e2i");
    EXPECT_FALSE(executed);
    EXPECT_EQ(help, "KESTA_C: E2I: nothing to run\n");

    run("sh ent 41 ctx 5000");
    EXPECT_EQ(help, "KESTA_C: parms= ?Ctx #(I)[0..4096]?\n");
}

TEST_F(TextCommands, SendsTheHelpOfARefusedTextInPieces) {
    run("vary sap 2000 on");
    answer_help(help);
    auto answer = joined_records(reports);
    ASSERT_EQ(codes(answer), std::vector<int>{answer::unknown_parameter});
    EXPECT_EQ(answer[0].record_class, 0x80);
    EXPECT_EQ(answer[0].item(0x8206).text(), "KESTA_C: parms= ?Sap #(I)[0..1023]? +\n");

    // Without this, record 0 below would still be the answer to the first help text.
    reports.clear();
    answer_help(std::string(240, 'h'));
    auto long_help = joined_records(reports);
    auto pieces = long_help.at(0).all(0x8206);
    // Both pieces are found in record 0 because `joined_records` merges a continued record. Their
    // values hold 229 + 13 = 242 octets, two more than the 240 characters of help.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0]->value.size(), 229u);
    EXPECT_EQ(pieces[1]->value.size(), 13u);
}

TEST_F(TextCommands, StartsOnceAndThenRefusesDefinitions) {
    auto started = run("start");
    ASSERT_EQ(codes(started), std::vector<int>{42});
    EXPECT_EQ(started[0].record_class, 0x80);
    EXPECT_EQ(codes(run("start")), std::vector<int>{answer::refused_now});
    EXPECT_EQ(codes(run("def ent 41 10 10")), std::vector<int>{answer::refused_now});
    // After the start `vary` is still carried out: the answer is about entity 12, which does not
    // exist, and not `refused_now`.
    auto unknown = run("vary ent 12 on");
    ASSERT_EQ(codes(unknown), std::vector<int>{answer::unknown_entity});
    EXPECT_EQ(unknown[0].item(0x8100).number(), 12);
}

TEST_F(TextCommands, RunsMacrosLikeTheCommandsTheyStandFor) {
    // Each `$` in the body is a place for one argument, so `$ m1 41` becomes `show ent 41 all` and
    // must answer with the same codes as that command typed directly.
    auto defined = run("macro define m1 \"show ent $ all\"");
    ASSERT_EQ(codes(defined), std::vector<int>{43});
    EXPECT_EQ(defined[0].item(0x020C).text(), "m1");
    EXPECT_EQ(defined[0].item(0x020A).text(), "show ent $ all");

    auto direct = run("show ent 41 all");
    auto through_macro = run("$ m1 41");
    EXPECT_TRUE(executed);
    EXPECT_EQ(codes(through_macro), codes(direct));
    EXPECT_EQ(codes(direct), (std::vector<int>{5, 1, 44, 27, end_of_list}));

    // A name may be shortened: `m` finds m1 here, and in the next line it redefines m1 instead of
    // creating a second macro. The tag tells the outcomes apart: 0x020C for a macro shown or
    // stored, 0x0208 for one deleted, 0x0209 for a name not found.
    EXPECT_EQ(run("macro display m")[0].item(0x020C).text(), "m1");
    EXPECT_EQ(run("macro define m \"show ent $ all $\"")[0].item(0x020C).text(), "m1") << "a prefix reuses m1";
    EXPECT_EQ(run("macro delete m1")[0].item(0x0208).text(), "m1");
    EXPECT_EQ(run("macro display m1")[0].item(0x0209).text(), "m1");
    // With its only macro deleted, the `$` command has no keywords left to offer.
    run("$ m1 41");
    EXPECT_EQ(help, "KESTA_C: Keywords=\n");
}

TEST_F(TextCommands, RefusesMacrosThatCannotRunSafely) {
    // Eleven places are one too many, and tag 0x020B reports the refusal; the ten places of `long`
    // below are accepted.
    auto eleven = run("macro define many \"$ $ $ $ $ $ $ $ $ $ $\"");
    EXPECT_EQ(eleven[0].item(0x020B).text(), "many");
    EXPECT_TRUE(run("macro display many")[0].has(0x0209)) << "nothing was stored";

    run("macro define long \"show ent $ all $ $ $ $ $ $ $ $ $\"");
    reports.clear();
    // Ten arguments of 20 characters fill 200 by themselves; with `show ent`, `all` and the spaces
    // the expansion comes to 222, over the limit of 200.
    auto value = std::string(20, '1');
    std::string text = "$ long";
    for (int i = 0; i < 10; ++i) text += " " + value;
    EXPECT_TRUE(run(text).empty());
    EXPECT_FALSE(executed);
    EXPECT_EQ(help, "KESTA_C: Macro long: expansion over 200 characters\n");

    run("macro define inner \"show ent $ all\"");
    run("macro define outer \"$ inner $\"");
    // A `$` in a body is always a place, so the macro call has to come in as an argument: the
    // first `$` is replaced by `$` and the second by 41, giving `$ inner 41`. That would start a
    // macro from within a macro, and it is refused.
    EXPECT_TRUE(run("$ outer $ 41").empty());
    EXPECT_EQ(help, "KESTA_C: a macro may not run another macro\n");
    EXPECT_TRUE(run("show thresholds").size() == 1) << "no expansion was left pending";

    for (int i = 0; i < 8; ++i) run("macro define m" + std::to_string(i) + " start");
    EXPECT_TRUE(run("macro define last start")[0].has(0x020B)) << "the eleventh macro";
}

TEST_F(TextCommands, DefinesSapsThatKeepTheTreeSound) {
    // The SAPs form one chain, 100 over 130 over 140, which the refusals below try to break.
    add_sap(100, 41, 0, -1, "LOOP");
    add_sap(130, 41, 41, 100, "host", 0, 20);
    add_sap(140, 80, 41, 130, "ses");
    auto defined = run("def sap 140 130 Cxyz 80 41 7");
    ASSERT_EQ(codes(defined), std::vector<int>{answer::sap});
    // The selector is reported with its length in front: 03, then the three characters of xyz. The
    // leading C of the argument only marks it as text.
    EXPECT_EQ(shown(defined[0].item(0x8605).value), "03 78 79 7A");
    EXPECT_EQ(defined[0].item(0x0110).number(), 7);

    // The refusals in turn: a SAP as its own parent, a descendant as parent, no parent at all
    // (-1), and a selector of 21 characters. An unknown entity has an answer code of its own.
    EXPECT_EQ(codes(run("def sap 140 140 Cses 80 41 7")), std::vector<int>{answer::sap_refused});
    EXPECT_EQ(codes(run("def sap 130 140 Cses 80 41 7")), std::vector<int>{answer::sap_refused})
        << "a descendant as parent";
    EXPECT_EQ(codes(run("def sap 140 -1 Cses 80 41 7")), std::vector<int>{answer::sap_refused});
    EXPECT_EQ(codes(run("def sap 130 100 C" + std::string(21, 'a') + " 41 41 2")),
              std::vector<int>{answer::sap_refused});
    EXPECT_EQ(codes(run("def sap 130 100 C# 41 12 2")), std::vector<int>{answer::unknown_entity});
}

TEST_F(TextCommands, ReportsAnEntityWithItsSettings) {
    auto summary = run("show ent 41 all");
    // A full entity report is these five records in this order; other tests compare with the same
    // list, because `def ent` and `def lecb_title` answer with it too.
    ASSERT_EQ(codes(summary), (std::vector<int>{5, 1, 44, 27, end_of_list}));
    EXPECT_EQ(summary[0].item(0x040D).text(), "a");
    EXPECT_EQ(summary[1].groups(), 3u);
    EXPECT_EQ(summary[1].all(0x0202)[1]->text(), "Retrans T.O.(sec)");
    EXPECT_EQ(shown(summary[2].all(0x8701)[0]->value), "40");
    EXPECT_EQ(summary[3].item(0x8606).text(), "net");
    EXPECT_EQ(summary[4].flags & 0x40, 0x40);

    auto set = run("vary ent 41 parm 0 7");
    ASSERT_EQ(codes(set), std::vector<int>{answer::parameter_set});
    // The second 0x0118 item carries the new value, and `values[0]` shows that it reached the
    // entity's own setting.
    EXPECT_EQ(set[0].all(0x0118)[1]->number(), 7);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(codes(run("vary ent 41 parm 0 16")), std::vector<int>{answer::value_refused});
    EXPECT_EQ(codes(run("vary ent 41 parm 1 0")), std::vector<int>{answer::value_refused}) << "under one tick";
    EXPECT_EQ(codes(run("vary ent 41 parm 9 1")), std::vector<int>{answer::unknown_parameter});

    auto flag = run("vary ent 41 flag 1 8 on");
    EXPECT_EQ(shown(flag[0].item(0x8701).value), "FF");
    run("vary ent 41 flag 0 1 off");
    EXPECT_EQ(flag_groups[0], 0x00);
    // Groups 0 and 1 were accepted above; 2 is the first group number that is refused.
    EXPECT_EQ(codes(run("vary ent 41 flag 2 1 on")), std::vector<int>{answer::flag_refused});

    EXPECT_EQ(codes(run("def lecb_title 41 Cnew-title")), (std::vector<int>{5, 1, 44, 27, end_of_list}));
    EXPECT_EQ(codes(run("def lecb_title 41 C" + std::string(21, 'a'))), std::vector<int>{answer::title_refused});
}

TEST_F(TextCommands, SizesAnEntitysTables) {
    struct Case {
        std::string_view text;
        int counters;
    };
    // The third number is optional and never exceeds the contexts: left out it gives 100, 200 is
    // cut to 100, and 7 stays 7. All cases resize the same entity, so each must overwrite what the
    // one before left.
    for (auto [text, counters] :
         {Case{"def ent 41 100 50", 100}, Case{"def ent 41 100 50 200", 100}, Case{"def ent 41 100 50 7", 7}}) {
        EXPECT_EQ(codes(run(text)), (std::vector<int>{5, 1, 44, 27, end_of_list})) << text;
        const auto& sized = entity(41).entity;
        EXPECT_EQ(sized.configured_contexts, 100);
        EXPECT_EQ(sized.free_contexts, 100);
        EXPECT_EQ(sized.configured_channels, 50);
        EXPECT_EQ(sized.contexts_keep_counters, counters) << text;
    }
}

TEST_F(TextCommands, GivesAnEntityNoMoreContextsThanItCanUse) {
    struct Case {
        std::string_view text;
        std::int16_t most;
        std::int16_t contexts;
    };
    // A limit of 0 means no limit, so 4096 stands in the last case, while under 2047 it is cut to
    // 2047. The counters, not given here, follow the contexts after the cut.
    for (auto [text, most, contexts] : {Case{"def ent 41 4096 50", 2047, 2047}, Case{"def ent 41 2047 50", 2047, 2047},
                                        Case{"def ent 41 100 50", 2047, 100}, Case{"def ent 41 4096 50", 0, 4096}}) {
        SCOPED_TRACE(text);
        auto& sized = entity(41).entity;
        // Set before the command runs, since the limit is applied when `def ent` is carried out.
        sized.most_contexts = most;
        EXPECT_EQ(codes(run(text)), (std::vector<int>{5, 1, 44, 27, end_of_list}));
        EXPECT_EQ(sized.configured_contexts, contexts);
        EXPECT_EQ(sized.free_contexts, contexts);
        EXPECT_EQ(sized.contexts_keep_counters, contexts);
    }
}

TEST_F(TextCommands, SetsThresholdsAsSharesOfThePools) {
    auto reset = run("def thresholds");
    ASSERT_EQ(codes(reset), std::vector<int>{answer::thresholds});
    EXPECT_EQ(reset[0].record_class, 0x80);
    // Without numbers the command restores the default shares: a quarter of 200 and half of 100,
    // both 50.
    EXPECT_EQ(reset[0].item(0x0129).number(), 200 / 4);
    EXPECT_EQ(reset[0].item(0x012C).number(), 100 / 2);

    auto refused = run("def thresholds 40 10 30 90");
    ASSERT_EQ(codes(refused), std::vector<int>{answer::thresholds_refused});
    EXPECT_EQ(refused[0].item(0x012A).number(), 80);
    EXPECT_EQ(codes(run("show thresholds"))[0], answer::thresholds);
    // A refused definition reports figures in its answer but stores none of them: 0x0129 still
    // reads 50.
    EXPECT_EQ(run("show thresholds")[0].item(0x0129).number(), 50) << "nothing changed";
}

TEST_F(TextCommands, KeepsTransportUserDataAndTheSubnetworkSwitch) {
    auto shown_data = run("def trsudt 030101");
    ASSERT_EQ(codes(shown_data), (std::vector<int>{47, 47, 47, 47, 47}));
    // Five records in five messages, the default data first and the fourth alternative last,
    // although only the default was set.
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_EQ(shown_data[0].item(0x0206).text(), "Default User data is ");
    EXPECT_EQ(kesta::test::shown(shown_data[0].item(0x0606).value), "03 01 01");
    EXPECT_EQ(shown_data[4].item(0x0206).text(), "Alt4 User data is ");

    run("def allsubn 01");
    EXPECT_EQ(run("show allsubn")[0].item(0x0206).text(), "Using Default IS on all subnet ");
    run("def allsubn 00");
    EXPECT_EQ(run("show allsubn")[0].item(0x0206).text(), "Using Default IS on default subnet ");
}

TEST_F(TextCommands, ReportsSapsAndFindsThem) {
    add_sap(100, 41, 0, -1, "LOOP", kernel::selector_flag::not_in_address);
    add_sap(130, 41, 41, 100, "host", 0, 20);
    add_sap(140, 80, 41, 130, "ses");
    add_sap(141, 80, 41, 130, "ses");
    auto report = run("show sap 0 1023");
    ASSERT_EQ(codes(report), std::vector<int>{answer::sap});
    EXPECT_EQ(report[0].all(0x8108).size(), 4u);
    EXPECT_EQ(codes(run("show sap 200 300")), std::vector<int>{answer::no_such_sap});
    // For an empty range the answer carries its upper end, 300.
    EXPECT_EQ(run("show sap 200 300")[0].item(0x8100).number(), 300);

    auto found = run("find sap n 0 999 Cses");
    ASSERT_EQ(codes(found), (std::vector<int>{answer::sap_search, end_of_list}));
    EXPECT_EQ(found[0].item(0x0120).number(), 2);
    EXPECT_EQ(found[0].all(0x8108)[1]->number(), 141);

    // Empty places between commas leave a parameter at its default. Here `y` asks for the SAPs
    // themselves, 1 is the most to return and 80 is the entity: 140 is returned, and 141 is given
    // as the place to resume.
    auto first = run("find sap y,,1,,80");
    ASSERT_EQ(codes(first), (std::vector<int>{answer::sap_search, answer::sap, end_of_list}));
    EXPECT_EQ(first[0].item(0x011F).number(), 141) << "where to go on";
    EXPECT_EQ(first[1].item(0x8108).number(), 140);

    // An address collects selectors from the SAP upwards, its own first. For 140 these are `ses`
    // and `host`; SAP 100 is flagged `not_in_address` and adds none, hence two.
    EXPECT_EQ(run("show address 140")[0].all(0x8604).size(), 2u);
    EXPECT_EQ(run("show address 141")[0].all(0x8604)[0]->text(), "ses");
    EXPECT_EQ(run("show address 999")[0].item(0x8204).text(), "??");
}

TEST_F(TextCommands, VariesSapsAndTheDispatchTrace) {
    add_sap(100, 41, 0, -1, "LOOP").state = kernel::sap_state::root;
    add_sap(130, 41, 41, 100, "host", 0, 20);
    auto off = run("vary sap 130 off");
    EXPECT_EQ(off[0].item(0x010C).number(), 1);
    // A root is answered as if it did not exist, so this command cannot switch it.
    EXPECT_EQ(codes(run("vary sap 100 on")), std::vector<int>{answer::no_such_sap}) << "a root";
    EXPECT_EQ(run("vary sap 130 trace on")[0].item(0x040A).text(), "T");
    EXPECT_EQ(kernel::sap_at(130)->trace, 1);

    EXPECT_EQ(run("debug on")[0].item(0x8402).text(), "y");
    EXPECT_EQ(kernel::GCB.trace_all, 1);
    auto mode = run("debug mode n 3");
    EXPECT_EQ(mode[0].item(0x0109).number(), 3);
    EXPECT_EQ(kernel::GCB.trace_whole_chains, 0);
}

TEST_F(TextCommands, MountsAndMarksOnlyOnceStarted) {
    auto mount = run("ds mount 12 0 Cabc");
    // Before the start a mount is still executed and answered: the error is a number inside an
    // ordinary `sap_path` record, not a help text.
    ASSERT_EQ(codes(mount), std::vector<int>{answer::sap_path});
    EXPECT_EQ(mount[0].item(0x8206).text(), "Mount : ");
    EXPECT_EQ(mount[0].item(0x8100).number(), kernel::mount_error::not_started);
}

/// Every command of the kernel's tree, as an operator might write it.
constexpr std::string_view every_command[] = {
    "debug on",
    "debug off",
    "debug mode y 2",
    "vary sap 130 on",
    "vary sap 130 off",
    "vary sap 130 trace on",
    "vary sap 130 trace off",
    "vary ent 41 on",
    "vary ent 41 off",
    "vary ent 41 force",
    "vary ent 41 trace 0 on",
    "vary ent 41 trace 1 off",
    "vary ent 41 cnx 1",
    "vary ent 41 parm 0 3",
    "vary ent 41 flag 0 1 on",
    "vary ent 41 flag 0 8 off",
    "def sap 130 100 Chost 41 41 2",
    "def ent 41 3 3",
    "def pool 100 64 200",
    "def interactions 30",
    "def prefix OSI",
    "def suffix 130 Cname",
    "def private 130 01020304",
    "def alias 130 Cx 1",
    "def lecb_title 41 Cnet",
    "def feature 130 C0000000",
    "def thresholds",
    "def 4trsudt 03010500",
    "def 3trsudt #",
    "def 2trsudt 01",
    "def 1trsudt 0102",
    "def trsudt 030101",
    "def allsubn 01",
    "show sap*",
    "show address 130",
    "show buf",
    "show thresholds",
    "show used_buf 41",
    "show ent 41 all",
    "show ent 41 cnx 1",
    "show ent 41 ctx 1",
    "show 4trsudt",
    "show trsudt",
    "show allsubn",
    "find sap",
    "find ctx 41",
    "ds mark 130 1",
    "ds mount 130 0 Cx",
    "macro define m \"show ent $ all\"",
    "macro display m",
    "$ m 41",
    "macro delete m",
    "start",
};

TEST_F(TextCommands, EveryCommandAnswersBeforeAndAfterStart) {
    add_sap(100, 41, 0, -1, "LOOP", kernel::selector_flag::not_in_address);
    add_sap(130, 41, 41, 100, "host", 0, 20);
    for (bool started : {false, true}) {
        if (started) start();
        // The order of the list matters: a macro is defined before it is shown and run, and
        // deleted afterwards, and `start` comes last so that the rest of the first pass meets an
        // engine not yet started.
        for (auto text : every_command) {
            run(text);
            // Only reading the text and answering count here; a refusal record, such as the one
            // for `def ent` after the start, passes as well.
            EXPECT_TRUE(executed) << text << ": " << help;
            EXPECT_FALSE(reports.empty()) << text << (started ? " after start" : " before start");
            EXPECT_EQ(kernel::bmr.bmrnb, 0) << text << " left a message open";
        }
    }
}

TEST_F(TextCommands, AnyTextRunsAndAnswersOrIsRefusedWithHelp) {
    add_sap(100, 41, 0, -1, "LOOP", kernel::selector_flag::not_in_address);
    add_sap(130, 41, 41, 100, "host", 0, 20);
    start();
    // A fixed seed gives the same texts on every run. Nothing is reset between rounds, so a
    // failing text may need the rounds before it to fail again.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245 + 12345;
        // The upper half is used because the low bits of such a generator repeat after short
        // cycles. `below` must not be zero.
        return (seed >> 16) % below;
    };
    // Separators, quoting and marker characters, keywords, and numbers at the edge of a range or,
    // with twenty nines, beyond 64 bits.
    constexpr std::string_view pieces[] = {" ", ",",   "\"",  "\\", "#",  "?",    "-",
                                           "x", "C",   "H",   "0",  "41", "1023", "99999999999999999999",
                                           "$", "ent", "sap", "a"};
    for (int round = 0; round < 2000; ++round) {
        std::string text{every_command[next(std::size(every_command))]};
        // Up to three edits, so about one text in four runs unchanged.
        for (auto edits = next(4); edits > 0; --edits) {
            // The position may equal the length, where a piece is appended and nothing is erased.
            auto at = next(static_cast<std::uint32_t>(text.size() + 1));
            if (next(2) && at < text.size())
                text.erase(at, 1 + next(4));
            else
                text.insert(at, pieces[next(std::size(pieces))]);
        }
        run(text);
        // Exactly two outcomes are allowed: executed with at least one report, or refused with
        // help and no report.
        if (executed)
            EXPECT_FALSE(reports.empty()) << text;
        else
            EXPECT_TRUE(reports.empty() && !help.empty()) << text;
        ASSERT_LT(help.size(), 255u) << text;
    }
}

}  // namespace
}  // namespace kesta::admin::test

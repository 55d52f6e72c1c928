/*
 * Sends binary operator commands, written as hex, and checks the records they answer with and the
 * kernel state they change. The commands run from readable ones, through those refused with code
 * 18, to a command table that the tests register themselves.
 */
#include "engine/admin/binary_commands.h"

#include "admin_fixture.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/stop.h"

namespace kesta::admin::test {
namespace {

using BinaryCommands = AdminTest;

TEST_F(BinaryCommands, StartsTheEngineWithTheCommandsMask) {
    // The fourth octet is the report mask for this command: 05 gives record class 0x45, as 07
    // gives 0x47 in the next test.
    auto started = run_binary("63 00 00 05 00");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].code, 42);
    EXPECT_EQ(started[0].record_class, 0x45);
    EXPECT_TRUE(kernel::engine_started());
    // The mask holds for one command only; afterwards the default is back, so later reports are
    // not affected.
    EXPECT_EQ(kernel::bmr.bmrmsk, kernel::report_class);
}

TEST_F(BinaryCommands, SwitchesTheDispatchTrace) {
    auto on = run_binary("63 01 00 07 01 01 79 00");
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].code, answer::dispatch_trace);
    EXPECT_EQ(on[0].record_class, 0x47);
    EXPECT_EQ(kernel::GCB.trace_all, 1);

    // The value 128 takes two octets, 00 80, because the single octet 80 would be read as -128.
    auto mode = run_binary("63 01 00 00 01 01 6D 01 01 59 01 02 00 80 00");
    EXPECT_EQ(mode[0].code, answer::trace_mode);
    EXPECT_EQ(mode[0].item(0x0109).number(), 128);
}

TEST_F(BinaryCommands, AnswersWhatItCannotReadWithCode18) {
    struct Case {
        std::string_view command;
        std::uint16_t tag;
    };
    // Tag 0x0201 stands for parameters that cannot be read, 0x0203 for a command that cannot be
    // found, before any parameter matters.
    for (auto [command, tag] : std::initializer_list<Case>{
             {"63 01 00 00 01 01 79", 0x0201},                    // the integer ends with the command
             {"63 01 00 00 01 7F", 0x0201},                       // its length runs past the end
             {"63 01 00 00 01 01 7A 00", 0x0201},                 // neither 'y', 'n' nor 'm'
             {"63 01 00 00 02 01 79 00", 0x0201},                 // a string where an integer belongs
             {"63 16 00 00 01 01 3C 01 01 00 06 FF 00", 0x0201},  // a mount with an absent selector
             {"63 16 00 00 01 01 3C 01 01 00 03 FF 00", 0x0201},  // a string of another type, longer than the rest
             {"63 02 00 00 00", 0x0203},                          // an empty slot
             {"63 19 00 00 00", 0x0203},                          // beyond the table
             {"07 00 00 00 00", 0x0203},                          // no such table
             {"63 00", 0x0203},                                   // no whole header
         }) {
        auto answer = run_binary(command);
        ASSERT_EQ(answer.size(), 1u) << command;
        EXPECT_EQ(answer[0].code, answer::binary_command) << command;
        // Exactly one item, and an ASSERT because the lines below index it.
        ASSERT_EQ(answer[0].items.size(), 1u) << command;
        EXPECT_EQ(answer[0].items[0].tag, tag) << command;
        EXPECT_EQ(answer[0].items[0].value, Octets{0}) << command;
    }
}

int last_integer = 0;
// mgetscal returns true on failure; last_integer then keeps its old value and the command reports
// 1.
int read_one() {
    std::array<std::int32_t, 1> value{};
    if (mgetscal(value)) return 1;
    last_integer = value[0];
    return 0;
}

TEST_F(BinaryCommands, ReadsIntegersWithTheirSignAndRegistersLayerTables) {
    static constexpr std::array<BinaryCommand, 1> slots{read_one};
    static constexpr bcomtab table{-2, slots};
    osiadbcom(table);
    struct Case {
        std::string_view command;
        int value;
    };
    // The first octet, FE, is the table's number -2 as a signed octet. Integers extend their sign
    // from their first octet: FF FE is -2, 80 is -128 and 00 80 is 128.
    for (auto [command, value] : {Case{"FE 00 FF 00 01 02 FF FE 00", -2}, Case{"FE 00 FF 00 01 01 80 00", -128},
                                  Case{"FE 00 FF 00 01 02 00 80 00", 128}}) {
        EXPECT_TRUE(run_binary(command).empty()) << command;
        EXPECT_EQ(last_integer, value) << command;
    }
    // Registering the same table again takes a new place each time: with the one above, nine
    // registrations pass and the tenth stops the engine.
    for (int i = 0; i < 8; ++i) osiadbcom(table);
    EXPECT_THROW(osiadbcom(table), kernel::EngineStop);
}

}  // namespace
}  // namespace kesta::admin::test

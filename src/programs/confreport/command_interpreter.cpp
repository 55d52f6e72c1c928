#include "programs/confreport/command_interpreter.h"

#include "engine/admin/language/command_reader.h"
#include "kesta/opi.h"
#include "programs/confreport/e2i_commands.h"
#include "programs/confreport/recorders.h"
#include "programs/confreport/stack_commands.h"

namespace kesta::confreport {
namespace {

/// What begins the engine's help texts; the report shows none, but reads as the engine does.
constexpr const char* help_prefix = "KESTA_C";

}  // namespace

// The layers' lists go right after the first command, Debug, as the engine registers them.
CommandInterpreter::CommandInterpreter(Diagnostics& diagnostics, StackModel& stack, EsisModel& esis)
    : diagnostics_(diagnostics),
      stack_(stack),
      esis_(esis),
      top_level_({debug_commands(), e2i_commands(), stack_commands(), start_commands()}) {}

void CommandInterpreter::interpret(const std::string& text) {
    // The engine's interface refuses a longer text whole, before any keyword of it is read.
    if (text.size() >= OPI_OPERATOR_TEXT_SIZE) {
        diagnostics_.error(std::string{"Command longer than the engine takes (%d characters): \"%s\"\n"},
                           OPI_OPERATOR_TEXT_SIZE - 1, text);
        return;
    }
    admin::CommandReader reader{text, help_prefix};
    const auto* command = reader.get_command(top_level_);
    if (!command || !command->executor) {
        diagnostics_.error(std::string{"Invalid command: \"%s\"\n"}, text);
        return;
    }
    Recorders current{stack_, esis_};
    RecordingInto recording{current};
    command->executor(*command);
}

}  // namespace kesta::confreport

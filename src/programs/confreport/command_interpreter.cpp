#include "programs/confreport/command_interpreter.h"

#include "programs/confreport/e2i_commands.h"
#include "programs/confreport/stack_commands.h"

namespace kesta::confreport {

CommandInterpreter::CommandInterpreter(Diagnostics& diagnostics, StackModel& stack, EsisModel& esis)
    : diagnostics_(diagnostics), stack_(stack), esis_(esis), top_level_(stack_commands.begin(), stack_commands.end()) {
    // Lists of other layers go right after the first command, as the engine registers them.
    top_level_.insert(top_level_.begin() + 1, e2i_commands.begin(), e2i_commands.end());
}

void CommandInterpreter::interpret(const std::string& text) {
    auto command = read_command(text, CommandList{top_level_});
    if (!command) {
        diagnostics_.error(std::string{"Invalid command: \"%s\"\n"}, text);
        return;
    }
    if (is_e2i_action(command->command->action))
        esis_.record(*command);
    else
        stack_.record(*command);
}

}  // namespace kesta::confreport

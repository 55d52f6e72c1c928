// Interprets the operator texts of a configuration as the engine would read them, and records what they set.
#pragma once

#include <string>

#include "engine/admin/language/command_tree.h"
#include "programs/confreport/diagnostics.h"
#include "programs/confreport/esis_model.h"
#include "programs/confreport/stack_model.h"

namespace kesta::confreport {

class CommandInterpreter {
public:
    CommandInterpreter(Diagnostics& diagnostics, StackModel& stack, EsisModel& esis);

    /// One text; a text that no command matches, or whose values do not fit, is an error.
    void interpret(const std::string& text);

private:
    Diagnostics& diagnostics_;
    StackModel& stack_;
    EsisModel& esis_;
    admin::CommandList top_level_;
};

}  // namespace kesta::confreport

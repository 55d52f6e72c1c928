// The engine's text command interpreter: the operator's commands read against the kernel's tree and the lists that
// the layers place in it, and the operator's macros.
//
// A command is read whole before its executor runs; the executor writes its own answer records, with the class of
// a text answer. A text that cannot be read runs nothing and leaves a help text for the operator instead.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/admin/language/command_reader.h"
#include "engine/admin/language/command_tree.h"

namespace kesta::admin {

/// The help prefix at load; "Def Prefix" replaces it.
inline constexpr std::string_view default_prefix = "KESTA_C";

/// The engine's text interpreter and its macro store (one for the engine).
class TextInterpreter {
public:
    static constexpr std::size_t macro_slots = 10;
    static constexpr std::size_t longest_macro_name = 9;
    static constexpr std::size_t longest_body = 128;
    static constexpr std::size_t longest_expansion = 200;
    static constexpr std::size_t longest_macro_value = 20;

    TextInterpreter();
    TextInterpreter(const TextInterpreter&) = delete;
    TextInterpreter& operator=(const TextInterpreter&) = delete;

    /// Back as at load: the kernel's list alone, the default prefix, no macros.
    void reset();

    /// The kernel's top-level list, with the layers' lists after "Debug".
    const CommandList& top() const { return top_; }
    /// Places a layer's list right after "Debug" (`osiadcom`); lists placed later come first.
    void add_layer_commands(std::span<const Command> commands) { top_.insert(1, commands); }

    std::string_view prefix() const { return prefix_; }
    void set_prefix(std::string_view prefix) { prefix_ = prefix.substr(0, 79); }

    /// Reads and runs one command; false, with `help` filled, when it could not be read (`osicommand`).
    bool execute(std::string_view text, std::string& help, const CommandList* list, bool list_only,
                 ReaderLimits limits);

    // The macro commands' executors.
    void define_macro();
    void display_macro();
    void delete_macro();
    void expand_macro(const Command& macro);

private:
    struct Macro {
        Command command;
        std::array<char, longest_macro_name + 1> name{};
        std::string body;
    };

    bool run(const CommandList& list, std::string_view text, std::string& help, ReaderLimits limits, bool expansion);
    Macro* m_find(std::string_view name);
    Macro* new_macro(std::string_view name);
    void rebuild_macro_list();
    void answer_macro(int tag, std::string_view text, const Macro* macro);

    std::string prefix_{default_prefix};
    CommandList top_;
    std::array<Macro, macro_slots> tab_mac_{};
    /// The macros, newest first: the sub-list of "$".
    std::array<std::size_t, macro_slots> order_{};
    std::size_t defined_ = 0;
    std::vector<Command> macro_commands_;
    CommandList macro_list_;
    /// `m_text` and `m_again`: the expansion waiting to run after the command that made it.
    std::string m_text_;
    bool m_again_ = false;
    /// Why the last expansion was refused; empty when it was not.
    std::string refusal_;
};

/// The engine's interpreter.
TextInterpreter& interpreter();

/// The list of the "$" keyword: one command per defined macro.
const CommandList& macro_commands();

/// Registers a layer's commands (`osiadcom`).
void osiadcom(std::span<const Command> commands);

/// Runs one operator text (`osicommand`). With `list_only` the text is read against `list` alone; otherwise
/// against the kernel's list, with `list` (if any) after its last keyword for this call.
bool osicommand(std::string_view text, std::string& help, const CommandList* list = nullptr, bool list_only = false,
                ReaderLimits limits = {});

/// Sends the help text of a refused command to the operator as a record of code 14, in pieces of at most 228
/// octets, with the class of a text answer; the operator channel calls it when `osicommand` refuses a text.
void answer_help(std::string_view help);

/// Matching of macro names: case-sensitive, and a name matches another that it begins or that begins it (`m_same`).
bool m_same(std::string_view query, std::string_view name);

}  // namespace kesta::admin

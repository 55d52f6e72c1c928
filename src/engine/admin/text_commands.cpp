#include "engine/admin/text_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/scope.h"
#include "engine/admin/administration.h"
#include "engine/admin/kernel_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"

namespace kesta::admin {
namespace {

using namespace kernel;

constexpr int macro_code = 43;

// Items of the macro answers.
constexpr int deleted_name_tag = 0x0208;
constexpr int unknown_name_tag = 0x0209;
constexpr int body_tag = 0x020A;
constexpr int not_stored_tag = 0x020B;
constexpr int name_tag = 0x020C;

constexpr char placeholder = '$';

// The record that carries a refused command's help text.
constexpr int help_code = 14;
constexpr int help_reporter = 6;
constexpr int help_tag = 0x8206;
constexpr std::size_t help_piece = 228;

/// `tab_val`: the cells of the macro values "P1" to "P10"; the macro commands keep the macro name in the first.
std::array<std::array<std::uint8_t, TextInterpreter::longest_macro_value + 2>, TextInterpreter::macro_slots> tab_val{};
/// The body cell of "Macro Define".
std::array<std::uint8_t, TextInterpreter::longest_body + 2> body_cell{};

template <std::size_t... k>
constexpr auto make_value_parameters(std::index_sequence<k...>) {
    constexpr std::array<std::string_view, TextInterpreter::macro_slots> names{"P1", "P2", "P3", "P4", "P5",
                                                                               "P6", "P7", "P8", "P9", "P10"};
    return std::array<Parameter, sizeof...(k)>{Parameter{
        ParameterType::text, {}, 0, 1, TextInterpreter::longest_macro_value, names[k], ValueCell{tab_val[k]}}...};
}

/// `tab_parm`: the values of a macro run, one for each placeholder of its body.
constexpr auto tab_parm = make_value_parameters(std::make_index_sequence<TextInterpreter::macro_slots>{});
constexpr auto value_parameters = [] {
    std::array<const Parameter*, TextInterpreter::macro_slots> references{};
    for (std::size_t k = 0; k < references.size(); ++k) references[k] = &tab_parm[k];
    return references;
}();

constexpr Parameter macro_name{ParameterType::text,  {}, 0, 1, TextInterpreter::longest_macro_name, "Name",
                               ValueCell{tab_val[0]}};
constexpr Parameter macro_body{ParameterType::text, {}, 0, 1, TextInterpreter::longest_body, "Body",
                               ValueCell{body_cell}};
static_assert(destination_fits(macro_name) && destination_fits(macro_body) && destination_fits(tab_parm[9]));

std::string_view counted_text(std::span<const std::uint8_t> cell) {
    auto length = std::min<std::size_t>(cell[0], cell.size() - 1);
    return as_text(cell.subspan(1, length));
}

void m_exec(const Command& macro) {
    interpreter().expand_macro(macro);
}
void m_define(const Command&) {
    interpreter().define_macro();
}
void m_display(const Command&) {
    interpreter().display_macro();
}
void m_delete(const Command&) {
    interpreter().delete_macro();
}

constexpr std::array<const Parameter*, 1> name_only{&macro_name};
constexpr std::array<const Parameter*, 2> name_and_body{&macro_name, &macro_body};
constexpr std::array<Command, 3> macro_store_commands{{
    {"Display", m_display, name_only},
    {"Delete", m_delete, name_only},
    {"Define", m_define, name_and_body},
}};
const CommandList macro_store_list{{macro_store_commands}};

CommandList the_macro_list;

constexpr Parameter macro_run{ParameterType::sub_list, {}, 0, 0, 0, "", &the_macro_list};
constexpr Parameter macro_store{ParameterType::sub_list, {}, 0, 0, 0, "", &macro_store_list};
constexpr std::array<const Parameter*, 1> run_parameters{&macro_run};
constexpr std::array<const Parameter*, 1> store_parameters{&macro_store};

/// "$" and "Macro", which stand between "DSap" and "Start" in the kernel's list.
constexpr std::array<Command, 2> macro_keywords{{
    {"$", nullptr, run_parameters},
    {"Macro", nullptr, store_parameters},
}};

}  // namespace

const CommandList& macro_commands() {
    return the_macro_list;
}

void answer_help(std::string_view help) {
    ScopedValue text_answer{bmr.bmrmsk, text_answer_class};
    osibhdr(GLP ? GLP->kind : 0, help_reporter, 0, help_code);
    for (std::size_t at = 0; at < help.size(); at += help_piece)
        osibastr(help_tag, as_octets(help.substr(at, help_piece)));
    osibflush(0);
}

bool m_same(std::string_view query, std::string_view name) {
    auto compared = std::min(query.size(), name.size());
    return query.substr(0, compared) == name.substr(0, compared);
}

TextInterpreter::TextInterpreter() {
    reset();
}

void TextInterpreter::reset() {
    prefix_ = default_prefix;
    top_ = CommandList{{debug_commands(), kernel_commands(), macro_keywords, start_commands()}};
    tab_mac_ = {};
    defined_ = 0;
    rebuild_macro_list();
    m_text_.clear();
    m_again_ = false;
    refusal_.clear();
}

TextInterpreter& interpreter() {
    static TextInterpreter the_interpreter;
    return the_interpreter;
}

void osiadcom(std::span<const Command> commands) {
    interpreter().add_layer_commands(commands);
}

bool osicommand(std::string_view text, std::string& help, const CommandList* list, bool list_only,
                ReaderLimits limits) {
    return interpreter().execute(text, help, list, list_only, limits);
}

bool TextInterpreter::execute(std::string_view text, std::string& help, const CommandList* list, bool list_only,
                              ReaderLimits limits) {
    // An expansion left by an earlier command never runs with a later one.
    m_again_ = false;
    CommandList starting = list_only && list ? *list : top_;
    if (!list_only && list) starting.append(*list);
    if (!run(starting, text, help, limits, false)) return false;
    if (!m_again_) return true;
    m_again_ = false;
    auto expansion = std::move(m_text_);
    return run(starting, expansion, help, limits, true);
}

bool TextInterpreter::run(const CommandList& list, std::string_view text, std::string& help, ReaderLimits limits,
                          bool expansion) {
    CommandReader reader{text, prefix_, limits};
    const auto* command = reader.get_command(list);
    help = reader.help();
    if (!command) return false;
    // Refused texts get help, and so does a keyword with nothing to run, so that every text is answered.
    if (expansion && command->executor == m_exec) {
        help = fmt::format("{}: a macro may not run another macro\n", prefix_).substr(0, limits.help_room - 1);
        return false;
    }
    if (!command->executor) {
        help = fmt::format("{}: {}: nothing to run\n", prefix_, command->keyword).substr(0, limits.help_room - 1);
        return false;
    }
    refusal_.clear();
    {
        ScopedValue text_answer{bmr.bmrmsk, text_answer_class};
        command->executor(*command);
    }
    if (!refusal_.empty()) {
        help = refusal_.substr(0, limits.help_room - 1);
        return false;
    }
    return true;
}

TextInterpreter::Macro* TextInterpreter::m_find(std::string_view name) {
    for (std::size_t i = 0; i < defined_; ++i) {
        auto& macro = tab_mac_[order_[i]];
        if (m_same(name, macro.command.keyword)) return &macro;
    }
    return nullptr;
}

void TextInterpreter::rebuild_macro_list() {
    macro_commands_.clear();
    for (std::size_t i = 0; i < defined_; ++i) macro_commands_.push_back(tab_mac_[order_[i]].command);
    the_macro_list.assign(macro_commands_);
}

void TextInterpreter::answer_macro(int tag, std::string_view text, const Macro* macro) {
    kernel_record(macro_code);
    if (macro) {
        osibcstr(name_tag, macro->command.keyword);
        osibcstr(body_tag, macro->body);
    } else {
        osibcstr(tag, text);
    }
    osibflush(0);
}

TextInterpreter::Macro* TextInterpreter::new_macro(std::string_view name) {
    auto free = std::ranges::find_if(tab_mac_, [](const Macro& slot) { return !slot.command.executor; });
    if (free == tab_mac_.end()) return nullptr;
    std::ranges::copy(name, free->name.begin());
    free->name[name.size()] = '\0';
    free->command = {std::string_view{free->name.data(), name.size()}, m_exec, {}};
    auto newest_first = order_.begin() + static_cast<std::ptrdiff_t>(defined_);
    std::copy_backward(order_.begin(), newest_first, newest_first + 1);
    order_[0] = static_cast<std::size_t>(free - tab_mac_.begin());
    ++defined_;
    return &*free;
}

void TextInterpreter::define_macro() {
    auto name = counted_text(tab_val[0]);
    auto body = counted_text(body_cell);
    // Each placeholder takes one of the ten value cells: a body with more is not kept.
    auto placeholders = static_cast<std::size_t>(std::ranges::count(body, placeholder));
    auto* macro = placeholders > macro_slots ? nullptr : m_find(name);
    if (!macro && placeholders <= macro_slots) macro = new_macro(name);
    if (!macro) {
        answer_macro(not_stored_tag, name, nullptr);
        return;
    }
    macro->body = body;
    macro->command.parameters = std::span{value_parameters}.first(placeholders);
    rebuild_macro_list();
    answer_macro(0, name, macro);
}

void TextInterpreter::display_macro() {
    auto name = counted_text(tab_val[0]);
    answer_macro(unknown_name_tag, name, m_find(name));
}

void TextInterpreter::delete_macro() {
    auto name = counted_text(tab_val[0]);
    auto* macro = m_find(name);
    if (!macro) {
        answer_macro(unknown_name_tag, name, nullptr);
        return;
    }
    std::string deleted{macro->command.keyword};
    auto slot = static_cast<std::size_t>(macro - tab_mac_.data());
    *macro = {};
    auto place = std::ranges::find(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(defined_), slot);
    std::copy(place + 1, order_.begin() + static_cast<std::ptrdiff_t>(defined_), place);
    --defined_;
    rebuild_macro_list();
    answer_macro(deleted_name_tag, deleted, nullptr);
}

void TextInterpreter::expand_macro(const Command& command) {
    auto* macro = std::ranges::find_if(
        tab_mac_, [&](const Macro& slot) { return slot.command.keyword.data() == command.keyword.data(); });
    if (macro == tab_mac_.end()) return;
    std::string expansion;
    std::size_t next_value = 0;
    for (char c : macro->body) {
        if (c == placeholder && next_value < macro_slots)
            expansion += counted_text(tab_val[next_value++]);
        else
            expansion += c;
    }
    if (expansion.size() > longest_expansion) {
        refusal_ = fmt::format("{}: Macro {}: expansion over {} characters\n", prefix_, macro->command.keyword,
                               longest_expansion);
        return;
    }
    m_text_ = std::move(expansion);
    m_again_ = true;
}

}  // namespace kesta::admin

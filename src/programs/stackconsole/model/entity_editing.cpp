#include "programs/stackconsole/model/entity_editing.h"

#include <algorithm>

#include "programs/stackconsole/model/errors.h"

namespace kesta::console {
namespace {

constexpr int flags_a_group = 8;

bool same_parameter(const cmd::ParameterRecord& a, const cmd::ParameterRecord& b) {
    return a.area == b.area && a.maximum == b.maximum && a.minimum == b.minimum && a.default_value == b.default_value &&
           a.current == b.current && a.save_mark == b.save_mark;
}

bool same_record(const cmd::EntityRecord& a, const cmd::EntityRecord& b) {
    return a.name == b.name && a.number == b.number && a.parameter_count == b.parameter_count &&
           std::ranges::equal(a.parameters, b.parameters, same_parameter) && a.flag_group_count == b.flag_group_count &&
           a.flags == b.flags && a.default_flags == b.default_flags && a.flag_save_marks == b.flag_save_marks &&
           a.contexts_allocated == b.contexts_allocated && a.contexts_in_use == b.contexts_in_use &&
           a.channels_allocated == b.channels_allocated && a.channels_in_use == b.channels_in_use &&
           a.state == b.state && a.title == b.title;
}

int flag_value(const cmd::EntityRecord& record, FlagPlace place) {
    int value = 0;
    cmd::flag_get(record, place.group, place.flag, value);
    return value;
}

/// What the main panels and the additional windows of the session, CLNS transport and CONS transport apply.
struct SaveSets {
    std::vector<int> main_parameters;
    std::vector<FlagPlace> main_flags;
    std::vector<int> additional_parameters;
    std::vector<FlagPlace> additional_flags;
};

const SaveSets& save_sets(int panel) {
    static const std::array<SaveSets, 3> sets{{
        {{0, 1, 2, 3},
         {{2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}},
         {},
         {{0, 0},
          {0, 1},
          {0, 2},
          {0, 5},
          {0, 6},
          {0, 7},
          {1, 0},
          {1, 1},
          {1, 2},
          {1, 3},
          {1, 4},
          {1, 5},
          {1, 6},
          {1, 7}}},
        {{0, 1, 2, 3, 7, 8, 9, 15},
         {{0, 3}, {0, 5}, {0, 6}, {0, 7}, {1, 7}},
         {5, 6, 11, 13, 14, 16, 17},
         {{0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 7}, {1, 7}}},
        {{1, 2, 3, 11, 13, 14, 15, 16},
         {{0, 3}, {0, 4}, {0, 7}, {1, 1}, {1, 3}},
         {0, 4, 5, 6, 7, 8, 9, 10, 12},
         {{0, 0}, {0, 1}, {0, 2}, {0, 5}, {0, 6}}},
    }};
    if (panel < 1 || panel > 3) design_error();
    return sets[static_cast<std::size_t>(panel - 1)];
}

}  // namespace

void EntityEditing::select(std::optional<int> panel) {
    if (panel && (*panel < 0 || *panel >= static_cast<int>(panel_entities.size()))) design_error();
    panel_ = panel;
    if (!panel) return;
    if (*panel == 0 || *panel == 4) every_value_ = true;
    if (*panel == 2 || *panel == 3) every_value_ = false;
}

cmd::EntityRecord& EntityEditing::current_model() {
    if (!panel_) design_error();
    return model_.by_number(panel_entities[static_cast<std::size_t>(*panel_)]);
}

const cmd::EntityRecord& EntityEditing::current_model() const {
    return const_cast<EntityEditing*>(this)->current_model();
}

cmd::EntityRecord& EntityEditing::current_working() {
    if (!panel_) design_error();
    return working_[static_cast<std::size_t>(*panel_)];
}

const cmd::EntityRecord& EntityEditing::working() const {
    return const_cast<EntityEditing*>(this)->current_working();
}

void EntityEditing::refresh(cmd::ConnectionContext& ctx) {
    if (cmd::ent_update(ctx, current_model()) != 0) throw ConsoleError(error_code::generic, ErrorClass::engine);
}

void EntityEditing::take_model() {
    current_working() = current_model();
}

bool EntityEditing::modified() const {
    return panel_ && !same_record(working(), current_model());
}

bool EntityEditing::takes_part(int n) const {
    return every_value_ || working().parameters[static_cast<std::size_t>(n)].save_mark != 0;
}

bool EntityEditing::flag_takes_part(FlagPlace place) const {
    return every_value_ || cmd::flag_save_get(working(), place.group, place.flag) != 0;
}

bool EntityEditing::modified_taking_part() const {
    if (!panel_) return false;
    const auto& model = current_model();
    const auto& copy = working();
    for (int n = 0; n < model.parameter_count; ++n)
        if (takes_part(n) && copy.parameters[static_cast<std::size_t>(n)].current !=
                                 model.parameters[static_cast<std::size_t>(n)].current)
            return true;
    for (int group = model.flag_group_count - 1; group >= 0; --group)
        for (int flag = 0; flag < flags_a_group; ++flag)
            if (flag_takes_part({group, flag}) && flag_value(copy, {group, flag}) != flag_value(model, {group, flag}))
                return true;
    return false;
}

bool EntityEditing::apply(cmd::ConnectionContext& ctx) {
    if (!modified()) return false;
    auto& model = current_model();
    const auto& copy = working();
    for (int n = 0; n < model.parameter_count; ++n) {
        int wanted = copy.parameters[static_cast<std::size_t>(n)].current;
        if (takes_part(n) && wanted != model.parameters[static_cast<std::size_t>(n)].current)
            cmd::parm_set_val(ctx, model, n, wanted, 0);
    }
    for (int group = model.flag_group_count - 1; group >= 0; --group)
        for (int flag = 0; flag < flags_a_group; ++flag) {
            int wanted = flag_value(copy, {group, flag});
            if (flag_takes_part({group, flag}) && wanted != flag_value(model, {group, flag}))
                cmd::flag_set(ctx, model, group, flag, wanted);
        }
    return true;
}

void EntityEditing::defaults() {
    const auto& model = current_model();
    auto& copy = current_working();
    for (int n = 0; n < model.parameter_count; ++n)
        if (takes_part(n))
            copy.parameters[static_cast<std::size_t>(n)].current =
                model.parameters[static_cast<std::size_t>(n)].default_value;
    for (int group = model.flag_group_count - 1; group >= 0; --group)
        for (int flag = 0; flag < flags_a_group; ++flag) {
            int wanted = 0;
            cmd::flag_get_dflt(model, group, flag, wanted);
            if (flag_takes_part({group, flag})) cmd::flag_init(copy, group, flag, wanted);
        }
}

int EntityEditing::parameter(int n) const {
    int value = 0;
    cmd::parm_get_val(working(), n, value, cmd::parameter_field::current);
    return value;
}

bool EntityEditing::set_parameter(int n, int value) {
    auto& copy = current_working();
    if (n < 0 || n >= copy.parameter_count) design_error();
    const auto& parameter = copy.parameters[static_cast<std::size_t>(n)];
    if (value < parameter.minimum || value > parameter.maximum) return false;
    cmd::parm_init(copy, n, value);
    return true;
}

void EntityEditing::reset_parameter(int n) {
    int value = 0;
    cmd::parm_get_val(current_model(), n, value, cmd::parameter_field::current);
    cmd::parm_init(current_working(), n, value);
}

bool EntityEditing::flag(FlagPlace place) const {
    return flag_value(working(), place) != 0;
}

void EntityEditing::set_flag(FlagPlace place, bool on) {
    cmd::flag_init(current_working(), place.group, place.flag, on ? 1 : 0);
}

void EntityEditing::reset_flag(FlagPlace place) {
    cmd::flag_init(current_working(), place.group, place.flag, flag_value(current_model(), place));
}

void EntityEditing::mark(std::span<const int> parameters, std::span<const FlagPlace> flags) {
    auto& model = current_model();
    auto& copy = current_working();
    cmd::ent_save_clean(model);
    cmd::ent_save_clean(copy);
    for (int n : parameters) {
        cmd::parm_save(model, n, cmd::save_operation::set);
        cmd::parm_save(copy, n, cmd::save_operation::set);
    }
    for (auto place : flags) {
        cmd::flag_save(model, place.group, place.flag, 1);
        cmd::flag_save(copy, place.group, place.flag, 1);
    }
}

void EntityEditing::mark_main() {
    if (!panel_) design_error();
    if (*panel_ == 0 || *panel_ == 4) {
        mark({}, {});
        every_value_ = true;
        return;
    }
    const auto& sets = save_sets(*panel_);
    mark(sets.main_parameters, sets.main_flags);
    every_value_ = false;
}

void EntityEditing::mark_additional() {
    if (!panel_) design_error();
    if (*panel_ == 0 || *panel_ == 4) {
        mark({}, {});
        every_value_ = true;
        return;
    }
    const auto& sets = save_sets(*panel_);
    mark(sets.additional_parameters, sets.additional_flags);
    every_value_ = false;
}

bool EntityEditing::stopped() const {
    return current_model().state != cmd::entity_running;
}

bool EntityEditing::status_agrees() const {
    return (current_model().state == cmd::entity_running) == (working().state == cmd::entity_running);
}

void EntityEditing::close(cmd::ConnectionContext& ctx) {
    if (cmd::ent_force(ctx, current_model(), 1) != 0) throw ConsoleError(error_code::generic, ErrorClass::engine);
    current_working().state = cmd::entity_stopped;
}

void EntityEditing::open(cmd::ConnectionContext& ctx) {
    if (cmd::ent_start(ctx, current_model()) != 0) throw ConsoleError(error_code::generic, ErrorClass::engine);
    current_working().state = cmd::entity_running;
}

bool EntityEditing::clns_transport_runs() const {
    return model_.by_number(41).state == cmd::entity_running;
}

}  // namespace kesta::console

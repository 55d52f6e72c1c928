// The Stack Manager's working copies of the engine's entities: one entity at a time is current, its working copy
// takes the panels' edits, and applying sends the differences to the engine.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "programs/stackconsole/model/entities.h"

namespace kesta::console {

/// The Stack Manager's panels, in the order of its entity list.
inline constexpr std::array<int, 5> panel_entities{60, 50, 41, 40, 30};

/// A flag of an entity: its group and its bit (0 the first).
struct FlagPlace {
    int group;
    int flag;
};

class EntityEditing {
public:
    explicit EntityEditing(EntityModel& model) : model_(model) {}

    /// `Xent_current`: the panel's entity becomes current; nothing for none.
    void select(std::optional<int> panel);
    std::optional<int> current_panel() const { return panel_; }

    /// `Xent_refresh`: the current entity's model from the engine; a failure is the engine error.
    void refresh(cmd::ConnectionContext& ctx);
    /// `Xent_backup`: the working copy becomes the model.
    void take_model();
    /// `Xent_modified`: the working copy differs from the model.
    bool modified() const;
    /// `Xent_modified_list`: a parameter or flag that takes part differs.
    bool modified_taking_part() const;
    /// `Xent_apply`: sends each parameter and flag that takes part and differs; true when something was sent
    /// (the backup file is then the caller's to write).
    bool apply(cmd::ConnectionContext& ctx);
    /// `Xent_defaults`: what takes part goes back to the console's defaults.
    void defaults();

    int parameter(int n) const;
    /// The working value, within the engine's range; false when out of it.
    bool set_parameter(int n, int value);
    void reset_parameter(int n);
    bool flag(FlagPlace place) const;
    void set_flag(FlagPlace place, bool on);
    void reset_flag(FlagPlace place);

    /// `Xent_save_main`, `Xent_save_add`: what the main panel or its additional window applies.
    void mark_main();
    void mark_additional();
    /// `Xent_save_all`.
    void take_every_value() { every_value_ = true; }

    /// `Xent_status_get`: the current entity is stopped.
    bool stopped() const;
    /// `Xcheck_status`: model and working copy agree on stopped or running.
    bool status_agrees() const;
    /// `Xent_close`, `Xent_open`: stops or starts the current entity in the engine.
    void close(cmd::ConnectionContext& ctx);
    void open(cmd::ConnectionContext& ctx);
    /// `is_tp4_open`.
    bool clns_transport_runs() const;

    const cmd::EntityRecord& working() const;

private:
    cmd::EntityRecord& current_model();
    const cmd::EntityRecord& current_model() const;
    cmd::EntityRecord& current_working();
    bool takes_part(int n) const;
    bool flag_takes_part(FlagPlace place) const;
    void mark(std::span<const int> parameters, std::span<const FlagPlace> flags);

    EntityModel& model_;
    std::array<cmd::EntityRecord, panel_entities.size()> working_{};
    std::optional<int> panel_;
    bool every_value_ = true;  ///< every parameter and flag takes part, not only the marked ones
};

}  // namespace kesta::console

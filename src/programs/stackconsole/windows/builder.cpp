/*
 * Turns a declarative window specification into a live frame with its panels, panes, controls,
 * menus and groups. The specification's objects are walked in order, each result goes into the
 * record's field of the same index, and filled fields are kept, so a second run creates only what
 * is absent. Procedures are bound by name and looked up in the table at each call. Fitted windows
 * then go through repeated rounds of fitting, stretching and anchoring until the panels stop
 * moving. Object order in the specification therefore matters: a panel comes before its controls,
 * and members come before their group.
 */
#include "programs/stackconsole/windows/builder.h"

#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/layout_group.h"
#include "programs/stackconsole/windows/pictures.h"

namespace kesta::console::windows {

namespace a = toolkit::group_attribute;
using toolkit::LabelPlace;

/// Pixels, in design units, that a fitted panel leaves around its controls: the anchors' usual offset.
constexpr int panel_margin = 10;
// Bounds the loop in build(), so that a layout that never comes to rest still ends.
constexpr int most_settling_rounds = 12;

// Lives only for one build or one creation. The callbacks it installs keep the address of the
// procedure table, not of the builder, so the table must outlive the windows.
class Builder {
public:
    Builder(WindowRecord& record, const ProcedureTable& procedures)
        : record_{record}, procedures_{procedures}, scale_{toolkit::Application::current().scale()} {}

    void build(toolkit::Frame* owner);
    toolkit::Object* create(const ObjectSpec& spec, toolkit::Panel& panel);

private:
    // Does not check for null: build() makes the frame before anything else, and create_object()
    // tests for it.
    toolkit::Frame& frame() { return *record_.frame_; }
    void make_frame(toolkit::Frame* owner);
    toolkit::Panel& make_panel(const ObjectSpec& spec);
    toolkit::TextPane& make_text_pane(const ObjectSpec& spec);
    toolkit::Control& make_control(const ObjectSpec& spec, toolkit::Panel& panel);
    toolkit::LayoutGroup& make_group(const ObjectSpec& spec, toolkit::Panel& panel);
    toolkit::Menu& make_menu(const MenuSpec& spec);
    void bind(toolkit::Control& control, std::string_view notify);
    toolkit::Placeable* placeable(std::string_view name) const;
    bool settle(bool refit);
    // Accepts null, so the build loop can call it before the first panel and after a text pane.
    // The margin is scaled separately across and down.
    void fit(toolkit::Panel* panel) {
        if (panel) panel->fit({scale_.across(panel_margin), scale_.down(panel_margin)});
    }
    void place_anchored_groups();
    void align_hand_placed();

    WindowRecord& record_;
    const ProcedureTable& procedures_;
    toolkit::Scale scale_;
};

// A control belongs to the nearest panel before it in the specification. On a complete record
// nothing is created, but the panels are fitted and settled again.
void Builder::build(toolkit::Frame* owner) {
    if (!record_.frame_) make_frame(owner);
    toolkit::Panel* panel = nullptr;
    const auto& objects = record_.spec_.objects;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const ObjectSpec& spec = objects[i];
        auto& field = record_.fields_[i];
        if (spec.kind == Kind::panel) {
            // The previous panel has all its controls by now. It must be fitted before the next
            // one is made, because a panel placed below it reads its bottom edge.
            fit(panel);
            if (!field) field = &make_panel(spec);
            panel = static_cast<toolkit::Panel*>(field);
        } else if (spec.kind == Kind::text_pane) {
            fit(panel);
            // A text pane ends the current panel: controls listed after it are skipped until
            // another panel comes.
            panel = nullptr;
            if (!field) field = &make_text_pane(spec);
        } else if (!field && panel) {
            field = create(spec, *panel);
        }
    }
    // The last panel has no successor to trigger its fit.
    fit(panel);
    if (!record_.spec_.frame.fitted) return;
    // Anchoring again inside the stretched panels moves what the fit measured: the fit and the anchoring
    // are repeated until they agree (the difference halves each round), so that a later initialise of the
    // complete record finds every object where it is.
    settle(false);
    // The first round needed no refit, since the walk above had just fitted each panel. With it
    // counted, there are at most twelve rounds.
    for (int round = 1; round < most_settling_rounds && settle(true); ++round) {
    }
}

// Runs one layout round and tells whether any panel ended up elsewhere or with another size. The
// comparison comes after the stretch, so a panel that refits to 300 and is stretched back to 400
// counts as unmoved. What anchoring does to the controls shows in the panels only at the next
// refit.
bool Builder::settle(bool refit) {
    std::vector<toolkit::Rect> before;
    // Adoption order, matched by index with the second list below; no panel is created or
    // destroyed in between.
    for (auto* panel : frame().panels()) before.push_back(panel->placement());
    if (refit) {
        for (const ObjectSpec& spec : record_.spec_.objects) {
            if (spec.kind != Kind::panel) continue;
            auto* panel = record_.get<toolkit::Panel>(spec.name);
            fit(panel);
            // Specification order lets a shift travel down a column: the panel above has already
            // been refitted and moved when its bottom is read.
            if (!spec.below.empty()) {
                const toolkit::Rect above = record_.get<toolkit::Panel>(spec.below)->placement();
                panel->place_at({panel->placement().x, above.bottom() + scale_.down(spec.gap)});
            }
        }
    }
    frame().fit();
    frame().stretch();
    // The panels are now as wide as the frame: the anchored groups take their places against it again.
    place_anchored_groups();
    // Follows the anchoring, because the object aligned with may sit in a group that has just
    // moved.
    align_hand_placed();
    const auto panels = frame().panels();
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const toolkit::Rect now = panels[i]->placement();
        if (now.x != before[i].x || now.y != before[i].y || now.width != before[i].width ||
            now.height != before[i].height)
            return true;
    }
    return false;
}

// The owner matters only here; a record that already has its frame ignores the one it is given.
void Builder::make_frame(toolkit::Frame* owner) {
    const FrameSpec& spec = record_.spec_.frame;
    toolkit::FrameOptions options{
        .command = spec.command,
        .title = std::string{spec.title},
        .size = {scale_.across(spec.width), scale_.down(spec.height)},
        .footer = spec.footer,
        .resize_corner = spec.resize_corner,
        .pin_in = spec.pin_in,
    };
    if (spec.icon)
        options.icon = picture(PictureId::application), options.icon_mask = picture(PictureId::application_mask);
    record_.frame_ = std::make_unique<toolkit::Frame>(spec.name, options, owner);
    record_.frame_->set_instance(&record_);
    if (!spec.done.empty())
        record_.frame_->set_done_procedure([table = &procedures_, name = spec.done](toolkit::Frame& frame) {
            // The name is looked up at each dismissal. If the table lacks it the frame is hidden,
            // so the user can still get rid of the window.
            if (auto* done = table->find<DoneProcedure>(name))
                (*done)(frame);
            else
                frame.hide();
        });
}

toolkit::Panel& Builder::make_panel(const ObjectSpec& spec) {
    int y = scale_.down(spec.y);
    // With a panel named above, spec.y is ignored: a bottom edge at 120 and a gap that scales to 8
    // put this panel at 128. The named panel must already exist.
    if (!spec.below.empty()) {
        const toolkit::Rect above = record_.get<toolkit::Panel>(spec.below)->placement();
        y = above.bottom() + scale_.down(spec.gap);
    }
    // A negative width or height is passed on as -1 and not scaled, since the panel reads it as
    // reaching the frame's edge.
    const toolkit::PanelOptions options{
        .at = {scale_.across(spec.x), y, spec.width < 0 ? -1 : scale_.across(spec.width),
               spec.height < 0 ? -1 : scale_.down(spec.height)},
        .border = spec.border,
        .hidden = spec.hidden,
        .fills_height = spec.fills,
    };
    auto& panel = frame().adopt<toolkit::Panel>(frame(), spec.name, options);
    panel.set_instance(&record_);
    if (spec.help) panel.set_help_key(std::string{record_.spec_.help_module} + ":" + std::string{spec.name});
    // Panels with the same stack value share one vector, made when the first of them arrives.
    // Showing a panel as it joins hides those that joined earlier, so the last one not marked
    // hidden is the one seen after the build.
    if (spec.stack) {
        auto& stack = record_.stacks_[spec.stack];
        if (!stack) stack = std::make_shared<std::vector<toolkit::Panel*>>();
        panel.stack_with(stack);
        if (!spec.hidden) panel.show();
    }
    return panel;
}

toolkit::TextPane& Builder::make_text_pane(const ObjectSpec& spec) {
    int y = scale_.down(spec.y);
    // Starts right at the bottom of the panel above; the gap is not used for panes.
    if (!spec.below.empty()) y = record_.get<toolkit::Panel>(spec.below)->placement().bottom();
    const toolkit::TextPaneOptions options{
        .at = {scale_.across(spec.x), y, spec.width < 0 ? -1 : scale_.across(spec.width),
               spec.height < 0 ? -1 : scale_.down(spec.height)},
        .borders = spec.border,
        .read_only = spec.read_only,
    };
    auto& pane = frame().adopt<toolkit::TextPane>(frame(), spec.name, options);
    pane.set_instance(&record_);
    return pane;
}

toolkit::Object* Builder::create(const ObjectSpec& spec, toolkit::Panel& panel) {
    // Groups leave early: their position is passed as attributes in make_group, and the control
    // set-up below does not apply to them.
    if (spec.kind == Kind::group) return &make_group(spec, panel);
    auto& control = make_control(spec, panel);
    control.place_at({scale_.across(spec.x), scale_.down(spec.y)});
    control.set_instance(&record_);
    if (spec.help) control.set_help_key(std::string{record_.spec_.help_module} + ":" + std::string{spec.name});
    if (spec.inactive) control.set_inactive(true);
    if (spec.hidden) control.set_shown(false);
    // Bound last, so nothing done to the control during set-up can reach the program's procedure.
    bind(control, spec.notify);
    return &control;
}

// The result is owned by the frame through adopt(). Each control is made at a default place;
// create() moves it.
toolkit::Control& Builder::make_control(const ObjectSpec& spec, toolkit::Panel& panel) {
    auto& f = frame();
    const LabelPlace place = spec.label_above ? LabelPlace::above : LabelPlace::left;
    const toolkit::TextFieldOptions text{
        .shown = spec.shown,
        .stored = spec.stored,
        .read_only = spec.read_only,
        .label_place = place,
        .value = spec.text,
    };
    auto choices = [&] { return std::vector<std::string>(spec.choices.begin(), spec.choices.end()); };
    switch (spec.kind) {
    case Kind::button: return f.adopt<toolkit::Button>(panel, spec.name, spec.label);
    case Kind::image_button: {
        // A local, so the pointer handed to the button is good only while the button is being
        // constructed.
        const toolkit::Picture image = picture(spec.picture);
        return f.adopt<toolkit::Button>(panel, spec.name, spec.label, &image);
    }
    // The menu is an argument, so it is built and adopted before its button. When the frame drops
    // its objects from the back, the button goes first.
    case Kind::menu_button: return f.adopt<toolkit::MenuButton>(panel, spec.name, spec.label, make_menu(*spec.menu));
    case Kind::message: return f.adopt<toolkit::Message>(panel, spec.name, spec.label, spec.bold);
    case Kind::text_field: return f.adopt<toolkit::TextField>(panel, spec.name, spec.label, text);
    case Kind::numeric_field:
        return f.adopt<toolkit::NumericField>(panel, spec.name, spec.label, text, spec.min, spec.max, spec.value);
    case Kind::exclusive_choice:
    case Kind::choice_stack:
        return f.adopt<toolkit::Choice>(panel, spec.name, spec.label,
                                        toolkit::ChoiceOptions{
                                            .style = spec.kind == Kind::choice_stack ? toolkit::ChoiceStyle::stack
                                                                                     : toolkit::ChoiceStyle::exclusive,
                                            .choices = choices(),
                                            .rows = spec.rows,
                                            .columns = spec.columns,
                                            .value = spec.value,
                                            .default_choice = spec.default_choice,
                                            .label_place = place,
                                        });
    case Kind::toggles:
    case Kind::check_boxes:
        // A column count below one is raised to one.
        return f.adopt<toolkit::Toggles>(panel, spec.name, spec.label,
                                         toolkit::TogglesOptions{
                                             .check_boxes = spec.kind == Kind::check_boxes,
                                             .choices = choices(),
                                             .columns = std::max(spec.columns, 1),
                                             .value = static_cast<std::uint32_t>(spec.value),
                                             .label_place = place,
                                         });
    case Kind::scrolling_list:
        return f.adopt<toolkit::ScrollingList>(
            panel, spec.name,
            toolkit::ScrollingListOptions{
                .title = spec.title,
                .rows = spec.list_rows,
                .width = scale_.across(spec.list_width),
                .exclusive = true,
                .choose_none = spec.choose_none,
                .initial_rows = std::vector<std::string>(spec.initial_rows.begin(), spec.initial_rows.end()),
            });
    // These kinds are handled elsewhere: panels and panes in build(), groups in create(). One that
    // gets here, for instance a panel's name given to create_object(), ends in the exception
    // below.
    case Kind::panel:
    case Kind::text_pane:
    case Kind::group: break;
    }
    throw std::logic_error{"not a control: " + std::string{spec.name}};
}

toolkit::Menu& Builder::make_menu(const MenuSpec& spec) {
    auto& menu = frame().adopt<toolkit::Menu>(frame(), spec.name, spec.pin_title);
    menu.set_instance(&record_);
    for (std::size_t i = 0; i < spec.items.size(); ++i) {
        auto& item = menu.add_item(spec.items.items[i]);
        // The procedure list may be shorter than the item list: with three items and one
        // procedure, only the first item is bound. An empty name in the middle leaves its item
        // unbound.
        const std::string_view procedure = i < spec.item_procedures.size() ? spec.item_procedures.items[i] : "";
        if (!procedure.empty())
            item.set_procedure([table = &procedures_, procedure](toolkit::MenuItem& chosen, toolkit::MenuOperation op) {
                if (auto* call = table->find<MenuItemProcedure>(procedure)) (*call)(chosen, op);
            });
    }
    if (!spec.procedure.empty())
        menu.set_procedure(
            [table = &procedures_, name = spec.procedure](toolkit::Menu& chosen, toolkit::MenuOperation op) {
                if (auto* call = table->find<MenuProcedure>(name)) (*call)(chosen, op);
            });
    return menu;
}

// The control's dynamic type picks the callback's signature; a type without a branch, such as a
// message, stays unbound. The callbacks copy the view, not the characters, so the specification's
// text must outlive the control.
void Builder::bind(toolkit::Control& control, std::string_view notify) {
    if (notify.empty()) return;
    const ProcedureTable* table = &procedures_;
    if (auto* button = dynamic_cast<toolkit::Button*>(&control)) {
        button->set_procedure([table, notify](toolkit::Button& pressed, const toolkit::Event& event) {
            if (auto* call = table->find<ButtonProcedure>(notify)) (*call)(pressed, event);
        });
    } else if (auto* field = dynamic_cast<toolkit::TextField*>(&control)) {
        field->set_procedure([table, notify](toolkit::TextField& typed, const toolkit::Event& event) {
            auto* call = table->find<TextProcedure>(notify);
            // A text field must return a directive, so a name not found in the table gives the
            // toolkit's default for the event. A list returns 0 in that case, and the other
            // controls do nothing.
            return call ? (*call)(typed, event) : toolkit::default_text_directive(event);
        });
    } else if (auto* choice = dynamic_cast<toolkit::Choice*>(&control)) {
        choice->set_procedure([table, notify](toolkit::Choice& chosen, int value, const toolkit::Event& event) {
            if (auto* call = table->find<ChoiceProcedure>(notify)) (*call)(chosen, value, event);
        });
    } else if (auto* toggles = dynamic_cast<toolkit::Toggles*>(&control)) {
        toggles->set_procedure(
            [table, notify](toolkit::Toggles& set, std::uint32_t value, const toolkit::Event& event) {
                if (auto* call = table->find<TogglesProcedure>(notify)) (*call)(set, value, event);
            });
    } else if (auto* list = dynamic_cast<toolkit::ScrollingList*>(&control)) {
        list->set_procedure([table, notify](toolkit::ScrollingList& rows, std::string_view text, void* data,
                                            toolkit::ListOperation operation, const toolkit::Event& event, int row) {
            auto* call = table->find<ListProcedure>(notify);
            return call ? (*call)(rows, text, data, operation, event, row) : 0;
        });
    }
}

toolkit::LayoutGroup& Builder::make_group(const ObjectSpec& spec, toolkit::Panel& panel) {
    auto& group = frame().adopt<toolkit::LayoutGroup>(panel, spec.name);
    group.set_instance(&record_);
    std::vector<toolkit::Placeable*> members;
    // Members are looked up among the objects already created. A name that yields nothing is left
    // out without an error, so a member listed after its group would not join it.
    for (auto member : spec.members)
        if (auto* found = placeable(member)) members.push_back(found);
    std::vector<toolkit::GroupAttribute> attributes{
        a::Layout{spec.layout},
        a::HorizontalSpacing{scale_.across(spec.horizontal_spacing)},
        a::VerticalSpacing{scale_.down(spec.vertical_spacing)},
        a::RowAlign{spec.row_alignment},
        a::ColumnAlign{spec.column_alignment},
        a::Members{std::move(members)},
        a::X{scale_.across(spec.x)},
        a::Y{scale_.down(spec.y)},
    };
    // Zero means the specification gives no row count, and the attribute is then not sent at all.
    if (spec.grid_rows) attributes.push_back(a::Rows{spec.grid_rows});
    // The anchor points and offsets have meaning only relative to an object, so without an anchor
    // the group keeps the X and Y given above.
    if (!spec.anchor.empty()) {
        attributes.push_back(a::AnchorObject{placeable(spec.anchor)});
        attributes.push_back(a::AnchorPoint{spec.anchor_point});
        attributes.push_back(a::ReferencePoint{spec.reference_point});
        attributes.push_back(a::HorizontalOffset{scale_.across(spec.horizontal_offset)});
        attributes.push_back(a::VerticalOffset{scale_.down(spec.vertical_offset)});
    }
    // Stands last, after everything that describes the group, and the whole list goes to set() in
    // a single call.
    attributes.push_back(a::EndOfCreation{});
    group.set(attributes);
    return group;
}

toolkit::Placeable* Builder::placeable(std::string_view name) const {
    // Also null for an object that exists but cannot be placed, so callers test the result.
    return dynamic_cast<toolkit::Placeable*>(record_.object(name));
}

void Builder::place_anchored_groups() {
    // Null fields fail the cast and are passed over. A group inside another is skipped because its
    // parent places it; anchoring it here would pull it out of the parent's layout.
    for (auto* field : record_.fields_)
        if (auto* group = dynamic_cast<toolkit::LayoutGroup*>(field);
            group && group->anchor_object() && !group->parent_group())
            group->anchor();
}

void Builder::align_hand_placed() {
    const auto& objects = record_.spec_.objects;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto* placed = dynamic_cast<toolkit::Placeable*>(record_.fields_[i]);
        auto* reference = objects[i].align_with.empty() ? nullptr : placeable(objects[i].align_with);
        if (!placed || !reference) continue;
        const toolkit::Rect at = placed->placement();
        // Lines up the values, not the labels. If the reference's value is at 120 and this object
        // sits at 10 with its value at 70, the value is 60 in from the edge, so the object moves
        // to 60 and its value lands on 120. The height on the panel is unchanged.
        placed->place_at({reference->value_position().x - (placed->value_position().x - at.x), at.y});
    }
}

// Given a record, fills in what it lacks; given null, makes a new one and returns it as a plain
// pointer that nothing here keeps. Null comes back only if that allocation fails.
WindowRecord* initialize_window(const WindowSpec& spec, WindowRecord* record, toolkit::Frame* owner,
                                const ProcedureTable& procedures) {
    if (!record) record = new (std::nothrow) WindowRecord{spec};
    if (!record) return nullptr;
    Builder{*record, procedures}.build(owner);
    return record;
}

// Creates a single object of a window whose frame exists; an unknown name or a record without a
// frame gives null. An object already present is returned as it is, and the parent is then
// ignored. The panel is neither refitted nor settled afterwards, so the caller sees to any change
// of layout.
toolkit::Object* create_object(WindowRecord& record, std::string_view name, toolkit::Panel& parent,
                               const ProcedureTable& procedures) {
    const int index = record.index_of(name);
    if (index < 0 || !record.frame()) return nullptr;
    // A reference to the record's own pointer, so the assignment below also registers the new
    // object there.
    auto*& field = record.fields_[index];
    if (!field) field = Builder{record, procedures}.create(record.spec().objects[index], parent);
    return field;
}

}  // namespace kesta::console::windows

// The fixed tables a window is built from: its frame, then its panels, controls, groups and text panes
// in creation order. Positions, sizes, spacings and offsets are design units, which the builder scales
// to the windows' font.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "programs/stackconsole/toolkit/group.h"

namespace kesta::console::windows {

/// A short list of texts held in place, so that tables of them can be constant.
template <std::size_t Capacity>
struct Texts {
    std::array<std::string_view, Capacity> items{};
    std::size_t count = 0;

    constexpr Texts() = default;
    constexpr Texts(std::initializer_list<std::string_view> list) {
        for (auto text : list) items[count++] = text;
    }
    constexpr const std::string_view* begin() const { return items.data(); }
    constexpr const std::string_view* end() const { return items.data() + count; }
    constexpr std::size_t size() const { return count; }
    constexpr bool empty() const { return count == 0; }
};

using Choices = Texts<17>;
using Members = Texts<9>;

enum class Kind {
    panel,
    text_pane,
    button,
    image_button,
    menu_button,
    message,
    text_field,
    numeric_field,
    exclusive_choice,
    choice_stack,
    toggles,
    check_boxes,
    scrolling_list,
    group,
};

/// The stored pictures of the main window and of the selector buttons.
enum class PictureId { none, application, application_mask, stack_manager, esis, addresses, routes, selector };

struct MenuSpec {
    std::string_view name;
    Texts<5> items;
    Texts<5> item_procedures;    // one per item; empty for an item without one
    std::string_view procedure;  // one for all the items
    std::string_view pin_title;
};

struct ObjectSpec {
    Kind kind;
    std::string_view name;
    std::string_view label = {};
    int x = 0;
    int y = 0;

    // Panels and text panes: a panel starts below another (read at its creation) plus a gap.
    std::string_view below = {};
    int gap = 0;
    int width = 0;  // -1 reaches the frame's edge
    int height = 0;
    bool border = false;
    bool fills = false;  // stretched to the frame's bottom edge at the end
    int stack = 0;       // panels of one stack lie in one place and only one is seen

    // Controls.
    bool bold = false;
    bool label_above = false;
    int shown = 0;
    int stored = 80;
    bool read_only = false;
    int min = 0;
    int max = 0;
    int value = 0;
    std::string_view text = {};
    bool inactive = false;
    bool hidden = false;
    Choices choices = {};
    int rows = 0;
    int columns = 0;
    bool choose_none = false;
    int default_choice = 0;
    std::string_view title = {};
    int list_rows = 0;
    int list_width = 0;
    Texts<2> initial_rows = {};
    PictureId picture = PictureId::none;
    std::string_view notify = {};
    bool help = false;  // carries the help key "<module>:<name>"
    const MenuSpec* menu = nullptr;
    /// A control placed by hand under another, whose value it starts at once the window is laid out.
    std::string_view align_with = {};

    // Groups, made after their members.
    Members members = {};
    toolkit::LayoutType layout = toolkit::LayoutType::none;
    int horizontal_spacing = 10;
    int vertical_spacing = 10;
    toolkit::RowAlignment row_alignment = toolkit::RowAlignment::top_edges;
    toolkit::ColumnAlignment column_alignment = toolkit::ColumnAlignment::left_edges;
    int grid_rows = 0;
    std::string_view anchor = {};
    toolkit::Compass anchor_point = toolkit::Compass::north_west;
    toolkit::Compass reference_point = toolkit::Compass::north_west;
    int horizontal_offset = 0;
    int vertical_offset = 0;
};

struct FrameSpec {
    std::string_view name;
    std::string_view title;
    int width = 0;
    int height = 0;
    bool command = true;
    bool footer = true;
    bool resize_corner = false;
    bool pin_in = false;
    bool hidden = true;
    std::string_view done = {};
    bool icon = false;
    bool fitted = true;  // fitted to its panels and the panels stretched at the end
};

struct WindowSpec {
    std::string_view module;       // the help keys' and creation routines' prefix, such as "stackctx_popup2"
    std::string_view help_module;  // the help keys' module, such as "stackctx"
    FrameSpec frame;
    std::span<const ObjectSpec> objects;
};

}  // namespace kesta::console::windows

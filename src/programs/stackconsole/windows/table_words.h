// The words the window tables are written in; only the tables' own files include this.
#pragma once

#include "programs/stackconsole/windows/spec.h"

namespace kesta::console::windows::words {

using enum Kind;
using enum PictureId;
using toolkit::ColumnAlignment;
using toolkit::Compass;
using toolkit::LayoutType;
using toolkit::RowAlignment;

constexpr auto row = LayoutType::row;
constexpr auto column = LayoutType::column;
constexpr auto grid = LayoutType::row_column;
constexpr auto no_layout = LayoutType::none;

constexpr auto top_edges = RowAlignment::top_edges;
constexpr auto middles = RowAlignment::centre_lines;
constexpr auto left_edges = ColumnAlignment::left_edges;
constexpr auto values = ColumnAlignment::value_positions;
constexpr auto centres = ColumnAlignment::centre_lines;

constexpr auto north = Compass::north;
constexpr auto north_west = Compass::north_west;
constexpr auto north_east = Compass::north_east;
constexpr auto west = Compass::west;
constexpr auto east = Compass::east;
constexpr auto centre = Compass::centre;
constexpr auto south_east = Compass::south_east;
constexpr auto south_west = Compass::south_west;

constexpr Choices hex_char = {"Hex", "Char"};
constexpr Choices on_off = {"On", "Off"};
constexpr Choices pdu_sizes = {"128", "256", "512", "1024", "2048", "4096", "8192"};

constexpr bool no_help = false;

/// The common rows: a push button, a numeric field of three digits, a value shown and not edited, a
/// field the user types in, and a row of buttons on one centre line.
constexpr ObjectSpec push(std::string_view name, std::string_view label, int x, int y, std::string_view notify,
                          bool help = true) {
    return {.kind = button, .name = name, .label = label, .x = x, .y = y, .notify = notify, .help = help};
}

constexpr ObjectSpec number(std::string_view name, std::string_view label, int x, int y, int min, int max,
                            std::string_view notify, int value = 0) {
    return {.kind = numeric_field,
            .name = name,
            .label = label,
            .x = x,
            .y = y,
            .shown = 3,
            .min = min,
            .max = max,
            .value = value,
            .notify = notify,
            .help = true};
}

constexpr ObjectSpec display(std::string_view name, std::string_view label, int x, int y, int shown,
                             std::string_view text, bool help = true) {
    return {.kind = text_field,
            .name = name,
            .label = label,
            .x = x,
            .y = y,
            .shown = shown,
            .read_only = true,
            .text = text,
            .help = help};
}

constexpr ObjectSpec entry(std::string_view name, std::string_view label, int x, int y, int shown, int stored,
                           std::string_view notify) {
    return {.kind = text_field,
            .name = name,
            .label = label,
            .x = x,
            .y = y,
            .shown = shown,
            .stored = stored,
            .notify = notify,
            .help = true};
}

constexpr ObjectSpec row_group(std::string_view name, int x, int y, Members members, int spacing = 10,
                               RowAlignment alignment = middles) {
    return {.kind = group,
            .name = name,
            .x = x,
            .y = y,
            .members = members,
            .layout = row,
            .horizontal_spacing = spacing,
            .row_alignment = alignment};
}

/// Labelled choices: check boxes or a choice stack.
constexpr ObjectSpec choices_of(Kind kind, bool label_above, std::string_view name, std::string_view label, int x,
                                int y, Choices choices, std::string_view notify, int columns) {
    return {.kind = kind,
            .name = name,
            .label = label,
            .x = x,
            .y = y,
            .label_above = label_above,
            .choices = choices,
            .columns = columns,
            .notify = notify,
            .help = true};
}

/// A column of check boxes under their label.
constexpr ObjectSpec boxes(std::string_view name, std::string_view label, int x, int y, Choices choices,
                           std::string_view notify, int columns = 1) {
    return choices_of(check_boxes, true, name, label, x, y, choices, notify, columns);
}

/// A choice stack with its label left of it.
constexpr ObjectSpec stack_of(std::string_view name, std::string_view label, int x, int y, Choices choices,
                              std::string_view notify, int columns = 1) {
    return choices_of(choice_stack, false, name, label, x, y, choices, notify, columns);
}

constexpr ObjectSpec column_group(std::string_view name, int x, int y, Members members, ColumnAlignment alignment,
                                  int spacing = 10) {
    return {.kind = group,
            .name = name,
            .x = x,
            .y = y,
            .members = members,
            .layout = column,
            .vertical_spacing = spacing,
            .column_alignment = alignment};
}

constexpr ObjectSpec top_row_group(std::string_view name, int x, int y, Members members, int spacing) {
    return row_group(name, x, y, members, spacing, top_edges);
}

/// The outer column of a panel, centred under the panel's top edge at the given distance.
constexpr ObjectSpec centred_column(std::string_view name, int x, int y, Members members, int spacing,
                                    std::string_view panel, int below_top) {
    return {.kind = group,
            .name = name,
            .x = x,
            .y = y,
            .members = members,
            .layout = column,
            .vertical_spacing = spacing,
            .column_alignment = centres,
            .anchor = panel,
            .anchor_point = north,
            .reference_point = north,
            .vertical_offset = below_top};
}

}  // namespace kesta::console::windows::words

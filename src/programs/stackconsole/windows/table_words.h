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

}  // namespace kesta::console::windows::words

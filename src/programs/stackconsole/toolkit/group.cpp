/*
 * Places the members of a group in a row, a column, a grid or where they already stand, and keeps
 * the group's rectangle in step with them. A list of attributes is read in full first; layout, an
 * explicit move and the initial position then follow in that order, once creation has ended.
 * Layout climbs from the changed group through its parents, since a new size inside shifts what
 * stands around it. Members are pointed to, not owned, and carry a pointer back to the group that
 * claimed them.
 */
#include "programs/stackconsole/toolkit/group.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "programs/stackconsole/toolkit/errors.h"

namespace kesta::console::toolkit {
namespace {

constexpr std::string_view class_name = "Group";

/// The group's rectangle and positions are 16-bit quantities, as the objects it places.
int sixteen_bits(int value) {
    // Values outside the range wrap round: 40000 becomes -25536.
    return static_cast<std::int16_t>(value);
}

// The width of whatever stands left of the value: a member at x 10 with its value at x 60 gives
// 50. Value alignment rests on this distance.
int label_part(const Placeable& member) {
    return member.value_position().x - member.placement().x;
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Members are not deleted but are written to here, so they must still exist. One that another
// group has claimed since keeps its pointer to that group.
Group::~Group() {
    for (auto* member : members_)
        if (member->parent_group_ == this) member->parent_group_ = nullptr;
}

void Group::set(std::span<const GroupAttribute> attributes) {
    SetResult result;
    for (const auto& attribute : attributes) take(attribute, result);
    if (!created_) return;
    // Layout comes before the move because it may anchor the group; a position given in the same
    // list then has the last word.
    if (result.needs_layout) layout();
    if (result.moved) move_to(result.move);
    if (result.ended_creation && !anchor_object_) move_to(initial_);
}

void Group::take(const GroupAttribute& attribute, SetResult& result) {
    namespace a = group_attribute;
    auto position = [&](std::optional<int> x, std::optional<int> y) {
        if (!created_) {
            // Before creation ends there is nothing to move, so the position is only noted. It
            // also goes into rect_, which a grid takes as its origin.
            if (x) initial_.x = rect_.x = sixteen_bits(*x);
            if (y) initial_.y = rect_.y = sixteen_bits(*y);
            return;
        }
        // Starting from the present corner lets X alone keep y, and lets X and Y in one list merge
        // into a single move.
        if (!result.moved) result.move = {rect_.x, rect_.y};
        if (x) result.move.x = *x;
        if (y) result.move.y = *y;
        result.moved = true;
    };
    std::visit(Overloaded{
                   [&](const a::Layout& v) { layout_type_ = v.value, result.needs_layout = true; },
                   [&](const a::Rows& v) {
                       rows_ = v.value;
                       // The count given last decides how the grid is filled, so a positive row
                       // count switches the column count off.
                       if (v.value > 0) rows_given_ = true, columns_given_ = false;
                       result.needs_layout = true;
                   },
                   [&](const a::Columns& v) {
                       columns_ = v.value;
                       if (v.value > 0) columns_given_ = true, rows_given_ = false;
                       result.needs_layout = true;
                   },
                   [&](const a::HorizontalSpacing& v) { horizontal_spacing_ = v.value, result.needs_layout = true; },
                   [&](const a::VerticalSpacing& v) { vertical_spacing_ = v.value, result.needs_layout = true; },
                   [&](const a::RowAlign& v) { row_alignment_ = v.value, result.needs_layout = true; },
                   [&](const a::ColumnAlign& v) { column_alignment_ = v.value, result.needs_layout = true; },
                   [&](const a::Members& v) { replace_members(v.value), result.needs_layout = true; },
                   [&](const a::ReplaceMember& v) {
                       replace_member(v.old_member, v.new_member);
                       result.needs_layout = true;
                   },
                   [&](const a::AnchorObject& v) { anchor_object_ = v.value, result.needs_layout = true; },
                   [&](const a::AnchorPoint& v) { anchor_point_ = v.value, result.needs_layout = true; },
                   [&](const a::ReferencePoint& v) { reference_point_ = v.value, result.needs_layout = true; },
                   [&](const a::HorizontalOffset& v) { horizontal_offset_ = v.value, result.needs_layout = true; },
                   [&](const a::VerticalOffset& v) { vertical_offset_ = v.value, result.needs_layout = true; },
                   [&](const a::LayoutEnabled& v) {
                       layout_enabled_ = v.value;
                       if (v.value) result.needs_layout = true;
                   },
                   [&](const a::Shown& v) {
                       // Reaches the members held at this moment; in one list, new members must
                       // come before this attribute to receive it.
                       for (auto* member : members_) member->pass_shown(v.value);
                       shown_ = v.value;
                   },
                   [&](const a::Inactive& v) {
                       for (auto* member : members_) member->pass_inactive(v.value);
                       inactive_ = v.value;
                   },
                   [&](const a::X& v) { position(v.value, std::nullopt); },
                   [&](const a::Y& v) { position(std::nullopt, v.value); },
                   [&](const a::ValueX& v) {
                       // Turns a wish for the value's position into one for the left edge: with
                       // the group at 20 and its value at 70, asking for 100 moves the group to
                       // 50.
                       if (created_) position(rect_.x + (v.value - value_.x), std::nullopt);
                   },
                   [&](const a::EndOfCreation&) {
                       created_ = true;
                       result.needs_layout = true;
                       result.ended_creation = true;
                   },
               },
               attribute);
}

void Group::replace_members(std::vector<Placeable*> members) {
    // Old members are released before the new ones are claimed, so a member in both lists ends up
    // belonging to this group.
    for (auto* member : members_)
        if (member->parent_group_ == this) member->parent_group_ = nullptr;
    // Nulls are dropped here and refused in replace_member, which is why the loops over members_
    // dereference without a check.
    std::erase(members, nullptr);
    members_ = std::move(members);
    for (auto* member : members_) member->parent_group_ = this;
}

void Group::replace_member(Placeable* old_member, Placeable* new_member) {
    if (std::ranges::find(members_, old_member) == members_.end() || !new_member) {
        report_error("member not found, not replaced", class_name);
        return;
    }
    std::ranges::replace(members_, old_member, new_member);
    // Releasing before claiming matters when a member is replaced by itself: the other order would
    // leave it without a parent.
    if (old_member->parent_group_ == this) old_member->parent_group_ = nullptr;
    new_member->parent_group_ = this;
}

// Lays out this group, then each parent in turn, and returns the group where the climb ended. An
// empty group or one with layout disabled stops it there, without anchoring. Only a group with no
// parent is anchored here; a nested one is anchored by layout_none of its parent.
Group* Group::layout() {
    Group* group = this;
    for (;;) {
        if (group->members_.empty() || !group->layout_enabled_) return group;
        group->place_members();
        // Measured after placing, because the rectangle of a row or column is read from where the
        // members now stand.
        group->rect_ = group->rectangle();
        group->value_ = group->first_value_position();
        if (auto* parent = group->parent_group()) {
            group = parent;
            continue;
        }
        if (group->anchor_object_) group->anchor();
        return group;
    }
}

Group* Group::anchor() {
    if (!anchor_object_) return this;
    const Rect anchor_rect = anchor_object_->placement();
    Point target = compass_point(anchor_rect, anchor_point_);
    // A group anchored to the panel that holds it takes the point in the panel's own coordinates.
    if (anchor_object_->placement_parent() != parent_) target.x -= anchor_rect.x, target.y -= anchor_rect.y;
    const Point reference = compass_point(rect_, reference_point_);
    // Moves the corner so that the reference point meets the target. For a target x of 100, an
    // offset of 5 and a group at 10, 40 wide, held by its north_east point at 50, the corner goes
    // to 100 - 40 + 5 = 65 and the right edge to 105.
    move_to({target.x + (rect_.x - reference.x) + horizontal_offset_,
             target.y + (rect_.y - reference.y) + vertical_offset_});
    return this;
}

void Group::move_to(Point at) {
    // Members shift by the same distance, which keeps their arrangement. The distance is taken
    // from the old rect_, so that is updated only afterwards.
    const int dx = at.x - rect_.x;
    const int dy = at.y - rect_.y;
    for (auto* member : members_) {
        const Rect r = member->placement();
        member->place_at({r.x + dx, r.y + dy});
    }
    rect_.x = sixteen_bits(at.x);
    rect_.y = sixteen_bits(at.y);
    value_ = first_value_position();
}

void Group::place_members() {
    switch (layout_type_) {
    case LayoutType::none: return layout_none();
    case LayoutType::row: return layout_row();
    case LayoutType::column: return layout_column();
    case LayoutType::row_column: return layout_row_column();
    }
}

// Plain members stay where they are; nested groups follow their anchor objects, and those without
// one do not move.
void Group::layout_none() {
    for (auto* member : members_)
        if (auto* group = dynamic_cast<Group*>(member)) group->anchor();
}

void Group::layout_row() {
    const Rect first = members_.front()->placement();
    // The first member stays put and sets the line for the rest, so the group must not be empty.
    // With a first member at y 10, 30 high, the centre line is 25, and a member 20 high goes to y
    // 15.
    const int line = row_alignment_ == RowAlignment::top_edges      ? first.y
                     : row_alignment_ == RowAlignment::centre_lines ? first.y + first.height / 2
                                                                    : first.bottom();
    Rect previous = first;
    for (auto* member : std::span{members_}.subspan(1)) {
        const Rect r = member->placement();
        const int y = row_alignment_ == RowAlignment::top_edges      ? line
                      : row_alignment_ == RowAlignment::centre_lines ? line - r.height / 2
                                                                     : line - r.height;
        member->place_at({previous.right() + horizontal_spacing_, y});
        previous = member->placement();
    }
}

void Group::layout_column() {
    const Placeable& head = *members_.front();
    const Rect first = head.placement();
    // The first member fixes the vertical line here. With its value at x 80, a member whose label
    // part is 50 is placed at x 30, so that both values start at 80.
    const int reference = column_alignment_ == ColumnAlignment::left_edges        ? first.x
                          : column_alignment_ == ColumnAlignment::value_positions ? head.value_position().x
                          : column_alignment_ == ColumnAlignment::centre_lines    ? first.x + first.width / 2
                                                                                  : first.right();
    Rect previous = first;
    for (auto* member : std::span{members_}.subspan(1)) {
        const Rect r = member->placement();
        const int x = column_alignment_ == ColumnAlignment::left_edges        ? reference
                      : column_alignment_ == ColumnAlignment::value_positions ? reference - label_part(*member)
                      : column_alignment_ == ColumnAlignment::centre_lines    ? reference - r.width / 2
                                                                              : reference - r.width;
        member->place_at({x, previous.bottom() + vertical_spacing_});
        previous = member->placement();
    }
}

Group::Grid Group::grid() const {
    const int n = static_cast<int>(members_.size());
    Grid grid;
    // A count set to 0 after a positive one leaves its flag on; such a grid is one row, never a division by 0.
    if (rows_given_ && rows_ > 0) {
        grid.rows = rows_;
        // Rounded up so that a remainder gets its own column: 7 members in 3 rows need 3 columns.
        grid.columns = n / rows_ + (n % rows_ ? 1 : 0);
    } else if (columns_given_ && columns_ > 0) {
        grid.columns = columns_;
        grid.rows = n / columns_ + (n % columns_ ? 1 : 0);
    } else {
        grid.rows = 1;
        grid.columns = n;
    }
    if (column_alignment_ == ColumnAlignment::value_positions) {
        // Widest label and widest value may come from different members. Labels of 50 and 30 with
        // values of 20 and 60 need a cell of 110, though the wider member takes only 90.
        int label = 0, value = 0;
        for (auto* member : members_) {
            label = std::max(label, label_part(*member));
            value = std::max(value, member->placement().width - label_part(*member));
        }
        grid.cell.width = label + value;
    } else {
        for (auto* member : members_) grid.cell.width = std::max(grid.cell.width, member->placement().width);
    }
    for (auto* member : members_) grid.cell.height = std::max(grid.cell.height, member->placement().height);
    return grid;
}

int Group::widest_label(int column, const Grid& grid) const {
    const int n = static_cast<int>(members_.size());
    int widest = 0;
    for (int k = 0; k < grid.rows; ++k) {
        // Must match the filling order in layout_row_column: across the rows when rows are given,
        // otherwise down the columns. The index grows with k, so the first one past the end
        // finishes the column.
        const int index = rows_given_ ? column + k * grid.columns : column * grid.rows + k;
        if (index >= n) break;
        widest = std::max(widest, label_part(*members_[index]));
    }
    return widest;
}

void Group::layout_row_column() {
    const Grid grid = this->grid();
    int row = 0, column = 0;
    int label = widest_label(0, grid);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Placeable& member = *members_[i];
        const Rect r = member.placement();
        const int cell_x = rect_.x + column * (grid.cell.width + horizontal_spacing_);
        const int cell_y = rect_.y + row * (grid.cell.height + vertical_spacing_);
        // For value positions, a member with a label of 30 in a column whose widest is 50 starts
        // 20 to the right of its cell's edge.
        const int x = column_alignment_ == ColumnAlignment::left_edges        ? cell_x
                      : column_alignment_ == ColumnAlignment::value_positions ? cell_x + (label - label_part(member))
                      : column_alignment_ == ColumnAlignment::centre_lines ? cell_x + grid.cell.width / 2 - r.width / 2
                                                                           : cell_x + grid.cell.width - r.width;
        const int y = row_alignment_ == RowAlignment::top_edges      ? cell_y
                      : row_alignment_ == RowAlignment::centre_lines ? cell_y + grid.cell.height / 2 - r.height / 2
                                                                     : cell_y + grid.cell.height - r.height;
        member.place_at({x, y});
        if (rows_given_) {
            if (++column == grid.columns) column = 0, ++row;
        } else if (++row == grid.rows) {
            row = 0, ++column;
        }
        // The label width belongs to a column, so it is refreshed when the column changes: at each
        // step when filling across, and only on a return to row 0 when filling down.
        if (i + 1 < members_.size() && (rows_given_ || row == 0)) label = widest_label(column, grid);
    }
}

Rect Group::rectangle() const {
    if (members_.empty()) return {};
    if (layout_type_ == LayoutType::row_column) {
        const Grid grid = this->grid();
        // A grid keeps its own origin and full extent, unfilled cells included, as alignment may
        // set members in from the cell edges. Three columns of 100 with a spacing of 10 make 320.
        return {rect_.x, rect_.y,
                sixteen_bits(grid.columns * grid.cell.width + (grid.columns - 1) * horizontal_spacing_),
                sixteen_bits(grid.rows * grid.cell.height + (grid.rows - 1) * vertical_spacing_)};
    }
    Rect bounds;
    bool any = false;
    for (auto* member : members_) {
        const Rect r = member->placement();
        // Members without an area do not stretch the bounds; if no member has one, the result is a
        // zero rectangle.
        if (r.empty()) continue;
        if (!any) {
            bounds = r, any = true;
            continue;
        }
        // The far edges are worked out before x and y change, since right() and bottom() depend on
        // them.
        const int right = std::max(bounds.right(), r.right());
        const int bottom = std::max(bounds.bottom(), r.bottom());
        bounds.x = std::min(bounds.x, r.x);
        bounds.y = std::min(bounds.y, r.y);
        bounds.width = right - bounds.x;
        bounds.height = bottom - bounds.y;
    }
    return {sixteen_bits(bounds.x), sixteen_bits(bounds.y), sixteen_bits(bounds.width), sixteen_bits(bounds.height)};
}

Point Group::first_value_position() const {
    // A group without members keeps the last value position it had.
    if (members_.empty()) return value_;
    return members_.front()->value_position();
}

}  // namespace kesta::console::toolkit

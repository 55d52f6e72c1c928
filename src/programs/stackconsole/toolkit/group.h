// The group layout package: places a window's controls in rows, columns and grids, and anchors
// groups to compass points of other objects. Groups nest; laying out a member group lays out
// the groups that hold it in turn, and the outermost is anchored at the end.
#pragma once

#include <span>
#include <variant>
#include <vector>

#include "programs/stackconsole/toolkit/geometry.h"

namespace kesta::console::toolkit {

class Group;

/// What a group needs of an object that it places or anchors to.
class Placeable {
public:
    virtual ~Placeable() = default;

    /// The object's rectangle in its parent's coordinates.
    virtual Rect placement() const = 0;
    /// Where the object's value area starts, after its label; the object's own x and y without one.
    virtual Point value_position() const { return {placement().x, placement().y}; }
    virtual void place_at(Point at) = 0;
    /// The object whose coordinates `placement` is given in.
    virtual const void* placement_parent() const = 0;
    virtual void pass_shown(bool) {}
    virtual void pass_inactive(bool) {}

    /// The group that holds this object; none at the top level.
    Group* parent_group() const { return parent_group_; }

private:
    friend class Group;
    Group* parent_group_ = nullptr;
};

enum class LayoutType { none, row, column, row_column };
enum class ColumnAlignment { left_edges, value_positions, centre_lines, right_edges };
enum class RowAlignment { top_edges, centre_lines, bottom_edges };

/// The attributes a group takes at creation and in later set calls.
namespace group_attribute {
struct Layout {
    LayoutType value;
};
struct Rows {
    int value;
};
struct Columns {
    int value;
};
struct HorizontalSpacing {
    int value;
};
struct VerticalSpacing {
    int value;
};
struct RowAlign {
    RowAlignment value;
};
struct ColumnAlign {
    ColumnAlignment value;
};
struct Members {
    std::vector<Placeable*> value;
};
struct ReplaceMember {
    Placeable* old_member;
    Placeable* new_member;
};
struct AnchorObject {
    Placeable* value;
};
struct AnchorPoint {
    Compass value;
};
struct ReferencePoint {
    Compass value;
};
struct HorizontalOffset {
    int value;
};
struct VerticalOffset {
    int value;
};
struct LayoutEnabled {
    bool value;
};
struct Shown {
    bool value;
};
struct Inactive {
    bool value;
};
struct X {
    int value;
};
struct Y {
    int value;
};
struct ValueX {
    int value;
};
/// Sent once, after the creation attributes: the group lays itself out and takes its place.
struct EndOfCreation {};
}  // namespace group_attribute

using GroupAttribute =
    std::variant<group_attribute::Layout, group_attribute::Rows, group_attribute::Columns,
                 group_attribute::HorizontalSpacing, group_attribute::VerticalSpacing, group_attribute::RowAlign,
                 group_attribute::ColumnAlign, group_attribute::Members, group_attribute::ReplaceMember,
                 group_attribute::AnchorObject, group_attribute::AnchorPoint, group_attribute::ReferencePoint,
                 group_attribute::HorizontalOffset, group_attribute::VerticalOffset, group_attribute::LayoutEnabled,
                 group_attribute::Shown, group_attribute::Inactive, group_attribute::X, group_attribute::Y,
                 group_attribute::ValueX, group_attribute::EndOfCreation>;

class Group : public Placeable {
public:
    /// A group whose members lie in `parent` (the panel that holds them).
    explicit Group(const void* parent) : parent_{parent} {}
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group() override;

    /// Takes the attributes in order, then lays out or moves the group as they ask.
    void set(std::span<const GroupAttribute> attributes);
    void set(std::initializer_list<GroupAttribute> attributes) {
        set(std::span{attributes.begin(), attributes.size()});
    }

    /// Lays the group out, then the groups that hold it; answers the group it stopped at.
    Group* layout();
    /// Places the group so that its reference point lies on its anchor's point plus the offsets.
    Group* anchor();

    LayoutType layout_type() const { return layout_type_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int horizontal_spacing() const { return horizontal_spacing_; }
    int vertical_spacing() const { return vertical_spacing_; }
    RowAlignment row_alignment() const { return row_alignment_; }
    ColumnAlignment column_alignment() const { return column_alignment_; }
    std::span<Placeable* const> members() const { return members_; }
    Placeable* anchor_object() const { return anchor_object_; }
    Compass anchor_point() const { return anchor_point_; }
    Compass reference_point() const { return reference_point_; }
    int horizontal_offset() const { return horizontal_offset_; }
    int vertical_offset() const { return vertical_offset_; }
    bool layout_enabled() const { return layout_enabled_; }
    bool shown() const { return shown_; }
    bool inactive() const { return inactive_; }

    Rect placement() const override { return rect_; }
    Point value_position() const override { return value_; }
    void place_at(Point at) override { move_to(at); }
    const void* placement_parent() const override { return parent_; }
    void pass_shown(bool shown) override { set({group_attribute::Shown{shown}}); }
    void pass_inactive(bool inactive) override { set({group_attribute::Inactive{inactive}}); }

private:
    struct Grid {
        int rows = 0;
        int columns = 0;
        Size cell;
    };
    struct SetResult {
        bool needs_layout = false;
        bool moved = false;
        bool ended_creation = false;
        Point move;
    };

    void take(const GroupAttribute& attribute, SetResult& result);
    void replace_members(std::vector<Placeable*> members);
    void replace_member(Placeable* old_member, Placeable* new_member);
    void move_to(Point at);
    void place_members();
    void layout_none();
    void layout_row();
    void layout_column();
    void layout_row_column();
    Grid grid() const;
    int widest_label(int column, const Grid& grid) const;
    Rect rectangle() const;
    Point first_value_position() const;

    const void* parent_;
    LayoutType layout_type_ = LayoutType::none;
    std::vector<Placeable*> members_;
    int columns_ = 0;
    ColumnAlignment column_alignment_ = ColumnAlignment::left_edges;
    int rows_ = 0;
    RowAlignment row_alignment_ = RowAlignment::top_edges;
    int horizontal_spacing_ = 10;
    int vertical_spacing_ = 10;
    Placeable* anchor_object_ = nullptr;
    Compass anchor_point_ = Compass::north_west;
    Compass reference_point_ = Compass::north_west;
    int horizontal_offset_ = 10;
    int vertical_offset_ = 10;
    Rect rect_;
    Point value_;
    Point initial_;
    bool created_ = false;
    bool layout_enabled_ = true;
    bool inactive_ = false;
    bool shown_ = true;
    bool rows_given_ = false;
    bool columns_given_ = false;
};

}  // namespace kesta::console::toolkit

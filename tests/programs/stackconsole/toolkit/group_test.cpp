#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "programs/stackconsole/toolkit/errors.h"
#include "programs/stackconsole/toolkit/group.h"

namespace kesta::console::toolkit {
namespace {

namespace a = group_attribute;

// Only the address matters: it tells the group in which coordinates a control's rectangle is
// given.
int panel_identity;  // the parent of every member below
int frame_identity;  // the parent of a panel

/// A control of a given size, with a label part of `label` pixels before its value.
struct Member : Placeable {
    Member(int x, int y, int width, int height, int label = 0) : rect{x, y, width, height}, label{label} {}
    Rect placement() const override { return rect; }
    // The value starts after the label, so a member at x 40 with a label of 60 has its value at x
    // 100.
    Point value_position() const override { return {rect.x + label, rect.y}; }
    void place_at(Point at) override { rect.x = at.x, rect.y = at.y; }
    const void* placement_parent() const override { return &panel_identity; }
    Rect rect;
    int label;
};

// Its parent differs from that of the members, so its own y of 40 belongs to the frame's
// coordinates and not to theirs.
struct FakePanel : Placeable {
    Rect placement() const override { return rect; }
    void place_at(Point at) override { rect.x = at.x, rect.y = at.y; }
    const void* placement_parent() const override { return &frame_identity; }
    Rect rect{0, 40, 400, 200};
};

/// Creates a group as the window code does: its attributes, then the end of creation.
void create(Group& group, std::vector<GroupAttribute> attributes) {
    // Appended last, so the group already knows its layout, members and position when creation
    // ends.
    attributes.push_back(a::EndOfCreation{});
    group.set(attributes);
}

TEST(GroupLayout, GridOfTwoRowsFillsAcrossAndOfTwoColumnsDown) {
    struct Case {
        GroupAttribute shape;
        std::vector<Point> expected;
    };
    // Members of 50 by 30 with gaps of 10 give steps of 60 across and 40 down. Member 1 tells the
    // two fill orders apart: it goes to (60, 0) with two rows and to (0, 40) with two columns.
    const Case cases[] = {
        {a::Rows{2}, {{0, 0}, {60, 0}, {0, 40}, {60, 40}}},
        {a::Columns{2}, {{0, 0}, {0, 40}, {60, 0}, {60, 40}}},
    };
    for (const auto& c : cases) {
        // Sized at once, since growing the vector later would move the members away from the
        // pointers the group holds. They start at (7, 7) so that one left unplaced shows.
        std::vector<Member> members(4, Member{7, 7, 50, 30});
        Group group{&panel_identity};
        create(group, {a::Layout{LayoutType::row_column}, c.shape, a::HorizontalSpacing{10}, a::VerticalSpacing{10},
                       a::Members{{&members[0], &members[1], &members[2], &members[3]}}, a::X{0}, a::Y{0}});
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].rect.x, c.expected[i].x) << "member " << i;
            EXPECT_EQ(members[i].rect.y, c.expected[i].y) << "member " << i;
        }
        // 50 + 10 + 50 across and 30 + 10 + 30 down: gaps count between members, not around them.
        EXPECT_EQ(group.placement().width, 110);
        EXPECT_EQ(group.placement().height, 70);
    }
}

TEST(GroupLayout, WithNeitherRowsNorColumnsTheGridIsOneRow) {
    std::vector<Member> members(3, Member{0, 0, 20, 10});
    Group group{&panel_identity};
    create(group, {a::Layout{LayoutType::row_column}, a::Members{{&members[0], &members[1], &members[2]}}});
    // Two steps of 20 plus the default gap of 10.
    EXPECT_EQ(members[2].rect.x, 60);
    EXPECT_EQ(members[2].rect.y, 0);
}

TEST(GroupLayout, AGridWhoseCountIsSetBackToZeroIsOneRow) {
    const std::pair<GroupAttribute, GroupAttribute> counts[] = {{a::Rows{2}, a::Rows{0}},
                                                                {a::Columns{2}, a::Columns{0}}};
    for (const auto& [given, zero] : counts) {
        std::vector<Member> members(3, Member{0, 0, 20, 10});
        Group group{&panel_identity};
        create(group, {a::Layout{LayoutType::row_column}, given, a::Members{{&members[0], &members[1], &members[2]}},
                       a::X{0}, a::Y{0}});
        // Setting the count alone lays the group out again. Zero means not given, so the result is
        // the same single row, 3 * 20 + 2 * 10 = 80 wide.
        group.set({zero});
        EXPECT_EQ(members[2].rect.x, 60);
        EXPECT_EQ(members[2].rect.y, 0);
        EXPECT_EQ(group.placement().width, 80);
    }
}

TEST(GroupLayout, CentringInACellRoundsHalvesDown) {
    Member wide{0, 0, 10, 10}, narrow{0, 0, 5, 10};
    Group group{&panel_identity};
    create(group, {a::Layout{LayoutType::row_column}, a::Columns{1}, a::ColumnAlign{ColumnAlignment::centre_lines},
                   a::Members{{&wide, &narrow}}, a::X{0}, a::Y{0}});
    // Each half is rounded down before subtracting: 10 / 2 - 5 / 2 = 5 - 2 = 3. Halving the free
    // space instead, (10 - 5) / 2, would give 2.
    EXPECT_EQ(narrow.rect.x, 3);
}

TEST(GroupLayout, ValueAlignmentLinesUpTheValuesWhateverTheLabels) {
    Member first{40, 30, 120, 20, 60}, second{0, 0, 90, 20, 30}, third{0, 0, 200, 20, 110};
    Group column{&panel_identity};
    create(column, {a::Layout{LayoutType::column}, a::ColumnAlign{ColumnAlignment::value_positions},
                    a::VerticalSpacing{15}, a::Members{{&first, &second, &third}}, a::X{40}, a::Y{30}});
    // With the values at a common x, the members start 60, 30 and 110 pixels to its left. The
    // third therefore sticks out furthest, and the group's x of 40 belongs to it and not to the
    // first member.
    for (const Member* member : {&second, &third}) EXPECT_EQ(member->value_position().x, first.value_position().x);
    // A height of 20 and a gap of 15 make a step of 35.
    EXPECT_EQ(second.rect.y, first.rect.y + 35);
    EXPECT_EQ(third.rect.y, first.rect.y + 70);
    // At the end of its creation the group takes the position it was given.
    EXPECT_EQ(column.placement().x, 40);
    EXPECT_EQ(column.placement().y, 30);

    // In a grid the value areas of a column line up too.
    Member p{0, 0, 100, 20, 40}, q{0, 0, 60, 20, 10};
    Group grid{&panel_identity};
    create(grid, {a::Layout{LayoutType::row_column}, a::Columns{1}, a::ColumnAlign{ColumnAlignment::value_positions},
                  a::Members{{&p, &q}}, a::X{5}, a::Y{0}});
    EXPECT_EQ(p.value_position().x, q.value_position().x);
    // The widest label part, 40, plus the widest value part: 100 - 40 = 60 for p against 60 - 10 =
    // 50 for q.
    EXPECT_EQ(grid.placement().width, 40 + 60);
}

TEST(GroupLayout, RowsAlignOnTheFirstMembersLine) {
    struct Case {
        RowAlignment alignment;
        int y;
    };
    // The first member spans y 10 to 30. A member 10 high therefore sits at 10 by its top, at 15
    // by its centre and at 20 by its bottom.
    for (auto [alignment, y] : {Case{RowAlignment::top_edges, 10}, Case{RowAlignment::centre_lines, 15},
                                Case{RowAlignment::bottom_edges, 20}}) {
        Member tall{10, 10, 30, 20}, short_one{0, 0, 30, 10};
        Group row{&panel_identity};
        create(row, {a::Layout{LayoutType::row}, a::RowAlign{alignment}, a::HorizontalSpacing{7},
                     a::Members{{&tall, &short_one}}, a::X{10}, a::Y{10}});
        // 10 + 30 + 7: the first member's right edge plus the gap.
        EXPECT_EQ(short_one.rect.x, 47);
        EXPECT_EQ(short_one.rect.y, y);
        EXPECT_EQ(tall.rect.x, 10) << "a row never moves its first member";
    }
}

TEST(GroupLayout, AnchoringToTheHoldingPanelUsesThePanelsOwnCoordinates) {
    FakePanel panel;
    Member member{50, 50, 40, 20};
    Group group{&panel_identity};
    create(group, {a::Members{{&member}}, a::AnchorObject{&panel}, a::AnchorPoint{Compass::west},
                   a::ReferencePoint{Compass::west}, a::HorizontalOffset{10}, a::VerticalOffset{0}});
    // The panel's west point is (0, 100) in its own coordinates; the group's west point lands 10 right of it.
    EXPECT_EQ(member.rect.x, 10);
    // The member ends at y 90, half its height above 100. Adding the panel's own y of 40 would put
    // the centre at 140.
    EXPECT_EQ(member.rect.y + member.rect.height / 2, 100);
}

TEST(GroupLayout, LayingOutAMemberGroupLaysOutItsHoldersAndAnchorsTheOutermost) {
    FakePanel panel;
    Member a1{0, 0, 40, 20}, a2{0, 0, 40, 20}, b{0, 0, 100, 30};
    Group inner{&panel_identity};
    create(inner, {a::Layout{LayoutType::row}, a::Members{{&a1, &a2}}});
    Group outer{&panel_identity};
    create(outer, {a::Layout{LayoutType::column}, a::ColumnAlign{ColumnAlignment::centre_lines},
                   a::Members{{&inner, &b}}, a::AnchorObject{&panel}, a::AnchorPoint{Compass::north},
                   a::ReferencePoint{Compass::north}, a::HorizontalOffset{0}, a::VerticalOffset{30}});
    // The inner row is 40 + 10 + 40 = 90 wide and b is 100, so the outer group is 100 wide and
    // starts at x 150 to centre on the panel's 400.
    EXPECT_EQ(outer.placement().x + outer.placement().width / 2, 200);
    EXPECT_EQ(outer.placement().y, 30);

    a2.rect.width = 140;  // a member grew, as a relabelled control does
    // Changing the rectangle tells no group about it, so the layout is asked for explicitly.
    // Starting at the inner group it must reach the outer one: the row is now 190 wide, the outer
    // group starts at x 105, and b is centred under the row again.
    inner.layout();
    EXPECT_EQ(outer.placement().x + outer.placement().width / 2, 200) << "the outermost is anchored again";
    EXPECT_EQ(b.rect.x + b.rect.width / 2, inner.placement().x + inner.placement().width / 2);
}

TEST(GroupLayout, ValueXMovesTheGroupSoThatItsFirstValueStartsThere) {
    Member first{20, 0, 100, 20, 30};
    Group group{&panel_identity};
    create(group, {a::Layout{LayoutType::column}, a::Members{{&first}}, a::X{20}, a::Y{0}});
    // The group moves as a whole: with a label of 30 the first member must start at x 170.
    group.set({a::ValueX{200}});
    EXPECT_EQ(first.value_position().x, 200);
    EXPECT_EQ(group.value_position().x, 200);
}

TEST(GroupLayout, AnEmptyOrDisabledGroupIsNeverLaidOut) {
    Group empty{&panel_identity};
    create(empty, {a::Layout{LayoutType::row}, a::X{5}, a::Y{6}});
    EXPECT_EQ(empty.placement().width, 0);

    Member m1{0, 0, 10, 10}, m2{0, 0, 10, 10};
    Group disabled{&panel_identity};
    create(disabled, {a::LayoutEnabled{false}, a::Layout{LayoutType::row}, a::Members{{&m1, &m2}}});
    // Laid out as a row, the second member would be at 10 + 10 = 20. It stays at 0 until the
    // layout is enabled, which by itself arranges the group.
    EXPECT_EQ(m2.rect.x, 0);
    disabled.set({a::LayoutEnabled{true}});
    EXPECT_EQ(m2.rect.x, 20);
}

TEST(GroupLayout, ReplacingAnAbsentMemberIsReportedAndChangesNothing) {
    std::vector<std::string> reports;
    // The report function is shared by the toolkit and captures a local vector.
    set_error_report([&](std::string_view text, std::string_view class_name) {
        reports.push_back(std::string{class_name} + ": " + std::string{text});
    });
    Member kept{0, 0, 10, 10}, stranger{0, 0, 10, 10}, replacement{0, 0, 10, 10};
    Group group{&panel_identity};
    create(group, {a::Layout{LayoutType::row}, a::Members{{&kept}}});
    group.set({a::ReplaceMember{&stranger, &replacement}});
    // Taken out before the first ASSERT, which could leave the test early and let a later report
    // write into a vector that is gone.
    set_error_report({});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Group: member not found, not replaced");
    ASSERT_EQ(group.members().size(), 1u);
    EXPECT_EQ(group.members()[0], &kept);

    group.set({a::ReplaceMember{&kept, &replacement}});
    EXPECT_EQ(group.members()[0], &replacement);
    // The replacement also learns its group, which a layout needs to find its way up to the
    // holders.
    EXPECT_EQ(replacement.parent_group(), &group);
}

TEST(GroupLayout, MovingAGroupMovesEveryMember) {
    Member m1{10, 10, 20, 20}, m2{0, 0, 20, 20};
    Group group{&panel_identity};
    create(group, {a::Layout{LayoutType::row}, a::Members{{&m1, &m2}}, a::X{10}, a::Y{10}});
    // The row first has its members at x 10 and 10 + 20 + 10 = 40. Moving the group by (100, 50)
    // takes both along, to 110 and 140, and keeps the gap.
    group.set({a::X{110}, a::Y{60}});
    EXPECT_EQ(m1.rect.x, 110);
    EXPECT_EQ(m2.rect.x, 140);
    EXPECT_EQ(m2.rect.y, 60);
}

}  // namespace
}  // namespace kesta::console::toolkit

// The titles of the console's lists stand over the columns of the rows their editors write, in the lists'
// fixed-width font.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "programs/stackconsole/editors/esis_editor.h"
#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/editors/stack_panels.h"
#include "programs/stackconsole/model/devices.h"
#include "programs/stackconsole/model/routes.h"
#include "programs/stackconsole/model/saps.h"
#include "programs/stackconsole/model/subnets.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"
#include "programs/stackconsole/windows/console_windows.h"

namespace kesta::console {
namespace {

struct ListTitles : test::WithApplication, ::testing::Test {};

/// A heading of a title and the text in a row that it heads, which the row holds last; a heading whose
/// neighbour fills the column before it stands `after` characters into its own.
struct Heading {
    std::string_view heading;
    std::string_view field;
    // Added to the field's offset in the row: with 1, the heading Suffix must stand over the t of
    // "tp4", one column right of the opening quote.
    std::size_t after = 0;
};

// The row is an owned string because its builders return temporaries, while the names and headings
// are views and need text that outlives the case.
struct Case {
    std::string_view window;
    std::string_view list;
    std::string row;
    std::vector<Heading> headings;
};

// Leaves the subnet unset, so the row shows the entry's default, which the cases look for as " 0",
// padded to two columns. The SNPA is stored in its X.25 form, yet the row must show the plain
// digits 1234.
std::string host_route_row() {
    route_entry route;
    route.entity = cons_entity;
    route.nsap = "4901";
    route.snpa = x25_snpa_form("1234");
    route.snpa_format = 6;
    return format_route(route).value();
}

// The mask fffff0 covers five digits, so the stored 470050 must appear as the prefix 47005. A
// route of type by_snpa has no address to show, and its SNPA column begins with "<Off" instead.
std::string prefix_route_row() {
    route_entry route;
    route.entity = clnp_entity;
    route.mask = "fffff0";
    route.nsap = "470050";
    route.subnet = 12;
    route.skip = 3;
    route.snpa_length = 6;
    route.route_type = route_type::by_snpa;
    return format_route(route).value();
}

// The selector's first octet is its length, 3, and the row shows the three characters after it in
// quotes. The user entity 50 is looked for under High and the provider entity 41 under Low.
std::string sap_row() {
    cmd::sap_record sap;
    sap.number = 40;
    sap.state = 1;  // off
    sap.user_entity = 50;
    sap.provider_entity = 41;
    sap.selector = {3, 't', 'p', '4'};
    return editors::sap_row_text(sap);
}

// The label is built from the kind alone, so the kind must be set before set_label() runs. Both
// /dev/x25 and x25 are expected to come from it.
std::string device_row() {
    DeviceEntry device;
    device.kind = DeviceKind::x25;
    device.set_label();
    return device.label;
}

// The subnet refers to its device by index, so slot 0 of the table must carry the name lan0 before
// the row is written. The kind lan is expected to read LLC.
std::string subnet_row() {
    DeviceTable devices;
    devices[0].name = "lan0";
    SubnetRecord subnet;
    subnet.device = 0;
    subnet.type = SubnetKind::lan;
    subnet.subset = Subset::null;
    return editors::subnet_row_text(12, subnet, devices);
}

TEST_F(ListTitles, EachHeadingStandsOverItsColumn) {
    const Case cases[] = {
        {"Stackmgr_popup4", "list3", editors::entity_list_row("Session", false), {{"Status", "On"}}},
        {"Route_popup1", "list10", host_route_row(), {{"NSAP/NET", "4901"}, {"SNPA/NET", "1234"}, {"Subnet", " 0"}}},
        {"Route_popup1", "list11", host_route_row(), {{"NSAP/NET", "4901"}, {"SNPA/NET", "1234"}, {"Subnet", " 0"}}},
        {"Route_popup1",
         "list12",
         prefix_route_row(),
         {{"NSAP Prefix", "47005"}, {"SNPA/NET", "<Off"}, {"Subnet", "12"}}},
        {"Route_popup1",
         "list13",
         prefix_route_row(),
         {{"NSAP Prefix", "47005"}, {"SNPA/NET", "<Off"}, {"Subnet", "12"}}},
        {"Sap_SAPConfpopup",
         "SapConfList",
         sap_row(),
         {{"Status", "off"},
          {"Suffix", "\"tp4\"", 1},
          {"High", entity_short_name(50)},
          {"Low", entity_short_name(41)}}},
        {"Device_popup1", "list1", device_row(), {{"Device Name", "/dev/x25"}, {"Entry Name", "x25"}}},
        {"Esis_popup4",
         "list1",
         subnet_row(),
         {{"No", "12"}, {"Type", "LLC"}, {"Entry Name", "lan0"}, {"Subset", "Null"}}},
    };
    windows::ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    for (const auto& c : cases) {
        // The title is read from the created list, so each window and list name in the table must
        // match one that the window set really builds.
        const std::string title = set.record(c.window)->get<toolkit::ScrollingList>(c.list)->title();
        // The field is searched from the row's end because short texts can occur earlier too: x25
        // is also the tail of /dev/x25, and only the last one stands in the Entry Name column.
        for (const auto& [heading, field, after] : c.headings)
            EXPECT_EQ(title.find(heading), c.row.rfind(field) + after)
                << c.window << " " << c.list << ": \"" << heading << "\"\n " << title << "\n " << c.row;
    }
}

}  // namespace
}  // namespace kesta::console

// The Route Manager's two edit panels: filling them from a route, the typing and format rules of their fields,
// and "Add", "Apply", "Delete" and "Reset".
#include <fmt/format.h>

#include <algorithm>

#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/layout_group.h"

namespace kesta::console::editors {
namespace {

namespace name {
// The strings tie this code to controls of the window's definition and must match the names there
// exactly. `control` gives null when the window record is absent, so callers test each pointer and
// skip the control or give up the whole action.
inline constexpr std::string_view host_route = "setting7";
inline constexpr std::string_view host_first_format = "setting5";
inline constexpr std::string_view host_first = "textfield15";
inline constexpr std::string_view host_second_format = "setting6";
inline constexpr std::string_view host_second = "textfield18";
inline constexpr std::string_view host_subnet = "SubnetNumberSetting";
inline constexpr std::string_view prefix_route = "setting21";
inline constexpr std::string_view prefix_format = "setting18";
inline constexpr std::string_view prefix = "textfield2";
inline constexpr std::string_view prefix_second_format = "setting22";
inline constexpr std::string_view prefix_second = "textfield7";
inline constexpr std::string_view prefix_offset = "textfield16";
inline constexpr std::string_view prefix_length = "textfield17";
inline constexpr std::string_view prefix_subnet = "SubnetPrefixSetting";
inline constexpr std::string_view prefix_second_row = "group15";
}  // namespace name

/// The format choice beside each address field.
struct AddressPair {
    // The pairs are searched both ways: `text_procedure` goes from a field to its format to decide
    // which keys count, and `format_procedure` goes from a format to the field it must convert.
    std::string_view field;
    std::string_view format;
};
// An address field needs its row here. A text field that isn't listed is held to hex digits
// whatever its format choice says, and a format choice that isn't listed converts nothing.
constexpr AddressPair address_pairs[] = {
    {name::host_first, name::host_first_format},
    {name::host_second, name::host_second_format},
    {name::prefix, name::prefix_format},
    {name::prefix_second, name::prefix_second_format},
};

/// What the address fields store: an address or NET, or an SNPA (an X.121 address has at most 15 digits).
constexpr int address_characters = 40;
constexpr int snpa_characters = 15;
/// The longest address that a route's fields and a prefix's mask hold, in digits.
constexpr std::size_t most_address_digits = 40;
/// "SNPA Format" of the engine: 6 an SNPA given, 5 one extracted from a LAN NSAP.
constexpr std::int16_t snpa_given = 6;
constexpr std::int16_t snpa_extracted_from_lan = 5;

// The range runs from space (0x20) to tilde (0x7e). Control characters and everything beyond ASCII
// fall outside it, so each accepted character fits in one octet and later becomes exactly two
// digits.
bool printable(char32_t c) {
    return c >= 0x20 && c <= 0x7e;
}

// Both cases are accepted while typing; `address_digits` folds the digits when the panel is
// applied.
bool hex_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The characters that an even count of lower-case digits spells, when every one is printable.
std::optional<std::string> characters_of(std::string_view digits) {
    // The conversion names read from the result's side: `ascii_to_hex` turns digits into octets
    // ("4142" gives 0x41 0x42), and `hex_to_ascii` turns octets back into digits.
    auto octets = ascii_to_hex(digits);
    if (!octets || is_printable(*octets)) return std::nullopt;
    return std::string{as_text(*octets)};
}

// Only lower-case 'f' counts, which is how `apply_prefix` writes masks. The result is the prefix
// length in digits: "fffff0" gives 5, and an empty mask gives 0.
std::size_t leading_fs(std::string_view mask) {
    auto end = std::ranges::find_if(mask, [](char c) { return c != 'f'; });
    return static_cast<std::size_t>(end - mask.begin());
}

/// The fields of a route that "Apply" compares with what the panel gives.
bool same_route(const route_entry& a, const route_entry& b) {
    // The mask has to be compared as well as the address, since padding can make two prefixes
    // equal: "490" and "4900" are both stored as nsap "4900", and only the masks "fff0" and "ffff"
    // tell them apart. `entry` and `entity` aren't compared because the wanted route starts as a
    // copy of the existing one.
    return a.mask == b.mask && a.nsap == b.nsap && a.net == b.net && a.snpa == b.snpa &&
           a.private_data == b.private_data && a.subnet == b.subnet && a.route_type == b.route_type &&
           a.skip == b.skip && a.snpa_length == b.snpa_length;
}

}  // namespace

// ---- Filling and clearing ------------------------------------------------------------------------------

void RouteManager::follow_dynamic(const route_entry& route) {
    // The X.25 button is active only for routes with `dynamic` at 0. For the others an open
    // features window is also hidden in the CLNP views, while in the CONS views it is left as it
    // is.
    set_x25_button(route.dynamic == 0);
    if (route.dynamic != 0 && network_ == RouteNetwork::clnp) features_.hide();
}

// Puts the panel in the state of a direct route: hex formats, an empty address of up to 40
// characters and an empty SNPA of up to 15. The Subnet choice is not touched, so a route added
// next starts with the subnet that is showing.
void RouteManager::clear_host_route() {
    if (auto* route = control<toolkit::Choice>(name::host_route)) set_int(*route, static_cast<int>(HostRoute::direct));
    for (auto format : {name::host_first_format, name::host_second_format})
        if (auto* choice = control<toolkit::Choice>(format)) set_int(*choice, static_cast<int>(AddressFormat::hex));
    if (auto* first = control<toolkit::TextField>(name::host_first)) {
        first->set_stored(address_characters);
        set_str(*first, "");
    }
    if (auto* second = control<toolkit::TextField>(name::host_second)) {
        second->set_stored(snpa_characters);
        set_str(*second, "");
    }
    display_host_label(HostRoute::direct);
    features_.clear();
}

// The prefix counterpart of `clear_host_route`. It also sets offset and length to 0, and
// `display_prefix_label` then makes both inactive, because only an extracting route uses them. The
// Subnet choice stays as it is here too.
void RouteManager::clear_prefix_route() {
    if (auto* route = control<toolkit::Choice>(name::prefix_route))
        set_int(*route, static_cast<int>(PrefixRoute::direct));
    for (auto format : {name::prefix_format, name::prefix_second_format})
        if (auto* choice = control<toolkit::Choice>(format)) set_int(*choice, static_cast<int>(AddressFormat::hex));
    if (auto* prefix = control<toolkit::TextField>(name::prefix)) {
        prefix->set_stored(address_characters);
        set_str(*prefix, "");
    }
    if (auto* second = control<toolkit::TextField>(name::prefix_second)) {
        second->set_stored(snpa_characters);
        set_str(*second, "");
    }
    for (auto number : {name::prefix_offset, name::prefix_length})
        if (auto* field = control<toolkit::NumericField>(number)) set_int(*field, 0);
    display_prefix_label(PrefixRoute::direct);
    features_.clear();
}

void RouteManager::fill_host_route(const route_entry* route) {
    // A row without a route is one that `add_route` has put in the list and that has not been
    // applied yet, so the panel is emptied for it.
    if (!route) {
        clear_host_route();
        return;
    }
    auto* first = control<toolkit::TextField>(name::host_first);
    auto* second = control<toolkit::TextField>(name::host_second);
    auto* choice = control<toolkit::Choice>(name::host_route);
    auto* subnet = control<toolkit::Choice>(name::host_subnet);
    if (!first || !second || !choice || !subnet) return;
    first->set_stored(address_characters);
    // ES and IS entries keep their data in other fields than general routes: the address in
    // `address`, the SNPA in `es_snpa` and the subnet number in `entry`. For a general route
    // `entry` is its place in the order, so the two cases must not be mixed.
    bool system_entry = route->route_family != RouteFamily::general;
    auto kind = kind_of(*route);
    // The IS family is tested before the kind, so such an entry shows as an intermediate system
    // whatever `kind_of` says. A kind with no case of its own falls through to direct.
    HostRoute shown = route->route_family == RouteFamily::is || kind == RouteKind::is_route
                          ? HostRoute::intermediate_system
                      : kind == RouteKind::relayed_host ? HostRoute::relayed
                                                        : HostRoute::direct;
    set_int(*choice, static_cast<int>(shown));
    // The second field holds either a NET of up to 40 digits or an SNPA of up to 15. Its limit is
    // set before the text, so that the new text meets the limit of its own kind and not that of
    // the route shown before.
    second->set_stored(shown == HostRoute::relayed ? address_characters : snpa_characters);
    if (system_entry) {
        set_str(*first, route->address);
        set_str(*second, route->es_snpa);
        set_sbn(*subnet, route->entry);
    } else {
        set_str(*first, shown == HostRoute::intermediate_system ? route->net : route->nsap);
        // When `format_snpa` gives no result, the stored SNPA is shown unformatted, so the field
        // still tells what the route holds.
        set_str(*second, shown == HostRoute::relayed ? route->net : format_snpa(*route).value_or(route->snpa));
        set_sbn(*subnet, route->subnet);
        features_.fill(route->private_data);
    }
    display_host_label(shown);
    // The texts just filled in are digits, so both formats must read hex. Left on characters,
    // `address_digits` would encode each digit as a character and "49" would be applied as "3439".
    for (auto format : {name::host_first_format, name::host_second_format})
        if (auto* formats = control<toolkit::Choice>(format)) set_int(*formats, static_cast<int>(AddressFormat::hex));
    follow_dynamic(*route);
}

void RouteManager::fill_prefix_route(const route_entry* route) {
    if (!route) {
        clear_prefix_route();
        return;
    }
    auto* prefix = control<toolkit::TextField>(name::prefix);
    auto* second = control<toolkit::TextField>(name::prefix_second);
    auto* choice = control<toolkit::Choice>(name::prefix_route);
    auto* subnet = control<toolkit::Choice>(name::prefix_subnet);
    auto* offset = control<toolkit::NumericField>(name::prefix_offset);
    auto* length = control<toolkit::NumericField>(name::prefix_length);
    if (!prefix || !second || !choice || !subnet || !offset || !length) return;
    prefix->set_stored(address_characters);
    auto kind = kind_of(*route);
    PrefixRoute shown = kind == RouteKind::relayed_prefix   ? PrefixRoute::relayed
                        : kind == RouteKind::extract_prefix ? PrefixRoute::extract
                                                            : PrefixRoute::direct;
    set_int(*choice, static_cast<int>(shown));
    second->set_stored(shown == PrefixRoute::direct ? snpa_characters : address_characters);
    switch (shown) {
    case PrefixRoute::direct: set_str(*second, format_snpa(*route).value_or(route->snpa)); break;
    case PrefixRoute::relayed: set_str(*second, route->net); break;
    case PrefixRoute::extract: set_str(*second, ""); break;
    }
    // Offset and length mean something only for an extracting route. The other kinds show 0 in
    // both, which is also what `apply_prefix` stores for them.
    set_int(*offset, shown == PrefixRoute::extract ? route->skip : 0);
    set_int(*length, shown == PrefixRoute::extract ? route->snpa_length : 0);
    display_prefix_label(shown);
    // The stored address may carry a padding digit that is not part of the prefix, and the mask
    // tells where the prefix ends. With nsap "490010" and mask "fffff0" the field shows "49001",
    // the text the user entered.
    set_str(*prefix, std::string_view{route->nsap}.substr(0, std::min(leading_fs(route->mask), route->nsap.size())));
    set_sbn(*subnet, route->subnet);
    for (auto format : {name::prefix_format, name::prefix_second_format})
        if (auto* formats = control<toolkit::Choice>(format)) set_int(*formats, static_cast<int>(AddressFormat::hex));
    features_.fill(route->private_data);
    follow_dynamic(*route);
}

void RouteManager::display_host_label(HostRoute route) {
    auto* first = control<toolkit::Control>(name::host_first_format);
    auto* second = control<toolkit::Control>(name::host_second_format);
    if (!first || !second) return;
    // The labels belong to the format choices beside the fields, so these are what gets renamed.
    // The groups are laid out again afterwards because the new label can differ in width from the
    // old one.
    first->set_label(route == HostRoute::intermediate_system ? "NET:" : "NSAP:");
    second->set_label(route == HostRoute::relayed ? "NET:" : "SNPA:");
    for (auto group : {"group8", "group9", "group17"})
        if (auto* laid = control<toolkit::LayoutGroup>(group)) laid->layout();
}

void RouteManager::display_prefix_label(PrefixRoute route) {
    auto* second = control<toolkit::Control>(name::prefix_second_format);
    auto* row = control<toolkit::LayoutGroup>(name::prefix_second_row);
    if (!second || !row) return;
    // Extraction takes the SNPA out of the address itself, so the second address row goes inactive
    // and offset and length become active; for the other two kinds it is the reverse. The row
    // keeps its last label while it is inactive.
    bool extract = route == PrefixRoute::extract;
    if (!extract) second->set_label(route == PrefixRoute::relayed ? "NET:" : "SNPA:");
    row->set({toolkit::group_attribute::Inactive{extract}});
    for (auto number : {name::prefix_offset, name::prefix_length})
        if (auto* field = control<toolkit::Control>(number)) field->set_inactive(!extract);
    for (auto group : {name::prefix_second_row, std::string_view{"group1"}})
        if (auto* laid = control<toolkit::LayoutGroup>(group)) laid->layout();
}

// ---- Typing and choosing ------------------------------------------------------------------------------

toolkit::TextDirective RouteManager::text_procedure(toolkit::TextField& field, const toolkit::Event& event) {
    switch (event.kind) {
    case toolkit::EventKind::end_of_entry:
        // Leaving a field counts as a change only when its text differs from the value kept for
        // it. A field with no kept value is taken as empty, so passing through an empty field
        // marks nothing.
        if (previous_str(field).value_or("") != field.value()) {
            keep_str(field, field.value());
            changed_.set();
        }
        return toolkit::default_text_directive(event);
    // An erase marks the panel changed at once, with no comparison, and so does an accepted
    // character below. Typing a digit and erasing it again therefore still counts as an unapplied
    // edit.
    case toolkit::EventKind::erase: changed_.set(); return toolkit::default_text_directive(event);
    case toolkit::EventKind::character: break;
    case toolkit::EventKind::none:
    case toolkit::EventKind::press: return toolkit::default_text_directive(event);
    }
    // What may be typed depends on the format beside the field: any printable ASCII character in
    // characters format, otherwise hex digits only. A refused key returns before the change flag
    // is set, so it leaves no trace.
    auto pair = std::ranges::find(address_pairs, field.name(), &AddressPair::field);
    auto* format = pair == std::end(address_pairs) ? nullptr : control<toolkit::Choice>(pair->format);
    bool characters = format && format->value() == static_cast<int>(AddressFormat::characters);
    bool accepted = characters ? printable(event.character) : hex_digit(event.character);
    if (!accepted) return toolkit::TextDirective::refuse;
    changed_.set();
    return toolkit::default_text_directive(event);
}

void RouteManager::format_procedure(toolkit::Choice& choice, int value) {
    if (previous_int(choice).value_or(0) == value) return;
    auto pair = std::ranges::find(address_pairs, choice.name(), &AddressPair::format);
    auto* field = pair == std::end(address_pairs) ? nullptr : control<toolkit::TextField>(pair->field);
    if (!field) return;
    if (value == static_cast<int>(AddressFormat::characters)) {
        auto text = characters_of(field->value());
        // Text that can't be shown as characters sends the choice back to hex and leaves the
        // field's digits and limit alone.
        if (!text) {
            set_int(choice, static_cast<int>(AddressFormat::hex));
            return;
        }
        // The limit counts what the field shows, and one character stands for two digits, so it is
        // halved here and doubled on the way back: 40 digits become 20 characters and then 40
        // digits again. Switching the format does not set the change flag itself, since the
        // address stays the same.
        field->set_stored(field->stored() / 2);
        set_str(*field, *text);
    } else {
        auto digits = hex_to_ascii(as_octets(field->value()));
        field->set_stored(field->stored() * 2);
        set_str(*field, digits);
    }
    set_int(choice, value);
}

void RouteManager::host_route_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (previous_int(choice).value_or(0) == value) return;
    // CONS host routes can only be direct. The choice is put back before the notice is shown, and
    // the return comes before the field limit, the change flag and the labels are touched.
    if (network_ == RouteNetwork::cons && value != static_cast<int>(HostRoute::direct)) {
        set_int(choice, static_cast<int>(HostRoute::direct));
        tell(NoticePlace::at_event(choice, event), message("route_cons_dir"));
        return;
    }
    auto route = static_cast<HostRoute>(value);
    if (auto* second = control<toolkit::TextField>(name::host_second))
        second->set_stored(route == HostRoute::relayed ? address_characters : snpa_characters);
    set_int(choice, value);
    changed_.set();
    display_host_label(route);
}

void RouteManager::prefix_route_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    int previous = previous_int(choice).value_or(0);
    if (previous == value) return;
    auto route = static_cast<PrefixRoute>(value);
    // Unlike host routes, CONS prefix routes may be direct or extracting; only relayed is refused,
    // and the choice then returns to what it showed before, which may be either of the two.
    if (network_ == RouteNetwork::cons && route == PrefixRoute::relayed) {
        choice.set_value(previous);
        tell(NoticePlace::at_event(choice, event), message("route_cons_rel"));
        return;
    }
    if (auto* second = control<toolkit::TextField>(name::prefix_second))
        second->set_stored(route == PrefixRoute::direct ? snpa_characters : address_characters);
    set_int(choice, value);
    changed_.set();
    display_prefix_label(route);
}

void RouteManager::subnet_procedure(toolkit::Choice& choice, int item, RouteCategory category) {
    // A choice with no kept value never equals an item, so the first selection goes through even
    // when it is item 0.
    if (previous_int(choice) == item) return;
    // The item's position in the menu is not the subnet number; `subnet_of_item_` translates it. A
    // position outside the array gives subnet 0 instead of reading past its end.
    int subnet = item >= 0 && item < subnet_count ? subnet_of_item_[item] : 0;
    set_sbn(choice, subnet);
    changed_.set();
    // The loopback subnet counts as X.25 for host routes only. For any other subnet the features
    // window is hidden as well, so it can't stay open beside a route it doesn't apply to.
    bool x25 = subnet == x25_subnet || (category == RouteCategory::host && subnet == loopback_subnet);
    if (x25) {
        set_x25_features(true);
    } else {
        set_x25_features(false);
        features_.hide();
    }
}

toolkit::TextDirective RouteManager::number_procedure(toolkit::TextField& field, const toolkit::Event& event) {
    auto* number = dynamic_cast<toolkit::NumericField*>(&field);
    // The number is compared once the entry ends, not at each key. A field without a kept number
    // counts as different and marks the panel changed.
    if (number && event.kind == toolkit::EventKind::end_of_entry && previous_int(field) != number->int_value()) {
        keep_int(field, number->int_value());
        changed_.set();
    }
    return toolkit::default_text_directive(event);
}

// ---- Adding -------------------------------------------------------------------------------------------

void RouteManager::add_procedure() {
    // The panel is cleared before the empty row goes in, so nothing of the route shown before is
    // carried into the new one. From `set_adding` on, `unapplied_changes` reports true even if
    // nothing is typed.
    clear_host_route();
    add_mode_ = true;
    set_x25_features(true);
    set_adding(true);
    if (auto* list = list_of(RouteCategory::host, network_)) add_route(*list, AddPosition::bottom);
}

void RouteManager::add_menu_procedure(AddPosition position) {
    clear_prefix_route();
    add_mode_ = true;
    set_x25_features(true);
    set_adding(true);
    if (auto* list = list_of(RouteCategory::prefix, network_)) add_route(*list, position);
}

void RouteManager::add_route(toolkit::ScrollingList& list, AddPosition position) {
    // The selected row is negative when nothing is selected, and "before" and "after" then both
    // mean the first row. With row 2 selected, "before" gives 2 and moves that row down, and
    // "after" gives 3.
    int selected = list.selected_row();
    int row = 0;
    switch (position) {
    case AddPosition::before: row = std::max(selected, 0); break;
    case AddPosition::after: row = selected < 0 ? 0 : selected + 1; break;
    case AddPosition::top: row = 0; break;
    case AddPosition::bottom: row = list.count(); break;
    }
    // The new row carries a null route pointer. `apply_host` and `apply_prefix` recognise an
    // addition by it, and `delete_route` then knows there is no route to take out of the tables.
    show_item(list, nullptr, row, true, message("route_ent_msg"));
}

// ---- Applying ----------------------------------------------------------------------------------------

bool RouteManager::on_x25_path(RouteCategory category) const {
    // CONS is always on the X.25 path. For CLNP it depends on the subnet now showing in the panel,
    // not on the one stored in the route, so a subnet chosen but not yet applied already decides
    // which SNPA rules hold.
    if (network_ == RouteNetwork::cons) return true;
    return shown_subnet(category == RouteCategory::host ? name::host_subnet : name::prefix_subnet) == x25_subnet;
}

std::optional<std::string> RouteManager::address_digits(std::string_view field_name,
                                                        std::string_view format_name) const {
    auto* field = control<toolkit::TextField>(field_name);
    auto* format = control<toolkit::Choice>(format_name);
    if (!field || !format) return std::nullopt;
    // In characters format each character becomes two digits, so "AB" gives "4142" and the count
    // is always even. This is why the callers check for an odd count in hex format only.
    if (format->value() == static_cast<int>(AddressFormat::characters)) return hex_to_ascii(as_octets(field->value()));
    return fold_hex_digits(field->value());
}

// Returns false when a value is refused or the tables don't take the route, and true when it was
// applied or there was nothing to apply. The checks all come before `commit_route`, so a refusal
// leaves the route, the list and the change flag as they were.
bool RouteManager::apply_host(toolkit::ScrollingList& list, const NoticePlace& place) {
    int row = list.selected_row();
    auto* route = row >= 0 ? static_cast<route_entry*>(list.data(row)) : nullptr;
    // Without a selected row, or with a dynamic route, no edit can be applied. The change flag is
    // cleared along with the notice, so the edits don't go on counting as unapplied.
    if (row < 0 || (route && route->dynamic != 0)) {
        tell(place, message(row < 0 ? "route_app_ety" : "route_dyn_mod"));
        changed_.clear();
        return true;
    }
    auto* choice = control<toolkit::Choice>(name::host_route);
    auto* first_format = control<toolkit::Choice>(name::host_first_format);
    auto* second_format = control<toolkit::Choice>(name::host_second_format);
    if (!choice || !first_format || !second_format) return false;
    auto kind = static_cast<HostRoute>(choice->value());
    auto refuse = [&](std::string_view key) { return refused(place, message(key)); };
    auto too_long = [&](std::string_view what) {
        return refused(place, fmt::format("{}: At most {} digits ({} octets) are allowed.", what, most_address_digits,
                                          most_address_digits / 2));
    };

    auto first = address_digits(name::host_first, name::host_first_format).value_or("");
    if (first.empty()) return refuse("route_nptl_req");
    if (first_format->value() == static_cast<int>(AddressFormat::hex) && first.size() % 2 != 0)
        return refuse("route_nptl_ioct");
    if (first.size() > most_address_digits) return too_long("NSAP/NET");
    auto second = address_digits(name::host_second, name::host_second_format).value_or("");
    if (second.empty()) return refuse("route_sptl_req");
    bool hex_second = second_format->value() == static_cast<int>(AddressFormat::hex);
    if (kind == HostRoute::relayed) {
        if (hex_second && second.size() % 2 != 0) return refuse("route_sptl_ioct");
        if (second.size() > most_address_digits) return too_long("SNPA/NET");
    } else if (on_x25_path(RouteCategory::host)) {
        // An X.121 address may have an odd number of digits, so on the X.25 path the SNPA skips
        // the whole-octet check that applies on other subnets.
        second = x25_snpa_form(second);
    } else {
        if (hex_second && second.size() % 2 != 0) return refuse("route_snpa_ioct");
        if (second.size() > most_address_digits) return too_long("SNPA");
    }

    // A change starts from a copy, so fields the panel doesn't show, such as `entry`, survive it.
    // The stored route itself stays untouched until the tables accept the copy.
    route_entry wanted = route ? *route : new_route();
    wanted.mask.clear();
    // Two of the three address fields are filled and the third is emptied: nsap and snpa for a
    // direct route, nsap and net for a relayed one, net and snpa for an intermediate system.
    // Emptying matters when the kind changes, or the old kind's address would stay in the route.
    wanted.nsap = kind == HostRoute::intermediate_system ? "" : first;
    wanted.net = kind == HostRoute::intermediate_system ? first : kind == HostRoute::relayed ? second : "";
    wanted.snpa = kind == HostRoute::relayed ? "" : second;
    wanted.route_type = kind == HostRoute::relayed ? route_type::by_net : route_type::by_snpa;
    wanted.skip = wanted.snpa_length = 0;
    wanted.private_data = features_.read();
    wanted.subnet = static_cast<std::int16_t>(shown_subnet(name::host_subnet));
    wanted.snpa_format = snpa_given;

    return commit_route(list, row, route, std::move(wanted), RouteCategory::host);
}

std::optional<std::uint16_t> RouteManager::prefix_identifier(toolkit::ScrollingList& list, int row) {
    // The number is read through the row's pointer at each call, so the calls after `renumber` see
    // the new values. A position past either end of the list, or a row without a route, sets no
    // bound on that side.
    auto identifier_at = [&](int at) -> std::optional<std::uint16_t> {
        if (at < 0 || at >= list.count()) return std::nullopt;
        const auto* route = static_cast<const route_entry*>(list.data(at));
        if (!route) return std::nullopt;
        return route->entry;
    };
    // The new route's own empty row is already in the list at `row`, so its neighbours are the
    // rows directly above and below it.
    if (auto identifier = identifier_between(identifier_at(row - 1), identifier_at(row + 1))) return identifier;
    // No room between the neighbours: the list is numbered afresh once, and the new route then finds its room.
    auto& routes = tables_.routes_of(network_ == RouteNetwork::cons ? cons_entity : clnp_entity);
    if (!tables_.renumber(routes)) return std::nullopt;
    return identifier_between(identifier_at(row - 1), identifier_at(row + 1));
}

bool RouteManager::apply_prefix(toolkit::ScrollingList& list, const NoticePlace& place) {
    int row = list.selected_row();
    auto* route = row >= 0 ? static_cast<route_entry*>(list.data(row)) : nullptr;
    if (row < 0) {
        tell(place, message("route_app_ety"));
        changed_.clear();
        return true;
    }
    auto* choice = control<toolkit::Choice>(name::prefix_route);
    auto* second_format = control<toolkit::Choice>(name::prefix_second_format);
    auto* offset = control<toolkit::NumericField>(name::prefix_offset);
    auto* length = control<toolkit::NumericField>(name::prefix_length);
    if (!choice || !second_format || !offset || !length) return false;
    auto kind = static_cast<PrefixRoute>(choice->value());
    auto refuse = [&](std::string_view key) { return refused(place, message(key)); };
    auto too_long = [&](std::string_view what) {
        return refused(place, fmt::format("{}: At most {} digits ({} octets) are allowed.", what, most_address_digits,
                                          most_address_digits / 2));
    };

    auto prefix = address_digits(name::prefix, name::prefix_format).value_or("");
    if (prefix.empty()) return refuse("route_prex_req");
    if (prefix.size() > most_address_digits) return too_long("NSAP Prefix");
    // A prefix may end in the middle of an octet, so an odd count is padded, not refused. "49001"
    // gets the mask "fffff" and then becomes "490010" with "fffff0"; the 0 in the mask marks the
    // last digit as filler.
    std::string mask(prefix.size(), 'f');
    if (prefix.size() % 2 != 0) {
        prefix += '0';
        mask += '0';
    }
    std::string second;
    bool x25 = on_x25_path(RouteCategory::prefix);
    if (kind != PrefixRoute::extract) {
        second = address_digits(name::prefix_second, name::prefix_second_format).value_or("");
        bool direct = kind == PrefixRoute::direct;
        if (second.empty()) return refuse(direct ? "route_snpa_req" : "route_titl_req");
        bool hex_second = second_format->value() == static_cast<int>(AddressFormat::hex);
        if (direct && x25) {
            second = x25_snpa_form(second);
        } else {
            if (hex_second && second.size() % 2 != 0) return refuse(direct ? "route_snpa_ioct" : "route_titl_ioct");
            if (second.size() > most_address_digits) return too_long(direct ? "SNPA" : "NET");
        }
    }

    // Only an extracted SNPA has an offset and a length; for the others the file would have the engine extract.
    bool extract = kind == PrefixRoute::extract;
    std::optional<int> skip = 0, snpa_length = 0;
    if (extract) {
        // The offset is checked before the length, and the first number out of range ends the
        // action with a notice for its own field.
        for (auto [field, number] : {std::pair{offset, &skip}, {length, &snpa_length}}) {
            *number = number_within(*field);
            if (!*number) return refused(place, range_refusal(*field));
        }
    }

    route_entry wanted = route ? *route : new_route();
    wanted.subnet = static_cast<std::int16_t>(shown_subnet(name::prefix_subnet));
    wanted.nsap = prefix;
    wanted.mask = mask;
    // Off the X.25 path the private data is emptied, so moving a route to another subnet drops the
    // X.25 features it had.
    wanted.private_data = x25 ? features_.read() : "";
    wanted.route_type = kind == PrefixRoute::relayed ? route_type::by_net : route_type::by_snpa;
    wanted.net = kind == PrefixRoute::relayed ? second : "";
    wanted.snpa = kind == PrefixRoute::direct ? second : "";
    wanted.skip = static_cast<std::int16_t>(*skip);
    wanted.snpa_length = static_cast<std::int16_t>(*snpa_length);
    // Only a CLNP route that extracts on a subnet other than X.25 gets 5. An extracting route on
    // CONS or on the X.25 subnet gets 6, like the routes whose SNPA was typed in.
    wanted.snpa_format =
        extract && network_ == RouteNetwork::clnp && wanted.subnet != x25_subnet ? snpa_extracted_from_lan : snpa_given;

    return commit_route(list, row, route, std::move(wanted), RouteCategory::prefix);
}

route_entry RouteManager::new_route() const {
    route_entry route;
    route.entity = network_ == RouteNetwork::cons ? cons_entity : clnp_entity;
    route.route_family = RouteFamily::general;
    return route;
}

// Always returns false, so a check can show its notice and leave the action in one statement.
bool RouteManager::refused(const NoticePlace& place, const std::string& text) {
    tell(place, text);
    return false;
}

bool RouteManager::commit_route(toolkit::ScrollingList& list, int row, route_entry* route, route_entry wanted,
                                RouteCategory category) {
    if (route) {
        // Applying without a real difference succeeds without a call to the tables and without
        // saving the configuration.
        if (same_route(*route, wanted)) {
            changed_.clear();
            return true;
        }
        if (!tables_.replace(*route, wanted)) return false;
    } else {
        // A new prefix route takes its place in the engine's order between its neighbours; a host route goes last.
        bool prefix = category == RouteCategory::prefix;
        if (prefix) {
            auto identifier = prefix_identifier(list, row);
            if (!identifier) return false;
            wanted.entry = *identifier;
        }
        // The tables must accept the route before it enters the local list. On a failure the empty
        // row, the adding state and the edits all remain, so the user can correct them and apply
        // again.
        if (!tables_.add(wanted)) return false;
        auto& routes = tables_.routes_of(wanted.entity);
        // The route goes before the first one with a larger number: among 10, 20 and 30, a new 15
        // lands before 20. When none is larger it goes to the end.
        auto place = prefix ? std::ranges::find_if(routes, [&](const route_entry& r) { return r.entry > wanted.entry; })
                            : routes.end();
        // The rows of the window hold pointers to the elements of this `std::list`. Inserting
        // doesn't move the other elements, so their rows stay valid; a container that relocates
        // its elements would break them.
        route = &*routes.insert(place, std::move(wanted));
        set_adding(false);
    }
    replace_row(list, row, *route, category);
    return true;
}

void RouteManager::replace_row(toolkit::ScrollingList& list, int row, route_entry& route, RouteCategory category) {
    // The row is taken out and put back at the same place with the route's new text and its
    // pointer. For an added route this is where the null pointer of the empty row is replaced.
    list.remove(row);
    list.insert(row, format_route(route).value_or(""), &route);
    select_route(category, network_, row);
    services_.save(ModelSelector::backup);
    changed_.clear();
}

// ---- Deleting ----------------------------------------------------------------------------------------

bool RouteManager::delete_route(toolkit::ScrollingList& list) {
    int row = list.selected_row();
    if (row < 0) return true;
    if (auto* route = static_cast<route_entry*>(list.data(row))) {
        // The tables come first: if they don't remove the route, the local list and the row stay
        // as they are.
        if (!tables_.remove(*route)) return false;
        auto& routes = services_.configuration.routes;
        auto& from = route->route_family == RouteFamily::es   ? routes.es
                     : route->route_family == RouteFamily::is ? routes.is
                                                              : tables_.routes_of(route->entity);
        // The element is found by its address, not its contents, so another route with equal
        // fields stays. The row's pointer is dangling from here until the row is removed just
        // below, and `route` must not be used again.
        from.remove_if([route](const route_entry& held) { return &held == route; });
    }
    list.remove(row);
    // The selection stays at the same position, now the following route, or moves up after the
    // last row is deleted: of three rows, deleting row 1 selects 1 and deleting row 2 selects 1.
    // Deleting the only row gives -1, no selection.
    int next = row < list.count() ? row : row - 1;
    select_route(category_, network_, next);
    set_adding(false);
    changed_.clear();
    return true;
}

}  // namespace kesta::console::editors

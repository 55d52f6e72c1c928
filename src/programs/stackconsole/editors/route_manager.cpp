/*
 * Runs the routes window: four lists, one for each pairing of host or prefix with CONS or CLNP,
 * and the panels that edit the selected route. category_ and network_ name the list in view, and a
 * row's data points at its route_entry in the configuration, or is null for a route still being
 * added. User actions arrive through procedures bound by name, and those that would leave an
 * unapplied edit first go through warn_unapplied. Since rows hold pointers, a list has to be
 * filled again after its records are read anew or deleted. tables_ exchanges the routes with the
 * engine, and features_ runs the second window.
 */
#include "programs/stackconsole/editors/route_manager.h"

#include <fmt/format.h>

#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/layout_group.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

constexpr std::string_view manager_window = "Route_popup1";
constexpr std::string_view features_window = "Route_popup3";

namespace name {
inline constexpr std::string_view category = "setting20";
inline constexpr std::string_view add_button = "button1";
inline constexpr std::string_view add_menu_button = "button7";
inline constexpr std::string_view button_row = "group22";
inline constexpr std::string_view update_group = "group23";
inline constexpr std::string_view host_subnet = "SubnetNumberSetting";
inline constexpr std::string_view prefix_subnet = "SubnetPrefixSetting";
inline constexpr std::string_view host_features = "button16";
inline constexpr std::string_view prefix_features = "button19";
}  // namespace name

// A route whose family is not general counts as a host route whatever its kind, which is how such
// entries of the CLNP table reach the host list.
bool is_host_kind(const route_entry& route) {
    auto kind = kind_of(route);
    return kind == RouteKind::direct_host || kind == RouteKind::relayed_host || kind == RouteKind::is_route ||
           route.route_family != RouteFamily::general;
}

bool is_prefix_kind(const route_entry& route) {
    auto kind = kind_of(route);
    return kind == RouteKind::direct_prefix || kind == RouteKind::relayed_prefix || kind == RouteKind::extract_prefix;
}

}  // namespace

// The first index is the category and the second the network, so both enumerations have to keep
// the values 0 and 1. The two networks of a category have lists of their own but share one edit
// panel.
const RouteManager::View& RouteManager::view_of(RouteCategory category, RouteNetwork network) {
    static constexpr View views[2][2] = {
        {{"list10", "controls10", "controls30"}, {"list11", "controls11", "controls30"}},
        {{"list12", "controls12", "controls32"}, {"list13", "controls13", "controls32"}},
    };
    return views[static_cast<int>(category)][static_cast<int>(network)];
}

// The callbacks look up the window, the network and the frame when they are called, so they follow
// later changes. They capture this object, which therefore must not move while the members that
// hold them are in use.
RouteManager::RouteManager(const ConsoleServices& services)
    : services_(services),
      commands_(services.ctx),
      tables_(commands_, services.configuration.routes, services.configuration.stack().subnets,
              [this] { report_refusal(); }),
      features_({.window = [this] { return services_.record(features_window); },
                 .cons_route = [this] { return network_ == RouteNetwork::cons; },
                 .route_changed = &changed_,
                 .iso8878 = services.iso8878}),
      changed_([this] { return frame(); }) {
    bind();
}

windows::WindowRecord* RouteManager::window() const {
    return services_.record(manager_window);
}

// Gives null when the control is not there, so callers test the result before they use it.
toolkit::ScrollingList* RouteManager::list_of(RouteCategory category, RouteNetwork network) const {
    return control<toolkit::ScrollingList>(view_of(category, network).list);
}

toolkit::Frame* RouteManager::frame() const {
    auto* record = window();
    return record ? record->frame() : nullptr;
}

// Prefers the engine's own text for the last refusal and falls back to the general message where
// there is none.
void RouteManager::report_refusal() {
    auto text = commands_.refusal_text();
    tell(NoticePlace::over_frame(frame()), text ? *text : message("apply_fail"));
}

void RouteManager::bind() {
    features_.bind();
    auto& procedures = windows::console_procedures();
    using windows::ButtonProcedure, windows::ChoiceProcedure, windows::ListProcedure, windows::TextProcedure;
    procedures.bind("osi_route_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { open(); }});
    procedures.bind("route_category_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        category_procedure(choice, value, event);
                    }});
    procedures.bind("route_network_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        network_procedure(choice, value, event);
                    }});
    struct ListBinding {
        std::string_view procedure;
        RouteCategory category;
        RouteNetwork network;
    };
    // Each list is bound with its own category and network, so a selection fills the panel that
    // belongs to that list without relying on category_ and network_.
    for (auto [procedure, category, network] :
         {ListBinding{"route_cons_host_proc", RouteCategory::host, RouteNetwork::cons},
          {"route_clnp_host_proc", RouteCategory::host, RouteNetwork::clnp},
          {"route_cons_prefix_proc", RouteCategory::prefix, RouteNetwork::cons},
          {"route_clnp_prefix_proc", RouteCategory::prefix, RouteNetwork::clnp}})
        procedures.bind(procedure,
                        ListProcedure{[this, category, network](toolkit::ScrollingList& list, std::string_view,
                                                                void* data, toolkit::ListOperation operation,
                                                                const toolkit::Event& event, int row) {
                            return list_procedure(category, network, list, data, operation, event, row);
                        }});
    procedures.bind("route_update_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event& event) {
                        update_procedure(event);
                    }});
    procedures.bind("route_done_proc",
                    windows::DoneProcedure{[this](toolkit::Frame& frame) { done_procedure(frame); }});
    procedures.bind("route_private_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        // Pinned before it is shown, as open does with the manager window.
                        if (auto* frame = services_.frame(features_window)) frame->set_pinned(true);
                        features_.show();
                    }});

    procedures.bind("route_add_proc",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { add_procedure(); }});
    procedures.bind(
        "route_add_menu_proc", windows::MenuProcedure{[this](toolkit::Menu& menu, toolkit::MenuOperation operation) {
            if (operation != toolkit::MenuOperation::notify) return;
            int chosen = menu.selected_number();
            // The number is cast only when it lies between before and bottom, so a menu without a
            // valid choice adds nothing. This relies on those two being the lowest and highest
            // positions.
            if (chosen >= static_cast<int>(AddPosition::before) && chosen <= static_cast<int>(AddPosition::bottom))
                add_menu_procedure(static_cast<AddPosition>(chosen));
        }});
    procedures.bind("host_apply_proc", ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event& event) {
                        if (auto* list = list_of(RouteCategory::host, network_))
                            apply_host(*list, NoticePlace::at_event(button, event));
                        // Add mode ends whatever the apply answered. It is cleared first because
                        // set_x25_features reads it to pick its rule.
                        add_mode_ = false;
                        set_x25_features(true);
                    }});
    procedures.bind("prefix_apply_proc", ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event& event) {
                        if (auto* list = list_of(RouteCategory::prefix, network_))
                            apply_prefix(*list, NoticePlace::at_event(button, event));
                        add_mode_ = false;
                        set_x25_features(true);
                    }});
    for (auto [procedure, category] :
         {std::pair{"host_reset_proc", RouteCategory::host}, std::pair{"prefix_reset_proc", RouteCategory::prefix}})
        procedures.bind(procedure, ButtonProcedure{[this, category](toolkit::Button&, const toolkit::Event&) {
                            // Row -1 moves no selection: the fields are filled again from the
                            // selected row's record, which drops the edit.
                            select_route(category, network_, -1);
                            changed_.clear();
                        }});
    procedures.bind("route_delete_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        // The list in view is the one that loses its row, so category_ and
                        // network_ have to match what is displayed.
                        if (auto* list = list_of(category_, network_)) delete_route(*list);
                        add_mode_ = false;
                        set_x25_features(true);
                    }});
    procedures.bind("host_route_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        host_route_procedure(choice, value, event);
                    }});
    procedures.bind("prefix_route_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        prefix_route_procedure(choice, value, event);
                    }});
    procedures.bind("route_format_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event&) {
                        format_procedure(choice, value);
                    }});
    procedures.bind("route_text_proc", TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                        return text_procedure(field, event);
                    }});
    procedures.bind("SubnetNumberFct",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int item, const toolkit::Event&) {
                        subnet_procedure(choice, item, RouteCategory::host);
                    }});
    procedures.bind("SubnetPrefixFct",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int item, const toolkit::Event&) {
                        subnet_procedure(choice, item, RouteCategory::prefix);
                    }});
    // Both number fields share one procedure, which is handed the field that the event came from.
    for (auto procedure : {"prefix_offset_proc", "prefix_length_proc"})
        procedures.bind(procedure, TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                            return number_procedure(field, event);
                        }});
}

void RouteManager::start() {
    // The window is made ready whatever the engine answers: a table it cannot read now is read at the restart.
    for (auto field : {"textfield15", "textfield18", "textfield2", "textfield7"})
        if (auto* text = control<toolkit::TextField>(field)) text->set_notify_each_key(true);
    // The subnet choices come before the buttons, since set_x25_features reads the subnet they
    // show. The lists stay unfilled here; open fills them the first time.
    create_subnet_setting(network_);
    set_x25_features(true);
    tables_.update_all();
}

void RouteManager::open() {
    auto* manager = frame();
    if (!manager) return;
    manager->set_pinned(true);
    manager->show();
    // Later openings show the window as it was left, with its rows and selection; only the first
    // one fills the lists, under the busy mark.
    if (!first_opening_) return;
    manager->set_busy(true);
    show_route();
    manager->set_busy(false);
    first_opening_ = false;
}

// Replaces all rows with one for each route that can be formatted. The rows keep the pointers they
// are given, so the records have to outlive them.
void RouteManager::fill_list(toolkit::ScrollingList& list, const std::vector<route_entry*>& routes) {
    clear_list(list);
    // No row counts as chosen after a refill. Otherwise list_procedure could take a click on a new
    // row for a repeat of the old one and ignore it.
    keep_int(list, -1);
    for (auto* route : routes)
        if (auto line = format_route(*route)) show_item(list, route, list.count(), false, *line);
}

// Of the CONS table only direct host routes are listed here; its prefix routes go to the other
// list through show_prefix.
void RouteManager::show_cons_host() {
    std::vector<route_entry*> shown;
    for (auto& route : services_.configuration.routes.cons)
        if (kind_of(route) == RouteKind::direct_host) shown.push_back(&route);
    if (auto* list = list_of(RouteCategory::host, RouteNetwork::cons)) fill_list(*list, shown);
}

// Joins three tables in one list: the ES routes, then the IS routes, then those of the CLNP table
// that count as host routes.
void RouteManager::show_clnp_host() {
    auto& routes = services_.configuration.routes;
    std::vector<route_entry*> shown;
    for (auto& route : routes.es) shown.push_back(&route);
    for (auto& route : routes.is) shown.push_back(&route);
    for (auto& route : routes.clnp)
        if (is_host_kind(route)) shown.push_back(&route);
    if (auto* list = list_of(RouteCategory::host, RouteNetwork::clnp)) fill_list(*list, shown);
}

// Takes the table by reference and not as a copy, because the rows point into it.
void RouteManager::show_prefix(toolkit::ScrollingList& list, std::list<route_entry>& routes) {
    std::vector<route_entry*> shown;
    for (auto& route : routes)
        if (is_prefix_kind(route)) shown.push_back(&route);
    fill_list(list, shown);
}

// Fills all four lists from the configuration, then brings the buttons, the fields and the panels
// in line with them. Any pointer a row held before is gone afterwards, so this is the call to make
// when records have been replaced.
void RouteManager::show_route() {
    // Whatever the lists held goes: a row of an edit not yet applied goes with it.
    add_mode_ = false;
    show_cons_host();
    show_clnp_host();
    if (auto* list = list_of(RouteCategory::prefix, RouteNetwork::cons))
        show_prefix(*list, services_.configuration.routes.cons);
    if (auto* list = list_of(RouteCategory::prefix, RouteNetwork::clnp))
        show_prefix(*list, services_.configuration.routes.clnp);
    // A row being added went with the old lists, so the add buttons become active again.
    set_adding(false);
    select_route(category_, network_, -1);
    display_win(category_, network_);
}

void RouteManager::display_win(RouteCategory category, RouteNetwork network) {
    const auto& view = view_of(category, network);
    if (auto* panel = control<toolkit::Panel>(view.list_panel)) panel->show();
    if (auto* panel = control<toolkit::Panel>(view.edit_panel)) panel->show();
    bool host = category == RouteCategory::host;
    // Host routes are added with a plain button, prefix routes with a menu that also gives the
    // position.
    if (auto* add = control<toolkit::Control>(name::add_button)) add->set_shown(host);
    if (auto* add = control<toolkit::Control>(name::add_menu_button)) add->set_shown(!host);
    // Laid out again because one of the two add controls has just appeared and the other gone.
    if (auto* row = control<toolkit::LayoutGroup>(name::button_row)) {
        row->layout();
        row->anchor();
    }
    // Update is offered only for the CLNP host list, the one list that shows the ES and IS routes.
    if (auto* update = control<toolkit::LayoutGroup>(name::update_group)) {
        update->set({toolkit::group_attribute::Shown{host && network == RouteNetwork::clnp}});
        update->anchor();
    }
}

// A row outside the list, such as -1, keeps the present selection. The fields are filled with null
// when nothing is selected or when the row belongs to a route still being added.
void RouteManager::select_route(RouteCategory category, RouteNetwork network, int row) {
    auto* list = list_of(category, network);
    if (!list) return;
    if (row >= 0 && row < list->count()) set_row(*list, row);
    int selected = list->selected_row();
    const auto* route = selected >= 0 ? static_cast<const route_entry*>(list->data(selected)) : nullptr;
    if (category == RouteCategory::host)
        fill_host_route(route);
    else
        fill_prefix_route(route);
}

// Both add controls are disabled while a route is being added, so a second one cannot be started
// beside it.
void RouteManager::set_adding(bool adding) {
    adding_ = adding;
    for (auto name : {name::add_button, name::add_menu_button})
        if (auto* add = control<toolkit::Control>(name)) add->set_inactive(adding);
}

// Asks what to do with the edit and returns true when the user has to stay on it, the reverse of
// what settle answers. Callers therefore return at once on true. The two actions capture this
// call's variables by reference, so the edit must not be kept beyond the call.
bool RouteManager::warn_unapplied(RouteCategory category, RouteNetwork network, const NoticePlace& place) {
    auto* list = list_of(category, network);
    PendingEdit edit{.apply =
                         [&] {
                             // Without a list nothing can be applied, and false keeps the edit
                             // from counting as settled.
                             if (!list) return false;
                             return category == RouteCategory::host ? apply_host(*list, place)
                                                                    : apply_prefix(*list, place);
                         },
                     .discard =
                         [&] {
                             changed_.clear();
                             // An edit of an existing route has added no row, so dropping it needs
                             // no more than clearing the mark.
                             if (!is_adding() || !list) return true;
                             // Only the row of the route being added goes; a row that holds a route stays.
                             int selected = list->selected_row();
                             if (selected >= 0 && list->data(selected)) return true;
                             return delete_route(*list);
                         }};
    return !settle(place, message("gen_changed"), edit);
}

// Moves the fields to the chosen row unless an unapplied edit holds the user back. The row last
// chosen is kept with the list itself, so the four lists do not disturb each other.
int RouteManager::list_procedure(RouteCategory category, RouteNetwork network, toolkit::ScrollingList& list, void* data,
                                 toolkit::ListOperation operation, const toolkit::Event& event, int row) {
    if (operation != toolkit::ListOperation::select) return 0;
    auto previous = previous_int(list).value_or(-1);
    // Choosing the same row again changes nothing, so values typed for it are not overwritten.
    if (row == previous) return 0;
    if (unapplied_changes()) {
        // The selection goes back to the edited row before the question, because applying or
        // discarding works on the list's selected row. Without this the discard could look at the
        // newly chosen row.
        set_row(list, previous);
        if (warn_unapplied(category, network, NoticePlace::at_event(list, event))) return 0;
        // The guard may have taken the row of a new route out: the chosen route is found by its record.
        if (data) {
            // If the new route stands in row 1 and the user picks row 3, discarding removes row 1
            // and the chosen route is now in row 2. The search by pointer finds it there.
            row = -1;
            for (int i = 0; i < list.count(); ++i)
                if (list.data(i) == data) row = i;
            // The chosen record is no longer in the list, so the selection is left as it is.
            if (row < 0) return 0;
        } else if (row >= list.count()) {
            // A row without a record can be checked by its number only, and this one no longer
            // exists.
            return 0;
        }
    }
    const auto* route = static_cast<const route_entry*>(list.data(row));
    set_row(list, row);
    if (category == RouteCategory::host)
        fill_host_route(route);
    else
        fill_prefix_route(route);
    return 0;
}

// Changes between host and prefix routes. The control remembers the last accepted value, so
// repeating it does nothing, and a refused change can be put back.
void RouteManager::category_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    int previous = previous_int(choice).value_or(static_cast<int>(category_));
    if (value == previous) return;
    if (unapplied_changes()) {
        // The control shows the old category again while the question is open, and keeps it if the
        // user stays.
        choice.set_value(previous);
        if (warn_unapplied(static_cast<RouteCategory>(previous), network_, NoticePlace::at_event(choice, event)))
            return;
    }
    set_int(choice, value);
    // Set before the calls below, since set_x25_features reads category_.
    category_ = static_cast<RouteCategory>(value);
    features_.hide();
    display_win(category_, network_);
    select_route(category_, network_, -1);
    set_x25_features(true);
}

// Changes between CONS and CLNP under the same guard as category_procedure.
void RouteManager::network_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    int previous = previous_int(choice).value_or(static_cast<int>(network_));
    if (value == previous) return;
    if (unapplied_changes()) {
        choice.set_value(previous);
        if (warn_unapplied(category_, static_cast<RouteNetwork>(previous), NoticePlace::at_event(choice, event)))
            return;
    }
    auto network = static_cast<RouteNetwork>(value);
    // The choices are made for the new network, which is passed in because network_ still holds
    // the old one. They have to exist before the fields are filled, so that the route's subnet can
    // be found among them.
    create_subnet_setting(network);
    set_int(choice, value);
    network_ = network;
    // The choices have just gone back to their first item, so for CLNP this asks whether that item
    // is the X.25 subnet. network_ is already the new one, as set_x25_features needs.
    if (network == RouteNetwork::cons || shown_subnet(name::prefix_subnet) == x25_subnet) set_x25_features(true);
    display_win(category_, network_);
    features_.set_addressing_active(network == RouteNetwork::cons);
    features_.hide();
    select_route(category_, network_, -1);
}

void RouteManager::update_procedure(const toolkit::Event& event) {
    auto* update = control<toolkit::Control>("button2");
    if (unapplied_changes() && update && warn_unapplied(category_, network_, NoticePlace::at_event(*update, event)))
        return;
    // The ES and IS routes appear in the CLNP host list only, so the other three lists keep their
    // rows.
    if (tables_.update_clnp_dynamic()) show_clnp_host();
}

// Closes both windows unless the user chooses to stay on an edit; in that case neither is hidden.
void RouteManager::done_procedure(toolkit::Frame& manager) {
    if (unapplied_changes()) {
        auto* category = control<toolkit::Choice>(name::category);
        NoticePlace place = NoticePlace::over_frame(&manager);
        // The question is placed over the frame that holds the category choice, or over the frame
        // passed in when that control is not there.
        if (category) place.over = &category->panel().frame();
        if (warn_unapplied(category_, network_, place)) return;
    }
    features_.hide();
    manager.hide();
}

// Builds the items of both subnet choices and, beside them, subnet_of_item_, which turns an item's
// position into a subnet number. If 3 and 5 are the only numbers to pass, the items are "3" and
// "5", entries 0 and 1 hold 3 and 5, and the rest stay 0. Both choices end up on their first item,
// so a shown route's subnet has to be set again afterwards.
void RouteManager::create_subnet_setting(RouteNetwork network) {
    std::vector<std::string> items;
    subnet_of_item_.fill(0);
    if (network == RouteNetwork::clnp) {
        const auto& subnets = services_.configuration.stack().subnets;
        for (int number = x25_subnet; number < subnet_count; ++number) {
            const auto& subnet = subnets[number];
            // Subnets not in use and the loopback get no item, which is why positions and numbers
            // differ.
            if (!subnet.in_use() || subnet.type == SubnetKind::loopback) continue;
            // The size before the push is the position the new item will have, so this line has to
            // come first.
            subnet_of_item_[items.size()] = number;
            items.push_back(std::to_string(number));
        }
    }
    // With no subnet to offer, the choice still holds one item: CONS routes and the empty case use subnet 0.
    if (items.empty()) items.push_back("0");
    for (auto name : {name::host_subnet, name::prefix_subnet})
        if (auto* choice = control<toolkit::Choice>(name)) {
            choice->set_choices(items);
            set_int(*choice, 0);
        }
}

void RouteManager::update_route_setting() {
    create_subnet_setting(network_);
}

// Shows the subnet by its item, or the first item when it is not on offer.
void RouteManager::set_sbn(toolkit::Choice& choice, int subnet) {
    int item = 0;
    // The search stops at the last real item. The unused entries of subnet_of_item_ are 0, so
    // going on would match subnet 0 to a position that has no item.
    for (int i = 0; i < static_cast<int>(choice.choices().size()); ++i)
        if (subnet_of_item_[i] == subnet) {
            item = i;
            break;
        }
    set_int(choice, item);
}

// Answers 0 when the control is not there or its value lies outside the table, the same number
// that stands for no subnet on offer.
int RouteManager::shown_subnet(std::string_view name) const {
    auto* choice = control<toolkit::Choice>(name);
    if (!choice) return 0;
    int item = choice->value();
    return item >= 0 && item < subnet_count ? subnet_of_item_[item] : 0;
}

void RouteManager::set_x25_button(bool active) {
    for (auto name : {name::host_features, name::prefix_features})
        if (auto* button = control<toolkit::Control>(name)) button->set_inactive(!active);
}

// Decides whether the feature buttons can be pressed. With by_rules false they are simply switched
// off; otherwise the answer depends on add mode, category, network, the subnet shown and the
// selected route, so it has to be called again after any of these changes.
void RouteManager::set_x25_features(bool by_rules) {
    if (!by_rules) {
        set_x25_button(false);
        return;
    }
    bool cons = network_ == RouteNetwork::cons;
    bool host = category_ == RouteCategory::host;
    int subnet = shown_subnet(host ? name::host_subnet : name::prefix_subnet);
    auto* list = list_of(category_, network_);
    if (add_mode_) {
        // A route being added has no record yet, so the network and the subnet chosen for it
        // decide.
        set_x25_button(cons || subnet == x25_subnet);
    } else if (cons) {
        // For CONS one row in the list is enough, selected or not.
        set_x25_button(list && list->count() > 0);
    } else if (host) {
        int selected = list ? list->selected_row() : -1;
        if (selected < 0) {
            set_x25_button(false);
            return;
        }
        const auto* route = static_cast<const route_entry*>(list->data(selected));
        // A selected CLNP host route turns the buttons on when the X.25 subnet is shown, when its
        // row has no record yet, or when its dynamic is 0. A route with dynamic 1 and another
        // subnet leaves them off.
        set_x25_button(subnet == x25_subnet || !route || route->dynamic == 0);
    } else {
        // Outside add mode the buttons stay off for CLNP prefix routes.
        set_x25_button(false);
    }
}

void RouteManager::set_busy(bool busy) {
    for (auto* window : {frame(), services_.frame(features_window)})
        if (window) window->set_busy(busy);
}

void RouteManager::stop() {
    // A hidden window is not marked. The mark stays until restart has read all tables.
    if (auto* manager = frame(); manager && manager->shown()) manager->set_busy(true);
}

void RouteManager::restart() {
    // Edits of the stack that went are dropped with it; the lists come from the new engine.
    changed_.clear();
    // Cleared before the tables are read, since the row being added does not outlast the refill.
    add_mode_ = false;
    bool read = tables_.update_all();
    // The rows point at the records just read again, so they are filled whatever the engine answered; a
    // window whose tables could not all be read stays busy.
    show_route();
    create_subnet_setting(network_);
    // The mark goes only after the lists and the subnet choices are in place, so the user does not
    // work on half-filled controls.
    if (auto* manager = frame(); manager && read) manager->set_busy(false);
}

void RouteManager::delete_routes_of(int subnet) {
    // The lists are filled again at once, because rows of deleted routes would still point at
    // their records.
    if (tables_.delete_by_subnet(subnet)) show_route();
}

bool RouteManager::follow_local_nsap(std::string_view clnp_nsap_hex) {
    return tables_.follow_local_nsap(clnp_nsap_hex);
}

}  // namespace kesta::console::editors

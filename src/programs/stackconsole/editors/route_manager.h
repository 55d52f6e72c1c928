// The Route Manager: the routing tables of the running engine in four views (host or prefix routes of CONS or
// CLNP), an edit panel for the selected route, and the changes of static routes, each sent to the engine when
// the user applies it. The views, lists and the guard of unapplied edits are in route_manager.cpp, the panels and
// their actions in route_panels.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/route_tables.h"
#include "programs/stackconsole/editors/services.h"
#include "programs/stackconsole/editors/x25_features.h"

namespace kesta::console::editors {

enum class RouteCategory { host = 0, prefix = 1 };
enum class RouteNetwork { cons = 0, clnp = 1 };

/// "Route:" of each panel.
enum class HostRoute { direct = 0, relayed = 1, intermediate_system = 2 };
enum class PrefixRoute { direct = 0, relayed = 1, extract = 2 };
/// "Hex" and "Char" of the four address fields.
enum class AddressFormat { hex = 0, characters = 1 };

/// Where "Add" of the prefix panel puts the new row: the values of the menu's items.
enum class AddPosition { before = 2, after = 3, top = 4, bottom = 5 };

class RouteManager : public Editor {
public:
    explicit RouteManager(const ConsoleServices& services);

    /// `route_init`: reads the lists from the engine and prepares the window.
    void start() override;
    /// `is_route_changed`.
    bool unapplied_changes() const override { return changed_.is_set() || is_adding(); }
    /// `route_stop`, `route_restart`.
    void stop() override;
    void restart() override;

    /// `show_route`: fills the four lists and shows the current view.
    void show_route();
    /// `lock_route_window`, `unlock_route_window`: both route windows busy, or not.
    void set_busy(bool busy);
    /// `update_route_setting`: the Subnet choices for the current Network.
    void update_route_setting();
    /// `route_del_by_subnet`.
    void delete_routes_of(int subnet);
    /// `update_loop`, for the address editor after the local CLNP NSAP changed.
    bool follow_local_nsap(std::string_view clnp_nsap_hex);

    RouteTables& tables() { return tables_; }

private:
    struct View {
        std::string_view list;
        std::string_view list_panel;
        std::string_view edit_panel;
    };
    static const View& view_of(RouteCategory category, RouteNetwork network);

    // The window.
    windows::WindowRecord* window() const;
    template <class T>
    T* control(std::string_view name) const {
        auto* record = window();
        return record ? record->template get<T>(name) : nullptr;
    }
    toolkit::ScrollingList* list_of(RouteCategory category, RouteNetwork network) const;
    toolkit::Frame* frame() const;
    void bind();
    void open();

    // Views and lists (route_manager.cpp).
    void show_cons_host();
    void show_clnp_host();
    void show_prefix(toolkit::ScrollingList& list, std::list<route_entry>& routes);
    void fill_list(toolkit::ScrollingList& list, const std::vector<route_entry*>& routes);
    void display_win(RouteCategory category, RouteNetwork network);
    void select_route(RouteCategory category, RouteNetwork network, int row);
    int list_procedure(RouteCategory category, RouteNetwork network, toolkit::ScrollingList& list, void* data,
                       toolkit::ListOperation operation, const toolkit::Event& event, int row);
    /// `warn_unapplied`: true when the caller must stop.
    bool warn_unapplied(RouteCategory category, RouteNetwork network, const NoticePlace& place);
    /// A route is being added while the Add controls are inactive.
    bool is_adding() const { return adding_; }
    void set_adding(bool adding);
    void category_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void network_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void update_procedure(const toolkit::Event& event);
    void done_procedure(toolkit::Frame& frame);
    void create_subnet_setting(RouteNetwork network);
    void set_sbn(toolkit::Choice& choice, int subnet);
    int shown_subnet(std::string_view choice) const;
    void report_refusal();

    // The X.25 features' buttons.
    void set_x25_features(bool by_rules);
    void set_x25_button(bool active);

    // The edit panels (route_panels.cpp).
    void fill_host_route(const route_entry* route);
    void fill_prefix_route(const route_entry* route);
    void clear_host_route();
    void clear_prefix_route();
    void display_host_label(HostRoute route);
    void display_prefix_label(PrefixRoute route);
    void follow_dynamic(const route_entry& route);
    toolkit::TextDirective text_procedure(toolkit::TextField& field, const toolkit::Event& event);
    void format_procedure(toolkit::Choice& choice, int value);
    void host_route_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void prefix_route_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void subnet_procedure(toolkit::Choice& choice, int item, RouteCategory category);
    toolkit::TextDirective number_procedure(toolkit::TextField& field, const toolkit::Event& event);
    void add_procedure();
    void add_menu_procedure(AddPosition position);
    void add_route(toolkit::ScrollingList& list, AddPosition position);
    bool apply_host(toolkit::ScrollingList& list, const NoticePlace& place);
    bool apply_prefix(toolkit::ScrollingList& list, const NoticePlace& place);
    bool delete_route(toolkit::ScrollingList& list);
    void replace_row(toolkit::ScrollingList& list, int row, route_entry& route, RouteCategory category);
    /// The checked route into the engine and the list: a change of the row's route, or a new route for the row.
    bool commit_route(toolkit::ScrollingList& list, int row, route_entry* route, route_entry wanted,
                      RouteCategory category);
    route_entry new_route() const;
    static bool refused(const NoticePlace& place, const std::string& text);
    std::optional<std::uint16_t> prefix_identifier(toolkit::ScrollingList& list, int row);
    bool on_x25_path(RouteCategory category) const;
    std::optional<std::string> address_digits(std::string_view field, std::string_view format) const;

    ConsoleServices services_;
    NetworkCommands commands_;
    RouteTables tables_;
    X25FeaturesWindow features_;
    ChangeFlag changed_;
    RouteCategory category_ = RouteCategory::host;
    RouteNetwork network_ = RouteNetwork::cons;
    bool add_mode_ = false;
    bool adding_ = false;
    bool first_opening_ = true;
    std::array<int, subnet_count> subnet_of_item_{};
};

}  // namespace kesta::console::editors

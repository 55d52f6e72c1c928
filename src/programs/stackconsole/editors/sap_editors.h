// The SAP editors: the SAP List, one row per SAP that the user may edit, with its suffix and status; and the
// Application Selectors, the presentation, session and transport selectors of CMIP, FTAM, MHS and VT over LLC1,
// X.25 or RFC 1006, each the suffix of one SAP. An applied change goes to the engine at once and into the SAP
// model, and so to the backup file; each window warns before it overrides the other's pending edit of a SAP.
// The SAP List is in sap_list.cpp, the Application Selectors in application_selectors.cpp.
#pragma once

#include <array>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/sap_suffix.h"
#include "programs/stackconsole/editors/services.h"

namespace kesta::console::editors {

/// The network accesses of "Network Access:", and the applications of the list.
inline constexpr int network_accesses = 3;
inline constexpr int applications = 4;

/// `appl_sapnums`: the PSEL SAP of each application, then the SSEL and TSEL SAPs, by network access.
inline constexpr std::array<std::array<int, network_accesses>, applications + 2> application_saps{{
    {165, 65, 265},
    {164, 64, 264},
    {162, 62, 262},
    {166, 66, 266},
    {150, 50, 250},
    {140, 40, 200},
}};

/// The suffix column of a SAP's row: quoted characters, or "0x" and digits, cut to 23 characters.
std::string suffix_column(OctetSpan suffix);
/// `gen_add_list`'s text of a SAP's row.
std::string sap_row_text(const cmd::sap_record& record);

class SapEditors : public Editor {
public:
    explicit SapEditors(const ConsoleServices& services);

    /// `gen_wdk_init`, `app_wdk_init`, then `app_busy` and `app_unbusy`.
    void start() override;
    /// `have_saps_changed`.
    bool unapplied_changes() const override { return sap_changes_ + selector_changes_ != 0; }
    /// `sap_stop`, `sap_restart`.
    void stop() override;
    void restart() override;

private:
    template <class T>
    T* list_control(std::string_view name) const {
        auto* record = services_.record("Sap_SAPConfpopup");
        return record ? record->template get<T>(name) : nullptr;
    }
    template <class T>
    T* selector_control(std::string_view name) const {
        auto* record = services_.record("Sap_ApplSelpopup");
        return record ? record->template get<T>(name) : nullptr;
    }
    SapModel& saps() { return services_.configuration.saps; }
    void bind();
    SuffixWindow list_window();
    SuffixWindow selector_window();
    SapView* view_of(const toolkit::Object& control);
    /// Sends the differences of one SAP to the engine and takes them into the model; false when the engine
    /// refused, the model then holding what the engine took.
    bool update_engine(const cmd::sap_record& wanted);

    // The SAP List (sap_list.cpp).
    void build_list();
    void write_row(int row, const cmd::sap_record& record, bool replace);
    void display_row(int row);
    void display_record(const cmd::sap_record* record);
    void list_procedure(toolkit::ScrollingList& list, int row, const toolkit::Event& event);
    void status_procedure(toolkit::Choice& choice, int value);
    bool apply_sap();
    void reset_sap();
    void default_sap();
    void close_list(toolkit::Frame& frame);
    void clean_list();
    void set_list_busy(bool busy);
    /// `gen_sapchanged`.
    bool list_shows_other(const cmd::sap_record& record);

    // The Application Selectors (application_selectors.cpp).
    void build_applications();
    void display_application(int row);
    void display_selectors();
    void application_procedure(toolkit::ScrollingList& list, int row, const toolkit::Event& event);
    void network_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event);
    bool apply_selectors();
    bool apply_selector(SapView& view);
    void reset_selectors();
    void default_selectors();
    void close_selectors(toolkit::Frame& frame);
    void clean_selectors();
    void set_selectors_busy(bool busy);
    void selector_button(toolkit::Button& button);
    /// `app_sapchanged`, `app_selchanged`.
    bool selectors_show_other(const cmd::sap_record& record);
    bool selectors_differ();

    ConsoleServices services_;
    SapView list_view_;
    std::array<SapView, 3> selector_views_;
    int list_row_ = -1;
    int application_row_ = -1;
    int network_access_ = 0;
    int sap_changes_ = 0;
    int selector_changes_ = 0;
    bool list_built_ = false;
    bool applications_built_ = false;
    std::array<int, sap_numbers> row_of_sap_{};
};

}  // namespace kesta::console::editors

// The Resource Configuration window: the contexts and channels that the configuration file gives each of the
// seven entities, shown beside the numbers the running engine has in use. Every apply writes the configuration
// file; the pools take effect at the next start of the stack.
#pragma once

#include <functional>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {

class ResourceEditor : public ConsoleEditor {
public:
    explicit ResourceEditor(Console& console);

    /// "Resources...": pins and shows the window, fills its list once and shows the selected row.
    void open();
    /// `ent_ctx_select`: the row's configured (or running) pools and the numbers in use.
    void show_row(int row);
    /// Shows pools that another editor has just set for the row.
    void show_pools(int row, int contexts, int channels);

    /// `is_ctx_changed`: the window is shown and its fields differ from the model's row.
    bool changed() override;
    /// After a restart: the selected row again, from the model read anew.
    void restart() override;

private:
    struct Fields {
        int contexts;
        int channels;
    };
    void bind_procedures();
    Fields fields();
    bool fields_differ(int row);
    /// `ctx_fields`, `ctx_field2`: both within [0-1024]; `refuse` shows the notice.
    bool in_range(const Fields& values, const std::function<void(std::string_view)>& refuse);
    /// Stores channels, then contexts, for the row and writes the configuration file.
    void store(int row, const Fields& values);

    void apply(toolkit::Button& button, const toolkit::Event& event);
    void defaults(toolkit::Button& button);
    int row_changing(toolkit::ScrollingList& list, toolkit::ListOperation operation, const toolkit::Event& event,
                     int row);
    void done(toolkit::Frame& frame);

    toolkit::ScrollingList& list();
    toolkit::NumericField& contexts_field();
    toolkit::NumericField& channels_field();

    Console& console_;
    int return_to_ = -1;  ///< the row the user stays on after a change of row was refused
};

}  // namespace kesta::console

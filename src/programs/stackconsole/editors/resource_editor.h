// The Resource Configuration window: the contexts and channels that the configuration file gives each of the
// seven entities, shown beside the numbers the running engine has in use. Every apply writes the configuration
// file; the pools take effect at the next start of the stack.
#pragma once

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console::editors {

class ResourceEditor : public Editor {
public:
    explicit ResourceEditor(Console& console);

    /// "Resources...": pins and shows the window, fills its list once and shows the selected row.
    void open();
    /// `ent_ctx_select`: the row's configured (or running) pools and the numbers in use.
    void show_row(int row);
    /// Shows pools that another editor has just set for the row.
    void show_pools(int row, int contexts, int channels);

    /// `is_ctx_changed`: the window is shown and its fields differ from the model's row.
    bool unapplied_changes() const override;
    /// After a restart: the selected row again, from the model read anew.
    void restart() override;

private:
    struct Fields {
        int contexts;
        int channels;
    };
    void bind_procedures();
    Fields fields() const;
    bool fields_differ(int row) const;
    /// `ctx_fields` and the store: both values within [0-1024] (else the notice), stored for the row, channels
    /// first, and the configuration file written.
    bool store_checked(int row, const NoticePlace& place);
    /// What the answers to the question about the row's edits run.
    PendingEdit pending_edit(int row, const NoticePlace& place);

    void apply(const NoticePlace& place);
    void reset();
    void defaults();
    int row_changing(toolkit::ScrollingList& list, toolkit::ListOperation operation, const toolkit::Event& event,
                     int row);
    void done(toolkit::Frame& frame);

    toolkit::ScrollingList& list() const;
    toolkit::NumericField& contexts_field() const;
    toolkit::NumericField& channels_field() const;

    Console& console_;
    ChangeFlag modified_;
    int return_to_ = -1;  ///< the row the user stays on after a change of row was refused
};

}  // namespace kesta::console::editors

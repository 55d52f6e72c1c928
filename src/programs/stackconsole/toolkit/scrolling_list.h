// A list of text rows under a title, in the fixed-width font so that rows line up in columns.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/controls.h"

namespace kesta::console::toolkit {

/// What happens to a row: a change of selection gives `deselect` for the old row, then `select`.
enum class ListOperation { deselect = 0, select = 1 };

struct ScrollingListOptions {
    std::string_view title;
    int rows = 5;   // rows shown
    int width = 0;  // pixels; widened to hold the title
    bool exclusive = true;
    bool choose_none = false;
    std::vector<std::string> initial_rows;
};

class ScrollingList : public Control {
public:
    /// Called with the list, the row's text and client data, the operation, the event and the row.
    using Procedure =
        std::function<int(ScrollingList&, std::string_view text, void* data, ListOperation, const Event&, int row)>;

    ScrollingList(Panel& panel, std::string_view name, const ScrollingListOptions& options);

    int count() const;
    void insert(int row, std::string_view text, void* data = nullptr);
    void append(std::string_view text, void* data = nullptr) { insert(count(), text, data); }
    void remove(int row);
    void clear();
    std::string text(int row) const;
    void set_text(int row, std::string_view text);
    void* data(int row) const;
    void set_data(int row, void* data);

    bool selected(int row) const;
    /// The first selected row, or -1.
    int selected_row() const;
    /// Selects or deselects a row without calling the procedure; an exclusive list keeps one row.
    void set_selected(int row, bool selected);
    bool exclusive() const { return exclusive_; }
    bool choose_none() const { return choose_none_; }
    /// A list that may not be left without a selection selects its first row when none is selected; no
    /// procedure is called.
    void set_choose_none(bool allowed);
    std::string title() const;

    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// Clicks a row as the user would.
    void click(int row);

    /// What the list does with a user's click on a row.
    void user_click(int row, const Event& event);

private:
    void notify(int row, ListOperation operation, const Event& event);

    bool exclusive_;
    bool choose_none_;
    std::vector<void*> data_;
    Procedure procedure_;
    QWidget* list_ = nullptr;
};

}  // namespace kesta::console::toolkit

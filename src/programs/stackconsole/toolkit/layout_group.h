// A group of the layout package as a window object: it has a name and belongs to a panel.
#pragma once

#include "programs/stackconsole/toolkit/group.h"
#include "programs/stackconsole/toolkit/object.h"

namespace kesta::console::toolkit {

class Panel;

class LayoutGroup : public Object, public Group {
public:
    LayoutGroup(Panel& panel, std::string_view name);
    Panel& panel() const { return panel_; }

private:
    Panel& panel_;
};

}  // namespace kesta::console::toolkit

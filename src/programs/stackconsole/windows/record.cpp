#include "programs/stackconsole/windows/record.h"

namespace kesta::console::windows {

WindowRecord::WindowRecord(const WindowSpec& spec) : spec_{spec}, fields_(spec.objects.size(), nullptr) {}

WindowRecord::~WindowRecord() = default;

int WindowRecord::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < spec_.objects.size(); ++i)
        if (spec_.objects[i].name == name) return static_cast<int>(i);
    return -1;
}

toolkit::Object* WindowRecord::object(std::string_view name) const {
    if (name == spec_.frame.name) return frame_.get();
    const int index = index_of(name);
    return index < 0 ? nullptr : fields_[index];
}

void WindowRecord::discard(std::string_view name) {
    const int index = index_of(name);
    if (index < 0 || !fields_[index] || !frame_) return;
    frame_->destroy(*fields_[index]);
    fields_[index] = nullptr;
}

}  // namespace kesta::console::windows

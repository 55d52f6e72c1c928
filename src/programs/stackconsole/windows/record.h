// A window record: the frame and one field per object of the window, in creation order.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/window.h"
#include "programs/stackconsole/windows/spec.h"

namespace kesta::console::windows {

class WindowRecord : public toolkit::Instance {
public:
    explicit WindowRecord(const WindowSpec& spec);
    ~WindowRecord() override;

    const WindowSpec& spec() const { return spec_; }
    toolkit::Frame* frame() const { return frame_.get(); }

    /// The object of that name, or none when the window has no such object or its field is empty.
    toolkit::Object* object(std::string_view name) const;
    template <class T>
    T* get(std::string_view name) const {
        return dynamic_cast<T*>(object(name));
    }
    /// Every field after the frame, in creation order; an empty field is null.
    const std::vector<toolkit::Object*>& fields() const { return fields_; }

    /// Destroys the object and empties its field, so that the next initialise creates it again.
    void discard(std::string_view name);

private:
    friend class Builder;
    friend toolkit::Object* create_object(WindowRecord&, std::string_view, toolkit::Panel&,
                                          const class ProcedureTable&);
    int index_of(std::string_view name) const;

    const WindowSpec& spec_;
    std::unique_ptr<toolkit::Frame> frame_;
    std::vector<toolkit::Object*> fields_;
    std::map<int, std::shared_ptr<std::vector<toolkit::Panel*>>> stacks_;
};

}  // namespace kesta::console::windows

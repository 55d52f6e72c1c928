// What every window object has: its name, the window record it belongs to, its help key and key data.
#pragma once

#include <any>
#include <map>
#include <string>
#include <string_view>

namespace kesta::console::toolkit {

/// The window record that every object of a window carries as instance data.
class Instance {
public:
    virtual ~Instance() = default;
};

/// A key under which any object keeps data of its user's choosing.
using Key = int;

/// A key that no other call answers.
Key unique_key();

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    /// The object's name in its window, such as "list3"; its native widget carries it too.
    const std::string& name() const { return name_; }

    Instance* instance() const { return instance_; }
    void set_instance(Instance* instance) { instance_ = instance; }

    /// The key, "<module>:<object>", under which the help facility finds the object's help.
    const std::string& help_key() const { return help_key_; }
    virtual void set_help_key(std::string key) { help_key_ = std::move(key); }

    void set_key_data(Key key, std::any data) { key_data_[key] = std::move(data); }
    const std::any* key_data(Key key) const {
        auto found = key_data_.find(key);
        return found == key_data_.end() ? nullptr : &found->second;
    }

protected:
    explicit Object(std::string_view name) : name_{name} {}

private:
    std::string name_;
    Instance* instance_ = nullptr;
    std::string help_key_;
    std::map<Key, std::any> key_data_;
};

}  // namespace kesta::console::toolkit

// Where the host's modules come from: drivers built into the program, and shared objects in usr/lib/kesta.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/host/settings.h"
#include "platform/streams/registry.h"

namespace kesta::host {

/// Loads a module at its first open or push and really unloads it again, so that a module loaded anew starts with
/// fresh state. The variables that a shared object declares are set from `variables` before its initialisation
/// runs; no other symbol of it is ever written.
class ModuleLoader : public streams::ModuleSource {
public:
    ModuleLoader(std::string directory, std::map<std::string, std::int32_t, std::less<>> variables);
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    ~ModuleLoader() override;

    /// A driver that is part of the program.
    void add_built_in(const streams::ModuleLinkage& linkage);

    const streams::ModuleLinkage* load(std::string_view name) override;
    void unload(std::string_view name) override;
    bool has(std::string_view name) const override;
    void tell_absence(std::string_view name) override;

    /// The folder of modules beside a program: its ../lib/kesta.
    static std::string beside_program();

    /// The variables that the modules of the folder declare, with their ranges; each shared object is loaded and
    /// unloaded again to read them.
    DeclaredVariables declared_variables() const;

    /// The module ids that the traces of the built-in drivers and of the folder's modules go by: those of their
    /// queues' module information and those they declare. Each shared object is loaded and unloaded again.
    std::set<std::uint16_t> log_ids() const;

private:
    std::string path_of(std::string_view name) const;
    /// Logs why a module could not be loaded, unless the last failure of that module was logged with this text.
    void warn_of_failure(std::string_view name, const std::string& why);
    /// Calls `read` with the handle of each shared object of the folder that shows a linkage, loaded only for the call.
    void read_each_module(const std::function<void(void* handle)>& read) const;

    std::string directory_;
    std::map<std::string, std::int32_t, std::less<>> variables_;
    std::map<std::string, const streams::ModuleLinkage*, std::less<>> built_in_;
    std::map<std::string, void*, std::less<>> loaded_;
    /// The modules whose last load failed, with the text that told why.
    std::map<std::string, std::string, std::less<>> failures_told_;
    /// The modules that users asked for and that have no readable file, each told once while it stays so. Users
    /// may name modules without end: past `most_absences_told` of them, one line says that the rest go untold.
    std::set<std::string, std::less<>> absences_told_;
    bool told_of_more_absences_ = false;
};

/// Whether `name` can name a module: 1 to 8 lower-case letters, digits or underscores, so that it can never
/// reach outside the module folder.
bool valid_module_name(std::string_view name);

}  // namespace kesta::host

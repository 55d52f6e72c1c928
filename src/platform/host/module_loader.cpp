/*
 * Finds modules by name, first among the built-in drivers, then as NAME.so in one folder, and
 * keeps the handle of each shared object it loads until `unload` or the destructor closes it. A
 * load goes from the name check through dlopen and the linkage symbol to the setting of declared
 * variables, and only then is the linkage handed out. The surveys, `declared_variables` and
 * `log_ids`, open the folder's objects briefly through `read_each_module` and leave `loaded_`
 * alone. Two tables of what was already logged keep repeated requests from flooding the log, and a
 * successful load clears the module's entries in both.
 */
#include "platform/host/module_loader.h"

#include <dlfcn.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>

#include "platform/host/export/module_export.h"
#include "platform/streams/kernel_log.h"

namespace kesta::host {

namespace {

constexpr std::size_t max_module_name = 8;
/// The most modules, missing when users asked for them, that the log tells of.
constexpr std::size_t most_absences_told = 64;

using LinkageFunction = const streams::ModuleLinkage* (*)();
using VariablesFunction = const ModuleVariable* (*)(std::size_t* count);

/// The variables that a loaded shared object declares; none when it shows no list.
std::span<const ModuleVariable> variables_of(void* handle) {
    // The list belongs to the shared object, so the span is valid only while its handle stays
    // open. A null first entry counts as an empty list, whatever `count` was set to.
    auto list = reinterpret_cast<VariablesFunction>(dlsym(handle, KESTA_MODULE_VARIABLES_SYMBOL));
    if (!list) return {};
    std::size_t count = 0;
    const ModuleVariable* first = list(&count);
    return first ? std::span<const ModuleVariable>{first, count} : std::span<const ModuleVariable>{};
}

}  // namespace

bool valid_module_name(std::string_view name) {
    // The length is checked in bytes: "stackmux" with 8 passes, a ninth character fails. As
    // neither '.' nor '/' is admitted below, `path_of` stays within the folder.
    if (name.empty() || name.size() > max_module_name) return false;
    return std::ranges::all_of(name,
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

ModuleLoader::ModuleLoader(std::string directory, std::map<std::string, std::int32_t, std::less<>> variables)
    : directory_(std::move(directory)), variables_(std::move(variables)) {}

ModuleLoader::~ModuleLoader() {
    // Linkages that `load` returned from shared objects point into them, so none may be used after
    // this.
    for (auto& [name, handle] : loaded_) dlclose(handle);
}

std::string ModuleLoader::beside_program() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Two steps up from the executable: /usr/bin/stackhost gives /usr/lib/kesta.
    return (program.parent_path().parent_path() / "lib" / "kesta").string();
}

void ModuleLoader::add_built_in(const streams::ModuleLinkage& linkage) {
    // Only the address is kept, so the linkage must outlive the loader.
    built_in_[linkage.name] = &linkage;
}

std::string ModuleLoader::path_of(std::string_view name) const {
    return directory_ + "/" + std::string{name} + ".so";
}

bool ModuleLoader::has(std::string_view name) const {
    if (built_in_.contains(name)) return true;
    // A readable file is enough here; `load` can still fail on it, for instance when it shows no
    // linkage.
    return valid_module_name(name) && access(path_of(name).c_str(), R_OK) == 0;
}

void ModuleLoader::tell_absence(std::string_view name) {
    if (!valid_module_name(name) || absences_told_.contains(name)) return;
    // The set stops growing at 64 names, which bounds memory as well as the log. The flag is never
    // reset, so the closing line comes once in the loader's life.
    if (absences_told_.size() == most_absences_told) {
        if (!told_of_more_absences_)
            streams::cmn_err(streams::CE_WARN, "further modules that cannot be loaded go unlogged");
        told_of_more_absences_ = true;
        return;
    }
    const std::string path = path_of(name);
    // A file that is there but does not load is left to `load`, which logs its own reason.
    if (access(path.c_str(), R_OK) == 0) return;
    absences_told_.emplace(name);
    streams::cmn_err(streams::CE_WARN, "cannot load module %s: %s: %s", std::string{name}, path, std::strerror(errno));
}

const streams::ModuleLinkage* ModuleLoader::load(std::string_view name) {
    // Built-in drivers come first, so a file of the same name in the folder is never opened for
    // them.
    if (auto built_in = built_in_.find(name); built_in != built_in_.end()) return built_in->second;
    if (!valid_module_name(name)) return nullptr;
    std::string path = path_of(name);
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call into the module;
    // RTLD_LOCAL keeps its symbols from resolving those of other modules.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        warn_of_failure(name, fmt::sprintf("cannot load module %s: %s", std::string{name}, dlerror()));
        return nullptr;
    }
    auto linkage_of = reinterpret_cast<LinkageFunction>(dlsym(handle, KESTA_MODULE_LINKAGE_SYMBOL));
    const streams::ModuleLinkage* linkage = linkage_of ? linkage_of() : nullptr;
    if (!linkage) {
        warn_of_failure(name, path + " holds no module");
        dlclose(handle);
        return nullptr;
    }
    // Forgetting the earlier failure lets the same text be logged again if the module breaks anew.
    failures_told_.erase(std::string{name});
    if (auto absent = absences_told_.find(name); absent != absences_told_.end()) absences_told_.erase(absent);
    // Only what the module declares a variable is set, and only within the range it declares.
    for (const ModuleVariable& variable : variables_of(handle)) {
        const auto setting = variables_.find(std::string_view{variable.name});
        // A setting outside the range leaves the module's own initial value: with a range of 1 to
        // 10, 10 is written and 11 is not.
        if (setting != variables_.end() && setting->second >= variable.lowest && setting->second <= variable.highest)
            *variable.place = setting->second;
    }
    loaded_[std::string{name}] = handle;
    return linkage;
}

void ModuleLoader::read_each_module(const std::function<void(void* handle)>& read) const {
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty walk instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator{directory_, error}) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".so" || !valid_module_name(path.stem().string())) continue;
        // Loading it runs no module code but its objects' construction; it is unloaded again at once.
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) continue;
        if (dlsym(handle, KESTA_MODULE_LINKAGE_SYMBOL) != nullptr) read(handle);
        // dlopen counts references, so for a module that is also in use this gives back only the
        // survey's own.
        dlclose(handle);
    }
}

void ModuleLoader::warn_of_failure(std::string_view name, const std::string& why) {
    // Each open of a node retries its driver: a program that opens it again and again must not fill the log.
    auto [told, first] = failures_told_.try_emplace(std::string{name}, why);
    if (!first && told->second == why) return;
    told->second = why;
    streams::cmn_err(streams::CE_WARN, "%s", why);
}

DeclaredVariables ModuleLoader::declared_variables() const {
    DeclaredVariables declared;
    read_each_module([&](void* handle) {
        for (const ModuleVariable& variable : variables_of(handle))
            declared[variable.name] = {variable.lowest, variable.highest};
    });
    return declared;
}

std::set<std::uint16_t> ModuleLoader::log_ids() const {
    std::set<std::uint16_t> ids;
    auto add_ids_of = [&ids](const streams::ModuleLinkage* linkage) {
        if (!linkage) return;
        // The ids are copied as numbers because a shared object's linkage is gone once `read`
        // returns.
        ids.insert(linkage->log_ids.begin(), linkage->log_ids.end());
        if (const streams::StreamTab* table = linkage->table)
            for (const streams::QueueInit* queue :
                 {table->st_rdinit, table->st_wrinit, table->st_muxrinit, table->st_muxwinit})
                if (queue && queue->qi_minfo) ids.insert(queue->qi_minfo->mi_idnum);
    };
    for (const auto& [name, linkage] : built_in_) add_ids_of(linkage);
    read_each_module([&](void* handle) {
        auto linkage_of = reinterpret_cast<LinkageFunction>(dlsym(handle, KESTA_MODULE_LINKAGE_SYMBOL));
        // `linkage_of` needs no null check, since `read_each_module` passes on only handles that
        // show the symbol; the linkage it returns may be null, which `add_ids_of` skips.
        add_ids_of(linkage_of());
    });
    return ids;
}

void ModuleLoader::unload(std::string_view name) {
    auto loaded = loaded_.find(name);
    // Built-in drivers are never in `loaded_`, so unloading one does nothing.
    if (loaded == loaded_.end()) return;
    dlclose(loaded->second);
    loaded_.erase(loaded);
    // A shared object that stays (it is needed by another, or holds a unique symbol) would keep its old state.
    std::string path = path_of(name);
    // RTLD_NOLOAD yields a handle only if the object is still resident, and that handle counts as
    // a reference, so it is closed again.
    if (void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        streams::cmn_err(streams::CE_WARN, "module %s stays in memory after its unload", std::string{name});
    }
}

}  // namespace kesta::host

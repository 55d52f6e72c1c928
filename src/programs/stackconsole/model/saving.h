// Writing a model to its file: the backup file for the running stack's model, the configuration file for the
// edited one, each replaced whole or not at all.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>

#include "programs/stackconsole/model/configuration.h"

namespace kesta::console {

class ConfigurationSaver {
public:
    /// `now` dates the header; `pid` names the copy of the configuration file that the first save keeps.
    ConfigurationSaver(pid_t pid, std::function<std::time_t()> now) : pid_(pid), now_(std::move(now)) {}

    /// `osimain_save`: writes the model and the local host's line of the hosts file. A file that cannot be
    /// written whole is left as it was, and the failure is thrown as a system error: code 12 for the backup,
    /// 13 for the configuration file.
    void save(const Configuration& configuration, ModelSelector selector);

    /// Whether this run has replaced the configuration file.
    bool configuration_changed() const { return configuration_changed_; }

private:
    void save_configuration(const std::string& text);

    pid_t pid_;
    std::function<std::time_t()> now_;
    bool configuration_changed_ = false;
};

/// Writes `contents` to `draft` (made afresh, never through a link), flushes it to the disk and renames it over
/// `path`; on failure `path` is untouched, `draft` is removed and errno tells why.
bool install_file(const std::string& draft, const std::string& path, std::string_view contents, mode_t mode);

}  // namespace kesta::console

/*
 * Turns a configuration into text and puts it on disk through a draft that is renamed over the
 * target. The text is complete before a file is touched; the hosts file is written next, and the
 * chosen model's file last. A failed installation keeps its errno, so the thrown error can still
 * be explained.
 */
#include "programs/stackconsole/model/saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "base/root.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/writer.h"

namespace kesta::console {
namespace {

constexpr mode_t configuration_mode = 0644;

// lstat looks at the name itself, so a symbolic link or a missing file gives 0644, while a plain
// file of mode 0600 keeps 0600.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mode & 07777 : configuration_mode;
}

}  // namespace

bool install_file(const std::string& draft, const std::string& path, std::string_view contents, mode_t mode) {
    // A draft left by an earlier run would make O_EXCL fail with EEXIST.
    unlink(draft.c_str());
    FileDescriptor file{open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (!file) return false;
    // The umask may have narrowed the mode given to open, so fchmod sets it exactly. The flush
    // precedes the rename, so that a crash cannot leave the final name on unwritten data.
    bool installed = fchmod(file.get(), mode) == 0 && write_all(file.get(), contents) && fsync(file.get()) == 0 &&
                     close(file.release()) == 0 && rename(draft.c_str(), path.c_str()) == 0;
    if (!installed) {
        // The clean-up unlink may overwrite errno, which must still name the step that failed.
        int reason = errno;
        unlink(draft.c_str());
        errno = reason;
    }
    return installed;
}

void ConfigurationSaver::save(const Configuration& configuration, ModelSelector selector) {
    auto text = configuration_text(configuration, selector, now_());
    save_hosts(configuration.addresses.clnp);
    if (selector == ModelSelector::backup) {
        std::string path = rooted(backup_path);
        if (!install_file(path + ".new", path, text, mode_of(path)))
            throw ConsoleError(error_code::backup_file, ErrorClass::system);
        return;
    }
    save_configuration(text);
}

void ConfigurationSaver::save_configuration(const std::string& text) {
    std::string path = rooted(configuration_path);
    if (!configuration_changed_) {
        // The configuration as it was before this run changed it; a failure only loses that copy.
        std::string kept = path + "." + std::to_string(pid_);
        if (link(path.c_str(), kept.c_str()) != 0 && errno != EEXIST) errno = 0;
        configuration_changed_ = true;
    }
    if (!install_file(rooted(new_configuration_path), path, text, mode_of(path)))
        throw ConsoleError(error_code::new_file, ErrorClass::system);
}

}  // namespace kesta::console

#include "programs/stackconsole/model/restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/root.h"

namespace kesta::console {
namespace {

bool succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// The log of a run, made afresh so that nothing planted at its path is written through.
FileDescriptor new_log() {
    std::string path = rooted(restart_log_path);
    unlink(path.c_str());
    return FileDescriptor{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
}

}  // namespace

StackRestart::StackRestart() = default;

pid_t StackRestart::run_script(const char* word) {
    FileDescriptor log = new_log();
    if (!log) return 0;
    std::string script = rooted(init_script_path);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        dup2(log.get(), STDOUT_FILENO);
        dup2(log.get(), STDERR_FILENO);
        // The script is run as it stands; the root reaches it through the environment, never a shell's words.
        execl(script.c_str(), script.c_str(), word, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child > 0 ? child : 0;
}

RestartOutcome StackRestart::begin() {
    if (stage_ != Stage::idle) return RestartOutcome::ignored;
    child_ = run_script("stop");
    if (!child_) return RestartOutcome::stop_failed;
    stage_ = Stage::stopping;
    return RestartOutcome::stopping;
}

RestartOutcome StackRestart::child_ended(pid_t pid, int status) {
    if (stage_ == Stage::idle || pid != child_) return RestartOutcome::ignored;
    child_ = 0;
    if (stage_ == Stage::stopping) {
        stage_ = Stage::idle;
        if (!succeeded(status))
            return WIFEXITED(status) && WEXITSTATUS(status) == stack_in_use_status ? RestartOutcome::stack_in_use
                                                                                   : RestartOutcome::stop_failed;
        child_ = run_script("start");
        if (!child_) return RestartOutcome::start_failed;
        stage_ = Stage::starting;
        return RestartOutcome::starting;
    }
    stage_ = Stage::idle;
    return succeeded(status) ? RestartOutcome::up : RestartOutcome::start_failed;
}

std::optional<std::string> StackRestart::log_text() const {
    return read_file(rooted(restart_log_path));
}

}  // namespace kesta::console

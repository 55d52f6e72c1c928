/*
 * Guards the console's start, loads both models and turns an error into a report for the exit. The
 * single-instance file is claimed by exclusive creation and given up in clean_up, which decides
 * from ConsoleState whether the file is this console's to remove. parse_configuration notes in the
 * same state which model is being read, and error_report uses that note to tell a corrupt backup
 * from a corrupt configuration file. error_report itself prints and removes nothing; it fills in
 * what the exit has to do.
 */
#include "programs/stackconsole/model/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <variant>

#include "base/files.h"
#include "base/root.h"
#include "lib/cmd/error_texts.h"
#include "platform/host/settings.h"
#include "programs/stackconsole/model/messages.h"

namespace kesta::console {
namespace {

constexpr std::string_view stack_directory = "/etc/DARIvave/stackplumb";
// Room for the ten digits of the largest 32-bit process number and its newline; whatever lies
// beyond 32 bytes is not read.
constexpr std::size_t most_pid_text = 32;

std::string pid_line(pid_t pid) {
    return std::to_string(pid) + "\n";
}

[[noreturn]] void cannot_open_pid_file() {
    throw ConsoleError(error_code::pid_file, ErrorClass::system);
}

/// The process that a single-instance file names; nothing for no number or one below 1.
std::optional<pid_t> recorded_pid(std::string_view text) {
    // Reads leading digits and stops at the first other character, so "4711\n" gives 4711, while
    // "0\n" and an empty file give nothing. The loop also stops once the value reaches INT32_MAX,
    // which keeps a long run of digits from overflowing: the last step starts below that limit,
    // and a result above it is refused afterwards.
    long pid = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && pid < INT32_MAX)
        pid = pid * 10 + (text[at++] - '0');
    if (at == 0 || pid < 1 || pid > INT32_MAX) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to a user whom this one may not signal, so it counts as alive.
    return kill(pid, 0) == 0 || errno == EPERM;
}

void read_file_into(std::string_view path, ModelSelector selector, Configuration& configuration, ReaderOutput output,
                    int failure_code) {
    std::ifstream file{rooted(path)};
    if (!file) throw ConsoleError(failure_code, ErrorClass::system);
    read_configuration(file, selector, configuration, output);
}

/// The host's rule for the current root, as the console knows it before it calls the host: the host's user is the
/// one that the stack directory belongs to, and the group is the one that the host's settings name. Settings that
/// the host refuses name no group, since no host runs with them.
host::PrivilegeRule node_privilege_rule() {
    host::PrivilegeRule rule;
    struct stat status {};
    // When the directory cannot be examined, host_user keeps the value that a new PrivilegeRule
    // has.
    if (stat(rooted(stack_directory).c_str(), &status) == 0) rule.host_user = status.st_uid;
    auto settings = host::read_settings();
    if (auto* read = std::get_if<host::Settings>(&settings)) rule.admin_group = read->admin_group;
    return rule;
}

std::string open_failure(std::string_view path, int system_error) {
    return fmt::sprintf(message("gen_open"), std::string{path}, std::strerror(system_error));
}

}  // namespace

bool privileged_user(const host::ProcessIdentity& process) {
    return node_privilege_rule().admits(process);
}

bool take_single_instance(pid_t self) {
    std::string path = rooted(pid_file_path);
    // The file is made read-only, which only root may write through; privileged users other than root run the
    // console too, so the file of a console that has ended is removed and made anew.
    for (bool replaced = false;; replaced = true) {
        // O_EXCL makes the test and the creation one step, so of two consoles starting together
        // only one can create the file.
        FileDescriptor created{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444)};
        if (created) {
            if (!write_all(created.get(), pid_line(self)) || close(created.release()) != 0) cannot_open_pid_file();
            return true;
        }
        // The file may be replaced once. If the name exists again on the second pass, another
        // process made it in between, and this start fails rather than looping.
        if (errno != EEXIST || replaced) cannot_open_pid_file();
        // Only a plain file of our own, reached by no link, is read and taken over.
        FileDescriptor existing = open_own_file(path, O_RDONLY);
        if (!existing) cannot_open_pid_file();
        std::string text(most_pid_text, '\0');
        ssize_t count = pread(existing.get(), text.data(), text.size(), 0);
        if (count < 0) cannot_open_pid_file();
        text.resize(static_cast<std::size_t>(count));
        // A file that holds this process's own number is stale, since this process has not created
        // one yet: the number was used before and has been given out again. Without the comparison
        // with self, the console would find itself alive and refuse to start.
        if (auto pid = recorded_pid(text); pid && *pid != self && alive(*pid)) return false;
        // ENOENT means that the old file has already gone, which is all the next pass needs.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) cannot_open_pid_file();
    }
}

void release_single_instance() {
    unlink(rooted(pid_file_path).c_str());
}

void parse_configuration(Configuration& configuration, ConsoleState& state, ReaderOutput output) {
    // Set before the read, because an exception leaves this function at once and error_report then
    // has only this value to tell which model was at fault.
    state.is_parsing = ModelSelector::stack;
    read_file_into(configuration_path, ModelSelector::stack, configuration, output, error_code::configuration_file);
    state.is_parsing = ModelSelector::backup;
    // A missing backup is no error: the backup model then starts from the same text as the stack
    // model. A backup that exists but cannot be opened still fails, under its own code.
    if (access(rooted(backup_path).c_str(), F_OK) == 0)
        read_file_into(backup_path, ModelSelector::backup, configuration, output, error_code::backup_file);
    else
        read_file_into(configuration_path, ModelSelector::backup, configuration, output,
                       error_code::configuration_file);
}

ErrorReport error_report(const ConsoleError& error, const ConsoleState& state, int system_error,
                         cmd::MailboxError engine_error) {
    ErrorReport report;
    int code = error.code();
    switch (error.error_class()) {
    case ErrorClass::configuration:
        if (code == error_code::not_root) {
            report.notice = message("gen_root");
        } else if (code == error_code::another_copy) {
            report.notice = fmt::sprintf(message("gen_uniq"), std::string{pid_file_path});
        } else if (error.corrupt_configuration()) {
            bool backup = state.is_parsing == ModelSelector::backup;
            report.notice =
                backup ? message("parse_backup") : fmt::sprintf(message("parse_conf"), std::string{configuration_path});
            report.remove_backup = backup;
        } else if (code == error_code::generic) {
            report.standard_error = message("gen_design") + "\n";
            report.abort = true;
        } else {
            report.standard_error = message("gen_unknown") + "\n\n";
        }
        break;
    case ErrorClass::engine:
        // The generic code picks its text from the engine's error words: code 0 gives
        // "gen_exmess", a failed device open gives "gen_daemon", and other codes are printed with
        // their reason. Other engine errors go to standard error alone, with no notice.
        if (code == error_code::generic) {
            std::string text = engine_error.code == 0 ? message("gen_exmess")
                               : engine_error.code == cmd::error_code::device_open
                                   ? message("gen_daemon")
                                   : fmt::sprintf(message("gen_kesta"), engine_error.code, engine_error.reason);
            report.standard_error = text + "\n";
            report.notice = text;
        } else {
            auto texts = cmd::pkterr(engine_error);
            report.standard_error = fmt::sprintf("STACKCONSOLE Fatal error : %s\n", texts.headline);
            if (!texts.detail.empty()) report.standard_error += fmt::sprintf("Reason is :%s\n", texts.detail);
        }
        break;
    case ErrorClass::system: {
        std::string text;
        bool shown = true;
        switch (code) {
        case error_code::pid_file: text = open_failure(pid_file_path, system_error); break;
        case error_code::configuration_file: text = open_failure(configuration_path, system_error); break;
        case error_code::backup_file: text = open_failure(backup_path, system_error); break;
        default:
            text = fmt::sprintf(message("gen_unix"), std::strerror(system_error));
            // Of the codes without a case of their own, only the generic one is also shown as a
            // notice. A failure to write the new configuration file, code 13, therefore reaches
            // standard error alone.
            shown = code == error_code::generic;
            break;
        }
        report.standard_error = text + "\n";
        if (shown) report.notice = text;
        break;
    }
    case ErrorClass::toolkit:
        report.standard_error =
            (code == 0 ? std::string{"Dummy label"} : message("gen_unknown")) + " " + error.what() + "\n";
        break;
    }
    return report;
}

void clean_up(const ConsoleState& state) {
    // A console turned away because another one is alive is still starting and holds nothing, so
    // the other's file stays. One that fails after taking the file is caught by the flag, even
    // though it never reached the running mode.
    if (state.run_mode == RunMode::running || state.holds_single_instance) release_single_instance();
}

void end_console(int status) {
    // _Exit need not flush anything, so text still held in the C++ streams or in the C library's
    // buffers has to be pushed out first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace kesta::console

#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "support/text.h"

namespace kesta::test {

HostProcess::HostProcess(std::optional<std::string> settings) {
    // The daemon leaves its starter; as the subreaper the test can still wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (settings) root.write("/etc/DARIvave/stackplumb/stackhost.toml", *settings);
}

HostProcess::~HostProcess() {
    if (pid_ > 0) stop();
}

StartResult HostProcess::start(const std::vector<std::string>& options) {
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    std::string program = build_path("usr/sbin/stackhost");
    pid_t starter = fork();
    if (starter == 0) {
        dup2(errors[1], STDERR_FILENO);
        // Under the address sanitizer, freed memory waits in a quarantine of 256 megabytes by default, which would
        // hide whether the host's own memory stays flat. A daemon has no standard error once it serves: what the
        // sanitizers find goes to var/log/sanitizer.PID in the root.
        const std::string reports = "log_path=" + root.path(sanitizer_log);
        setenv("ASAN_OPTIONS", ("quarantine_size_mb=8:" + reports).c_str(), 1);
        setenv("UBSAN_OPTIONS", ("print_stacktrace=1:" + reports).c_str(), 1);
        std::vector<const char*> arguments{program.c_str(), "--daemon"};
        for (const auto& option : options) arguments.push_back(option.c_str());
        arguments.push_back(nullptr);
        execv(program.c_str(), const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    close(errors[1]);
    FileDescriptor reading{errors[0]};
    int status = 0;
    waitpid(starter, &status, 0);
    // The daemon keeps the pipe only until it serves.
    StartResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(reading.get()).value_or("")};
    if (result.status == 0) {
        auto recorded = root.read("/var/run/stackhost.pid");
        pid_ = recorded ? std::stoi(*recorded) : 0;
    }
    return result;
}

int HostProcess::await_end() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int HostProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return await_end();
}

void HostProcess::kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    await_end();
}

long HostProcess::resident_kilobytes() const {
    std::ifstream status{"/proc/" + std::to_string(pid_) + "/status"};
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

namespace {

/// The user and group without rights, as whom a stranger runs.
constexpr uid_t nobody = 65534;

/// In a forked child: standard output and error to the root's files, then the program, as a stranger if asked.
[[noreturn]] void become_program(const TemporaryRoot& root, const std::string& program,
                                 std::vector<std::string> arguments, const std::string& name, bool as_stranger) {
    if (!freopen(root.path("/" + name + ".out").c_str(), "w", stdout)) _exit(126);
    if (!freopen(root.path("/" + name + ".err").c_str(), "w", stderr)) _exit(126);
    if (as_stranger && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

/// Empties the files a program of that name writes before it is forked: a test that waits for a line of its output
/// must not find the line that a program of the same name wrote before, while the new one has not yet begun.
void empty_outputs(const TemporaryRoot& root, const std::string& name) {
    for (const char* stream : {".out", ".err"}) {
        if (std::FILE* file = std::fopen(root.path("/" + name + stream).c_str(), "w")) std::fclose(file);
    }
}

/// The process id that the daemon's lock file in the root records; 0 when there is none.
pid_t recorded_daemon(const TemporaryRoot& root) {
    auto recorded = root.read("/usr/tmp/LCK..kesta");
    return recorded && !recorded->empty() ? std::stoi(*recorded) : 0;
}

}  // namespace

int exit_status(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string contents(const std::string& path) {
    return read_file(path).value_or("");
}

BuiltStack build_stack(const HostProcess& host) {
    BuiltStack built;
    if (exit_status(spawn_program(host.root, build_path("usr/sbin/stackplumbd"), {}, "stackplumbd")) != 0) {
        const std::string log = contents(host.root.path("/var/log/stackhost.log"));
        built.lacks_methods = log.find("not supported") != std::string::npos;
        built.failure =
            contents(host.root.path("/stackplumbd.out")) + contents(host.root.path("/stackplumbd.err")) + log;
        return built;
    }
    built.daemon = recorded_daemon(host.root);
    if (built.daemon <= 0) built.failure = "stackplumbd left no lock";
    return built;
}

void end_daemon(pid_t daemon) {
    if (daemon <= 0) return;
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
}

StackNode::StackNode(const std::string& settings, const std::string& configuration) : host{settings} {
    host.root.write("/etc/DARIvave/stackplumb/stackplumbd.conf", configuration);
}

StackNode::~StackNode() {
    end_daemon(daemon);
}

std::optional<std::string> StackNode::start() {
    host.root.select();
    if (auto started = host.start(); started.status != 0) return "stackhost: " + started.errors;
    if (run("usr/sbin/stackplumbd", {}, "stackplumbd") != 0)
        return "stackplumbd: " + host.root.read("/stackplumbd.err").value_or("");
    daemon = recorded_daemon(host.root);
    return std::nullopt;
}

int StackNode::run(const std::string& program, std::vector<std::string> arguments, const std::string& name) {
    host.root.select();
    int status = 0;
    waitpid(spawn_program(host.root, build_path(program), std::move(arguments), name), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string StackNode::output(const std::string& name) const {
    return host.root.read("/" + name + ".out").value_or("");
}

pid_t spawn_program(const TemporaryRoot& root, const std::string& program, std::vector<std::string> arguments,
                    const std::string& name) {
    empty_outputs(root, name);
    pid_t child = fork();
    if (child == 0) become_program(root, program, std::move(arguments), name, false);
    return child;
}

int run_as_stranger(const TemporaryRoot& root, const std::string& program, std::vector<std::string> arguments,
                    const std::string& name) {
    empty_outputs(root, name);
    pid_t child = fork();
    if (child == 0) become_program(root, program, std::move(arguments), name, true);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool file_shows(const TemporaryRoot& root, const std::string& file, std::initializer_list<std::string_view> texts,
                std::chrono::milliseconds patience) {
    constexpr std::chrono::milliseconds pause{50};
    for (auto waited = std::chrono::milliseconds{0}; waited <= patience; waited += pause) {
        if (holds_in_order(root.read(file).value_or(""), texts)) return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

testing::AssertionResult shows_small_association(const std::string& trace) {
    constexpr std::string_view lines[]{"SES   Sent 102 bytes, Connect, ",
                                       "Called session selector = 0x73 <s>",
                                       "Called-presentation-selector = <s>",
                                       "Abstract-syntax-name = <2.2.1.0.1>  (ACSE)",
                                       "ACSE            A-Associate-Request",
                                       "SES   Rcvd 90 bytes, Accept, ",
                                       "Presentation-context-definition-result-list",
                                       "ACSE            A-Associate-Response",
                                       "INTEGER = 0  (accepted)",
                                       "SES   Sent 113 bytes, Give token, ",
                                       "Concatenated with: Data transfer, ",
                                       "Presentation-context-identifier = 1",
                                       "SES   Rcvd 113 bytes, Give token, ",
                                       "SES   Sent 18 bytes, Finish, ",
                                       "ACSE        A-Release-Request",
                                       "SES   Rcvd 18 bytes, Disconnect, ",
                                       "ACSE        A-Release-Response",
                                       "TP    Sent 7 bytes, Disconnect Request",
                                       "TP    Rcvd 6 bytes, Disconnect Confirm"};
    std::size_t at = 0;
    for (std::string_view line : lines) {
        at = trace.find(line, at);
        if (at == std::string::npos) return testing::AssertionFailure() << "no \"" << line << "\" in its place";
        at += line.size();
    }
    return testing::AssertionSuccess();
}

}  // namespace kesta::test

#include "programs/stackplumbd/daemon.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>

#include "base/root.h"
#include "lib/config/parser.h"
#include "programs/stackplumbd/lock_file.h"
#include "programs/stackplumbd/statement_executor.h"

namespace kesta::plumb {
namespace {

// What the signal handlers tell the process; they do nothing else.
volatile std::sig_atomic_t terminations = 0;  // SIGTERMs seen by the first process
volatile std::sig_atomic_t stop_signal = 0;   // the signal that stops the running daemon
volatile std::sig_atomic_t children_ended = 0;

extern "C" void count_termination(int) {
    terminations = terminations + 1;
}
extern "C" void note_stop(int signal) {
    stop_signal = signal;
}
extern "C" void note_child_end(int) {
    children_ended = 1;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

sigset_t signals(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : numbers) sigaddset(&set, number);
    return set;
}

std::string now() {
    std::time_t seconds = std::time(nullptr);
    std::string text = std::ctime(&seconds);
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

/// Runs a program with these arguments, without a shell, its signals as they were before the daemon's; its pid.
pid_t start_program(const std::string& path, const std::vector<std::string>& arguments) {
    pid_t child = fork();
    if (child != 0) return child;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

void reopen_on_null(int descriptor) {
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    if (null != descriptor) {
        dup2(null, descriptor);
        ::close(null);
    }
}

class Daemon {
public:
    Daemon(StreamCalls& streams, DaemonLog& log) : streams_(streams), log_(log) {}

    int run(int argc, char** argv);

private:
    void open_configuration(std::ifstream& file);
    void execute(std::ifstream& file);
    /// Executes the file; memory that cannot be had ends the start as any failed statement does.
    void execute_within_memory(std::ifstream& file);
    int hand_over();
    int wait_for_child(pid_t child);
    int serve();
    void start_logger();
    void copy_backups();
    void copy(const std::string& from, const std::string& to);
    int shutdown(int code);
    int end();

    StreamCalls& streams_;
    DaemonLog& log_;
    CommandLine command_;
    Settings& settings_ = command_.settings;
    std::optional<LockFile> lock_;
    std::optional<Plumbing> plumbing_;
    std::string mini_file_;  // rooted
    Mailboxes mailboxes_{rooted(daemon_files::logger_mailbox),
                         std::getenv("OSIROOT") ? rooted(std::getenv("OSIROOT")) : std::string{}};
    pid_t logger_ = 0;
    pid_t first_process_ = 0;
};

int Daemon::run(int argc, char** argv) {
    command_ = read_command_line(argc, argv, log_);
    if (!command_.surplus.empty()) {
        log_.report(fmt::format("{}: invalid agruments\n", settings_.program_name));
        return EINVAL;
    }
    lock_.emplace(log_, settings_.program_name);
    switch (lock_->open(getpid(), settings_.verbose > 0)) {
    case LockFile::Outcome::taken: break;
    case LockFile::Outcome::held_by_another:
        log_.report(fmt::format("{}: osi daemon is already running.\n", settings_.program_name));
        return 255;
    case LockFile::Outcome::failed: return 1;
    }
    // Until the hand-over the lock file is this process's alone: a start that fails takes it away, so that no
    // stale process id is left for the init script to take for a daemon once the number is reused.
    std::ifstream file;
    try {
        if (int refused = unload_stack(streams_, log_, settings_); refused != 0) {
            // Only the privileged may unload: an ordinary user is told that, not that applications may hold them.
            const bool unprivileged = refused == EACCES || refused == EPERM;
            log_.report(refused == ENXIO ? "the stack host does not run: start the stack with the init script "
                                           "(etc/init.d/stackplumb start), which starts the host first, or start "
                                           "stackhost --daemon before stackplumbd\n"
                        : unprivileged
                            ? "unable to unload all the osi modules\noperating the stack takes privilege\n"
                            : "unable to unload all the osi modules\nsome OSI applications may be running\n");
            throw DaemonExit{refused};
        }
        open_configuration(file);
        execute_within_memory(file);
    } catch (const DaemonExit&) {
        if (!mini_file_.empty()) unlink(mini_file_.c_str());
        lock_->remove();
        throw;
    }
    file.close();
    return hand_over();
}

void Daemon::execute_within_memory(std::ifstream& file) {
    try {
        execute(file);
    } catch (const std::bad_alloc&) {
        log_.error("stackplumbd: Out of memory!");
        throw DaemonExit{1};
    }
}

void Daemon::open_configuration(std::ifstream& file) {
    if (command_.mini_config) {
        std::string name = rooted(daemon_files::mini_configuration);
        int made = mkstemp(name.data());
        if (made < 0) {
            int error = errno;
            log_.report("Error in mktemp\n");
            throw DaemonExit{error};
        }
        mini_file_ = name;
        settings_.config_path = name.substr(root_directory().size());
        if (settings_.debug) log_.trace(fmt::format("create the mini conf file on {}\n", settings_.config_path));
        bool written = write_all(made, mini_config);
        int error = errno;
        ::close(made);
        if (!written) {
            unlink(mini_file_.c_str());
            log_.report("unable to create a mini config\n");
            throw DaemonExit{error};
        }
    }
    auto path = command_.mini_config ? mini_file_ : rooted(settings_.config_path);
    file.open(path);
    // A directory opens, but its read fails as if the file ended at once.
    if (!file || std::filesystem::is_directory(path)) {
        int error = !file ? (errno ? errno : ENOENT) : EISDIR;
        log_.report(fmt::format("Failed to open configuration file ({})\n", settings_.config_path));
        // The reason, and the file as it is found under the root, which a private root's user must look at.
        log_.report(fmt::format("stackplumbd: {}: {}\n", path, std::strerror(error)));
        throw DaemonExit{error};
    }
}

void Daemon::execute(std::ifstream& file) {
    auto marker = rooted(daemon_files::match_only_marker);
    settings_.match_only = exists(marker);
    if (settings_.debug)
        log_.trace(fmt::format(
            "File {} {}\n", daemon_files::match_only_marker,
            settings_.match_only ? "exist - On X25 Listen will be strict" : "does not exist - Default Listen used"));

    config::Lexer lexer{file, config::Dialect::daemon};
    if (settings_.lexer_trace)
        lexer.trace_characters([this](std::string_view state, int character) {
            log_.trace(fmt::format("State {} {}\n", state, static_cast<char>(character)));
        });
    plumbing_.emplace(settings_, log_, streams_, [&lexer] { return lexer.line(); });
    StatementExecutor executor{*plumbing_};
    config::Parser parser{lexer, executor, [this](int line, const std::string& unexpected) {
                              plumbing_->position();
                              log_.error(fmt::format("{}: syntax error on line {}: ", settings_.program_name, line));
                              log_.error(fmt::format("{} Unexpected", unexpected));
                          }};
    bool parsed = false;
    try {
        parsed = parser.parse();
    } catch (const config::LanguageError& error) {
        plumbing_->position();
        if (!error.message().empty()) {
            log_.error(fmt::format("stackplumbd: Error on line {}: ", error.line()));
            log_.error(error.message());
        }
        if (!error.fatal_state().empty())
            log_.error(fmt::format("{}: Internal error default state {}", settings_.program_name, error.fatal_state()));
    }
    if (!parsed) {
        log_.report("ERROR: Protocol stack not started due to errors\n");
        throw DaemonExit{1};
    }
}

int Daemon::hand_over() {
    if (!lock_->unlock(1, 1)) {
        log_.report(fmt::format("{}: Internal error. Failed to unlock\n", settings_.program_name));
        return 1;
    }
    // Blocked until the wait, so that neither the child's SIGTERM nor its end can slip in before it.
    auto awaited = signals({SIGTERM, SIGHUP, SIGCHLD});
    sigprocmask(SIG_BLOCK, &awaited, nullptr);
    handle(SIGTERM, count_termination);
    handle(SIGCHLD, note_child_end);
    first_process_ = getpid();
    pid_t child = fork();
    if (child < 0) {
        log_.error("stackplumbd: ERROR: Can't fork to become daemon!");
        log_.message("ERROR: Can't fork to become daemon!");
        return shutdown(1);
    }
    if (child > 0) return wait_for_child(child);
    return serve();
}

int Daemon::wait_for_child(pid_t child) {
    sigset_t waiting;
    sigemptyset(&waiting);
    while (terminations == 0) {
        if (waitpid(child, nullptr, WNOHANG) == child) return 1;
        sigsuspend(&waiting);
    }
    return 0;
}

int Daemon::serve() {
    handle(SIGTERM, note_stop);
    handle(SIGHUP, note_stop);
    if (!lock_->lock(1, 1))
        log_.message(fmt::format("{}: WARNING. Internal error. Failed to lock", settings_.program_name));
    lock_->record(getpid());
    // The backups are in place before the first process returns: whoever started the daemon (the console's
    // restart, a boot script) reads them as the configuration the stack now runs, and a copy still under way
    // would give it an empty or an old file.
    if (!command_.mini_config) copy_backups();
    // Only the first process: were it gone already, another would have taken the child over.
    if (getppid() == first_process_) kill(first_process_, SIGTERM);
    reopen_on_null(0);
    if (settings_.verbose == 0 && !settings_.debug) {
        log_.detach();
        reopen_on_null(1);
        reopen_on_null(2);
    }
    setsid();
    start_logger();

    sigset_t waiting;
    sigemptyset(&waiting);
    while (stop_signal == 0) {
        sigsuspend(&waiting);
        if (children_ended && logger_ > 0 && waitpid(logger_, nullptr, WNOHANG) == logger_) {
            logger_ = 0;
            log_.use_logger(nullptr);
        }
        children_ended = 0;
    }
    log_.message(stop_signal == SIGHUP ? "killed with SIGHUP\n" : "killed with SIGTERM\n");
    return shutdown(0);
}

void Daemon::start_logger() {
    auto path = rooted(daemon_files::logger);
    struct stat status {};
    if (stat(path.c_str(), &status) < 0 || (status.st_mode & S_IXUSR) == 0) {
        if (exists(path) && settings_.debug)
            log_.message(fmt::format("{}: not an executable program ", daemon_files::logger));
        log_.message(fmt::format("stackplumbd: unable to fork the {} process", daemon_files::logger));
        return;
    }
    pid_t logger = start_program(path, {path});
    if (logger < 0) {
        log_.message("stackplumbd: fork error");
        log_.message(fmt::format("stackplumbd: unable to fork the {} process", daemon_files::logger));
        return;
    }
    logger_ = logger;
    log_.use_logger(&mailboxes_);
    sleep(2);  // time for the logging daemon to open and lock its mailbox
    log_.message(fmt::format("starting daemon at {}", now()));
}

void Daemon::copy(const std::string& from, const std::string& to) {
    pid_t copier = start_program(daemon_files::copy_program, {daemon_files::copy_program, from, to});
    if (copier < 0) return log_.message("stackplumbd: system error");
    int status = 0;
    if (waitpid(copier, &status, 0) == copier && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // A copy cut short (a full disk, say) would pass for the whole file: the console would take its first lines
    // for the stack that runs. Without the backup it reads the configuration file, which is what runs.
    unlink(to.c_str());
    log_.message(fmt::format("stackplumbd: {} could not be copied to {}, which is removed", from, to));
}

void Daemon::copy_backups() {
    auto backup = rooted(daemon_files::backup);
    if (exists(backup)) copy(backup, rooted(daemon_files::older_backup));
    copy(rooted(settings_.config_path), backup);
}

int Daemon::shutdown(int code) {
    int result = end();
    if (!replace_file(rooted(daemon_files::status), fmt::format("{}", result)))
        log_.message("stackplumbd: fopen status file");
    lock_->remove();
    return code != 0 ? code : result;
}

int Daemon::end() {
    log_.message(fmt::format("stopping daemon at {}", now()));
    if (logger_ > 0) mailboxes_.end();
    if (plumbing_) plumbing_->devices.close_all(streams_);
    if (logger_ > 0) {
        if (kill(logger_, SIGKILL) < 0) log_.message("stackplumbd: kill logkeeper");
        waitpid(logger_, nullptr, 0);
        logger_ = 0;
        log_.use_logger(nullptr);
    }
    if (!mini_file_.empty()) unlink(mini_file_.c_str());
    int result = unload_stack(streams_, log_, settings_);
    if (result != 0) log_.message("the  OSI daemon was not stopped properly\nsome OSI applications may be running");
    return result;
}

}  // namespace

CommandLine read_command_line(int argc, char** argv, DaemonLog& log) {
    CommandLine command;
    auto& settings = command.settings;
    settings.program_name = argc > 0 ? argv[0] : std::string{daemon_name};
    settings.config_path = daemon_files::configuration;
    const auto refuse = [&] {
        log.report(fmt::format("Usage: {} [-v][-d][-y] [configuration file]\n", settings.program_name));
        throw DaemonExit{1};
    };
    optind = 0;  // a fresh scan: 1 would go on inside an option cluster a refused earlier call left
    opterr = 0;
    for (int option; (option = getopt(argc, argv, "vDdyf:t:e")) != -1;) {
        switch (option) {
        case 'v': ++settings.verbose; break;
        case 'D': settings.debug = true; break;
        case 'd': settings.lexer_trace = true; break;
        case 'y': log.report("No yacc debug available\n"); break;
        case 'f':
            settings.config_path = optarg;
            log.message(fmt::format("using {} as a configuration file\n", optarg));
            break;
        case 't':
            // "n" or "d"; anything else is refused, rather than leave the traces as they were without a word.
            if (optarg != std::string_view{"n"} && optarg != std::string_view{"d"}) refuse();
            settings.push_npi_trace = optarg[0] == 'n';
            break;
        case 'e': command.mini_config = true; break;
        default: refuse();
        }
    }
    for (int at = optind; at < argc; ++at) command.surplus.emplace_back(argv[at]);
    return command;
}

int unload_modules(StreamCalls& streams, DaemonLog& log, const Settings& settings,
                   const std::vector<std::string>& prefixes) {
    if (prefixes.empty()) return EINVAL;
    if (settings.debug) {
        std::string names = "Unloading : ";
        for (const auto& prefix : prefixes) names += prefix + " ";
        log.trace(names + "\n");
    }
    auto loaded = streams.modules();
    if (!loaded) return errno;
    for (const auto& module : *loaded)
        for (const auto& prefix : prefixes) {
            if (!module.name.starts_with(prefix)) continue;
            if (settings.debug) log.trace(fmt::format("unloading {} ({})\n", module.name, module.id));
            // One already gone with a module unloaded before it is no refusal.
            if (streams.unload(module.name) < 0 && errno != EINVAL) {
                int refusal = errno;
                if (settings.debug) log.trace(module.name + "\n");
                return refusal;
            }
        }
    return 0;
}

int unload_stack(StreamCalls& streams, DaemonLog& log, const Settings& settings) {
    if (int refused = unload_modules(streams, log, settings, stack_modules); refused != 0) return refused;
    return unload_modules(streams, log, settings, {multiplexer});
}

int run_daemon(int argc, char** argv, StreamCalls& streams, DaemonLog& log) {
    Daemon daemon{streams, log};
    try {
        return daemon.run(argc, argv);
    } catch (const DaemonExit& exit) {
        return exit.status();
    }
}

}  // namespace kesta::plumb

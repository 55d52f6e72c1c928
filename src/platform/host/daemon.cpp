#include "platform/host/daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kesta::host {

namespace {

/// The first octet the daemon writes on the tie.
constexpr char serving_mark = '+';
constexpr char failure_mark = '-';

[[noreturn]] void wait_for_daemon(FileDescriptor tie) {
    auto told = read_all(tie.get());
    if (told && !told->empty() && told->front() == serving_mark) std::_Exit(EXIT_SUCCESS);
    std::string why = told && told->size() > 1 ? told->substr(1) : "the daemon ended before it served";
    std::fprintf(stderr, "stackhost: %s\n", why.c_str());
    std::_Exit(EXIT_FAILURE);
}

/// A root named from the working directory, made absolute while that directory is still the one it was named from.
void anchor_root() {
    const char* root = std::getenv("KESTA_ROOT");
    if (!root || *root == '\0' || *root == '/') return;
    std::error_code failed;
    const auto absolute = std::filesystem::absolute(root, failed).lexically_normal();
    if (!failed) setenv("KESTA_ROOT", absolute.c_str(), 1);
}

}  // namespace

Detachment Detachment::detach() {
    anchor_root();
    // Nothing is open yet that the host holds: the lock, the log and the listening socket come after.
    close_inherited_descriptors();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("stackhost: pipe");
        std::exit(EXIT_FAILURE);
    }
    FileDescriptor reading{ends[0]}, writing{ends[1]};
    pid_t child = fork();
    if (child < 0) {
        std::perror("stackhost: fork");
        std::exit(EXIT_FAILURE);
    }
    if (child > 0) {
        writing.reset();
        wait_for_daemon(std::move(reading));
    }
    reading.reset();
    setsid();
    if (chdir("/") != 0) std::perror("stackhost: chdir");
    return Detachment{std::move(writing)};
}

void Detachment::serving() {
    if (!tie_) return;
    FileDescriptor nothing{open("/dev/null", O_RDWR | O_CLOEXEC)};
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nothing.get(), standard);
    write_all(tie_.get(), std::string_view{&serving_mark, 1});
    tie_.reset();
}

void Detachment::failed(std::string_view why) {
    if (!tie_) return;
    write_all(tie_.get(), std::string{failure_mark} + std::string{why});
    tie_.reset();
}

}  // namespace kesta::host

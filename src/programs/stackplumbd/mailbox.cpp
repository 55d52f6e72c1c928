/*
 * Builds log and end records and writes them into named pipes. A send first makes sure the logging
 * daemon's pipe is open and its reader still held the lock at opening, then writes there, and only
 * after that success copies the record to the starter's pipe. The logger's pipe stays open between
 * records, while the starter's is opened for one record and closed again, so its state returns to
 * to_try. The returned result speaks for the logger alone.
 */
#include "programs/stackplumbd/mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kesta::plumb {
namespace {

/// The level and code of a log record.
struct LogParameters {
    sbe32 level;
    sbe32 code;
};

// Repeats the call only when it gives a negative result with errno at EINTR; other failures come
// back with errno untouched, so callers can still read the reason.
template <class Call>
auto again_while_interrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

void append_text(Octets& to, std::string_view text) {
    append(to, as_octets(text));
    to.push_back(0);
}

}  // namespace

Octets log_record(pid_t process, int level, int code, std::string_view sender, std::string_view text) {
    if (sender.empty() || text.empty() || level < 0 || level > highest_level || code < 0 || code > highest_code)
        return {};
    MailboxHeader header;
    header.flags = buffer_follows;
    header.connection = daemon_connection;
    header.process = static_cast<std::uint32_t>(process);
    header.event = log_text_event;
    header.parameter_length = sizeof(LogParameters);
    // Both NULs count: sender "ab" and text "xyz" give 2 + 1 + 3 + 1 = 7.
    header.buffer1_length = static_cast<std::int32_t>(sender.size() + 1 + text.size() + 1);
    LogParameters parameters{level, code};
    Octets record = to_octets(octets_of(header));
    append(record, octets_of(parameters));
    append_text(record, sender);
    append_text(record, text);
    return record;
}

Octets end_record(pid_t process) {
    MailboxHeader header;
    header.connection = daemon_connection;
    header.process = static_cast<std::uint32_t>(process);
    header.event = end_event;
    return to_octets(octets_of(header));
}

pid_t lock_holder(int descriptor) {
    struct flock wanted {};
    wanted.l_type = F_WRLCK;
    wanted.l_whence = SEEK_SET;
    // F_GETLK overwrites `wanted` with a conflicting lock, or sets l_type to F_UNLCK when there is
    // none. The zeroed l_start and l_len make the question cover the whole file.
    if (fcntl(descriptor, F_GETLK, &wanted) < 0 || wanted.l_type == F_UNLCK) return 0;
    return wanted.l_pid;
}

FileDescriptor open_mailbox(const std::string& path) {
    FileDescriptor mailbox{
        again_while_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); })};
    if (!mailbox) return mailbox;
    struct stat status {};
    // The check runs on the open descriptor, not the path, so it judges the very object that will
    // be written to.
    if (fstat(mailbox.get(), &status) < 0 || !S_ISFIFO(status.st_mode) ||
        (status.st_uid != geteuid() && status.st_uid != 0)) {
        errno = EPERM;
        return {};
    }
    return mailbox;
}

bool Mailboxes::open() {
    if (!logger_) {
        logger_ = open_mailbox(logger_path_);
        if (!logger_) return false;
        // The reader holds a lock on its mailbox; one that nobody holds has no reader.
        if (lock_holder(logger_.get()) == 0) {
            logger_.reset();
            return false;
        }
        record_process_ = getpid();
    }
    if (starter_state_ != StarterState::to_try || starter_directory_.empty()) return true;
    starter_ = open_mailbox(starter_directory_ + "/mbx/stackstarter");
    if (!starter_) return true;
    if (lock_holder(starter_.get()) != getppid()) {
        starter_.reset();
        // Nothing leaves this state: once the pipe's holder proves not to be the parent process,
        // the starter is not tried again. A pipe that merely failed to open stays at to_try.
        starter_state_ = StarterState::foreign;
        return true;
    }
    starter_state_ = StarterState::open;
    return true;
}

bool Mailboxes::write_logger(OctetSpan record) {
    if (!logger_) return false;
    auto written = again_while_interrupted([&] { return ::write(logger_.get(), record.data(), record.size()); });
    if (written == static_cast<ssize_t>(record.size())) return true;
    // A short write counts as failure too. Dropping the pipe makes the next open() look for a
    // reader afresh.
    logger_.reset();
    return false;
}

bool Mailboxes::send(int level, int code, std::string_view sender, std::string_view text) {
    // Process 0 is a placeholder: this first build only tests the arguments, so refused ones open
    // nothing. The real process id is known after open(), hence the second build.
    auto record = log_record(0, level, code, sender, text);
    if (record.empty() || !open()) return false;
    record = log_record(record_process_, level, code, sender, text);
    if (!write_logger(record)) return false;
    if (starter_state_ == StarterState::open) {
        // What the starter makes of it is its own affair; the next record decides afresh whether to send it one.
        [[maybe_unused]] auto ignored = ::write(starter_.get(), record.data(), record.size());
        starter_.reset();
        starter_state_ = StarterState::to_try;
    }
    return true;
}

bool Mailboxes::end() {
    if (!open()) return false;
    bool sent = write_logger(end_record(record_process_));
    logger_.reset();
    return sent;
}

}  // namespace kesta::plumb

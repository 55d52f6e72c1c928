// The mailboxes of the outside logging daemon and of the starter program: named pipes that their readers hold a
// lock on, into which the daemon writes records of the engine-access library's mailbox form.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/endian.h"
#include "base/files.h"
#include "base/octets.h"

namespace kesta::plumb {

/// `wmsghd`: the header of a mailbox record.
struct MailboxHeader {
    std::uint8_t zero[3]{};
    std::uint8_t flags = 0;  // buffer_follows: buffer 1 comes in the same write
    be32 connection;
    be32 process;
    be16 reserved;
    be16 event;
    be16 reply_name_length;
    be16 parameter_length;
    sbe32 buffer1_length{-1};
    sbe32 buffer2_length{-1};
};
static_assert(sizeof(MailboxHeader) == 28);

inline constexpr std::uint8_t buffer_follows = 0x80;
inline constexpr std::uint16_t log_text_event = 0xFF18;
inline constexpr std::uint16_t end_event = 0xFF13;
/// The connection id the daemon's records carry.
inline constexpr std::uint32_t daemon_connection = 9999;
inline constexpr int highest_level = 9;
inline constexpr int highest_code = 0xFFFF;

/// A log record of `sender` and `text`, each written with its NUL; empty when the arguments are refused.
Octets log_record(pid_t process, int level, int code, std::string_view sender, std::string_view text);
Octets end_record(pid_t process);

/// The process holding a write lock on the whole file, 0 when none does.
pid_t lock_holder(int descriptor);

/// Opens a mailbox for writing without waiting: only a named pipe of this user or of root, never through a
/// symbolic link.
FileDescriptor open_mailbox(const std::string& path);

/// The daemon's side of the two mailboxes (`alarmer_init`, `alarmer_msg`, `alarmer_end`).
class Mailboxes {
public:
    /// `starter_directory` is where the starter's mailbox folder lies (from OSIROOT), empty for none.
    Mailboxes(std::string logger_path, std::string starter_directory)
        : logger_path_(std::move(logger_path)), starter_directory_(std::move(starter_directory)) {}

    /// Opens what is to be opened; false when the logging daemon is not there.
    bool open();
    /// False when the arguments are refused, the logging daemon is not there or its mailbox refused the write.
    bool send(int level, int code, std::string_view sender, std::string_view text);
    /// Sends the end record and closes the logging daemon's mailbox.
    bool end();

    /// The process id the records carry: set once the logging daemon's mailbox is found in use.
    pid_t record_process() const { return record_process_; }

private:
    bool write_logger(OctetSpan record);

    enum class StarterState { to_try, open, foreign };

    std::string logger_path_;
    std::string starter_directory_;
    FileDescriptor logger_;
    FileDescriptor starter_;
    StarterState starter_state_ = StarterState::to_try;
    pid_t record_process_ = -1;
};

}  // namespace kesta::plumb

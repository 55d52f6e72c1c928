// Where the host's `cmn_err` texts and asked-for `strlog` traces go: standard error in the foreground, and
// var/log/stackhost.log for a daemon, which opens the file again on SIGHUP so that it can be rotated.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"

namespace kesta::host {

/// Sends the STREAMS layer's log texts to `file` (standard error when it is empty), one stamped line each; the
/// log keeps the descriptor.
void log_to(FileDescriptor file);

/// Where the root's host log lies.
std::string host_log_path();

/// Opens the root's host log for appending; empty, with errno, when it cannot be.
FileDescriptor open_host_log();

/// Sends the log to the root's host log opened afresh, once the old file has been moved aside (logrotate asks with
/// SIGHUP); when it cannot be opened, says why in the old one and goes on there.
void reopen_host_log();

/// Holds the lines logged while it lives, to go out together: a turn of the host's loop holds them, and writes them
/// in one write before the loop waits again, before the host answers a program (`write_held_lines`) and when the turn
/// ends, however it ends. A panic, which stops the host, writes at once what is held and its own line, and a fault
/// that ends the host writes what is held before it does; a reopening writes what is held into the old file first;
/// lines that pass 64 KiB go at once. Each line stays whole.
class HeldLogLines {
public:
    HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;
    ~HeldLogLines();
};

/// Writes the lines held so far, if any, in one write.
void write_held_lines();

/// Keeps `strlog` traces that `request` asks for: "all", or a module id among `known_ids`, alone or as "id:level"
/// (a level from 0 to 9; 9 when absent). The refusal's text, one line, when the request does not read so.
std::optional<std::string> ask_for_traces(std::string_view request, const std::set<std::uint16_t>& known_ids);

}  // namespace kesta::host

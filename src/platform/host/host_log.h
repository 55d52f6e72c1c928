// Where the host's `cmn_err` texts and asked-for `strlog` traces go: standard error in the foreground, and
// var/log/stackhost.log for a daemon.
#pragma once

#include <string>

#include "base/files.h"

namespace kesta::host {

/// Sends the STREAMS layer's log texts to `file` (standard error when it is -1), one stamped line each.
void log_to(int file);

/// Opens the root's host log for appending; empty, with errno, when it cannot be.
FileDescriptor open_host_log();

/// Keeps `strlog` traces that `request` asks for: "all", a module id, or "id:level" (level 9 when absent).
/// False for a request that does not read so.
bool ask_for_traces(std::string_view request);

}  // namespace kesta::host

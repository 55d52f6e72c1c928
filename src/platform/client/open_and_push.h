// An open and the push of a module in one exchange with the host. libstreams offers this to the stack's own
// libraries (libassoc pushes the flow control module on every endpoint it opens); it is not part of the installed
// interface, so programs keep to str_open and I_PUSH.
#pragma once

extern "C" {

/// Opens the node at `path` as `str_open` does and pushes `module` on the new stream as I_PUSH does, as one
/// request. The stream, or -1 with errno: `*push_failed`, when not null, is then 1 if the open succeeded and the
/// push failed, in which case the stream is closed again.
int str_open_pushed(const char* path, int oflag, const char* module, int* push_failed);
}

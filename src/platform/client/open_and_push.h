// An open and the push of a module in one exchange with the host. libstreams offers this to the stack's own
// libraries (libassoc pushes the flow control module on every endpoint it opens, and opens only the clone node of
// the multiplexer); it is not part of the installed interface, so programs keep to str_open, str_stat and I_PUSH.
#pragma once

#include <kesta/streams.h>

extern "C" {

/// Opens the node at `path` as `str_open` does and pushes `module` on the new stream as I_PUSH does, as one
/// request. The stream, or -1 with errno: `*push_failed`, when not null, is then 1 if the open succeeded and the
/// push failed, in which case the stream is closed again.
int str_open_pushed(const char* path, int oflag, const char* module, int* push_failed);

/// What failed of `str_open_node`.
enum str_open_step {
    STR_OPEN_FAILED = 0,   /* the open itself */
    STR_PUSH_FAILED = 1,   /* the push; the stream is closed again */
    STR_STATUS_FAILED = 2, /* the node's status, as str_stat fails */
    STR_NOT_THAT_NODE = 3, /* the node is not the one required: EINVAL, and `*found` is its status */
};

/// As `str_open_pushed`, but only of the node whose major, minor and clone flag are those of `*required`, and
/// still one request: the host asks the node's status first. On failure `*failed_step`, when not null, says
/// which step failed, and for a wrong node `*found`, when not null, is the status of the node at `path`.
int str_open_node(const char* path, int oflag, const char* module, const struct str_node_status* required,
                  struct str_node_status* found, int* failed_step);
}

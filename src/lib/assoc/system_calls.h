// The calls the library makes of the system and of the streams client, through one table, so that a test can play
// the stack host.
#pragma once

#include <kesta/streams.h>
#include <sys/resource.h>

#include "platform/client/batched_puts.h"
#include "platform/client/open_and_push.h"
#include "platform/client/put_and_await.h"
#include "platform/client/read_ahead.h"

namespace kesta::assoc {

struct SystemCalls {
    int (*open)(const char* path, int oflag);
    int (*close)(int fd);
    int (*node_status)(const char* path, str_node_status* status);
    int (*push)(int fd, const char* module);
    int (*flush)(int fd, int which);
    int (*putmsg)(int fd, const strbuf* control, const strbuf* data, int flags);
    int (*getmsg)(int fd, strbuf* control, strbuf* data, int* flags);
    int (*poll)(pollfd* fds, nfds_t count, int timeout);
    int (*open_file_limit)(rlimit* limit);
    /// Several puts in one exchange with the host; when null, the library makes them one by one with `putmsg`.
    int (*putmsgs)(int fd, const strmsg* messages, int count, int flags, int* sent);
    /// The node's status, an open and a push in one exchange with the host; when null, the library makes them
    /// with `node_status`, `open` and `push`.
    int (*open_node)(const char* path, int oflag, const char* module, const str_node_status* required,
                     str_node_status* found, int* failed_step);
    /// Puts one by one, each once the answer to the one before it has not met a test, in one exchange with the
    /// host; when null, the library puts, waits for each answer with `poll` and reads it.
    int (*put_chain)(int fd, const strmsg* messages, int count, const str_answer_test* test, strbuf* read_control,
                     strbuf* read_data, int* flags, int* tried, int* put_failed);
    /// A read that may take the next message of the interaction with it, in one exchange with the host; when null,
    /// the library reads each with `getmsg`.
    int (*getmsg_and_next)(int fd, strbuf* control, strbuf* data, int* flags, str_next_read* next);
};

/// The calls in use: those of libstreams and the C library, unless a test has put its own.
extern SystemCalls system_calls;

/// The calls of libstreams and the C library.
SystemCalls streams_calls();

}  // namespace kesta::assoc

// The stream calls of the libraries over libstreams (the transport interface, and libcmd's device transport), in
// one table, so that a test can serve them itself.
#pragma once

#include <poll.h>
#include <sys/stat.h>

// <kesta/streams.h> defines the record; it is left out here, since its macros clash with the layouts of the
// STREAMS layer that a test may include beside this.
struct strbuf;

namespace kesta::tli {

struct StreamCalls {
    int (*open)(const char* path, int flags);
    int (*close)(int descriptor);
    int (*putmsg)(int descriptor, const strbuf* control, const strbuf* data, int flags);
    int (*getmsg)(int descriptor, strbuf* control, strbuf* data, int* flags);
    int (*ioctl)(int descriptor, int request, int argument);
    int (*poll)(pollfd* descriptors, nfds_t count, int timeout);
    /// fstat(2): what the descriptor names now.
    int (*status)(int descriptor, struct stat* status);
    /// fcntl(2)'s F_GETFL: the descriptor's status flags now, O_NONBLOCK among them.
    int (*mode)(int descriptor);
};

/// The calls of libstreams.
extern const StreamCalls platform_stream_calls;

/// The calls in use; the platform's unless a test has put its own.
extern const StreamCalls* stream_calls;

}  // namespace kesta::tli

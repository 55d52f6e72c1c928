// The stream calls of libtli and libcmd, served by a STREAMS layer inside the test: the real multiplexer
// answers, synchronously, and a wait that finds nothing returns at once. An open takes the lowest descriptor number
// from 100 up that no stream holds, as the system gives the lowest free one.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/tli/stream_calls.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {

class HarnessStreams {
public:
    HarnessStreams(StreamsHarness& harness, streams::Credentials credentials);
    ~HarnessStreams();

    /// The credentials of the opens that follow.
    streams::Credentials credentials;
    /// Messages that reach a stream head and are lost before the library reads them, as if the engine had not
    /// answered in time.
    int answers_to_lose = 0;
    /// The control parts put, oldest first.
    std::vector<Octets> controls;
    /// The calls made on streams: puts, reads, polls and ioctls.
    std::size_t calls = 0;
    /// Runs before each put with its control part, as what happens meanwhile beneath the library.
    std::function<void(const Octets& control)> before_put;
    /// Whether the streams are blocking (no O_NONBLOCK): a read that finds nothing, or a put that finds no room,
    /// would wait. Each still returns at once, with EAGAIN, or with EINTR while `signals` are left, each such wait
    /// taking one, as if a signal the program catches had come while it waited.
    bool blocking = false;
    int signals = 0;

private:
    static int open(const char* path, int flags);
    static int close(int descriptor);
    static int putmsg(int descriptor, const strbuf* control, const strbuf* data, int flags);
    static int getmsg(int descriptor, strbuf* control, strbuf* data, int* flags);
    static int ioctl(int descriptor, int request, int argument);
    static int poll(pollfd* descriptors, nfds_t count, int timeout);
    /// A stream's identity is its open's serial number; any other descriptor is looked at by the system.
    static int status(int descriptor, struct stat* status);
    /// Non-blocking unless `blocking`.
    static int mode(int descriptor);

    UserStream* stream(int descriptor);
    /// The error of a wait that finds nothing: EINTR for a signal, else EAGAIN.
    int interrupted_wait();

    StreamsHarness& harness_;
    std::map<int, UserStream> streams_;
    /// The serial numbers of the open streams' opens, by descriptor.
    std::map<int, ino_t> serials_;
    ino_t next_serial_ = 1;
    tli::StreamCalls calls_;
    const tli::StreamCalls* previous_;
};

}  // namespace kesta::test

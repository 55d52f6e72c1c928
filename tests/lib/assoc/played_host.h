// The library's system calls played by the test: one clone node, descriptors handed out in turn, and a record of
// what the library put and flushed.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "base/octets.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/system_calls.h"

namespace kesta::test {

struct PutMessage {
    int fd;
    Octets control;
    Octets data;
    int flags;
};

class PlayedHost {
public:
    PlayedHost();
    ~PlayedHost();

    static PlayedHost& current();

    int next_fd = 5;
    int open_file_limit = 1024;
    int push_errno = 0;      ///< nonzero: pushing the module fails with it
    int close_errno = 0;     ///< nonzero: closing fails with it
    short poll_revents = 0;  ///< what the poll returns on every entry
    int poll_timeout = -2;   ///< the timeout the poll was given
    std::vector<int> closed;
    std::vector<int> flushed;
    std::vector<PutMessage> put;
    std::deque<Octets> answers;  ///< control parts the engine answers with, in turn

    /// Opens an endpoint and gives it the state `state` with its environment initialised.
    int endpoint_in(long state);

private:
    assoc::SystemCalls saved_;
};

/// What the trace writes while it lives.
class TraceCapture {
public:
    explicit TraceCapture(int mask);
    ~TraceCapture();
    std::string text();

private:
    std::FILE* file_;
    std::FILE* saved_;
    int saved_mask_;
};

}  // namespace kesta::test

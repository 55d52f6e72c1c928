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
    int polls = 0;           ///< the polls made
    std::vector<int> closed;
    std::vector<int> flushed;
    std::vector<PutMessage> put;
    int put_exchanges = 0;       ///< the calls that put, each one exchange with the host whatever it carried
    std::deque<Octets> answers;  ///< control parts the engine answers with, in turn
    /// Whole messages on the stream, read after the answers; a read takes as much as fits and leaves the rest.
    struct Message {
        Octets control;
        Octets data;
        bool has_control = true;
    };
    std::deque<Message> stream;
    bool hung_up = false;         ///< an empty stream reads as two empty parts, not EAGAIN
    std::deque<int> put_errors;   ///< errno of each put in turn, 0 for success; puts past the end succeed
    std::deque<int> read_errors;  ///< errno of each read in turn, 0 for one that reads; reads past the end read
    std::vector<int> flush_kinds;
    int reads = 0;        ///< Reads of the stream, each an exchange with the host.
    int reads_ahead = 0;  ///< Messages read with the one before them.

    /// Queues an interaction's message: the header fields, a parameter block and data.
    void send_up(std::uint16_t type, std::uint16_t event, std::uint16_t bln1, std::uint16_t pi1, const Octets& params,
                 const Octets& data, std::uint16_t bln2 = 0);
    /// Queues a continuation with a bare header of `event`, or with none when `type` is 0.
    void continue_up(std::uint16_t type, std::uint16_t event, std::uint16_t pi1, const Octets& data);

    /// Whether the library makes its open and its bind's tries as one call each, as it does of libstreams.
    void combine_calls(bool combined);

    /// Opens an endpoint and gives it the state `state` with its environment initialised.
    int endpoint_in(long state);

private:
    assoc::SystemCalls saved_;
};

/// The engine's answer to a registration that grants `sap`.
Octets granted(std::uint32_t sap);

/// A presentation address of text parts.
struct Address {
    ap_octets_t parts[4];
    ap_paddr_t value;
    Address(const char* p, const char* s, const char* t, const char* nsap, int n_nsaps = 1);
    unsigned long attribute() { return reinterpret_cast<unsigned long>(&value); }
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

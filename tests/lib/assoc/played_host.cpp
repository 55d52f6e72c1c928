/*
 * Plays the operating system for the library: while a PlayedHost lives, the functions here fill
 * assoc::system_calls, record what is sent and return what the test queued. They reach the host
 * through one pointer, so only one host may live at a time. Puts land in put; reads take answers
 * first, then stream, and with both empty report EAGAIN or a hang-up. The combined calls are built
 * from the single ones, so either way leaves the same messages behind. Helpers build answers and
 * addresses and capture the trace.
 */
#include "played_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kesta::test {

namespace {

PlayedHost* playing = nullptr;
constexpr std::uint32_t multiplexer_major = 40;

// Knows three paths; others fail with ENOENT. The two stackmux nodes share major and minor, so
// only the clone field tells them apart.
int node_status(const char* path, str_node_status* status) {
    std::string name = path;
    if (name == "/dev/stackmux") {
        *status = {multiplexer_major, 0, 1, 0};
        return 0;
    }
    if (name == "/dev/stackmux0") {  // the operator node: the multiplexer's minor 0 too, but no clone
        *status = {multiplexer_major, 0, 0, 1};
        return 0;
    }
    if (name == "/dev/tcp") {
        *status = {41, 0, 1, 0};
        return 0;
    }
    errno = ENOENT;
    return -1;
}

int open_node(const char*, int) {
    // The descriptor is just a counter, not open in the system, unless a test sets next_fd to a
    // real one.
    return PlayedHost::current().next_fd++;
}

int close_node(int fd) {
    auto& host = PlayedHost::current();
    // Recorded before the outcome is decided, so a close that fails is listed too.
    host.closed.push_back(fd);
    if (host.close_errno == 0) return 0;
    errno = host.close_errno;
    return -1;
}

int push(int, const char* module) {
    EXPECT_STREQ(module, "fcgate");
    auto& host = PlayedHost::current();
    if (host.push_errno == 0) return 0;
    errno = host.push_errno;
    return -1;
}

int flush(int fd, int which) {
    PlayedHost::current().flush_kinds.push_back(which);
    if (which == FLUSHRW) PlayedHost::current().flushed.push_back(fd);
    return 0;
}

Octets part(const strbuf* buf) {
    // An absent part and one of length 0 both become empty octets, so host.put cannot tell them
    // apart.
    if (!buf || buf->len < 0) return {};
    auto* octets = reinterpret_cast<const std::uint8_t*>(buf->buf);
    return Octets(octets, octets + buf->len);
}

int put_one(int fd, const strbuf* control, const strbuf* data, int flags) {
    auto& host = PlayedHost::current();
    // One entry is used up by each put, and 0 lets that put through: {0, EAGAIN} fails the second.
    // A failed put is not recorded.
    if (!host.put_errors.empty()) {
        int error = host.put_errors.front();
        host.put_errors.pop_front();
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    host.put.push_back({fd, part(control), part(data), flags});
    return 0;
}

int putmsg(int fd, const strbuf* control, const strbuf* data, int flags) {
    // Counts calls and not messages, so tests can see how many trips to the host were made.
    ++PlayedHost::current().put_exchanges;
    return put_one(fd, control, data, flags);
}

/// Several puts in one call, as the host carries them out: one after another, up to the first that fails.
int putmsgs(int fd, const strmsg* messages, int count, int flags, int* sent) {
    ++PlayedHost::current().put_exchanges;
    // On failure *sent is the index of the message that failed, which equals the number already
    // gone: 1 if the second of three fails.
    for (*sent = 0; *sent < count; ++*sent)
        if (put_one(fd, messages[*sent].ctlptr, messages[*sent].dataptr, flags) != 0) return -1;
    return 0;
}

int take(strbuf* buf, Octets& octets) {
    // Ten octets into room for four copies four, leaves six in the queue and returns 1. Without a
    // usable buffer nothing is taken and 0 is returned.
    if (!buf || buf->maxlen < 0) return 0;
    std::size_t n = std::min<std::size_t>(octets.size(), static_cast<std::size_t>(buf->maxlen));
    buf->len = static_cast<int>(n);
    if (n > 0) std::memcpy(buf->buf, octets.data(), n);
    octets.erase(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(n));
    return octets.empty() ? 0 : 1;
}

int read_stream(strbuf* control, strbuf* data) {
    auto& host = PlayedHost::current();
    if (host.stream.empty()) {
        // An idle stream fails with EAGAIN; after a hang-up the read succeeds with both lengths 0.
        if (!host.hung_up) {
            errno = EAGAIN;
            return -1;
        }
        control->len = 0;
        if (data) data->len = 0;
        return 0;
    }
    PlayedHost::Message& message = host.stream.front();
    int more = 0;
    if (message.has_control) {
        // The message stays queued whole when its control part does not fit, so a read with more
        // room can still get it.
        if (message.control.size() > static_cast<std::size_t>(control->maxlen)) return MORECTL;
        take(control, message.control);
        // Later reads of the same message bring only the rest of its data, with a control length
        // of -1.
        message.has_control = false;
    } else {
        control->len = -1;
    }
    if (data) {
        if (take(data, message.data)) more = MOREDATA;
    } else if (!message.data.empty()) {
        more = MOREDATA;
    }
    // The message leaves the queue only when its data is used up.
    if (!more) host.stream.pop_front();
    return more;
}

/// One message taken as a read of the host takes it, answers first.
int take_message(strbuf* control, strbuf* data) {
    auto& answers = PlayedHost::current().answers;
    if (answers.empty()) return read_stream(control, data);
    Octets answer = answers.front();
    // An answer is removed even if it is cut to fit, unlike a stream message, and data is left
    // untouched because answers have a control part only.
    answers.pop_front();
    control->len = static_cast<int>(std::min<std::size_t>(answer.size(), static_cast<std::size_t>(control->maxlen)));
    if (control->len > 0) std::memcpy(control->buf, answer.data(), static_cast<std::size_t>(control->len));
    return answer.size() > static_cast<std::size_t>(control->maxlen) ? MORECTL : 0;
}

int getmsg(int, strbuf* control, strbuf* data, int*) {
    auto& host = PlayedHost::current();
    // Failed reads count as well, since the counter rises before read_errors is consulted.
    ++host.reads;
    if (!host.read_errors.empty()) {
        const int error = host.read_errors.front();
        host.read_errors.pop_front();
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return take_message(control, data);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    auto& host = PlayedHost::current();
    ++host.polls;
    host.poll_timeout = timeout;
    // Nothing waits: each entry gets the same events at once, and no events counts as a timeout.
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = host.poll_revents;
    return host.poll_revents ? static_cast<int>(count) : 0;
}

int file_limit(rlimit* limit) {
    limit->rlim_cur = limit->rlim_max = static_cast<rlim_t>(PlayedHost::current().open_file_limit);
    return 0;
}

/// The node's status, the open and the push as one call, as libstreams makes them of the host.
int open_checked(const char* path, int oflag, const char* module, const str_node_status* required,
                 str_node_status* found, int* failed_step) {
    *failed_step = STR_STATUS_FAILED;
    str_node_status node{};
    // *failed_step is written ahead of each step, so an early return already names the step that
    // failed.
    if (node_status(path, &node) != 0) return -1;
    *failed_step = STR_NOT_THAT_NODE;
    if (node.major != required->major || node.minor != required->minor || node.clone != required->clone) {
        *found = node;
        errno = EINVAL;
        return -1;
    }
    *failed_step = STR_OPEN_FAILED;
    const int fd = open_node(path, oflag);
    *failed_step = STR_PUSH_FAILED;
    if (push(fd, module) != 0) return -1;
    *failed_step = STR_OPEN_FAILED;
    return fd;
}

/// Puts in a chain, each answered before the next goes, as the host carries them out.
int put_chain(int fd, const strmsg* messages, int count, const str_answer_test* test, strbuf* control, strbuf* data,
              int* flags, int* tried, int* put_failed) {
    ++PlayedHost::current().put_exchanges;
    // *tried ends as the index of the last message put: 1 when the second answer meets the test. A
    // read that returns non-zero, whether failed or cut short, also ends the chain.
    for (*tried = 0;; ++*tried) {
        *put_failed = put_one(fd, messages[*tried].ctlptr, messages[*tried].dataptr, 0) != 0;
        if (*put_failed) return -1;
        const int got = getmsg(fd, control, data, flags);
        // The length is checked first, so an answer too short to hold the tested octets counts as
        // not meeting the test.
        const bool meets = control->len >= test->offset + test->length &&
                           std::memcmp(control->buf + test->offset, test->octets, test->length) == 0;
        if (got != 0 || meets || *tried + 1 == count) return got;
    }
}

/// A read that takes the next message with it as the host does: when the first was read whole and says that
/// more follows, and the next is on the stream and fits whole in its room and in what the first left.
int getmsg_and_next(int fd, strbuf* control, strbuf* data, int* flags, str_next_read* next) {
    next->read = 0;
    const int got = getmsg(fd, control, data, flags);
    auto& host = PlayedHost::current();
    const bool more_follows = got == 0 && control->len > next->offset &&
                              (static_cast<unsigned char>(control->buf[next->offset]) & next->mask) != 0;
    // With room for 100, 60 read and 50 offered for the next, left is min(40, 50) = 40. A length
    // of -1, no data part, counts as 0.
    const int left = std::min(data->maxlen - std::max(data->len, 0), next->data.maxlen);
    // A queued answer rules out reading ahead, because take_message would deliver it in place of
    // the stream message measured below.
    if (!more_follows || left <= 0 || !host.answers.empty() || host.stream.empty()) return got;
    const PlayedHost::Message& second = host.stream.front();
    if (!second.has_control || second.control.size() > static_cast<std::size_t>(next->control.maxlen) ||
        second.data.size() > static_cast<std::size_t>(left))
        return got;
    // Works on a copy, so the caller's maxlen is not changed; only the length is carried back.
    strbuf room = next->data;
    room.maxlen = left;
    if (take_message(&next->control, &room) != 0) return got;
    next->data.len = room.len;
    next->read = 1;
    ++host.reads_ahead;
    return got;
}

}  // namespace

// The old table is saved before it is replaced. The combined calls are not in this list; a test
// turns them on with combine_calls.
PlayedHost::PlayedHost() : saved_(assoc::system_calls) {
    playing = this;
    assoc::system_calls = {open_node, close_node, node_status, push, flush, putmsg, getmsg, poll, file_limit, putmsgs};
}

PlayedHost::~PlayedHost() {
    // Each test leaves the library as it found it: no endpoint open.
    for (int fd = 0; fd < next_fd; ++fd)
        if (assoc::lookup(fd)) {
            // lookup() has made this endpoint the current one, so pecb is the one to reset.
            // Closing must come before the table is restored and playing cleared, as ap_close goes
            // through close_node.
            assoc::ag_gcb.pecb->env.ap_state = AP_UNBOUND;
            ap_close(fd);
        }
    assoc::system_calls = saved_;
    playing = nullptr;
}

void PlayedHost::combine_calls(bool combined) {
    assoc::system_calls.open_node = combined ? open_checked : nullptr;
    assoc::system_calls.put_chain = combined ? put_chain : nullptr;
    assoc::system_calls.getmsg_and_next = combined ? getmsg_and_next : nullptr;
}

PlayedHost& PlayedHost::current() {
    // Valid only while a host lives; the pointer is null otherwise.
    return *playing;
}

void PlayedHost::send_up(std::uint16_t type, std::uint16_t event, std::uint16_t bln1, std::uint16_t pi1,
                         const Octets& params, const Octets& data, std::uint16_t bln2) {
    // Twelve octets, high octet first: type 0x8800 becomes 88 00. bln2 comes last among the
    // arguments but stands before pi1 in the header.
    Octets control = {std::uint8_t(type >> 8),
                      std::uint8_t(type),
                      std::uint8_t(event >> 8),
                      std::uint8_t(event),
                      std::uint8_t(bln1 >> 8),
                      std::uint8_t(bln1),
                      std::uint8_t(bln2 >> 8),
                      std::uint8_t(bln2),
                      std::uint8_t(pi1 >> 8),
                      std::uint8_t(pi1),
                      0,
                      0};
    control.insert(control.end(), params.begin(), params.end());
    stream.push_back({control, data, true});
}

void PlayedHost::continue_up(std::uint16_t type, std::uint16_t event, std::uint16_t pi1, const Octets& data) {
    // Type 0 queues data without a control part, which read_stream reports as control length -1.
    if (type == 0) {
        stream.push_back({{}, data, false});
        return;
    }
    Octets control = {std::uint8_t(type >> 8),
                      std::uint8_t(type),
                      std::uint8_t(event >> 8),
                      std::uint8_t(event),
                      0,
                      0,
                      0,
                      0,
                      std::uint8_t(pi1 >> 8),
                      std::uint8_t(pi1),
                      0,
                      0};
    stream.push_back({control, data, true});
}

int PlayedHost::endpoint_in(long state) {
    int fd = ap_open("/dev/stackmux", 0);
    EXPECT_GE(fd, 0);
    assoc::Ecb* ecb = assoc::lookup(fd);
    // Sets the flag directly in place of calling ap_init_env, then forces the state.
    ecb->flags |= assoc::ecb_flag::env_init;
    ecb->env.ap_state = state;
    return fd;
}

Octets granted(std::uint32_t sap) {
    // The SAP follows the header in four octets: 0x1c7 becomes 00 00 01 c7.
    Octets answer = {0x82, 0x00, 0x82, 0x43, 0, 0, 0, 0, 0, 0, 0, 0};
    answer.insert(answer.end(),
                  {std::uint8_t(sap >> 24), std::uint8_t(sap >> 16), std::uint8_t(sap >> 8), std::uint8_t(sap)});
    return answer;
}

Address::Address(const char* p, const char* s, const char* t, const char* nsap, int n_nsaps) {
    const char* texts[] = {p, s, t, nsap};
    for (int i = 0; i < 4; ++i)
        parts[i] = {static_cast<long>(std::strlen(texts[i])),
                    reinterpret_cast<unsigned char*>(const_cast<char*>(texts[i]))};
    // value points into this object's own parts and at the caller's texts, so neither may go away
    // while it is used, and a copy would still point at the original.
    value = {&parts[0], &parts[1], &parts[2], n_nsaps, &parts[3]};
}

TraceCapture::TraceCapture(int mask) : file_(std::tmpfile()), saved_(ap_trace_fp), saved_mask_(ap_trace) {
    ap_trace_fp = file_;
    ap_trace = mask;
}

TraceCapture::~TraceCapture() {
    // The library gets its old file back before this one is closed, so it is not left with a
    // closed stream.
    ap_trace = saved_mask_;
    ap_trace_fp = saved_;
    std::fclose(file_);
}

std::string TraceCapture::text() {
    std::fflush(file_);
    // Reading runs to the end of the file, so later traces are appended and text() can be called
    // again for the whole.
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
}

}  // namespace kesta::test

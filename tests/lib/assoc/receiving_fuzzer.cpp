// Feeds arbitrary engine messages to ap_rcv on an endpoint in each association state, and answers the library's
// own puts, so that every decoder and the reading of interactions meet bad input.
//
// Input: one octet that chooses the state, the room of the user buffer and whether the endpoint may respond, then
// messages, each [control length][data length, 2 octets][control][data]; a control length of 255 stands for a
// message without a control part.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/system_calls.h"

using namespace kesta::assoc;

namespace {

// An empty control part and no control part are different inputs, hence the flag beside the
// vector: getmsg reports length 0 for the first and -1 for the second.
struct Message {
    bool has_control;
    std::vector<unsigned char> control, data;
};
std::deque<Message> stream;

// Moves what fits from the front of octets into buf and returns 1 while some remain. With maxlen
// 17 and 20 octets, len becomes 17 and 3 stay for the next read.
int take(strbuf* buf, std::vector<unsigned char>& octets) {
    if (!buf || buf->maxlen < 0) return 0;
    std::size_t n = std::min<std::size_t>(octets.size(), static_cast<std::size_t>(buf->maxlen));
    buf->len = static_cast<int>(n);
    if (n > 0) std::memcpy(buf->buf, octets.data(), n);
    octets.erase(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(n));
    return octets.empty() ? 0 : 1;
}

int getmsg(int, strbuf* control, strbuf* data, int*) {
    if (stream.empty()) {
        errno = EAGAIN;
        return -1;
    }
    Message& message = stream.front();
    if (message.has_control) {
        // A control part larger than the caller's buffer is not cut: the whole message goes, data
        // included, and the caller sees MORECTL.
        if (message.control.size() > static_cast<std::size_t>(control->maxlen)) {
            stream.pop_front();
            return MORECTL;
        }
        take(control, message.control);
        // The control part is delivered once; later reads of the same message bring only the rest
        // of its data, with a control length of -1.
        message.has_control = false;
    } else {
        control->len = -1;
    }
    int more = 0;
    if (data)
        more = take(data, message.data) ? MOREDATA : 0;
    else if (!message.data.empty())
        more = MOREDATA;
    if (!more) stream.pop_front();
    return more;
}

int ok_open(const char*, int) {
    return 5;
}
int ok(int) {
    return 0;
}
int node(const char*, str_node_status* status) {
    *status = {40, 0, 1, 0};
    return 0;
}
int push(int, const char*) {
    return 0;
}
int flush(int, int) {
    return 0;
}
// Puts succeed and are discarded, so nothing the library sends changes what it reads next.
int putmsg(int, const strbuf*, const strbuf*, int) {
    return 0;
}
// Reports input even when the stream is empty, so a wait returns at once and the read after it
// meets EAGAIN.
int poll_ready(pollfd* fds, nfds_t count, int) {
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = POLLIN;
    return static_cast<int>(count);
}
int limit(rlimit* value) {
    value->rlim_cur = value->rlim_max = 64;
    return 0;
}

constexpr long states[] = {AP_IDLE,
                           AP_WAIT_ASSOC_CNF,
                           AP_WAIT_ASSOC_RSP,
                           AP_DATA_TRANSFER,
                           AP_WAIT_RELEASE_CNF,
                           AP_WAIT_RELEASE_RSP,
                           AP_RELEASE_COLLISION};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const SystemCalls saved = system_calls;
    // The entries are positional and must keep the member order of SystemCalls.
    system_calls = {ok_open, ok, node, push, flush, putmsg, getmsg, poll_ready, limit};
    const std::uint8_t choice = data[0];
    stream.clear();
    for (std::size_t at = 1; at + 3 <= size;) {
        const std::size_t control = data[at], length = static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        // Both lengths are cut to the octets left, so a truncated input still yields a message and
        // the copies stay inside data.
        const std::size_t control_octets = control == 255 ? 0 : std::min(control, size - at);
        Message message{control != 255, std::vector<unsigned char>(data + at, data + at + control_octets), {}};
        at += control_octets;
        const std::size_t data_octets = std::min(length, size - at);
        message.data.assign(data + at, data + at + data_octets);
        at += data_octets;
        stream.push_back(std::move(message));
    }

    int fd = ap_open("/dev/stackmux", 0);
    if (fd >= 0 && ap_init_env(fd, nullptr, 0) == 0) {
        Ecb* ecb = lookup(fd);
        // The state is written directly, without the exchange that leads to it. The whole octet
        // takes part: 0x83 is 131, and 131 % 7 = 5 selects AP_WAIT_RELEASE_RSP, while its top bit
        // also sets the role below.
        ecb->env.ap_state = states[choice % std::size(states)];
        ecb->env.mark(AP_BIND_PADDR);
        if (choice & 0x80) ecb->env.ap_role_allowed = AP_INITIATOR;
        // 17 octets make longer data arrive in pieces; 70000 exceeds the 65535 that a message's
        // length field can express.
        std::vector<unsigned char> room((choice & 0x40) ? 17 : 70000);
        for (int call = 0; call < 64; ++call) {
            unsigned long sptype = 0;
            ap_cdata_t cdata{};
            int flags = 0;
            ap_ubuf_t ubuf{static_cast<unsigned>(room.size()), 0, room.data()};
            if (ap_rcv(fd, &sptype, &cdata, &ubuf, &flags) != 0) break;
            // The property under test, besides not crashing: ap_rcv must not report more octets
            // than the buffer holds.
            if (ubuf.len > room.size()) __builtin_trap();
        }
        if (lookup(fd)) {
            ag_gcb.pecb->env.ap_state = AP_UNBOUND;
            ap_close(fd);
        }
    }
    system_calls = saved;
    return 0;
}

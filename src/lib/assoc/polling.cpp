// ap_poll: the system's poll, which also counts the events the library holds for the next ap_rcv.
#include <cerrno>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

namespace {

/// The requested events that a held event satisfies: POLLIN, POLLPRI and the platform's bit 0x4000.
constexpr short held_event_mask = POLLIN | POLLPRI | 0x4000;

/// The events a held abort or token give adds to an entry.
short held_events(const pollfd& entry) {
    if (entry.fd < 0) return 0;
    Ecb* ecb = lookup(entry.fd);
    if (!ecb || !(ecb->has(ecb_flag::abort_pending) || ecb->has(ecb_flag::event_pending))) return 0;
    return static_cast<short>(entry.events & held_event_mask);
}

}  // namespace

}  // namespace kesta::assoc

using namespace kesta::assoc;

extern "C" KESTA_ASSOC_EXPORT int ap_poll(struct pollfd* fds, int nfds, int timeout) {
    CallTrace trace("ap_poll", true);
    trace.argument("nfds = %d", nfds);
    trace.argument("timeout = %d", timeout);
    trace.argument("fds = 0x%X", reinterpret_cast<std::uintptr_t>(fds));
    if (!fds) {
        errno = EFAULT;
        ap_errno = EFAULT;
        detail("fds = 0");
        return trace.fail();
    }
    bool held = false;
    if (ag_gcb.pending_events != 0)
        for (int i = 0; i < nfds; ++i) held = held || held_events(fds[i]) != 0;
    int count = -1;
    if (nfds < 0)
        errno = EINVAL;  // as the system's poll answers a count that does not fit its unsigned one
    else
        count = system_calls.poll(fds, static_cast<nfds_t>(nfds), held ? 0 : timeout);
    if (count < 0) {
        detail("poll() = %d; errno = %d", count, errno);
        note("poll() failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    }
    for (int i = 0; i < nfds; ++i) {
        pollfd& entry = fds[i];
        if (held) {
            if (short added = held_events(entry)) {
                if (entry.revents == 0) ++count;
                entry.revents = static_cast<short>(entry.revents | added);
            }
        }
        if (tracing(AP_TRACE_ARGS))
            trace.argument("fds[%d].fd = %d; fds[%d].events = 0x%X", i, entry.fd, i, entry.events);
        else
            trace.result("fds[%d].fd = %d", i, entry.fd);
        trace.result("fds[%d].revents = 0x%X", i, entry.revents);
        if (entry.revents & POLLNVAL) {
            detail("fds[%d]: fd = %d; events = 0x%X; revents = 0x%X", i, entry.fd, entry.events, entry.revents);
            note("invalid fd");
            ap_errno = AP_BADF;
            return trace.fail();
        }
    }
    return trace.exit(count);
}

// Library start, and the opening and closing of endpoints.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/assoc/connection.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/freeing.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"

extern "C" {
KESTA_ASSOC_EXPORT unsigned long ap_errno = 0;
KESTA_ASSOC_EXPORT int ap_trace = 0;
KESTA_ASSOC_EXPORT int ap_trace_max_udata = 16;
KESTA_ASSOC_EXPORT FILE* ap_trace_fp = stderr;
KESTA_ASSOC_EXPORT ap_gcb_t ag_gcb = {};
/// The endpoint table, one slot per descriptor, grown as descriptors come; `ag_gcb.ecb_slots` says how far.
KESTA_ASSOC_EXPORT ap_ecb_t** ag_ecbpt = nullptr;
KESTA_ASSOC_EXPORT int ag_exception = 0;
}

namespace kesta::assoc {

namespace {

constexpr const char* clone_device = "/dev/stackmux";
constexpr const char* flow_control_module = "fcgate";

// Clears the global block before the first host call and carries over just the endpoint table and
// its size. A start that fails therefore leaves lib_init clear, and the next ap_open tries again.
int init_lib() {
    CallTrace trace("ai_init_lib", false);
    // The endpoint table outlives a start: the library never frees it.
    const int slots = ag_ecbpt ? ag_gcb.ecb_slots : 0;
    ag_gcb = GlobalControlBlock{};
    ag_gcb.ecbpt = ag_ecbpt;
    ag_gcb.ecb_slots = slots;
    str_node_status device{};
    if (int result = system_calls.node_status(clone_device, &device); result != 0) {
        detail("stat(\"%s\") = %d; errno = %d", clone_device, result, errno);
        note("stat() failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    }
    rlimit limit{};
    if (int result = system_calls.open_file_limit(&limit); result != 0) {
        detail("getrlimit() = %d; errno = %d", result, errno);
        note("getrlimit() on process failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    }
    ap_errno = 0;
    // The hard limit is taken, so a soft limit raised later up to it still fits the table's range.
    // RLIM_INFINITY and anything else above INT32_MAX is cut to 2147483647, since descriptors are
    // compared with maxcn as int; a limit of 4096 stays 4096.
    ag_gcb.maxcn = limit.rlim_max > static_cast<rlim_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(limit.rlim_max);
    ag_gcb.device = device;
    ag_gcb.lib_init = 1;
    return trace.exit(0);
}

/// Closes a descriptor that failed to become an endpoint, keeping the reason in `errno`.
void abandon(int fd) {
    int saved = errno;
    system_calls.close(fd);
    errno = saved;
}

/// Releases what a record left behind by a plain close of its descriptor owns, and clears it for reuse.
void clean_stale(Ecb& stale) {
    // The pathname came from strdup, so it goes back through free. The record itself stays
    // allocated and in its slot, which is why open_endpoint does not add it to cepcnt again.
    std::free(stale.pathname);
    delete stale.rbuf;
    free_env(&stale.env);
    stale = Ecb{};
}

}  // namespace

// Gives the address of a descriptor's slot and grows the table when it is too short; null for a
// descriptor outside 0 to maxcn - 1 or when memory runs out. Growth may move the table, so the
// address holds only until the next call that grows it.
Ecb** endpoint_slot(int fd) {
    if (fd < 0 || fd >= ag_gcb.maxcn) return nullptr;
    if (fd >= ag_gcb.ecb_slots) {
        // The size doubles, with a floor of 64 and maxcn as the cap, but reaches fd in any case.
        // With maxcn 1024, descriptor 5 in an empty table gives 64 slots, and descriptor 200 in a
        // table of 64 gives max(201, 128) = 201.
        int size = std::max(fd + 1, std::min(ag_gcb.maxcn, std::max(64, 2 * ag_gcb.ecb_slots)));
        // The result goes to a separate pointer because a failed realloc leaves the old table
        // valid, and its endpoints must stay reachable. On the first growth the old pointer is
        // null and realloc acts as malloc.
        auto* grown = static_cast<Ecb**>(std::realloc(ag_ecbpt, sizeof(Ecb*) * static_cast<std::size_t>(size)));
        if (!grown) return nullptr;
        // The slots that realloc adds hold no defined value, and null is how lookup and
        // open_endpoint recognise a descriptor without a record.
        std::fill(grown + ag_gcb.ecb_slots, grown + size, nullptr);
        ag_ecbpt = ag_gcb.ecbpt = grown;
        ag_gcb.ecb_slots = size;
    }
    return &ag_ecbpt[fd];
}

// Also makes the record found the current endpoint in ag_gcb.pecb, which set_pending,
// clear_pending and wait_ack use without a null check. A failed lookup leaves the current endpoint
// as it was.
Ecb* lookup(int fd) {
    if (!ag_gcb.lib_init || fd < 0 || fd >= ag_gcb.maxcn || fd >= ag_gcb.ecb_slots || !ag_ecbpt[fd]) return nullptr;
    ag_gcb.pecb = ag_ecbpt[fd];
    return ag_gcb.pecb;
}

// The counter moves only when the flag changes: setting the same flag twice on one endpoint adds
// one, and clear_pending then takes one off.
void set_pending(std::uint32_t flag) {
    Ecb* ecb = ag_gcb.pecb;
    if (!ecb->has(flag)) ++ag_gcb.pending_events;
    ecb->flags |= flag;
}

void clear_pending(std::uint32_t flag) {
    Ecb* ecb = ag_gcb.pecb;
    if (ecb->has(flag)) --ag_gcb.pending_events;
    ecb->flags &= ~flag;
}

void forget_endpoint(int fd) {
    if (Ecb** slot = endpoint_slot(fd)) *slot = nullptr;
    ag_gcb.pecb = nullptr;
}

namespace {

// Starts the library if needed, checks the node, opens it, pushes the flow control module and then
// makes or reuses the record. A failure after the open closes the descriptor again, so the caller
// never has to clean up after -1.
int open_endpoint(const char* pathname, int oflags, const CallTrace& trace) {
    if (!pathname) {
        errno = EFAULT;
        ap_errno = EFAULT;
        detail("pathname = 0");
        return trace.fail();
    }
    trace.on_entry("lib_init = %d", ag_gcb.lib_init ? 1 : 0);
    trace.on_entry("maxcn = %d", ag_gcb.maxcn);
    trace.on_entry("cepcnt = %d", ag_gcb.cepcnt);
    if (!ag_gcb.lib_init) {
        if (int result = init_lib(); result != 0) {
            detail("ai_init_lib() = %d", result);
            return trace.fail();
        }
    }
    // The node's status, the open and the push of the flow control module go to the host together where they can.
    auto status_failed = [&](int result) {
        detail("stat(\"%s\") = %d; errno = %d", pathname, result, errno);
        note("stat() on pathname failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    };
    // The clone node of the multiplexer is the only node an endpoint may be opened on. Its operator node has minor 0
    // as well, and only the clone flag tells the two apart.
    auto wrong_node = [&](const str_node_status& node) {
        detail("pathname = %s; major() = 0x%X; minor() = 0x%X", pathname, node.major, node.minor);
        note("incorrect major or minor number of pathname");
        errno = EINVAL;
        ap_errno = EINVAL;
        return trace.fail();
    };
    int push_failed = 0;
    int fd = -1;
    // Where the host offers open_node, one call does the check, the open and the push, and `step`
    // tells which of them failed. It is preset to STR_OPEN_FAILED, so a failure that names no step
    // counts as a failed open.
    if (system_calls.open_node) {
        int step = STR_OPEN_FAILED;
        str_node_status found{};
        fd = system_calls.open_node(pathname, oflags | O_RDWR, flow_control_module, &ag_gcb.device, &found, &step);
        if (fd < 0 && step == STR_STATUS_FAILED) return status_failed(fd);
        if (fd < 0 && step == STR_NOT_THAT_NODE) return wrong_node(found);
        push_failed = fd < 0 && step == STR_PUSH_FAILED ? 1 : 0;
    } else {
        str_node_status node{};
        if (int result = system_calls.node_status(pathname, &node); result != 0) return status_failed(result);
        if (node.major != ag_gcb.device.major || node.minor != ag_gcb.device.minor || node.clone != ag_gcb.device.clone)
            return wrong_node(node);
        fd = system_calls.open(pathname, oflags | O_RDWR);
    }
    if (fd < 0 && push_failed) {
        ap_errno = static_cast<unsigned long>(errno);
        detail("fd = %d; ioctl() = %d; errno = %d", fd, -1, errno);
        note("ioctl(I_PUSH) on Flow Control Module failed");
        return trace.fail();
    }
    if (fd < 0) {
        detail("open() = %d; errno = %d", fd, errno);
        note("open() on pathname failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    }
    // maxcn was read when the library started, so a limit raised since then can yield a descriptor
    // that the table may not hold. errno is set after the close, which could overwrite it.
    if (fd >= ag_gcb.maxcn) {
        system_calls.close(fd);
        detail("fd = %d; ag_gcb.maxcn = %d", fd, ag_gcb.maxcn);
        note("open file limit altered");
        errno = EMFILE;
        ap_errno = EMFILE;
        return trace.fail();
    }
    if (int result = system_calls.open_node ? 0 : system_calls.push(fd, flow_control_module); result != 0) {
        ap_errno = static_cast<unsigned long>(errno);
        detail("fd = %d; ioctl() = %d; errno = %d", fd, result, errno);
        abandon(fd);
        note("ioctl(I_PUSH) on Flow Control Module failed");
        return trace.fail();
    }
    Ecb** slot = endpoint_slot(fd);
    if (!slot) {
        abandon(fd);
        detail("fd = %d; calloc() = 0; AP_NOMEM", fd);
        note("calloc() for control block failed");
        ap_errno = AP_NOMEM;
        return trace.fail();
    }
    Ecb* ecb = *slot;
    // A record still in the slot means that its descriptor was closed without ap_close and the
    // host has handed out the number again.
    if (ecb) {
        detail("fd = %d: pecb = 0x%X; cepcnt = %d", fd, reinterpret_cast<std::uintptr_t>(ecb), ag_gcb.cepcnt);
        note("control block related to file descriptor not freed");
        trace.warn();
        // A held event of the stale record is no longer pending.
        ag_gcb.pecb = ecb;
        // clear_pending works on ag_gcb.pecb and tests the record's flags, so it has to run before
        // clean_stale wipes them; otherwise pending_events would stay too high.
        clear_pending(ecb_flag::abort_pending);
        clear_pending(ecb_flag::event_pending);
        clean_stale(*ecb);
    } else {
        ecb = new (std::nothrow) Ecb{};
        if (!ecb) {
            abandon(fd);
            detail("fd = %d; calloc() = 0; AP_NOMEM", fd);
            note("calloc() for control block failed");
            ap_errno = AP_NOMEM;
            return trace.fail();
        }
        *slot = ecb;
        ++ag_gcb.cepcnt;
    }
    ecb->pathname = strdup(pathname);
    if (!ecb->pathname) {
        abandon(fd);
        delete ecb;
        *slot = nullptr;
        // Right for a reused record too, since that one was still counted from its earlier
        // opening.
        --ag_gcb.cepcnt;
        detail("fd = %d; malloc() = 0; AP_NOMEM", fd);
        note("malloc() for saving pathname failed");
        ap_errno = AP_NOMEM;
        return trace.fail();
    }
    ecb->fd = fd;
    ecb->oflags = oflags;
    ecb->env.ap_stream_flags = (oflags & O_NDELAY) ? AP_NONBLOCK : 0;
    ecb->env.mark(AP_STREAM_FLAGS);
    ag_gcb.pecb = ecb;
    trace.on_exit("lib_init = %d", ag_gcb.lib_init ? 1 : 0);
    trace.on_exit("maxcn = %d", ag_gcb.maxcn);
    trace.on_exit("cepcnt = %d", ag_gcb.cepcnt);
    trace.on_exit("ap_stream_flags = 0x%X", ecb->env.ap_stream_flags);
    return trace.exit(fd);
}

}  // namespace

}  // namespace kesta::assoc

using namespace kesta::assoc;

extern "C" KESTA_ASSOC_EXPORT int ap_open(const char* pathname, int oflags) {
    CallTrace trace("ap_open", true);
    trace.argument("pathname = %s", pathname ? pathname : "0");
    trace.argument("oflags = 0x%X", oflags);
    return open_endpoint(pathname, oflags, trace);
}

// A missing environment or an association still in progress earns a warning but does not stop the
// close. What needs the record comes first, then the record goes, and the descriptor is closed
// last.
extern "C" KESTA_ASSOC_EXPORT int ap_close(int fd) {
    CallTrace trace("ap_close", true);
    trace.argument("fd = %d", fd);
    Ecb* ecb = lookup(fd);
    if (!ecb) {
        detail("fd = %d", fd);
        note("invalid fd");
        ap_errno = AP_BADF;
        return trace.fail();
    }
    trace.on_entry("cepcnt = %d", ag_gcb.cepcnt);
    trace.on_entry("ap_state = 0x%X", ecb->env.ap_state);
    if (!ecb->has(ecb_flag::env_init)) {
        detail("fd = %d: env_init = %d", fd, 0);
        note("environment not initialized");
        trace.warn();
    } else if (ecb->env.ap_state != AP_UNBOUND && ecb->env.ap_state != AP_IDLE) {
        detail("fd = %d: ap_state = 0x%X", fd, ecb->env.ap_state);
        note("neither AP_UNBOUND nor AP_IDLE state");
        trace.warn();
        pabort_down();
    }
    // The events it held are no longer pending for anyone.
    clear_pending(ecb_flag::abort_pending);
    clear_pending(ecb_flag::event_pending);
    --ag_gcb.cepcnt;
    // free_ecb takes no argument and forget_endpoint sets ag_gcb.pecb to null, so the two cannot
    // change places.
    free_ecb();
    forget_endpoint(fd);
    // The library has forgotten the descriptor by now: if this close fails, another ap_close on it
    // answers AP_BADF.
    if (int result = system_calls.close(fd); result != 0) {
        detail("fd = %d: close() = %d; errno = %d", fd, result, errno);
        note("close() on fd failed");
        ap_errno = static_cast<unsigned long>(errno);
        return trace.fail();
    }
    trace.on_exit("cepcnt = %d", ag_gcb.cepcnt);
    return trace.exit(0);
}

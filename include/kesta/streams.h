/* Streams for programs: open a node of the stack host, exchange messages on it, and control it.
 *
 * A stream is one real descriptor. It is readable under plain poll(2) or epoll(7) exactly while a message (or the
 * rest of one) waits at the stream head, or the stream has hung up; str_poll adds POLLPRI, POLLOUT and POLLERR. A
 * stream survives fork(2) and its parent's exit, is closed on exec, and may be closed with plain close(2).
 *
 * The descriptors that dup(2) or fork(2) make of a stream are that same stream. A plain close(2) of one leaves the
 * stream to the others, and the stream closes with the last of them; str_close through any one closes the stream
 * itself, and the others find it hung up from then on: puts fail with ENXIO, reads give two lengths of 0, and
 * poll shows POLLHUP. Two processes that share a stream after fork(2) must not call on it at the same moment: the
 * answers come on the one descriptor, and one process may take the other's, which then waits for ever.
 *
 * Threads of a process may call on one stream at once, through any of its descriptors: each call has its own answer,
 * whatever the order in which the answers come, and a call that waits for its answer (behind output that waits for
 * room, say) holds no other thread's call back. While another thread has a call under way on a stream, a plain
 * poll(2) or epoll may not show input whose notice that call took on its way to its answer; str_poll does.
 *
 * Every function returns -1 with errno set on failure. The prefix keeps these apart from the C library's own
 * stubs under the plain names. */
#ifndef KESTA_STREAMS_H
#define KESTA_STREAMS_H

#include <poll.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One part of a message: `maxlen` is the room in `buf` for a read, `len` the length written or read. A part whose
 * length is -1 is absent; a read with a `maxlen` of -1, or a null record, leaves that part at the head. */
struct strbuf {
    int maxlen;
    int len;
    char* buf;
};

/* The largest parts that one str_putmsg takes. */
#define STR_MAX_CONTROL 4096
#define STR_MAX_DATA 65536

/* str_putmsg and str_getmsg flags. */
#define RS_HIPRI 0x01 /* a high-priority message */

/* What str_getmsg leaves at the head, in its result. */
#define MORECTL 0x01
#define MOREDATA 0x02

/* An ioctl for the modules and driver of a stream (I_STR). */
struct strioctl {
    int ic_cmd;    /* the command */
    int ic_timout; /* seconds to wait for the answer: 0 the default of 15, -1 for ever; less is EINVAL */
    int ic_len;    /* the length of the data at ic_dp; on return, of the answer's data */
    char* ic_dp;   /* the data, and room for the answer (STR_MAX_IOCTL octets at most) */
};
#define STR_MAX_IOCTL 4096

/* Stream ioctls. */
#define STR_IOCTL(n) (('S' << 8) | (n))
#define I_PUSH STR_IOCTL(002)   /* const char *: push the named module */
#define I_POP STR_IOCTL(003)    /* no argument: pop the top module */
#define I_FLUSH STR_IOCTL(005)  /* int: FLUSHR, FLUSHW or FLUSHRW */
#define I_SRDOPT STR_IOCTL(006) /* int: the read mode */
#define I_STR STR_IOCTL(010)    /* struct strioctl * */
#define I_SETSIG STR_IOCTL(011) /* int: the events that raise SIGPOLL; 0 for none */
#define I_FIND STR_IOCTL(013)   /* const char *: 1 if the module is on the stream, else 0 */
#define I_LINK STR_IOCTL(014)   /* int: the stream to link below this multiplexer; answers the link's id */
#define I_UNLINK STR_IOCTL(015) /* int: the link's id, or MUXID_ALL */

#define MUXID_ALL (-1)

/* I_FLUSH */
#define FLUSHR 0x01
#define FLUSHW 0x02
#define FLUSHRW 0x03

/* I_SRDOPT */
#define RNORM 0x00
#define RMSGD 0x01
#define RMSGN 0x02
#define RPROTNORM 0x00
#define RPROTDAT 0x04
#define RPROTDIS 0x08

/* I_SETSIG: each event asked for raises SIGPOLL in the process that asked, as it comes: S_INPUT and S_RDNORM an
 * ordinary message at the head, S_HIPRI a high-priority one, S_OUTPUT room again for puts, S_MSG a signal message
 * that names SIGPOLL, S_ERROR an error, S_HANGUP a hangup. Nothing else raises it: neither the answers to the
 * process's own calls nor a read that takes a message. Each process that shares a stream since fork(2) asks for
 * its own events, up to 16 processes a stream: EAGAIN for another while they all live. */
#define S_INPUT 0x0001
#define S_HIPRI 0x0002
#define S_OUTPUT 0x0004
#define S_MSG 0x0008
#define S_ERROR 0x0010
#define S_HANGUP 0x0020
#define S_RDNORM 0x0040
#define S_WRNORM S_OUTPUT

/* Opens the node at `path` ("/dev/stackmux"): O_RDWR, with O_NDELAY or O_NONBLOCK as wanted. ENOENT when the host
 * has no such node (or `path` names none in /dev), ENXIO when the host is not running, cannot load the node's driver
 * or has stopped its stack, EBUSY for a minor already taken, EACCES for a privileged node; a driver that refuses
 * the open gives its own errno, ENXIO when it gives none; EINVAL for an access mode that is none of O_RDONLY,
 * O_WRONLY and O_RDWR, EFAULT for a null `path`; EMFILE or ENFILE when no descriptor is left for the stream, ENOMEM
 * or ENOBUFS when the system has no memory for it. */
int str_open(const char* path, int oflag);

/* Closes a stream, for every descriptor of it; the host pops its modules and closes its driver. The descriptor is
 * closed even when it fails, which it does with the error of a put on credit that no call has told of yet. Output
 * written and not yet gone, puts on credit that found no room among it, is waited for at most 15 seconds (not at
 * all on a non-blocking descriptor), then discarded. */
int str_close(int fd);

/* Sends one message of a control and a data part. All or nothing: EAGAIN under flow control on a non-blocking
 * stream, EINTR when interrupted before it was sent, ENXIO once the stream has hung up.
 *
 * An ordinary message (no RS_HIPRI) on a stream that holds credit returns once it is on its way to the host.
 * Credit is octets that the host grants each stream from its write side's flow control (what the first queue
 * that counts would still take), renewed as it takes the messages; a message goes while any is left. The host
 * takes each stream's requests in the order they were sent, so every later call on the stream (str_getmsg,
 * str_putmsg, str_ioctl, str_poll, str_close) sees what the put did and what it brought back. Without credit a
 * blocking put waits for it and a non-blocking one fails with EAGAIN, as under flow control. A put on credit that
 * the stream has no room for yet is output written, as if in its write queue: str_getmsg, str_poll, high-priority
 * puts and the ioctls I_FIND, I_SRDOPT and I_SETSIG do not wait for it; other calls do.
 *
 * A failure that the host meets on a put on credit (an M_ERROR, a hangup, a message refused) is given by the next
 * call on the stream, with the errno that the put would have had: that call is not carried out (a close is, and
 * returns the error), and puts on credit made before it are dropped. str_poll shows it as POLLERR and leaves it to
 * the next call. After an M_ERROR every call fails as before.
 * An error or a hangup that the host has already told the descriptor of makes a put fail at once.
 *
 * A plain poll(2) or epoll right after a put on credit may not yet show what the put brought, nor input that came
 * while the host still had the put to read; str_poll does.
 * High-priority puts wait for the host's answer, as ioctls, opens and closes do; so does every put on a stream
 * that two processes share after fork(2). When a put that waited returns, the put procedures have run and
 * whatever they answered is at the head. */
int str_putmsg(int fd, const struct strbuf* ctlptr, const struct strbuf* dataptr, int flags);

/* Takes the next message, high priority first (only those when *flagsp is RS_HIPRI), as much of each part as fits.
 * Returns 0, or MORECTL and MOREDATA for what stays at the head. One read takes at most STR_MAX_CONTROL octets of
 * a control part and STR_MAX_DATA of a data part, whatever room it gives: a module may bring up longer parts than a
 * put takes, and their rest stays at the head. A hung-up stream gives two lengths of 0. A part whose `maxlen` is
 * above 0 and whose `buf` is null fails with EFAULT, as a put of such a part does, and the message stays at the
 * head. */
int str_getmsg(int fd, struct strbuf* ctlptr, struct strbuf* dataptr, int* flagsp);

/* One of the stream ioctls above, with the argument that it names. */
int str_ioctl(int fd, int request, ...);

/* poll(2) over streams and ordinary descriptors alike; EFAULT, as there, for null `fds` with `nfds` above 0. A stream
 * whose host has yet to read what was sent to it, as after many small puts on credit, shows no POLLOUT until it has:
 * that is flow control, not a hangup. Every other call waits for the host to read on, as it waits for its answer,
 * but for a put on a non-blocking stream, which fails with EAGAIN unless the host has told of an error or a
 * hangup. */
int str_poll(struct pollfd* fds, nfds_t nfds, int timeout);

/* What str_stat tells of a node. */
struct str_node_status {
    uint32_t major; /* the node's driver */
    uint32_t minor; /* the node's minor number; 0 for a clone node */
    int clone;      /* 1 when every open gives a new minor */
    int privileged; /* 1 when only privileged users may open it */
};

/* The status of the node at `path`, without opening it. ENOENT for no such node, ENXIO with no host. */
int str_stat(const char* path, struct str_node_status* status);

/* One loaded module. */
struct str_module_info {
    int id;
    int open_streams; /* streams that use it now */
    char name[32];
};

/* Writes up to `count` loaded modules into `modules`; returns how many are loaded, which may be more. */
int str_modules(struct str_module_info* modules, int count);

/* Unloads a module by name: EBUSY while a stream uses it or another loaded module depends on it, EINVAL when it is
 * not loaded, EACCES for an unprivileged caller. */
int str_unload(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* KESTA_STREAMS_H */

/* The transport layer interface over the stack's TPI nodes (/dev/vcdev, /dev/itotdev, /dev/cltsdev): open an
 * endpoint, bind it to an address, connect, listen and accept, send and receive data or unit data, disconnect,
 * manage options, and close it. There is no orderly release. The calls answer -1 (or null) with t_errno set on failure;
 * for TSYSERR errno holds the system's cause. Threads may call them at once, each on endpoints of its own. */
#ifndef KESTA_TLI_H
#define KESTA_TLI_H

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer of octets: `maxlen` its room, `len` what it holds. */
struct netbuf {
    unsigned int maxlen;
    unsigned int len;
    char* buf;
};

/* What a provider tells of itself: sizes in octets, -1 for no limit, -2 for not supported. */
struct t_info {
    long addr;
    long options;
    long tsdu;
    long etsdu;
    long connect;
    long discon;
    long servtype; /* T_COTS, T_COTS_ORD or T_CLTS */
    long flags;
};

/* An address to bind, and the connect indications the endpoint may hold at once. */
struct t_bind {
    struct netbuf addr;
    unsigned int qlen;
};

/* A connection's peer address, options and user data; `sequence` names an indication held by a listener. */
struct t_call {
    struct netbuf addr;
    struct netbuf opt;
    struct netbuf udata;
    int sequence;
};

/* A disconnection: its user data, reason, and the indication it refuses (for a listener). */
struct t_discon {
    struct netbuf udata;
    int reason;
    int sequence;
};

/* A unit of data and its peer's address. */
struct t_unitdata {
    struct netbuf addr;
    struct netbuf opt;
    struct netbuf udata;
};

/* Why a unit of data sent to `addr` was not delivered. */
struct t_uderr {
    struct netbuf addr;
    struct netbuf opt;
    long error;
};

/* Options to check, negotiate or read the defaults of (`flags` T_CHECK, T_NEGOTIATE, T_DEFAULT), and the answer
 * (T_SUCCESS or T_FAILURE for a check). */
struct t_optmgmt {
    struct netbuf opt;
    long flags;
};

/* Service types. */
enum { T_COTS = 1, T_COTS_ORD = 2, T_CLTS = 3 };

/* The structures t_alloc makes, and the parts of them it gives room. */
enum { T_BIND = 1, T_OPTMGMT = 2, T_CALL = 3, T_DIS = 4, T_UNITDATA = 5, T_UDERROR = 6, T_INFO = 7 };
enum { T_ADDR = 0x01, T_OPT = 0x02, T_UDATA = 0x04, T_ALL = 0xFFFF };

/* The events t_look tells of. */
enum {
    T_LISTEN = 0x0001,
    T_CONNECT = 0x0002,
    T_DATA = 0x0004,
    T_EXDATA = 0x0008,
    T_DISCONNECT = 0x0010,
    T_UDERR = 0x0040
};

/* Flags of data and of option management. */
enum { T_MORE = 0x001, T_EXPEDITED = 0x002 };
enum { T_NEGOTIATE = 0x004, T_CHECK = 0x008, T_DEFAULT = 0x010, T_SUCCESS = 0x020, T_FAILURE = 0x040 };

/* The values of t_errno: the provider's TLI errors by their numbers. */
enum {
    TBADADDR = 1,
    TBADOPT = 2,
    TACCES = 3,
    TBADF = 4,
    TNOADDR = 5,
    TOUTSTATE = 6,
    TBADSEQ = 7,
    TSYSERR = 8,
    TLOOK = 9,
    TBADDATA = 10,
    TBUFOVFLW = 11,
    TFLOW = 12,
    TNODATA = 13,
    TNODIS = 14,
    TNOUDERR = 15,
    TBADFLAG = 16,
    TNOREL = 17,
    TNOTSUPPORT = 18,
    TSTATECHNG = 19,
    TNOSTRUCTYPE = 20,
    TBADNAME = 21,
    TBADQLEN = 22,
    TADDRBUSY = 23,
    TINDOUT = 24,
    TPROVMISMATCH = 25,
    TRESQLEN = 26,
    TRESADDR = 27,
    TQFULL = 28,
    TPROTO = 29
};

/* One for each thread, as errno is: t_errno names the calling thread's. A program's own `extern int t_errno;`
 * declares that same, and one built against a plain `int t_errno` still finds there the last error of any thread. */
int* _t_errno(void);
#define t_errno (*_t_errno())

/* Opens the provider's node (O_RDWR, and O_NONBLOCK if wanted) as an unbound endpoint; fills `info` if given. */
int t_open(const char* path, int oflag, struct t_info* info);
/* The provider's sizes, as t_open gave them. TBADF, as for any descriptor that is no endpoint, once the descriptor
 * no longer names the endpoint's stream: closed with a plain close(2), or taken since by a file or another stream. */
int t_getinfo(int fd, struct t_info* info);
/* A structure of `struct_type` for the endpoint, with room for the parts `fields` names; freed by t_free. TBADF
 * as t_getinfo. */
void* t_alloc(int fd, int struct_type, int fields);
int t_free(void* ptr, int struct_type);
/* Binds the endpoint to the address of `req`, or to one the provider chooses when `req` is null or its address
 * is empty; the bound address goes to `ret` when given (TBUFOVFLW when it does not fit). An address longer than
 * the provider's `addr` size is TBADADDR. TBADF as t_getinfo, for this call and t_unbind. */
int t_bind(int fd, const struct t_bind* req, struct t_bind* ret);
/* TOUTSTATE while the endpoint calls, listens with indications outstanding or is connected, also once the peer has
 * ended that, until t_rcvdis takes the end. */
int t_unbind(int fd);

/* The event waiting on the endpoint, 0 for none. A disconnection is told ahead of data that came before it: it ends
 * that data, which the provider discards. Calls that meet an event other than the one they take fail with TLOOK; on
 * a non-blocking endpoint a call that would wait fails with TNODATA (TFLOW for a send). An endpoint is non-blocking
 * while its descriptor has O_NONBLOCK, as t_open's `oflag` gave it or fcntl(2) has set or cleared it since. On a
 * blocking endpoint a signal that the program catches, with SA_RESTART or without, ends such a wait, for an event
 * or for room to send, with TSYSERR and errno EINTR: nothing is taken, and a call of t_connect stays outstanding for
 * t_rcvconnect. */
int t_look(int fd);
/* Asks for a connection to `sndcall->addr`; on a blocking endpoint waits for the answer, which goes to `rcvcall`
 * when given. A non-blocking endpoint answers TNODATA, unless the answer has come already, and takes it with
 * t_rcvconnect. */
int t_connect(int fd, const struct t_call* sndcall, struct t_call* rcvcall);
/* TLOOK when a disconnection has come instead, or behind a confirmation not yet taken, which it ends. */
int t_rcvconnect(int fd, struct t_call* call);
/* Takes a connect indication of a listener (bound with a `qlen` above 0) into `call`, with its sequence number.
 * TBUFOVFLW leaves the indication to a call with more room. */
int t_listen(int fd, struct t_call* call);
/* Accepts the indication `call->sequence` on `resfd`: the listener itself, or an idle endpoint of the same
 * provider. TLOOK when an event waits at the listener, or the caller has withdrawn the indication meanwhile. */
int t_accept(int fd, int resfd, const struct t_call* call);
/* Sends `nbytes` of a TSDU (T_MORE: more of it follows) or of expedited data (T_EXPEDITED); answers the count
 * sent, which is short only on a non-blocking endpoint under flow control, or when a caught signal ended the wait for
 * room after part had gone. TLOOK, sending nothing, once the disconnection has come, as t_look would tell it, however
 * much data waits unread before it. */
int t_snd(int fd, char* buf, unsigned nbytes, int flags);
/* Receives up to `nbytes` of data; `flags` gets T_MORE while the TSDU or ETSDU goes on, and T_EXPEDITED. TLOOK when
 * it meets a disconnection, also within a TSDU: that ends the data. */
int t_rcv(int fd, char* buf, unsigned nbytes, int* flags);
/* Ends the connection, or refuses the indication `call->sequence` of a listener; `call` may be null otherwise.
 * TLOOK once the peer has ended it, as t_look tells T_DISCONNECT: t_rcvdis takes that disconnection. */
int t_snddis(int fd, const struct t_call* call);
/* Takes the disconnect indication; TNODIS when none waits, TOUTSTATE on an idle endpoint that does not listen. */
int t_rcvdis(int fd, struct t_discon* discon);
/* The unit-data calls of a connectionless provider; elsewhere TNOTSUPPORT. */
int t_sndudata(int fd, const struct t_unitdata* unitdata);
int t_rcvudata(int fd, struct t_unitdata* unitdata, int* flags);
/* Takes the error indication of a unit of data; TNOUDERR when none waits. */
int t_rcvuderr(int fd, struct t_uderr* uderr);
/* Reads, checks or negotiates the options of an idle endpoint. TOUTSTATE while it calls, is connected or has
 * indications outstanding, also once the peer has ended that, until t_rcvdis. */
int t_optmgmt(int fd, const struct t_optmgmt* req, struct t_optmgmt* ret);
/* Closes the endpoint. TBADF as t_getinfo: the library forgets the endpoint, and closes nothing that took its
 * descriptor number. */
int t_close(int fd);
/* Writes "<errmsg>: <the text of t_errno>" on standard error. */
void t_error(const char* errmsg);
const char* t_strerror(int errnum);

#ifdef __cplusplus
}
#endif

#endif /* KESTA_TLI_H */

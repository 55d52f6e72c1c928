/* The transport layer interface over the stack's TPI nodes (/dev/vcdev, /dev/itotdev, /dev/cltsdev): open an
 * endpoint, bind it to an address, and close it. The calls answer -1 (or null) with t_errno set on failure; for
 * TSYSERR errno holds the system's cause. Threads may call them at once, each on endpoints of its own. */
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

/* Service types. */
enum { T_COTS = 1, T_COTS_ORD = 2, T_CLTS = 3 };

/* The structures t_alloc makes, and the parts of them it gives room. */
enum { T_BIND = 1, T_INFO = 7 };
enum { T_ADDR = 0x01, T_OPT = 0x02, T_UDATA = 0x04, T_ALL = 0xFFFF };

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
 * the provider's `addr` size is TBADADDR. */
int t_bind(int fd, const struct t_bind* req, struct t_bind* ret);
int t_unbind(int fd);
int t_close(int fd);
/* Writes "<errmsg>: <the text of t_errno>" on standard error. */
void t_error(const char* errmsg);
const char* t_strerror(int errnum);

#ifdef __cplusplus
}
#endif

#endif /* KESTA_TLI_H */

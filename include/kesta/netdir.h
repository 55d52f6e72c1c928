/* Name-to-address translation for the stack's transport providers: a provider's netconfig entry names the
 * plug-in that turns host and service names into its transport addresses and back; these calls load it and call
 * its entries (_netdir_getbyname, _netdir_getbyaddr, _taddr2uaddr, _uaddr2taddr, _netdir_options). Failures are
 * told in _nderror. Threads may call them at once. */
#ifndef KESTA_NETDIR_H
#define KESTA_NETDIR_H

#include <kesta/tli.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One transport provider. */
struct netconfig {
    char* nc_netid; /* "vcdev", "itotdev" or "cltsdev": also the directory of its hosts and services files */
    unsigned long nc_semantics; /* NC_TPI_COTS or NC_TPI_CLTS */
    unsigned long nc_flag;
    char* nc_protofmly;
    char* nc_proto;
    char* nc_device;           /* the node to t_open */
    unsigned long nc_nlookups; /* the plug-ins, tried in order */
    char** nc_lookups;
};
enum { NC_TPI_CLTS = 1, NC_TPI_COTS = 2, NC_TPI_COTS_ORD = 3 };

struct nd_hostserv {
    char* h_host;
    char* h_serv;
};
struct nd_addrlist {
    int n_cnt;
    struct netbuf* n_addrs;
};
struct nd_hostservlist {
    int h_cnt;
    struct nd_hostserv* h_hostservs;
};
struct nd_mergearg {
    char* s_uaddr; /* the server's universal address */
    char* c_uaddr; /* the client's */
    char* m_uaddr; /* the merged one, made by the call */
};

/* The host names of special meaning. */
#define HOST_SELF "\\1"
#define HOST_ANY "\\2"
#define HOST_BROADCAST "\\3"
#define HOST_SELF_CONNECT "\\4"

/* The values of _nderror. */
enum {
    ND_BADNSAP = -3,
    ND_NOMEM = -1,
    ND_OK = 0,
    ND_NOHOST = 1,
    ND_NOSERV = 2,
    ND_NOLOAD = 3,
    ND_NOSYM = 5,
    ND_NOCTRL = 7
};
/* Options. */
enum { ND_MERGEADDR = 4 };
/* What netdir_free frees. */
enum { ND_HOSTSERV = 0, ND_HOSTSERVLIST = 1, ND_ADDR = 2, ND_ADDRLIST = 3 };

/* One for each thread, as errno is: _nderror names the calling thread's. A program's own `extern int _nderror;`
 * declares that same, and one built against a plain `int _nderror` still finds there the last error of any thread. */
int* __nderror(void);
#define _nderror (*__nderror())

/* The entry of a provider by its network identifier, or null; freed by freenetconfigent. */
struct netconfig* getnetconfigent(const char* netid);
void freenetconfigent(struct netconfig* entry);

/* 0 and the addresses of a host's service, or -1. */
int netdir_getbyname(struct netconfig* config, struct nd_hostserv* service, struct nd_addrlist** addresses);
/* 0 and the hosts and services of an address, or -1. */
int netdir_getbyaddr(struct netconfig* config, struct nd_hostservlist** services, struct netbuf* address);
/* The universal address text of an address, and the reverse; null on failure. */
char* taddr2uaddr(struct netconfig* config, struct netbuf* address);
struct netbuf* uaddr2taddr(struct netconfig* config, char* universal);
int netdir_options(struct netconfig* config, int option, int fd, char* argument);
/* Frees what the calls above made. */
void netdir_free(void* ptr, int struct_type);
/* Writes "<message>: <the text of _nderror>" on standard error. */
void netdir_perror(const char* message);

#ifdef __cplusplus
}
#endif

#endif /* KESTA_NETDIR_H */

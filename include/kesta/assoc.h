/* Associations for programs: the association control service (ISO 8649) and the presentation service (ISO 8822)
 * over the stack's presentation entity.
 *
 * An endpoint is a stream on /dev/stackmux. Open it with ap_open, give it its environment with ap_init_env, set the
 * attributes (AP_ROLE_ALLOWED first, then AP_BIND_PADDR, which registers the endpoint), then exchange primitives with
 * ap_snd and ap_rcv. Every call returns -1 on failure with the reason in ap_errno, which ap_error turns into words;
 * ap_errno is never cleared by a call that succeeds.
 *
 * The library is not thread-safe: make its calls from one thread at a time. */
#ifndef KESTA_ASSOC_H
#define KESTA_ASSOC_H

#include <poll.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The error of the last failing call: a system errno value, or AP_ERROR_BASE + n for the library's own. */
extern unsigned long ap_errno;
#define AP_ERROR_BASE 0x0800000000000000UL
#define AP_ERROR(n) (AP_ERROR_BASE + (n))
#define AP_BADPRIM AP_ERROR(0x03) /* "Unrecognized primitive from user" */
#define AP_HANGUP AP_ERROR(0x04)  /* "Abort indication received" */
#define AP_AGAIN AP_ERROR(0x05)   /* "Request not completed" */
#define AP_BADF AP_ERROR(0x07)    /* "Not a presentation service endpoint" */
#define AP_NOMEM AP_ERROR(0x08)   /* "Could not allocate enough memory" */
#define AP_BADKIND AP_ERROR(0x19) /* "Unknown structure type " */

/* The trace: a mask of the levels below, the stream it goes to (standard error unless set), and the octets of a
 * value or of user data shown in a dump (16 unless set; 0 or less shows none). */
extern int ap_trace;
extern int ap_trace_max_udata;
extern FILE* ap_trace_fp;
#define AP_TRACE_CALLS 0x01       /* entry and exit of each call */
#define AP_TRACE_ARGS 0x02        /* arguments, and the values given to ap_set_env */
#define AP_TRACE_RESULTS 0x04     /* results, returned structures and user data */
#define AP_TRACE_INTERNAL 0x10    /* the library's own steps and the messages it exchanges */
#define AP_TRACE_ERRORS 0x20      /* failures with their source position and detail */
#define AP_TRACE_WARNINGS 0x20000 /* conditions noted that are not failures */

/* An absent integer attribute or field. */
#define AP_ABSENT (-0x7FFFFFFFL)

/* Endpoint states, the values of AP_STATE. */
#define AP_UNBOUND 0
#define AP_IDLE 3
#define AP_WAIT_ASSOC_CNF 4
#define AP_WAIT_ASSOC_RSP 5
#define AP_DATA_TRANSFER 7
#define AP_WAIT_RELEASE_CNF 9
#define AP_WAIT_RELEASE_RSP 10
#define AP_RELEASE_COLLISION 11

/* The source of an A-ASSOCIATE confirmation's result (assoc_cnf.res_src). */
#define AP_ACSE_SERV_USER 0
#define AP_ACSE_SERV_PROV 1
#define AP_PRES_SERV_PROV 2
#define AP_SESS_SERV_PROV 3

/* ap_snd and ap_rcv flags: more user data of the same primitive follows. */
#define AP_MORE 0x1

/* AP_ROLE_ALLOWED and AP_ROLE_CURRENT */
#define AP_INITIATOR 0x1
#define AP_RESPONDER 0x2

/* AP_MODE_SEL */
#define AP_X410_MODE 0
#define AP_NORMAL_MODE 1

/* AP_DPCR: the result for the default context. */
#define AP_DPCR_ACCEPT 0
#define AP_DPCR_USER_REJECT 1
#define AP_DPCR_PROVIDER_REJECT 2

/* AP_SESS_SEL and AP_SESS_AVAIL, AP_ACSE_SEL and AP_PRES_SEL: versions as bit strings, version 1 in the top bit. */
#define AP_VERSION_1 0x8000000000000000UL
#define AP_VERSION_2 0x4000000000000000UL

/* AP_STREAM_FLAGS */
#define AP_HUP_ONABORT 0x1
#define AP_NONBLOCK 0x2
#define AP_PEEK 0x4

/* Attributes of an endpoint's environment. */
#define AP_LIB_AVAIL 0x80001UL
#define AP_LIB_SEL 0x80002UL
#define AP_ACSE_AVAIL 0x80003UL
#define AP_ACSE_SEL 0x80004UL
#define AP_ROLE_ALLOWED 0x80005UL
#define AP_CNTX_NAME 0x80006UL
#define AP_BIND_PADDR 0x80007UL
#define AP_CLD_AEID 0x80008UL
#define AP_CLD_AEQ 0x80009UL
#define AP_CLD_APID 0x8000aUL
#define AP_CLD_APT 0x8000bUL
#define AP_CLG_AEID 0x8000cUL
#define AP_CLG_AEQ 0x8000dUL
#define AP_CLG_APID 0x8000eUL
#define AP_CLG_APT 0x8000fUL
#define AP_DPCN 0x80010UL
#define AP_DPCR 0x80011UL
#define AP_DCS 0x80012UL
#define AP_LCL_PADDR 0x80013UL
#define AP_MODE_AVAIL 0x80014UL
#define AP_MODE_SEL 0x80015UL
#define AP_PCDL 0x80016UL
#define AP_PCDRL 0x80017UL
#define AP_PFU_AVAIL 0x80018UL
#define AP_PFU_SEL 0x80019UL
#define AP_PRES_AVAIL 0x8001aUL
#define AP_PRES_SEL 0x8001bUL
#define AP_REM_PADDR 0x8001cUL
#define AP_RSP_AEID 0x8001dUL
#define AP_RSP_AEQ 0x8001eUL
#define AP_RSP_APID 0x8001fUL
#define AP_RSP_APT 0x80020UL
#define AP_ROLE_CURRENT 0x80021UL
#define AP_SESS_AVAIL 0x80022UL
#define AP_SESS_SEL 0x80023UL
#define AP_INIT_SYNC_PT 0x80025UL
#define AP_SFU_AVAIL 0x8002aUL
#define AP_SFU_SEL 0x8002bUL
#define AP_STATE 0x8002cUL
#define AP_STREAM_FLAGS 0x8002dUL
#define AP_TOKENS_AVAIL 0x8002eUL
#define AP_TOKENS_OWNED 0x8002fUL
#define AP_MSTATE 0x80030UL
#define AP_CLG_CONN_ID 0x80031UL
#define AP_CLD_CONN_ID 0x80032UL
#define AP_SESS_OPT_AVAIL 0x8004bUL
#define AP_QOS 0x8004cUL
#define AP_QLEN 0x8004dUL

/* Primitives, the sptype of ap_snd and ap_rcv. */
#define A_ASSOC_REQ 0x70100UL
#define A_ASSOC_RSP 0x70101UL
#define A_RELEASE_REQ 0x70102UL
#define A_RELEASE_RSP 0x70103UL
#define A_ABORT_REQ 0x70104UL
#define A_PABORT_REQ 0x70107UL
#define A_ASSOC_IND 0x70300UL
#define A_ASSOC_CNF 0x70301UL
#define A_RELEASE_IND 0x70302UL
#define A_RELEASE_CNF 0x70303UL
#define A_ABORT_IND 0x70304UL
#define A_PABORT_IND 0x70308UL
#define P_DATA_REQ 0x60109UL
#define P_TOKENGIVE_REQ 0x6010fUL
#define P_TOKENPLEASE_REQ 0x60110UL
#define P_DATA_IND 0x60309UL
#define P_TOKENGIVE_IND 0x60312UL
#define P_TOKENPLEASE_IND 0x60313UL

/* An OBJECT IDENTIFIER as its whole BER encoding (06, length, contents): inline when `length` is 12 or less, else
 * at long_buf. */
typedef struct {
    long length;
    union {
        unsigned char short_buf[16];
        unsigned char* long_buf;
    } b;
} objid_t;

/* A whole BER value: AP titles and AE qualifiers. */
typedef struct {
    int size;
    unsigned char* udata;
} any_t;

typedef struct {
    long length;
    unsigned char* data;
} ap_octets_t;

/* A presentation address; a part the library returns lies in one block that begins at its first non-null member. */
typedef struct {
    ap_octets_t *p_selector, *s_selector, *t_selector;
    int n_nsaps;
    ap_octets_t* nsaps;
} ap_paddr_t;

/* A session connection identifier (ISO 8327-1 clause 8.3.1.4). */
typedef struct {
    ap_octets_t *user_ref, *comm_ref, *addtl_ref;
} ap_conn_id_t;

/* A presentation context definition list. */
typedef struct {
    long pci;
    objid_t* a_sytx;
    int size_t_sytx;
    objid_t** m_t_sytx;
} ap_cdl_item_t;
typedef struct {
    int size_ap_cdl;
    ap_cdl_item_t* m_ap_cdl;
} ap_cdl_t;

/* A presentation context definition result list: res 0 acceptance, 1 user-rejection, 2 provider-rejection. */
typedef struct {
    long res;
    objid_t* t_sytx;
    long prov_rsn;
} ap_cdrl_item_t;
typedef struct {
    int size_ap_cdrl;
    ap_cdrl_item_t* m_ap_cdrl;
} ap_cdrl_t;

/* The defined context set, and a context identifier list (a_sytx null). */
typedef struct {
    int pci;
    objid_t *a_sytx, *t_sytx;
} ap_dcs_item_t;
typedef struct {
    int size;
    ap_dcs_item_t* dcs;
} ap_dcs_t;

/* The default presentation context name. */
typedef struct {
    objid_t *a_sytx, *t_sytx;
} ap_dcn_t;

typedef struct {
    int priority;
} ap_qos_t;

/* User data: ap_rcv appends at buf + len, up to maxlen. */
typedef struct {
    unsigned maxlen, len;
    unsigned char* buf;
} ap_ubuf_t;

/* The parameters of each primitive; for P_DATA_REQ cdata is null or points to a long of tokens. */
typedef union {
    struct {
        long tokens, udata_length;
    } assoc_req, assoc_ind, tokenplease_req, tokenplease_ind, tokengive_req, tokengive_ind;
    struct {
        long res, diag, tokens, udata_length;
    } assoc_rsp;
    struct {
        long res, res_src, diag, tokens, udata_length;
    } assoc_cnf;
    struct {
        long rsn, udata_length;
    } release_req, release_ind;
    struct {
        long res, rsn, udata_length;
    } release_rsp, release_cnf;
    struct {
        long udata_length;
    } abort_req;
    struct {
        long src, udata_length;
    } abort_ind;
    struct {
        long rsn, evt;
    } pabort_req;
    struct {
        long rsn, evt, src;
    } pabort_ind;
} ap_cdata_t;

/* Opens an endpoint on `pathname` ("/dev/stackmux") with `oflags` (O_NDELAY for non-blocking); its descriptor. */
int ap_open(const char* pathname, int oflags);

/* Closes an endpoint; one still associated is aborted first. */
int ap_close(int fd);

/* Gives an endpoint its environment, every attribute at its default; both arguments are ignored. Once only. */
int ap_init_env(int fd, char* env_file, int flags);

/* Sets an attribute: an integer `val`, or a pointer to the attribute's structure cast to unsigned long. Setting
 * AP_BIND_PADDR registers the endpoint with the stack, waiting for the answer, and makes it AP_IDLE. */
int ap_set_env(int fd, unsigned long attr, unsigned long val);

/* Reads an attribute into `*val`: a long, or the attribute's structure, whose members the caller releases with
 * ap_free. */
int ap_get_env(int fd, unsigned long attr, void* val);

/* Sends the request or response `sptype` with its parameters `cdata` and the user data `ubuf` (null, or len 0,
 * for none). With AP_MORE in `flags` more user data of the same primitive follows in the next call, which must
 * name the same `sptype`; after AP_AGAIN the same call is repeated and sends only what is still unsent. An abort
 * request may interrupt any other primitive that is still being sent. */
int ap_snd(int fd, unsigned long sptype, void* cdata, ap_ubuf_t* ubuf, int flags);

/* Takes the next indication or confirmation: its code into `*sptype`, its parameters into `*cdata`, its user data
 * appended at ubuf->buf + ubuf->len up to ubuf->maxlen (len is never reset). That room is the call's own to read
 * into, so the octets of it past what the call delivers are left undefined. AP_MORE in `*flags` says more user data
 * of the same primitive follows in the next call. A fault ends the association and returns A_PABORT_IND. None of
 * the pointers may be null. */
int ap_rcv(int fd, unsigned long* sptype, void* cdata, ap_ubuf_t* ubuf, int* flags);

/* poll(2) over endpoints, which also counts an event the library holds for the next ap_rcv. */
int ap_poll(struct pollfd* fds, int nfds, int timeout);

/* Releases what the library allocated inside a structure it returned: `kind` is the attribute or primitive. */
int ap_free(long kind, void* val);

/* The text of ap_errno, in a buffer that the next call overwrites. */
char* ap_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTA_ASSOC_H */

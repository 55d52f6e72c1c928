/* What the association library exports beside <kesta/assoc.h>: the coding of presentation context lists and object
 * identifiers between the structures of <kesta/assoc.h> and the byte forms that the stack's presentation entity
 * reads and writes, the map between primitives and the stack's events, and the library's globals.
 *
 * A program that codes a context list itself, or tells an abort that came with an exception report from another,
 * needs them; one that only exchanges primitives does not. The globals are the library's own state: read them,
 * never write them. Like the rest of the library, none of this is thread-safe. */
#ifndef KESTA_ASSOC_INTERNALS_H
#define KESTA_ASSOC_INTERNALS_H

#include <kesta/assoc.h>
#include <kesta/streams.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the coding routines. */
#define AP_CODED 0
#define AP_CODING_NO_ROOM 1         /* the output does not fit, or memory is short */
#define AP_CODING_MALFORMED 2       /* a byte form or value the library does not write */
#define AP_CODING_WIDE_IDENTIFIER 3 /* a presentation context identifier outside 0 to 65535 */

/* The byte forms, a sequence of items each led by the number of octets that follow it; a syntax is its length octet
 * and the contents octets of its OBJECT IDENTIFIER:
 *
 *   definition list  L, 00, identifier (2 octets, high first), 80, abstract syntax, then per transfer syntax 00 and it
 *   result list      L, 00, identifier, 80 + res * 16 + prov_rsn, 00, [00, transfer syntax]
 *   identifier list  L, identifier, 00, transfer syntax
 *   default context  one item: L, 00, 00, 00, 80, abstract syntax, 00, transfer syntax
 *
 * In a definition list that the stack hands up, a context that it rejected itself has 20 + its provider reason in
 * place of the 80. */

/* Writes the definition list `cdl` into `*buf`, whose room is `*len`, adding ISO 8650's context (2.2.1.0.1 in
 * 2.1.1) unless the list names it; `*buf` may be replaced by a larger buffer from realloc (null, the old one freed,
 * when memory is short). On success `*len` is the number of octets written. */
int appcdl(const ap_cdl_t* cdl, long* len, unsigned char** buf);

/* Writes the result list `cdrl` into `buf` (room `*len`), answering item by item the coded definition list of
 * `data_len` octets at `data`; a context the stack rejected itself keeps that provider-rejection. */
int appcdrl(const unsigned char* data, long data_len, const ap_cdrl_t* cdrl, long* len, unsigned char* buf);

/* Writes a context identifier list: the elements' `pci` and `t_sytx`. */
int appcil(const ap_dcs_t* cil, long* len, unsigned char* buf);

/* Writes the default context. */
int appdc(const ap_dcn_t* dcn, long* len, unsigned char* buf);

/* Build the structure from the `len` octets at `data`. A list that cannot be counted leaves a count of 0; a later
 * failure leaves the elements built so far, which apfmem releases. A context the stack rejected itself comes with
 * the names it kept. */
int apgcdl(const unsigned char* data, long len, ap_cdl_t* cdl);
int apgcdrl(const unsigned char* data, long len, ap_cdrl_t* cdrl);
int apgcil(const unsigned char* data, long len, ap_dcs_t* cil);
int apgdc(const unsigned char* data, long len, ap_dcn_t* dcn);

/* What apgmem allocates into `*p` (`n` of them, zeroed; for none a null `*p`) and apfmem frees with everything they
 * hold. */
#define AP_MEM_OCTETS 1
#define AP_MEM_OBJID 2      /* objid_t */
#define AP_MEM_POINTERS 3   /* pointers, such as m_t_sytx */
#define AP_MEM_CDL_ITEMS 4  /* ap_cdl_item_t */
#define AP_MEM_CDRL_ITEMS 5 /* ap_cdrl_item_t */
#define AP_MEM_DCS_ITEMS 6  /* ap_dcs_item_t */
int apgmem(int kind, long n, void** p);
int apfmem(int kind, long n, void** p);

/* The stack's event for a primitive (with, for the responses and confirmations of association and release, its
 * result); 0 for none. And the primitive of an event (its low 16 bits); 0 for none. */
unsigned short ai_event_ato(unsigned long sptype, long res);
unsigned long ai_event_ota(long event);

/* 1 when the last A-P-ABORT indication came with an exception report of the stack, 0 after any other and after
 * one that the library made itself. */
extern int ag_exception;

/* The SAP numbers a registration of AP_BIND_PADDR asks for, one attempt each, in this order; -1 lets the stack
 * choose. */
extern const int SapTable[4];

/* The diagnostics of the last condition the library noted, which its trace shows: the detail text, and the fixed
 * text (or null). And the text of ap_errno that ap_error last returned. */
extern char* ag_msg;
extern const char* ag_catmsg;
extern char* ag_erm;

/* An endpoint's control block: the library's own. */
typedef struct ap_ecb ap_ecb_t;

/* The library's global control block. */
#define AP_MESSAGE_ROOM 1025
typedef struct {
    int lib_init;                  /* 1 once the library has started */
    int maxcn;                     /* the open-file limit: descriptors at or above it name no endpoint */
    int cepcnt;                    /* endpoints open */
    int ecb_slots;                 /* slots of the endpoint table, which grows as descriptors come */
    ap_ecb_t** ecbpt;              /* the endpoint table, one slot a descriptor: ag_ecbpt */
    ap_ecb_t* pecb;                /* the endpoint of the last call */
    short pending_events;          /* endpoints that hold an event for the next ap_rcv */
    struct str_node_status device; /* the node /dev/stackmux */
    char msg[AP_MESSAGE_ROOM];     /* the text at ag_msg */
    char erm[AP_MESSAGE_ROOM];     /* the text at ag_erm */
} ap_gcb_t;
extern ap_gcb_t ag_gcb;
extern ap_ecb_t** ag_ecbpt;

#ifdef __cplusplus
}
#endif

#endif /* KESTA_ASSOC_INTERNALS_H */

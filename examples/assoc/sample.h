/* What the two sample programs share: presentation addresses from the command line, an endpoint bound to one,
 * the application context and the one presentation context they speak, and whole primitives in and out. */
#ifndef SAMPLE_H
#define SAMPLE_H

#include <kesta/assoc.h>
#include <stddef.h>

/* The presentation context that carries the samples' data. */
#define SAMPLE_CONTEXT 1

/* A presentation address "psel/ssel/tsel/nsap"; each part is text, or hexadecimal after "0x". A remote NSAP may
 * also be a dotted IPv4 address, which RFC 1006 takes as its network address. */
struct sample_address {
    unsigned char octets[4][64];
    ap_octets_t parts[4];
    ap_paddr_t paddr;
};

/* 0, or -1 with the reason on standard error. */
int sample_parse_address(const char* text, int remote, struct sample_address* address);

/* Opens an endpoint, allows it `roles` and binds it to the local address; its descriptor, or -1 after saying why. */
int sample_open(const char* local, long roles);

/* Sets the application context name and, for a caller, the presentation context; 0 or -1 after saying why. */
int sample_set_contexts(int fd, int caller);

/* Says on standard error which step failed, and why, in the library's words. */
void sample_fail(const char* step);

/* 1, after saying so, when the stack has hung the endpoint's stream up: then every further receive would only
 * report the loss again. */
int sample_stack_gone(int fd);

/* After a step of an association failed (and said why): aborts the association if the endpoint still holds one,
 * so that it can take the next. 0 when it can; after saying why, 1 when the stack has ended the endpoint's stream and
 * -1 when the endpoint is of no further use though the stack runs. */
int sample_give_up(int fd);

/* A growing buffer for the user data of one primitive. */
struct sample_data {
    unsigned char* octets;
    unsigned size;
    unsigned length;
};

/* Takes the next primitive whole, all its user data in `data`; 0 or -1 after saying why. */
int sample_receive(int fd, unsigned long* sptype, ap_cdata_t* cdata, struct sample_data* data);

/* Sends a primitive with `length` octets of user data (none for 0); 0 or -1 after saying why. */
int sample_send(int fd, unsigned long sptype, void* cdata, unsigned char* octets, unsigned length);

/* The user data of a P-DATA that carries one octet-aligned value of `size` octets in context `pci`, which the
 * application codes itself (ISO 8823 clause 8.4.2, Fully-encoded-data): its length at `out`, which has room for
 * `size` + SAMPLE_ENCODING_ROOM octets. The peer receives the same octets and reads them with
 * sample_decode_value. */
#define SAMPLE_ENCODING_ROOM 32
size_t sample_encode_value(unsigned char* out, long pci, const unsigned char* value, size_t size);

/* The value in user data coded as sample_encode_value codes it: 0 with its place in `octets` at `*value` and its
 * size at `*size`, or -1 when the user data is not one PDV-list of definite length holding one octet-aligned
 * value. */
int sample_decode_value(const unsigned char* octets, size_t length, size_t* value, size_t* size);

/* The context of the association that carries data: the first of the defined context set that is not ACSE's;
 * -1 after saying why when there is none. */
long sample_data_context(int fd);

/* The name of a primitive, for the programs' messages. */
const char* sample_primitive_name(unsigned long sptype);

#endif

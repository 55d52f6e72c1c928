/* What the two sample programs share. */
#define _POSIX_C_SOURCE 200809L

#include "sample.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The application context and the abstract syntax of the samples, under the arc that ITU-T X.660 keeps for
 * examples (2.999), and the basic encoding rules (2.1.1) as transfer syntax: whole encodings, tag and length
 * included, as objid_t holds them. */
static const unsigned char context_name[] = {0x06, 0x03, 0x88, 0x37, 0x01};
static const unsigned char abstract_syntax[] = {0x06, 0x03, 0x88, 0x37, 0x02};
static const unsigned char basic_encoding[] = {0x06, 0x02, 0x51, 0x01};

static void set_objid(objid_t* objid, const unsigned char* encoding, long length) {
    memset(objid, 0, sizeof *objid);
    objid->length = length;
    memcpy(objid->b.short_buf, encoding, (size_t)length);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* libassoc's code for a value that it or the stack refused ("Bad value for environment attribute"). */
#define REFUSED_VALUE AP_ERROR(0x0a)

/* The longest part of an address: "0x" and two digits for each octet a part holds. */
#define LONGEST_PART (2 + 2 * sizeof((struct sample_address*)0)->octets[0])

/* One part of an address into `out`: its length; -1 when it is neither text nor hexadecimal, -2 when it is longer
 * than `room`. */
static long parse_part(const char* text, size_t length, int nsap, unsigned char* out, size_t room) {
    char copy[LONGEST_PART + 1];
    if (length >= sizeof copy) return -2;
    memcpy(copy, text, length);
    copy[length] = '\0';
    if (length > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X')) {
        size_t digits = length - 2, i;
        if (digits % 2 != 0) return -1;
        if (digits / 2 > room) return -2;
        for (i = 0; i < digits / 2; ++i) {
            int high = hex_digit(copy[2 + 2 * i]), low = hex_digit(copy[3 + 2 * i]);
            if (high < 0 || low < 0) return -1;
            out[i] = (unsigned char)(high << 4 | low);
        }
        return (long)(digits / 2);
    }
    if (nsap && room >= 4 && inet_pton(AF_INET, copy, out) == 1) return 4;
    if (length > room) return -2;
    memcpy(out, copy, length);
    return (long)length;
}

int sample_parse_address(const char* text, int remote, struct sample_address* address) {
    const char* start = text;
    int part;
    memset(address, 0, sizeof *address);
    for (part = 0; part < 4; ++part) {
        const char* end = strchr(start, '/');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        long octets;
        if ((part < 3) != (end != NULL)) {
            fprintf(stderr, "%s: an address is psel/ssel/tsel/nsap\n", text);
            return -1;
        }
        octets = parse_part(start, length, remote && part == 3, address->octets[part], sizeof address->octets[part]);
        if (octets == -2) {
            fprintf(stderr, "%s: part %d is longer than the %zu octets a part may have\n", text, part + 1,
                    sizeof address->octets[part]);
            return -1;
        }
        if (octets < 0) {
            fprintf(stderr, "%s: part %d is neither text nor 0x and an even number of hexadecimal digits\n", text,
                    part + 1);
            return -1;
        }
        address->parts[part].length = octets;
        address->parts[part].data = address->octets[part];
        start = end ? end + 1 : start + length;
    }
    address->paddr.p_selector = &address->parts[0];
    address->paddr.s_selector = &address->parts[1];
    address->paddr.t_selector = &address->parts[2];
    address->paddr.n_nsaps = 1;
    address->paddr.nsaps = &address->parts[3];
    return 0;
}

void sample_fail(const char* step) {
    fprintf(stderr, "%s failed: %s\n", step, ap_error());
}

int sample_open(const char* local, long roles) {
    struct sample_address address;
    int fd;
    if (sample_parse_address(local, 0, &address) != 0) return -1;
    fd = ap_open("/dev/stackmux", O_RDWR);
    if (fd < 0) {
        sample_fail("ap_open");
        return -1;
    }
    /* The roles come before the bind, which registers the endpoint for them. */
    if (ap_init_env(fd, NULL, 0) != 0 || ap_set_env(fd, AP_ROLE_ALLOWED, (unsigned long)roles) != 0) {
        sample_fail("setting the roles");
        ap_close(fd);
        return -1;
    }
    if (ap_set_env(fd, AP_BIND_PADDR, (unsigned long)&address.paddr) != 0) {
        sample_fail("binding the local address");
        /* The address was read whole, so a refused value is the stack's refusal, which says no more. */
        if (ap_errno == REFUSED_VALUE)
            fprintf(stderr,
                    "the stack refused the address %s: its NSAP is none of this node's (rk6 for RFC 1006, or the"
                    " NSAP of the node's network entity), or another user's endpoint is bound to it\n",
                    local);
        ap_close(fd);
        return -1;
    }
    return fd;
}

int sample_set_contexts(int fd, int caller) {
    objid_t name, abstract, transfer;
    objid_t* transfers[1];
    ap_cdl_item_t item;
    ap_cdl_t list;
    set_objid(&name, context_name, sizeof context_name);
    if (ap_set_env(fd, AP_CNTX_NAME, (unsigned long)&name) != 0) {
        sample_fail("setting the application context");
        return -1;
    }
    if (!caller) return 0;
    /* A caller proposes its contexts; the library adds ACSE's. */
    set_objid(&abstract, abstract_syntax, sizeof abstract_syntax);
    set_objid(&transfer, basic_encoding, sizeof basic_encoding);
    transfers[0] = &transfer;
    item.pci = SAMPLE_CONTEXT;
    item.a_sytx = &abstract;
    item.size_t_sytx = 1;
    item.m_t_sytx = transfers;
    list.size_ap_cdl = 1;
    list.m_ap_cdl = &item;
    if (ap_set_env(fd, AP_PCDL, (unsigned long)&list) != 0) {
        sample_fail("proposing the presentation context");
        return -1;
    }
    return 0;
}

int sample_stack_gone(int fd) {
    struct pollfd entry;
    entry.fd = fd;
    entry.events = POLLIN;
    entry.revents = 0;
    if (ap_poll(&entry, 1, 0) < 0 || !(entry.revents & (POLLHUP | POLLERR))) return 0;
    fprintf(stderr, "the stack has ended the endpoint's stream\n");
    return 1;
}

int sample_give_up(int fd) {
    ap_cdata_t cdata;
    long state = AP_UNBOUND;
    if (ap_get_env(fd, AP_STATE, &state) != 0) {
        sample_fail("reading the endpoint's state");
        return -1;
    }
    if (sample_stack_gone(fd)) return 1;
    if (state == AP_IDLE) return 0;
    memset(&cdata, 0, sizeof cdata);
    if (ap_snd(fd, A_ABORT_REQ, &cdata, NULL, 0) == 0) {
        fprintf(stderr, "aborted the association\n");
        return 0;
    }
    /* An abort overtook ours: the next receive delivers it and leaves the endpoint free. */
    if (ap_errno == AP_HANGUP) return 0;
    fprintf(stderr, "aborting the association failed: %s\n", ap_error());
    return -1;
}

int sample_receive(int fd, unsigned long* sptype, ap_cdata_t* cdata, struct sample_data* data) {
    ap_ubuf_t ubuf;
    int flags = 0;
    data->length = 0;
    do {
        if (data->length == data->size) {
            unsigned size = data->size ? 2 * data->size : 8192;
            /* A peer's value can outgrow what an unsigned size can count: refuse it rather than wrap to 0. */
            if (size < data->size) {
                fprintf(stderr, "user data of more than %u octets is more than this program takes\n", data->size);
                return -1;
            }
            unsigned char* larger = realloc(data->octets, size);
            if (!larger) {
                fprintf(stderr, "no memory for %u octets of user data\n", size);
                return -1;
            }
            data->octets = larger;
            data->size = size;
        }
        /* ap_rcv appends at buf + len. */
        ubuf.maxlen = data->size;
        ubuf.len = data->length;
        ubuf.buf = data->octets;
        if (ap_rcv(fd, sptype, cdata, &ubuf, &flags) != 0) {
            sample_fail("ap_rcv");
            return -1;
        }
        data->length = ubuf.len;
    } while (flags & AP_MORE);
    return 0;
}

int sample_send(int fd, unsigned long sptype, void* cdata, unsigned char* octets, unsigned length) {
    ap_ubuf_t ubuf;
    ubuf.maxlen = length;
    ubuf.len = length;
    ubuf.buf = octets;
    if (ap_snd(fd, sptype, cdata, length ? &ubuf : NULL, 0) != 0) {
        fprintf(stderr, "sending %s failed: %s\n", sample_primitive_name(sptype), ap_error());
        return -1;
    }
    return 0;
}

/* A BER tag and length at `out`; the octets they take. */
static size_t put_header(unsigned char* out, unsigned char tag, size_t length) {
    size_t octets = 0, i;
    out[0] = tag;
    if (length < 0x80) {
        out[1] = (unsigned char)length;
        return 2;
    }
    for (i = length; i > 0; i >>= 8) ++octets;
    out[1] = (unsigned char)(0x80 | octets);
    for (i = 0; i < octets; ++i) out[2 + i] = (unsigned char)(length >> 8 * (octets - 1 - i));
    return 2 + octets;
}

/* The octets a tag and length take. */
static size_t header_size(size_t length) {
    unsigned char scratch[12];
    return put_header(scratch, 0, length);
}

/* The contents octets of a BER INTEGER that holds `value`, not negative: the fewest whose first bit is clear. */
static size_t integer_size(long value) {
    size_t octets = 1;
    while (octets < sizeof(long) && (value >> (8 * octets - 1)) != 0) ++octets;
    return octets;
}

size_t sample_encode_value(unsigned char* out, long pci, const unsigned char* value, size_t size) {
    /* [APPLICATION 1] { PDV-list { presentation-context-identifier, presentation-data-values octet-aligned [1] } } */
    const size_t identifier = integer_size(pci);
    const size_t list = 2 + identifier + header_size(size) + size;
    size_t at = 0, i;
    at += put_header(out + at, 0x61, header_size(list) + list);
    at += put_header(out + at, 0x30, list);
    at += put_header(out + at, 0x02, identifier);
    for (i = identifier; i > 0; --i) out[at++] = (unsigned char)(pci >> 8 * (i - 1));
    at += put_header(out + at, 0x81, size);
    memcpy(out + at, value, size);
    return at + size;
}

/* Reads the tag and definite length of an element at `*at`, which must be `tag` and end within `end`; its contents
 * then begin at `*at` and run for `*length` octets. 0, or -1 when they do not. */
static int get_header(const unsigned char* octets, size_t end, size_t* at, unsigned char tag, size_t* length) {
    size_t octets_of_length, i;
    if (end - *at < 2 || octets[*at] != tag) return -1;
    *length = octets[*at + 1];
    *at += 2;
    if (*length < 0x80) return *length <= end - *at ? 0 : -1;
    /* The long form; 0x80 alone, the indefinite form, these samples do not send. */
    octets_of_length = *length & 0x7F;
    if (octets_of_length == 0 || octets_of_length > sizeof(size_t) || octets_of_length > end - *at) return -1;
    for (*length = 0, i = 0; i < octets_of_length; ++i) *length = *length << 8 | octets[(*at)++];
    return *length <= end - *at ? 0 : -1;
}

int sample_decode_value(const unsigned char* octets, size_t length, size_t* value, size_t* size) {
    size_t at = 0, user_data, list, context;
    if (get_header(octets, length, &at, 0x61, &user_data) != 0 || at + user_data != length) return -1;
    if (get_header(octets, length, &at, 0x30, &list) != 0 || at + list != length) return -1;
    if (get_header(octets, length, &at, 0x02, &context) != 0) return -1;
    at += context;
    if (get_header(octets, length, &at, 0x81, size) != 0 || at + *size != length) return -1;
    *value = at;
    return 0;
}

long sample_data_context(int fd) {
    /* ACSE's abstract syntax, 2.2.1.0.1 */
    static const unsigned char acse[] = {0x06, 0x04, 0x52, 0x01, 0x00, 0x01};
    ap_dcs_t set;
    long pci = -1;
    int i;
    if (ap_get_env(fd, AP_DCS, &set) != 0) {
        sample_fail("reading the defined context set");
        return -1;
    }
    for (i = 0; i < set.size && pci < 0; ++i) {
        const objid_t* syntax = set.dcs[i].a_sytx;
        const unsigned char* octets = !syntax ? NULL : syntax->length > 12 ? syntax->b.long_buf : syntax->b.short_buf;
        if (!syntax || syntax->length != (long)sizeof acse || memcmp(octets, acse, sizeof acse) != 0)
            pci = set.dcs[i].pci;
    }
    ap_free(AP_DCS, &set);
    if (pci < 0) fprintf(stderr, "the association has no context for data\n");
    return pci;
}

const char* sample_primitive_name(unsigned long sptype) {
    switch (sptype) {
    case A_ASSOC_REQ: return "A-ASSOCIATE request";
    case A_ASSOC_RSP: return "A-ASSOCIATE response";
    case A_ASSOC_IND: return "A-ASSOCIATE indication";
    case A_ASSOC_CNF: return "A-ASSOCIATE confirmation";
    case A_RELEASE_REQ: return "A-RELEASE request";
    case A_RELEASE_RSP: return "A-RELEASE response";
    case A_RELEASE_IND: return "A-RELEASE indication";
    case A_RELEASE_CNF: return "A-RELEASE confirmation";
    case A_ABORT_REQ: return "A-ABORT request";
    case A_ABORT_IND: return "A-ABORT indication";
    case A_PABORT_REQ: return "A-P-ABORT request";
    case A_PABORT_IND: return "A-P-ABORT indication";
    case P_DATA_REQ: return "P-DATA request";
    case P_DATA_IND: return "P-DATA indication";
    case P_TOKENGIVE_IND: return "P-TOKEN-GIVE indication";
    case P_TOKENPLEASE_IND: return "P-TOKEN-PLEASE indication";
    default: return "primitive";
    }
}

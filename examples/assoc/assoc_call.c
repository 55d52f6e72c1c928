/* assoc_call [-c count] [-s size] LOCAL REMOTE
 *
 * Associates from the presentation address LOCAL with REMOTE (each psel/ssel/tsel/nsap), sends `count` values of
 * `size` octets as P-DATA, compares what comes back with what went, and releases the association. Its status is 0
 * only if every value came back intact. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sample.h"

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

/* Value `n` as the user data of a P-DATA (ISO 8823 clause 8.4.2): Fully-encoded-data [APPLICATION 1] with one
 * PDV-list of the samples' context, whose data values are octet-aligned [1]. The application codes it. */
static size_t encode_value(unsigned char* out, int n, size_t size) {
    const size_t list = 3 + header_size(size) + size;
    size_t at = 0, i;
    at += put_header(out + at, 0x61, header_size(list) + list);
    at += put_header(out + at, 0x30, list);
    at += put_header(out + at, 0x02, 1); /* presentation-context-identifier */
    out[at++] = SAMPLE_CONTEXT;
    at += put_header(out + at, 0x81, size);
    for (i = 0; i < size; ++i) out[at++] = (unsigned char)(n * 31 + i * 7 + i / 251);
    return at;
}

static int fail_with(int fd, const char* why) {
    fprintf(stderr, "assoc_call: %s\n", why);
    ap_close(fd);
    return 1;
}

/* Waits for the confirmation of the association; 0 once accepted. */
static int associated(int fd, struct sample_data* data) {
    ap_cdata_t cdata;
    unsigned long sptype = 0;
    memset(&cdata, 0, sizeof cdata);
    cdata.assoc_req.tokens = 0;
    if (sample_send(fd, A_ASSOC_REQ, &cdata, NULL, 0) != 0) return -1;
    memset(&cdata, 0, sizeof cdata);
    if (sample_receive(fd, &sptype, &cdata, data) != 0) return -1;
    if (sptype == A_ASSOC_CNF && cdata.assoc_cnf.res == 0) return 0;
    if (sptype == A_ASSOC_CNF)
        fprintf(stderr, "assoc_call: the association was refused: result %ld, source %ld, diagnostic %ld\n",
                cdata.assoc_cnf.res, cdata.assoc_cnf.res_src, cdata.assoc_cnf.diag);
    else if (sptype == A_PABORT_IND)
        fprintf(stderr, "assoc_call: the association could not be made: provider abort, source %ld, reason %ld\n",
                cdata.pabort_ind.src, cdata.pabort_ind.rsn);
    else
        fprintf(stderr, "assoc_call: the association could not be made: %s\n", sample_primitive_name(sptype));
    return -1;
}

/* Takes primitives until the next P-DATA indication; 0, or -1 when the association ended. */
static int next_data(int fd, struct sample_data* data) {
    for (;;) {
        ap_cdata_t cdata;
        unsigned long sptype = 0;
        memset(&cdata, 0, sizeof cdata);
        if (sample_receive(fd, &sptype, &cdata, data) != 0) return -1;
        if (sptype == P_DATA_IND) return 0;
        if (sptype == A_ABORT_IND || sptype == A_PABORT_IND) {
            fprintf(stderr, "assoc_call: the association ended with an %s\n", sample_primitive_name(sptype));
            return -1;
        }
    }
}

int main(int argc, char** argv) {
    struct sample_data data = {NULL, 0, 0};
    struct sample_address remote;
    unsigned char* value;
    long count = 1, size = 100;
    int option, fd, n, intact = 1;
    ap_cdata_t cdata;
    unsigned long sptype = 0;
    while ((option = getopt(argc, argv, "c:s:")) != -1) {
        if (option == 'c')
            count = strtol(optarg, NULL, 10);
        else if (option == 's')
            size = strtol(optarg, NULL, 10);
        else
            count = -1;
    }
    if (argc - optind != 2 || count < 0 || size < 0 || size > 1 << 24) {
        fprintf(stderr, "usage: assoc_call [-c count] [-s size] LOCAL REMOTE\n"
                        "  LOCAL, REMOTE  psel/ssel/tsel/nsap, each part text or 0x-hexadecimal; a remote NSAP may\n"
                        "                 also be a dotted IPv4 address\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (sample_parse_address(argv[optind + 1], 1, &remote) != 0) return 1;
    fd = sample_open(argv[optind], AP_INITIATOR);
    if (fd < 0) return 1;
    if (sample_set_contexts(fd, 1) != 0) return fail_with(fd, "the contexts could not be set");
    if (ap_set_env(fd, AP_REM_PADDR, (unsigned long)&remote.paddr) != 0) {
        sample_fail("setting the remote address");
        return fail_with(fd, "the remote address could not be set");
    }
    printf("associating %s with %s\n", argv[optind], argv[optind + 1]);
    if (associated(fd, &data) != 0) return fail_with(fd, "no association");
    printf("associated\n");

    value = malloc((size_t)size + 32);
    if (!value) return fail_with(fd, "no memory for the values");
    for (n = 0; n < count && intact; ++n) {
        size_t length = encode_value(value, n, (size_t)size);
        if (sample_send(fd, P_DATA_REQ, NULL, value, (unsigned)length) != 0 || next_data(fd, &data) != 0) {
            free(value);
            free(data.octets);
            return fail_with(fd, "the data transfer failed");
        }
        intact = data.length == length && memcmp(data.octets, value, length) == 0;
        if (intact)
            printf("value %d of %ld octets came back intact\n", n + 1, size);
        else
            fprintf(stderr, "assoc_call: value %d came back changed (%u octets for %zu)\n", n + 1, data.length, length);
    }
    free(value);

    memset(&cdata, 0, sizeof cdata);
    cdata.release_req.rsn = 0; /* normal */
    if (sample_send(fd, A_RELEASE_REQ, &cdata, NULL, 0) != 0) return fail_with(fd, "the release could not be sent");
    memset(&cdata, 0, sizeof cdata);
    if (sample_receive(fd, &sptype, &cdata, &data) != 0) return fail_with(fd, "no answer to the release");
    free(data.octets);
    if (sptype != A_RELEASE_CNF || cdata.release_cnf.res != 1) return fail_with(fd, "the release was not accepted");
    printf("released\n");
    ap_close(fd);
    return intact ? 0 : 1;
}

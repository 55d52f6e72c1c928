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

/* Sends `count` values of `size` octets and compares each that comes back; 0 when all came back intact, else -1
 * after saying why. */
static int exchange(int fd, long count, long size, struct sample_data* data) {
    unsigned char* value = malloc((size_t)size + 1);
    unsigned char* user_data = malloc((size_t)size + SAMPLE_ENCODING_ROOM);
    int n, intact = value && user_data;
    if (!intact) fprintf(stderr, "assoc_call: no memory for the values\n");
    for (n = 0; n < count && intact; ++n) {
        size_t length, at, i;
        for (i = 0; i < (size_t)size; ++i) value[i] = (unsigned char)(n * 31 + i * 7 + i / 251);
        length = sample_encode_value(user_data, SAMPLE_CONTEXT, value, (size_t)size);
        /* A send refused with AP_HANGUP leaves the abort that ended the association for the next receive. */
        if ((sample_send(fd, P_DATA_REQ, NULL, user_data, (unsigned)length) != 0 && ap_errno != AP_HANGUP) ||
            next_data(fd, data) != 0) {
            fprintf(stderr, "assoc_call: the data transfer failed\n");
            intact = 0;
            break;
        }
        /* What arrives is the peer's user data, coded as ours is. */
        intact = sample_decode_value(data->octets, data->length, &at, &length) == 0 && length == (size_t)size &&
                 memcmp(data->octets + at, value, (size_t)size) == 0;
        if (intact)
            printf("value %d of %ld octets came back intact\n", n + 1, size);
        else
            fprintf(stderr, "assoc_call: value %d came back changed (%u octets for %ld)\n", n + 1, data->length, size);
    }
    free(value);
    free(user_data);
    return intact ? 0 : -1;
}

/* Releases the association; 0 once the peer has accepted, else -1 after saying why. */
static int release(int fd, struct sample_data* data) {
    ap_cdata_t cdata;
    unsigned long sptype = 0;
    memset(&cdata, 0, sizeof cdata);
    cdata.release_req.rsn = 0; /* normal */
    if (sample_send(fd, A_RELEASE_REQ, &cdata, NULL, 0) != 0) return -1;
    memset(&cdata, 0, sizeof cdata);
    if (sample_receive(fd, &sptype, &cdata, data) != 0) return -1;
    if (sptype == A_RELEASE_CNF && cdata.release_cnf.res == 1) return 0;
    fprintf(stderr, "assoc_call: the release was not accepted (%s)\n", sample_primitive_name(sptype));
    return -1;
}

/* 1 while the endpoint is in data transfer. */
static int still_associated(int fd) {
    long state = 0;
    return ap_get_env(fd, AP_STATE, &state) == 0 && state == AP_DATA_TRANSFER;
}

/* Associates with `remote` and passes the values; 0 when all came back intact and the release was accepted. */
static int call(int fd, const char* local, const char* remote_text, long count, long size) {
    struct sample_data data = {NULL, 0, 0};
    struct sample_address remote;
    int status = -1, intact;
    if (sample_parse_address(remote_text, 1, &remote) != 0 || sample_set_contexts(fd, 1) != 0) return -1;
    if (ap_set_env(fd, AP_REM_PADDR, (unsigned long)&remote.paddr) != 0) {
        sample_fail("setting the remote address");
        return -1;
    }
    printf("associating %s with %s\n", local, remote_text);
    if (associated(fd, &data) == 0) {
        printf("associated\n");
        intact = exchange(fd, count, size, &data) == 0;
        /* An association that an abort ended on the way has nothing left to release. */
        if (still_associated(fd) && release(fd, &data) == 0) {
            printf("released\n");
            status = intact ? 0 : -1;
        }
    }
    free(data.octets);
    return status;
}

/* The largest count of values and size of a value that the command line takes. */
#define MOST_VALUES (1L << 30)
#define LARGEST_VALUE (1L << 24)

/* A count or size of the command line: digits alone, up to `most`, else -1, so that a mistyped value is refused,
 * not read as 0. */
static long number_of(const char* text, long most) {
    char* end = NULL;
    long value;
    if (*text < '0' || *text > '9') return -1;
    value = strtol(text, &end, 10);
    return *end == '\0' && value >= 0 && value <= most ? value : -1;
}

int main(int argc, char** argv) {
    long count = 1, size = 100;
    int option, fd, status;
    /* Asked how it is used, it says so, rather than take each letter of the word for an unknown option. */
    if (argc > 1 && strcmp(argv[1], "--help") == 0) count = -1;
    while (count >= 0 && (option = getopt(argc, argv, "c:s:")) != -1) {
        if (option == 'c')
            count = number_of(optarg, MOST_VALUES);
        else if (option == 's')
            size = number_of(optarg, LARGEST_VALUE);
        else
            count = -1;
    }
    /* A value out of range is told with the range, so that the user can mend it. */
    if (argc - optind != 2 || count < 0 || size < 0) {
        fprintf(stderr,
                "usage: assoc_call [-c count] [-s size] LOCAL REMOTE\n"
                "  -c count       how many values to send, from 0 to %ld (default 1)\n"
                "  -s size        the octets of each value, from 0 to %ld (default 100)\n"
                "  LOCAL, REMOTE  psel/ssel/tsel/nsap, each part text or 0x-hexadecimal; a remote NSAP may\n"
                "                 also be a dotted IPv4 address\n",
                MOST_VALUES, LARGEST_VALUE);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    fd = sample_open(argv[optind], AP_INITIATOR);
    if (fd < 0) return 1;
    status = call(fd, argv[optind], argv[optind + 1], count, size);
    ap_close(fd);
    return status == 0 ? 0 : 1;
}

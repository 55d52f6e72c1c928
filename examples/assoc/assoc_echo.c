/* assoc_echo LOCAL
 *
 * Accepts associations on the presentation address LOCAL (psel/ssel/tsel/nsap) one after another, accepts every
 * presentation context a caller proposes, sends each P-DATA's value back in the first context that is not ACSE's,
 * and answers a release. An association that fails on the way is said, aborted and forgotten, and an endpoint
 * that cannot be freed of it is opened again; the program ends only when the stack ends the endpoint. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sample.h"

/* Answers each proposed context, ACSE's included, with acceptance in its first transfer syntax. */
static int accept_every_context(int fd) {
    ap_cdl_t proposed;
    ap_cdrl_t results;
    int i, status;
    if (ap_get_env(fd, AP_PCDL, &proposed) != 0) {
        sample_fail("reading the proposed contexts");
        return -1;
    }
    results.size_ap_cdrl = proposed.size_ap_cdl;
    results.m_ap_cdrl =
        calloc((size_t)(proposed.size_ap_cdl > 0 ? proposed.size_ap_cdl : 1), sizeof *results.m_ap_cdrl);
    if (!results.m_ap_cdrl) {
        ap_free(AP_PCDL, &proposed);
        fprintf(stderr, "no memory for the context results\n");
        return -1;
    }
    for (i = 0; i < proposed.size_ap_cdl; ++i) {
        const ap_cdl_item_t* context = &proposed.m_ap_cdl[i];
        results.m_ap_cdrl[i].res = 0; /* acceptance */
        results.m_ap_cdrl[i].t_sytx = context->size_t_sytx > 0 ? context->m_t_sytx[0] : NULL;
        results.m_ap_cdrl[i].prov_rsn = 0;
    }
    status = ap_set_env(fd, AP_PCDRL, (unsigned long)&results);
    if (status != 0) sample_fail("accepting the contexts");
    free(results.m_ap_cdrl);
    ap_free(AP_PCDL, &proposed);
    return status;
}

/* The context that carries the data of the association in hand. */
static long data_context = -1;

/* Sends the value of a P-DATA back, coded as the user data of a P-DATA in the association's data context; user data
 * that is not one value as the samples code it goes back as it came. */
static int send_back(int fd, const struct sample_data* data) {
    unsigned char* user_data = malloc(data->length + SAMPLE_ENCODING_ROOM);
    size_t length, value, size;
    int status;
    if (!user_data) {
        fprintf(stderr, "no memory to send %u octets back\n", data->length);
        return -1;
    }
    if (sample_decode_value(data->octets, data->length, &value, &size) == 0) {
        length = sample_encode_value(user_data, data_context, data->octets + value, size);
    } else {
        memcpy(user_data, data->octets, data->length);
        length = data->length;
    }
    status = sample_send(fd, P_DATA_REQ, NULL, user_data, (unsigned)length);
    free(user_data);
    return status;
}

/* Answers one primitive; -1 when the association in hand failed, which has been said. */
static int answer(int fd, unsigned long sptype, ap_cdata_t* cdata, struct sample_data* data) {
    ap_cdata_t reply;
    memset(&reply, 0, sizeof reply);
    switch (sptype) {
    case A_ASSOC_IND:
        if (accept_every_context(fd) != 0) return -1;
        reply.assoc_rsp.res = 0; /* accepted */
        reply.assoc_rsp.diag = 0;
        reply.assoc_rsp.tokens = cdata->assoc_ind.tokens & 0x55;
        if (sample_send(fd, A_ASSOC_RSP, &reply, NULL, 0) != 0) return -1;
        data_context = sample_data_context(fd);
        printf("accepted an association\n");
        return 0;
    case P_DATA_IND:
        if (data_context < 0) {
            fprintf(stderr, "assoc_echo: no context of the association carries data to send back\n");
            return -1;
        }
        return send_back(fd, data);
    case A_RELEASE_IND:
        reply.release_rsp.res = 1; /* affirmative */
        reply.release_rsp.rsn = 0; /* normal */
        if (sample_send(fd, A_RELEASE_RSP, &reply, NULL, 0) != 0) return -1;
        printf("released the association\n");
        return 0;
    case A_ABORT_IND: printf("the peer aborted the association (source %ld)\n", cdata->abort_ind.src); return 0;
    case A_PABORT_IND:
        printf("the association was lost (source %ld, reason %ld)\n", cdata->pabort_ind.src, cdata->pabort_ind.rsn);
        return 0;
    default: printf("ignored a %s\n", sample_primitive_name(sptype)); return 0;
    }
}

/* An endpoint that can take no further association though the stack runs is closed and opened again on the same
 * address: what one caller left in it must not end the service. -1 when it cannot be opened, which has been said. */
static int opened_afresh(int fd, const char* local) {
    data_context = -1;
    ap_close(fd);
    fd = sample_open(local, AP_RESPONDER);
    if (fd < 0)
        fprintf(stderr,
                "assoc_echo: the endpoint could not be freed of the failed association nor opened again on %s;"
                " no further associations are served\n",
                local);
    else
        fprintf(stderr,
                "the endpoint could not be freed of the failed association: closed it and opened it again on %s\n",
                local);
    return fd;
}

int main(int argc, char** argv) {
    struct sample_data data = {NULL, 0, 0};
    int fd;
    /* An option (--help, say) is none of its addresses, which begin with a selector. */
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: assoc_echo LOCAL\n  LOCAL  psel/ssel/tsel/nsap, each part text or 0x-hexadecimal\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    fd = sample_open(argv[1], AP_RESPONDER);
    if (fd < 0) return 1;
    printf("waiting for associations on %s\n", argv[1]);
    /* Whatever one caller sends costs that caller's association only: a failed step ends it, and the endpoint
     * waits for the next. Only an endpoint that can serve no more ends the program. */
    for (;;) {
        unsigned long sptype = 0;
        ap_cdata_t cdata;
        memset(&cdata, 0, sizeof cdata);
        if (sample_receive(fd, &sptype, &cdata, &data) != 0 || answer(fd, sptype, &cdata, &data) != 0) {
            int outcome = sample_give_up(fd);
            if (outcome > 0) break;
            if (outcome < 0 && (fd = opened_afresh(fd, argv[1])) < 0) {
                free(data.octets);
                return 1;
            }
            continue;
        }
        if ((sptype == A_PABORT_IND || sptype == A_ABORT_IND) && sample_stack_gone(fd)) break;
    }
    free(data.octets);
    ap_close(fd);
    return 1;
}

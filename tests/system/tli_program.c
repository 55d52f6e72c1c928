/* A program in C99 over the installed transport layer interface, built with the flags of pkg-config kesta-tli.
 *
 *   tli_program cots ADDRESS   a listener on the RFC 1006 provider accepts on a second endpoint the connection of a
 *                              caller to ADDRESS (dotted IPv4); TSDUs go both ways, one read in parts, expedited data
 *                              as the provider offers it, and the caller's disconnection reaches the acceptor.
 *   tli_program clts NSAP      two endpoints of the connectionless provider at NSAP (hexadecimal) exchange a unit of
 *                              data, and one sent to no address comes back as an error.
 *
 * Its status is 0 when every result is the one expected, else it says what differed. */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <fcntl.h>
#include <kesta/tli.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int failures = 0;

static void expect(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "tli_program: %s (t_errno %d: %s)\n", what, t_errno, t_strerror(t_errno));
        ++failures;
    }
}

/* Waits up to 20 seconds for `event` on a non-blocking endpoint; whether it came. */
static int await_event(int fd, int event) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    int round;
    for (round = 0; round < 2000; ++round) {
        int look = t_look(fd);
        if (look == event) return 1;
        if (look != 0) {
            fprintf(stderr, "tli_program: event %d came where %d was awaited\n", look, event);
            ++failures;
            return 0;
        }
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "tli_program: event %d did not come\n", event);
    ++failures;
    return 0;
}

static int open_bound(const char* node, const unsigned char* address, unsigned length, unsigned qlen) {
    struct t_bind request;
    int fd = t_open(node, O_RDWR | O_NONBLOCK, NULL);
    if (fd < 0) {
        t_error("t_open");
        exit(2);
    }
    request.addr.buf = (char*)address;
    request.addr.len = length;
    request.addr.maxlen = length;
    request.qlen = qlen;
    if (t_bind(fd, length ? &request : NULL, NULL) != 0) {
        t_error("t_bind");
        exit(2);
    }
    return fd;
}

/* [TSEL length][TSEL][network address length][network address]. */
static unsigned transport_address(unsigned char* out, const char* tsel, const unsigned char* network, unsigned size) {
    unsigned length = (unsigned)strlen(tsel);
    out[0] = (unsigned char)length;
    memcpy(out + 1, tsel, length);
    out[1 + length] = (unsigned char)size;
    memcpy(out + 2 + length, network, size);
    return length + 2 + size;
}

/* Reads a whole TSDU into `into` in pieces of `piece` octets; its length, and the count of pieces in `pieces`. */
static int read_tsdu(int fd, char* into, unsigned room, unsigned piece, int* pieces) {
    unsigned got = 0;
    int flags = 0;
    *pieces = 0;
    do {
        int count;
        if (!await_event(fd, T_DATA)) return -1;
        count = t_rcv(fd, into + got, piece < room - got ? piece : room - got, &flags);
        if (count < 0) return -1;
        got += (unsigned)count;
        ++*pieces;
    } while ((flags & T_MORE) && got < room);
    return (int)got;
}

static int connection_mode(const char* peer) {
    static const unsigned char rk6[] = {'r', 'k', '6'};
    unsigned char network[4];
    unsigned char listening[32], destination[32];
    unsigned listening_length = transport_address(listening, "tli", rk6, sizeof rk6);
    unsigned destination_length;
    struct t_info info;
    struct t_call* indication;
    struct t_call request;
    struct t_discon discon;
    static char tsdu[3000], received[3000];
    char expedited[] = "urgent";
    int listener, acceptor, caller, pieces = 0, flags = 0, count;

    if (inet_pton(AF_INET, peer, network) != 1) return 2;
    destination_length = transport_address(destination, "tli", network, sizeof network);
    listener = open_bound("/dev/itotdev", listening, listening_length, 1);
    acceptor = open_bound("/dev/itotdev", NULL, 0, 0);
    caller = open_bound("/dev/itotdev", NULL, 0, 0);
    expect(t_getinfo(caller, &info) == 0 && info.servtype == T_COTS, "the provider is connection-mode");

    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)destination;
    request.addr.len = destination_length;
    expect(t_connect(caller, &request, NULL) == -1 && t_errno == TNODATA, "t_connect goes on without waiting");
    if (!await_event(listener, T_LISTEN)) return 1;
    indication = (struct t_call*)t_alloc(listener, T_CALL, T_ALL);
    expect(indication != NULL, "t_alloc of a call");
    if (!indication) return 1;
    expect(t_listen(listener, indication) == 0, "t_listen");
    expect(t_accept(listener, acceptor, indication) == 0, "t_accept on a second endpoint");
    if (!await_event(caller, T_CONNECT)) return 1;
    expect(t_rcvconnect(caller, NULL) == 0, "t_rcvconnect");

    /* A TSDU larger than the room of each read comes in parts, T_MORE on all but the last. */
    memset(tsdu, 0x5A, sizeof tsdu);
    tsdu[sizeof tsdu - 1] = 0x33;
    expect(t_snd(caller, tsdu, sizeof tsdu, 0) == (int)sizeof tsdu, "t_snd of a TSDU");
    count = read_tsdu(acceptor, received, sizeof received, 1000, &pieces);
    expect(count == (int)sizeof tsdu && memcmp(received, tsdu, sizeof tsdu) == 0, "the TSDU arrives intact");
    expect(pieces >= 3, "it is read in parts");
    expect(t_snd(acceptor, tsdu, 10, 0) == 10, "t_snd back");
    {
        int answer_pieces = 0;
        count = read_tsdu(caller, received, sizeof received, sizeof received, &answer_pieces);
        expect(count == 10, "the answer arrives");
    }

    printf("TSDU %ld, ETSDU %ld; the TSDU came in %d parts\n", info.tsdu, info.etsdu, pieces);
    /* Expedited data goes where the connection has it; where not, the send says so and the connection stays. */
    count = t_snd(caller, expedited, sizeof expedited, T_EXPEDITED);
    if (count == (int)sizeof expedited) {
        printf("expedited data went\n");
        if (await_event(acceptor, T_EXDATA)) {
            count = t_rcv(acceptor, received, sizeof received, &flags);
            expect(count == (int)sizeof expedited && (flags & T_EXPEDITED), "expedited data arrives as such");
        }
    } else {
        printf("expedited data refused: %s\n", t_strerror(t_errno));
        expect(count == -1 && t_errno == TNOTSUPPORT, "expedited data where the connection has none");
        expect(t_snd(caller, tsdu, 10, 0) == 10, "normal data after the refusal");
        count = read_tsdu(acceptor, received, sizeof received, sizeof received, &pieces);
        expect(count == 10, "it arrives");
    }

    expect(t_snddis(caller, NULL) == 0, "t_snddis");
    if (await_event(acceptor, T_DISCONNECT)) {
        memset(&discon, 0, sizeof discon);
        expect(t_rcvdis(acceptor, &discon) == 0, "t_rcvdis");
        expect(t_rcv(acceptor, received, sizeof received, &flags) == -1 && t_errno == TOUTSTATE,
               "no data after the disconnection");
    }
    t_free(indication, T_CALL);
    expect(t_close(caller) == 0 && t_close(acceptor) == 0 && t_close(listener) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

static unsigned from_hex(const char* text, unsigned char* out, unsigned room) {
    unsigned length = 0;
    while (text[0] && text[1] && length < room) {
        unsigned value;
        if (sscanf(text, "%2x", &value) != 1) break;
        out[length++] = (unsigned char)value;
        text += 2;
    }
    return length;
}

/* Sends `payload` as one unit to `address`; whether the provider took it. */
static int send_unit(int fd, const unsigned char* address, unsigned length, char* payload, unsigned size) {
    struct t_unitdata unit;
    memset(&unit, 0, sizeof unit);
    unit.addr.buf = (char*)address;
    unit.addr.len = length;
    unit.udata.buf = payload;
    unit.udata.len = size;
    return t_sndudata(fd, &unit) == 0;
}

static int connectionless(const char* nsap_text) {
    unsigned char nsap[20], first[64], second[64], from[64], where[64];
    char payload[] = "a unit of data", received[64], opt[64];
    unsigned nsap_length = from_hex(nsap_text, nsap, sizeof nsap);
    unsigned first_length = transport_address(first, "one", nsap, nsap_length);
    unsigned second_length = transport_address(second, "two", nsap, nsap_length);
    static const unsigned char no_address[] = {0};
    struct t_unitdata unit;
    struct t_uderr error;
    struct t_info info;
    int sender = open_bound("/dev/cltsdev", first, first_length, 0);
    int receiver = open_bound("/dev/cltsdev", second, second_length, 0);
    int flags = 0;

    expect(t_getinfo(sender, &info) == 0 && info.servtype == T_CLTS, "the provider is connectionless");
    expect(send_unit(sender, second, second_length, payload, sizeof payload), "t_sndudata");
    if (await_event(receiver, T_DATA)) {
        memset(&unit, 0, sizeof unit);
        unit.addr.buf = (char*)from;
        unit.addr.maxlen = sizeof from;
        unit.opt.buf = opt;
        unit.opt.maxlen = sizeof opt;
        unit.udata.buf = received;
        unit.udata.maxlen = sizeof received;
        expect(t_rcvudata(receiver, &unit, &flags) == 0, "t_rcvudata");
        expect(unit.udata.len == sizeof payload && memcmp(received, payload, sizeof payload) == 0,
               "the unit arrives intact");
        expect(unit.addr.len == first_length && memcmp(from, first, first_length) == 0, "from the sender");
        expect(flags == 0, "whole");
        printf("a unit of %u octets came\n", unit.udata.len);
    }

    expect(send_unit(sender, no_address, sizeof no_address, payload, sizeof payload), "t_sndudata to no address");
    if (await_event(sender, T_UDERR)) {
        memset(&error, 0, sizeof error);
        error.addr.buf = (char*)where;
        error.addr.maxlen = sizeof where;
        expect(t_rcvuderr(sender, &error) == 0, "t_rcvuderr");
        expect(error.addr.len == sizeof no_address && error.error != 0, "the error names the unit's address");
        printf("the unit to no address came back with error %ld\n", error.error);
    }
    expect(t_rcvuderr(sender, NULL) == -1 && t_errno == TNOUDERR, "no second error");
    expect(t_close(sender) == 0 && t_close(receiver) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "cots") == 0) return connection_mode(argv[2]);
    if (argc == 3 && strcmp(argv[1], "clts") == 0) return connectionless(argv[2]);
    fprintf(stderr, "usage: tli_program cots ADDRESS | clts NSAP\n");
    return 2;
}

/* A program in C99 over the installed transport layer interface, built with the flags of pkg-config kesta-tli.
 *
 *   tli_program cots ADDRESS   a listener on the RFC 1006 provider accepts on a second endpoint the connection of a
 *                              caller to ADDRESS (dotted IPv4); TSDUs go both ways, one read in parts, expedited data
 *                              as the provider offers it, and the caller's disconnection reaches the acceptor.
 *   tli_program clts NSAP      two endpoints of the connectionless provider at NSAP (hexadecimal) exchange a unit of
 *                              data, and one sent to no address comes back as an error.
 *   tli_program modes ADDRESS  endpoints over RFC 1006 follow O_NONBLOCK as fcntl sets and clears it after t_open,
 *                              and a non-blocking sender whose reader does not read meets flow control (TFLOW),
 *                              then goes on once the reader has taken all of it, intact.
 *   tli_program class4 NSAP    a caller and a listener of the connection-mode provider at NSAP (class 4 over CLNP)
 *                              exchange expedited data both ways, and normal data after it.
 *   tli_program ends ADDRESS   over RFC 1006, a caller disconnects while its data waits unread at a blocking
 *                              acceptor: looked at only, then read into the library by an expedited send. Either way
 *                              the acceptor's t_snd and t_rcv fail with TLOOK, without waiting, once the
 *                              disconnection has come, as t_look tells T_DISCONNECT, and the data before it is not
 *                              given.
 *   tli_program ended ADDRESS  over RFC 1006, blocking endpoints whose connection, call or indication the peer has
 *                              ended: an acceptor after the caller's disconnection, a caller whose call no one
 *                              listens for, a listener whose caller withdraws before the accept. t_snddis fails with
 *                              TLOOK, without waiting, whether t_look (or the non-blocking t_connect) has told the
 *                              disconnection or it only waits at the stream, and so do t_rcvconnect and t_accept;
 *                              t_unbind and t_optmgmt are out of state until t_rcvdis takes it.
 *   tli_program signals ADDRESS over RFC 1006, blocking endpoints that wait for an event (a listen, a connect's
 *                              answer, a read) or for room to send are ended by a signal the program catches, with
 *                              TSYSERR and EINTR, and take nothing: the next call finds what came meanwhile.
 *
 * Its status is 0 when every result is the one expected, else it says what differed. */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <kesta/tli.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

static int open_bound_as(const char* node, int oflag, const unsigned char* address, unsigned length, unsigned qlen) {
    struct t_bind request;
    int fd = t_open(node, oflag, NULL);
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

static int open_bound(const char* node, const unsigned char* address, unsigned length, unsigned qlen) {
    return open_bound_as(node, O_RDWR | O_NONBLOCK, address, length, qlen);
}

/* Sets or clears O_NONBLOCK on the descriptor itself; whether it could. */
static int set_nonblocking(int fd, int nonblocking) {
    int mode = fcntl(fd, F_GETFL);
    if (mode < 0) return 0;
    return fcntl(fd, F_SETFL, nonblocking ? mode | O_NONBLOCK : mode & ~O_NONBLOCK) == 0;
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

/* Connects the non-blocking `caller` to `destination`, where `listener` listens and accepts on `acceptor`; whether
 * the connection was made. */
static int connect_pair(int caller, int listener, int acceptor, const unsigned char* destination, unsigned length) {
    struct t_call request;
    struct t_call* indication;
    int connected;
    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)destination;
    request.addr.len = length;
    expect(t_connect(caller, &request, NULL) == -1 && t_errno == TNODATA, "t_connect goes on without waiting");
    if (!await_event(listener, T_LISTEN)) return 0;
    indication = (struct t_call*)t_alloc(listener, T_CALL, T_ALL);
    expect(indication != NULL, "t_alloc of a call");
    if (!indication) return 0;
    expect(t_listen(listener, indication) == 0, "t_listen");
    connected = t_accept(listener, acceptor, indication) == 0;
    expect(connected, "t_accept on a second endpoint");
    t_free(indication, T_CALL);
    if (!connected || !await_event(caller, T_CONNECT)) return 0;
    connected = t_rcvconnect(caller, NULL) == 0;
    expect(connected, "t_rcvconnect");
    return connected;
}

/* The endpoints of a connection over RFC 1006: a listener at TSEL on the node, an acceptor and a caller, and the
 * address at which the caller finds the listener through the peer (dotted IPv4). */
struct rfc1006_endpoints {
    int listener, acceptor, caller;
    unsigned char destination[32];
    unsigned destination_length;
};

/* Opens and binds the endpoints; whether the peer's address reads. */
static int open_rfc1006_endpoints(const char* peer, const char* tsel, struct rfc1006_endpoints* endpoints) {
    static const unsigned char rk6[] = {'r', 'k', '6'};
    unsigned char network[4], listening[32];
    unsigned listening_length = transport_address(listening, tsel, rk6, sizeof rk6);
    if (inet_pton(AF_INET, peer, network) != 1) return 0;
    endpoints->destination_length = transport_address(endpoints->destination, tsel, network, sizeof network);
    endpoints->listener = open_bound("/dev/itotdev", listening, listening_length, 1);
    endpoints->acceptor = open_bound("/dev/itotdev", NULL, 0, 0);
    endpoints->caller = open_bound("/dev/itotdev", NULL, 0, 0);
    return 1;
}

static int connection_mode(const char* peer) {
    struct rfc1006_endpoints endpoints;
    struct t_info info;
    struct t_discon discon;
    static char tsdu[3000], received[3000];
    char expedited[] = "urgent";
    int listener, acceptor, caller, pieces = 0, flags = 0, count;

    if (!open_rfc1006_endpoints(peer, "tli", &endpoints)) return 2;
    listener = endpoints.listener;
    acceptor = endpoints.acceptor;
    caller = endpoints.caller;
    expect(t_getinfo(caller, &info) == 0 && info.servtype == T_COTS, "the provider is connection-mode");
    if (!connect_pair(caller, listener, acceptor, endpoints.destination, endpoints.destination_length)) return 1;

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
    expect(t_close(caller) == 0 && t_close(acceptor) == 0 && t_close(listener) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

/* The octet at `position` of the data that the flow-control run sends. */
static char pattern(unsigned long position) {
    return (char)(position % 251);
}

/* Reads the `total` octets of the run's data from `position` on; whether they came intact. */
static int read_pattern(int fd, unsigned long position, unsigned long total) {
    static char piece[8192];
    unsigned long got = 0;
    while (got < total) {
        int flags = 0, count, i;
        if (!await_event(fd, T_DATA)) return 0;
        count = t_rcv(fd, piece, sizeof piece, &flags);
        if (count < 0) return 0;
        for (i = 0; i < count; ++i)
            if (piece[i] != pattern(position + got + (unsigned long)i)) return 0;
        got += (unsigned long)count;
    }
    return 1;
}

/* Sends the run's next `sizeof chunk` octets from `position`: the count sent, or -1 with t_errno. */
static int send_pattern(int fd, unsigned long position) {
    static char chunk[4096];
    unsigned i;
    for (i = 0; i < sizeof chunk; ++i) chunk[i] = pattern(position + i);
    return t_snd(fd, chunk, sizeof chunk, 0);
}

/* Disconnects `caller`, which `acceptor` learns. */
static void disconnect(int caller, int acceptor) {
    expect(t_snddis(caller, NULL) == 0, "t_snddis");
    if (await_event(acceptor, T_DISCONNECT)) expect(t_rcvdis(acceptor, NULL) == 0, "t_rcvdis");
}

static void waited_too_long(int signal) {
    static const char said[] = "tli_program: a call waited where the descriptor's mode says it must not\n";
    ssize_t written = write(2, said, sizeof said - 1);
    (void)signal;
    (void)written;
    _exit(3);
}

/* From now on, a call that has not returned within `seconds` ends the program: it waited where it must not. */
static void forbid_waiting(unsigned seconds) {
    struct sigaction alarm_action;
    memset(&alarm_action, 0, sizeof alarm_action);
    alarm_action.sa_handler = waited_too_long;
    sigaction(SIGALRM, &alarm_action, NULL);
    alarm(seconds);
}

static int descriptor_modes(const char* peer) {
    static const unsigned char rk6[] = {'r', 'k', '6'};
    const unsigned long most = 1024ul * 1024ul * 1024ul;
    unsigned char network[4], listening[32], destination[32], nobody[32];
    unsigned listening_length = transport_address(listening, "tlm", rk6, sizeof rk6);
    unsigned destination_length, nobody_length;
    unsigned long sent = 0;
    struct t_call request;
    struct t_call* call;
    int listener, acceptor, caller, count, round, went = 0;

    if (inet_pton(AF_INET, peer, network) != 1) return 2;
    destination_length = transport_address(destination, "tlm", network, sizeof network);
    nobody_length = transport_address(nobody, "nobody", network, sizeof network);

    /* A call that waits where the descriptor's mode says it must not ends the program. */
    forbid_waiting(20);

    /* Opened blocking, then made non-blocking: a listen with nothing to take does not wait. */
    listener = open_bound_as("/dev/itotdev", O_RDWR, listening, listening_length, 1);
    call = (struct t_call*)t_alloc(listener, T_CALL, T_ALL);
    expect(call != NULL && set_nonblocking(listener, 1), "fcntl sets O_NONBLOCK");
    expect(t_listen(listener, call) == -1 && t_errno == TNODATA, "t_listen follows O_NONBLOCK set after t_open");
    t_free(call, T_CALL);

    /* Opened non-blocking, then made blocking: a connect waits for its answer, here the refusal of a TSEL that
     * no one listens at. */
    caller = open_bound("/dev/itotdev", NULL, 0, 0);
    expect(set_nonblocking(caller, 0), "fcntl clears O_NONBLOCK");
    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)nobody;
    request.addr.len = nobody_length;
    expect(t_connect(caller, &request, NULL) == -1 && t_errno == TLOOK,
           "t_connect follows O_NONBLOCK cleared after t_open: it waits for the answer, a refusal");
    expect(t_look(caller) == T_DISCONNECT && t_rcvdis(caller, NULL) == 0, "the refusal is a disconnection");

    /* Non-blocking again, the caller sends to an acceptor that reads nothing yet, until flow control stops it. */
    alarm(0);
    expect(set_nonblocking(caller, 1), "fcntl sets O_NONBLOCK again");
    acceptor = open_bound("/dev/itotdev", NULL, 0, 0);
    if (!connect_pair(caller, listener, acceptor, destination, destination_length)) return 1;
    while ((count = send_pattern(caller, sent)) > 0 && sent < most) sent += (unsigned long)count;
    expect(count == -1 && t_errno == TFLOW, "a non-blocking t_snd under flow control fails with TFLOW");
    printf("the sender met flow control after %lu octets\n", sent);
    expect(read_pattern(acceptor, 0, sent), "all that went before it arrives intact");
    /* Read, it lets the sender go on. */
    for (round = 0; round < 2000 && !went; ++round) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        count = send_pattern(caller, sent);
        went = count == 4096;
        if (count == -1 && t_errno == TFLOW)
            nanosleep(&pause, NULL);
        else if (!went)
            break;
    }
    expect(went, "the sender goes on once the reader has read");
    expect(went && read_pattern(acceptor, sent, 4096), "and what it sends then arrives");
    disconnect(caller, acceptor);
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

static int class4(const char* nsap_text) {
    unsigned char nsap[20], listening[64], accepting[64], calling[64];
    char expedited[] = "urgent", answer[] = "seen", normal[] = "after it", received[64];
    unsigned nsap_length = from_hex(nsap_text, nsap, sizeof nsap);
    unsigned listening_length = transport_address(listening, "x4l", nsap, nsap_length);
    unsigned accepting_length = transport_address(accepting, "x4a", nsap, nsap_length);
    unsigned calling_length = transport_address(calling, "x4c", nsap, nsap_length);
    struct t_info info;
    int listener = open_bound("/dev/vcdev", listening, listening_length, 1);
    int acceptor = open_bound("/dev/vcdev", accepting, accepting_length, 0);
    int caller = open_bound("/dev/vcdev", calling, calling_length, 0);
    int flags = 0, count;

    expect(t_getinfo(caller, &info) == 0 && info.etsdu > 0, "the provider offers expedited data");
    if (!connect_pair(caller, listener, acceptor, listening, listening_length)) return 1;
    expect(t_snd(caller, expedited, sizeof expedited, T_EXPEDITED) == (int)sizeof expedited, "t_snd of expedited data");
    if (await_event(acceptor, T_EXDATA)) {
        count = t_rcv(acceptor, received, sizeof received, &flags);
        expect(count == (int)sizeof expedited && flags == T_EXPEDITED &&
                   memcmp(received, expedited, sizeof expedited) == 0,
               "the expedited data arrives as such, whole");
    }
    expect(t_snd(acceptor, answer, sizeof answer, T_EXPEDITED) == (int)sizeof answer, "t_snd of expedited data back");
    if (await_event(caller, T_EXDATA)) {
        count = t_rcv(caller, received, sizeof received, &flags);
        expect(count == (int)sizeof answer && flags == T_EXPEDITED && memcmp(received, answer, sizeof answer) == 0,
               "and arrives so at the caller");
    }
    expect(t_snd(caller, normal, sizeof normal, 0) == (int)sizeof normal, "t_snd of normal data");
    if (await_event(acceptor, T_DATA)) {
        count = t_rcv(acceptor, received, sizeof received, &flags);
        expect(count == (int)sizeof normal && flags == 0 && memcmp(received, normal, sizeof normal) == 0,
               "normal data follows as such");
    }
    printf("expedited data of %u and %u octets went over class 4, ETSDU %ld\n", (unsigned)sizeof expedited,
           (unsigned)sizeof answer, info.etsdu);
    disconnect(caller, acceptor);
    expect(t_close(caller) == 0 && t_close(acceptor) == 0 && t_close(listener) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

/* Waits up to 20 seconds for input at the descriptor, as poll(2) shows it, without a call of the library that might
 * take it; whether it came. */
static int await_input(int fd) {
    struct pollfd entry;
    entry.fd = fd;
    entry.events = POLLIN;
    entry.revents = 0;
    return poll(&entry, 1, 20000) == 1;
}

static int disconnection_behind_data(const char* peer) {
    struct rfc1006_endpoints endpoints;
    char tsdu[] = "before the end", reply[] = "more", expedited[] = "urgent", received[64];
    struct timespec pause = {0, 10 * 1000 * 1000};
    int listener, acceptor, caller, count = 0, flags = 0, round;

    if (!open_rfc1006_endpoints(peer, "tld", &endpoints)) return 2;
    listener = endpoints.listener;
    acceptor = endpoints.acceptor;
    caller = endpoints.caller;

    /* The acceptor blocks: none of its calls below has to wait, the looks for the disconnection neither. */
    expect(set_nonblocking(acceptor, 0), "fcntl clears O_NONBLOCK");
    forbid_waiting(60);

    /* Data that the acceptor has only looked at. Until the disconnection comes behind it the acceptor sends; from
     * then on its sends fail. */
    if (!connect_pair(caller, listener, acceptor, endpoints.destination, endpoints.destination_length)) return 1;
    expect(t_snd(caller, tsdu, sizeof tsdu, 0) == (int)sizeof tsdu, "t_snd of a TSDU");
    if (!await_event(acceptor, T_DATA)) return 1;
    expect(t_snd(acceptor, reply, sizeof reply, 0) == (int)sizeof reply, "unread data alone ends nothing");
    expect(t_snddis(caller, NULL) == 0, "t_snddis");
    for (round = 0; round < 2000; ++round) {
        count = t_snd(acceptor, reply, sizeof reply, 0);
        if (count != (int)sizeof reply) break;
        nanosleep(&pause, NULL);
    }
    expect(count == -1 && t_errno == TLOOK, "t_snd fails with TLOOK once the disconnection has come behind the data");
    expect(t_look(acceptor) == T_DISCONNECT, "t_look tells the disconnection");
    expect(t_rcv(acceptor, received, sizeof received, &flags) == -1 && t_errno == TLOOK,
           "t_rcv gives none of the data before it");
    expect(t_rcvdis(acceptor, NULL) == 0, "t_rcvdis");
    printf("t_snd met the disconnection after %d sends\n", round);

    /* Data that an expedited send read into the library, as it reads whatever waits for the provider's answer. */
    if (!connect_pair(caller, listener, acceptor, endpoints.destination, endpoints.destination_length)) return 1;
    expect(t_snd(caller, tsdu, sizeof tsdu, 0) == (int)sizeof tsdu, "t_snd of a TSDU");
    if (!await_event(acceptor, T_DATA)) return 1;
    count = t_snd(acceptor, expedited, sizeof expedited, T_EXPEDITED);
    expect(count == (int)sizeof expedited || (count == -1 && t_errno == TNOTSUPPORT), "t_snd of expedited data");
    expect(t_snddis(caller, NULL) == 0, "t_snddis");
    expect(await_input(acceptor), "the disconnection reaches the acceptor");
    expect(t_rcv(acceptor, received, sizeof received, &flags) == -1 && t_errno == TLOOK,
           "t_rcv gives none of the data before the disconnection, first call as it is");
    expect(t_snd(acceptor, reply, sizeof reply, 0) == -1 && t_errno == TLOOK, "nor does t_snd send");
    expect(t_look(acceptor) == T_DISCONNECT && t_rcvdis(acceptor, NULL) == 0, "the disconnection is taken");
    expect(t_look(acceptor) == 0, "and the data went with it");
    alarm(0);
    expect(t_close(caller) == 0 && t_close(acceptor) == 0 && t_close(listener) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

static int ended_by_the_peer(const char* peer) {
    struct rfc1006_endpoints endpoints;
    struct t_call request;
    struct t_call* indication;
    struct t_discon discon;
    struct t_optmgmt defaults;
    unsigned char network[4], nobody[32];
    char octet[] = "x";
    int listener, acceptor, caller, looked, refused_at_once;

    if (!open_rfc1006_endpoints(peer, "tle", &endpoints) || inet_pton(AF_INET, peer, network) != 1) return 2;
    listener = endpoints.listener;
    acceptor = endpoints.acceptor;
    caller = endpoints.caller;
    memset(&defaults, 0, sizeof defaults);
    defaults.flags = T_DEFAULT;

    /* The acceptor blocks: a call on what the peer has ended is answered at once. */
    expect(set_nonblocking(acceptor, 0), "fcntl clears O_NONBLOCK");
    forbid_waiting(60);
    for (looked = 0; looked < 2; ++looked) {
        if (!connect_pair(caller, listener, acceptor, endpoints.destination, endpoints.destination_length)) return 1;
        expect(t_snddis(caller, NULL) == 0, "t_snddis");
        expect(looked ? await_input(acceptor) && t_look(acceptor) == T_DISCONNECT : await_input(acceptor),
               "the disconnection reaches the acceptor");
        expect(t_snddis(acceptor, NULL) == -1 && t_errno == TLOOK,
               looked ? "t_snddis of a connection whose end t_look told fails with TLOOK"
                      : "t_snddis of a connection whose end waits at the stream fails with TLOOK");
        expect(t_snd(acceptor, octet, 1, 0) == -1 && t_errno == TLOOK, "so does t_snd");
        expect(t_unbind(acceptor) == -1 && t_errno == TOUTSTATE, "t_unbind leaves the acceptor where it is");
        expect(t_optmgmt(acceptor, &defaults, NULL) == -1 && t_errno == TOUTSTATE,
               "t_optmgmt is out of state too, though the provider is idle");
        expect(t_look(acceptor) == T_DISCONNECT, "t_look tells the disconnection");
        memset(&discon, 0, sizeof discon);
        expect(t_rcvdis(acceptor, &discon) == 0 && discon.sequence == -1, "t_rcvdis takes it");
        expect(t_snddis(acceptor, NULL) == -1 && t_errno == TOUTSTATE, "and the acceptor is idle");
        expect(t_optmgmt(acceptor, &defaults, NULL) == 0, "t_optmgmt reads an idle acceptor's options");
    }

    /* A call to a TSEL that no one listens at is refused. */
    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)nobody;
    request.addr.len = transport_address(nobody, "nobody", network, sizeof network);
    refused_at_once = t_connect(caller, &request, NULL) == -1 && t_errno == TLOOK;
    expect(refused_at_once || t_errno == TNODATA, "t_connect goes on without waiting, unless refused already");
    expect(set_nonblocking(caller, 0), "fcntl clears O_NONBLOCK on the caller");
    expect(refused_at_once || await_input(caller), "the refusal reaches the caller");
    expect(t_snddis(caller, NULL) == -1 && t_errno == TLOOK, "t_snddis of a refused call fails with TLOOK");
    expect(t_rcvconnect(caller, NULL) == -1 && t_errno == TLOOK, "so does t_rcvconnect, without waiting");
    expect(t_look(caller) == T_DISCONNECT && t_rcvdis(caller, NULL) == 0, "t_rcvdis takes the refusal");
    expect(set_nonblocking(caller, 1), "fcntl sets O_NONBLOCK on the caller again");

    /* A caller withdraws before its indication is accepted. */
    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)endpoints.destination;
    request.addr.len = endpoints.destination_length;
    expect(t_connect(caller, &request, NULL) == -1 && t_errno == TNODATA, "t_connect goes on without waiting");
    if (!await_event(listener, T_LISTEN)) return 1;
    indication = (struct t_call*)t_alloc(listener, T_CALL, T_ALL);
    expect(indication != NULL && t_listen(listener, indication) == 0, "t_listen");
    if (!indication) return 1;
    expect(set_nonblocking(listener, 0), "fcntl clears O_NONBLOCK on the listener");
    expect(t_snddis(caller, NULL) == 0, "the caller withdraws");
    expect(await_input(listener), "the withdrawal reaches the listener");
    expect(t_accept(listener, acceptor, indication) == -1 && t_errno == TLOOK,
           "t_accept of a withdrawn indication fails with TLOOK");
    expect(t_snddis(listener, indication) == -1 && t_errno == TLOOK, "so does its refusal with t_snddis");
    memset(&discon, 0, sizeof discon);
    expect(
        t_look(listener) == T_DISCONNECT && t_rcvdis(listener, &discon) == 0 && discon.sequence == indication->sequence,
        "t_rcvdis takes the withdrawal of that indication");
    expect(t_look(listener) == 0, "and nothing else waits");
    t_free(indication, T_CALL);
    alarm(0);
    expect(set_nonblocking(listener, 1), "fcntl sets O_NONBLOCK on the listener again");
    if (!connect_pair(caller, listener, acceptor, endpoints.destination, endpoints.destination_length)) return 1;
    printf("t_snddis, t_rcvconnect and t_accept met the peer's disconnections; the refusal came %s\n",
           refused_at_once ? "before t_connect returned" : "after t_connect");
    disconnect(caller, acceptor);
    expect(t_close(caller) == 0 && t_close(acceptor) == 0 && t_close(listener) == 0, "t_close");
    return failures == 0 ? 0 : 1;
}

static volatile sig_atomic_t signals_caught = 0;

static void catch_signal(int signal) {
    (void)signal;
    ++signals_caught;
}

/* Has a child send the program SIGUSR1 in a fifth of a second, while the call after this one waits. */
static pid_t signal_soon(void) {
    pid_t child = fork();
    if (child == 0) {
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, NULL);
        kill(getppid(), SIGUSR1);
        _exit(0);
    }
    return child;
}

/* Whether the call that `signal_soon` came during was ended by its signal, with TSYSERR and EINTR. */
static int ended_by_signal(pid_t child, int result) {
    int error = errno, caught;
    waitpid(child, NULL, 0);
    caught = signals_caught;
    signals_caught = 0;
    return result == -1 && t_errno == TSYSERR && error == EINTR && caught == 1;
}

static int signals(const char* peer) {
    struct rfc1006_endpoints endpoints;
    struct sigaction action;
    struct t_call request, *call;
    static char block[4096], in[16];
    int flags = 0, count = 0, rounds = 0;
    pid_t child;

    memset(&action, 0, sizeof action);
    action.sa_handler = catch_signal;
    sigaction(SIGUSR1, &action, NULL);
    /* A call that the signal does not end ends the program. */
    forbid_waiting(30);
    if (!open_rfc1006_endpoints(peer, "tsig", &endpoints)) return 2;
    call = (struct t_call*)t_alloc(endpoints.listener, T_CALL, T_ALL);
    expect(call != NULL && set_nonblocking(endpoints.listener, 0) && set_nonblocking(endpoints.caller, 0) &&
               set_nonblocking(endpoints.acceptor, 0),
           "blocking endpoints");
    if (!call) return 1;

    child = signal_soon();
    expect(ended_by_signal(child, t_listen(endpoints.listener, call)), "a signal ends a t_listen with none to take");

    /* The listener accepts only once the caller's wait has been ended. */
    memset(&request, 0, sizeof request);
    request.addr.buf = (char*)endpoints.destination;
    request.addr.len = endpoints.destination_length;
    child = signal_soon();
    expect(ended_by_signal(child, t_connect(endpoints.caller, &request, NULL)),
           "a signal ends a t_connect waiting for its answer");
    expect(t_listen(endpoints.listener, call) == 0, "the request went: the listener takes it");
    expect(t_accept(endpoints.listener, endpoints.acceptor, call) == 0, "t_accept");
    expect(t_rcvconnect(endpoints.caller, NULL) == 0, "t_rcvconnect takes the answer of the ended t_connect");

    child = signal_soon();
    expect(ended_by_signal(child, t_rcv(endpoints.acceptor, in, sizeof in, &flags)),
           "a signal ends a t_rcv with nothing to read");
    expect(t_snd(endpoints.caller, (char*)"after", 5, 0) == 5, "t_snd");
    expect(t_rcv(endpoints.acceptor, in, sizeof in, &flags) == 5 && memcmp(in, "after", 5) == 0,
           "the next t_rcv takes what came meanwhile");

    /* The acceptor reads nothing: the caller's stream fills, and a blocking send waits for room. */
    set_nonblocking(endpoints.caller, 1);
    while (rounds++ < 100000 && t_snd(endpoints.caller, block, sizeof block, 0) == (int)sizeof block) ++count;
    expect(t_errno == TFLOW, "the non-blocking sender meets flow control");
    set_nonblocking(endpoints.caller, 0);
    child = signal_soon();
    expect(ended_by_signal(child, t_snd(endpoints.caller, block, sizeof block, 0)),
           "a signal ends a t_snd waiting for room, none of it sent");
    alarm(0);
    printf("%d blocks went before flow control; each wait ended by its signal\n", count);
    t_free(call, T_CALL);
    expect(t_close(endpoints.caller) == 0 && t_close(endpoints.acceptor) == 0 && t_close(endpoints.listener) == 0,
           "t_close");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "cots") == 0) return connection_mode(argv[2]);
    if (argc == 3 && strcmp(argv[1], "clts") == 0) return connectionless(argv[2]);
    if (argc == 3 && strcmp(argv[1], "modes") == 0) return descriptor_modes(argv[2]);
    if (argc == 3 && strcmp(argv[1], "class4") == 0) return class4(argv[2]);
    if (argc == 3 && strcmp(argv[1], "ends") == 0) return disconnection_behind_data(argv[2]);
    if (argc == 3 && strcmp(argv[1], "ended") == 0) return ended_by_the_peer(argv[2]);
    if (argc == 3 && strcmp(argv[1], "signals") == 0) return signals(argv[2]);
    fprintf(stderr,
            "usage: tli_program cots ADDRESS | clts NSAP | modes ADDRESS | class4 NSAP | ends ADDRESS | ended ADDRESS "
            "| signals ADDRESS\n");
    return 2;
}

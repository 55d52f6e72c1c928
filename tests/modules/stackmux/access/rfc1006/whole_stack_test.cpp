// ISO transport over TCP through a whole running stack: stackhost with the stack stackplumbd builds from the
// shipped configuration, a TPI listener on itotdev, and a peer that speaks RFC 1006 over a loopback socket.
// tpi_fixture.h first: it names TPI's socket options before <sys/socket.h> makes macros of them.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "../../../../system/host_process.h"
#include "base/files.h"
#include "captured_calls.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

/// A TPI message read from a stream: its control part and whether it came at high priority.
struct Arrival {
    Octets control;
    // Empty both when the message had no data part and when that part held no octets, as get
    // copies a part only if its length is above 0.
    Octets data;
    bool high_priority = false;
};

class Rfc1006WholeStack : public ::testing::Test {
protected:
    // The port is picked first because the host's configuration has to name it and tcp_peer
    // connects to it later. The host must be running, with the configuration in its root, before
    // the stack is built. When access methods are lacking the test is skipped, and daemon keeps
    // its 0.
    void SetUp() override {
        port = free_port();
        host.emplace("[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
        ASSERT_EQ(host->start().status, 0);
        host->root.write("/etc/DARIvave/stackplumb/stackplumbd.conf",
                         contents(source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
        const BuiltStack built = build_stack(*host);
        if (built.lacks_methods) GTEST_SKIP() << "the stack lacks access methods";
        ASSERT_EQ(built.failure, "");
        daemon = built.daemon;
    }

    // Streams are closed before the daemon is ended; the host goes last, when the fixture's
    // members are destroyed.
    void TearDown() override {
        for (int fd : streams) str_close(fd);
        end_daemon(daemon);
    }

    // Only descriptors that opened are remembered for TearDown. A failure is reported here but
    // still returned as a negative number, so callers check it before going on.
    int open_stream(const char* node) {
        int fd = str_open(node, O_RDWR);
        EXPECT_GE(fd, 0) << node;
        if (fd >= 0) streams.push_back(fd);
        return fd;
    }

    // strbuf has no const form, hence the casts; the octets are only read. Sending uses len, not
    // maxlen, which stays 0. Empty data is passed as a null pointer, so the message has no data
    // part at all instead of one of length zero. A failed ASSERT returns from put alone.
    static void put(int fd, OctetSpan control, bool high_priority = false, OctetSpan data = {}) {
        strbuf part{0, static_cast<int>(control.size()),
                    reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
        strbuf data_part{0, static_cast<int>(data.size()),
                         reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
        ASSERT_EQ(str_putmsg(fd, &part, data.empty() ? nullptr : &data_part, high_priority ? RS_HIPRI : 0), 0);
    }

    // Waits for ordinary and high-priority messages alike. The result is empty on a timeout, a
    // failed poll or a failed read, so callers check it before use. Flags of 0 ask for whatever
    // message is first, and afterwards tell whether it was a high-priority one. A part that is
    // absent comes back with a length of -1, which is why the lengths are compared with 0 before
    // copying.
    static std::optional<Arrival> get(int fd, int wait_ms = 5000) {
        pollfd entry{fd, POLLIN | POLLPRI, 0};
        if (str_poll(&entry, 1, wait_ms) != 1) return std::nullopt;
        std::vector<char> control(STR_MAX_CONTROL), data(STR_MAX_DATA);
        strbuf control_part{static_cast<int>(control.size()), 0, control.data()};
        strbuf data_part{static_cast<int>(data.size()), 0, data.data()};
        int flags = 0;
        if (str_getmsg(fd, &control_part, &data_part, &flags) < 0) return std::nullopt;
        Arrival arrival;
        if (control_part.len > 0) arrival.control.assign(control.begin(), control.begin() + control_part.len);
        if (data_part.len > 0) arrival.data.assign(data.begin(), data.begin() + data_part.len);
        arrival.high_priority = (flags & RS_HIPRI) != 0;
        return arrival;
    }

    // Reads a big-endian word as signed, so 00 00 00 03 gives 3.
    static std::int32_t word(const Octets& control, std::size_t at) {
        return static_cast<std::int32_t>(be32_at(control, at));
    }
    static std::uint32_t be32_at(const Octets& control, std::size_t at) {
        // A message too short for the word gives all ones, which word turns into -1. A truncated
        // answer then fails a comparison instead of being read past its end.
        if (control.size() < at + 4) return 0xFFFFFFFF;
        return std::uint32_t{control[at]} << 24 | std::uint32_t{control[at + 1]} << 16 |
               std::uint32_t{control[at + 2]} << 8 | control[at + 3];
    }

    /// An itotdev stream bound as a listener to TSEL "b" on the TCP network ("rk6"); its acceptor id.
    std::int32_t listen_on_b(int fd) { return listen_on(fd, as_octets("b")); }

    /// An itotdev stream bound as a listener to `tsel` on the TCP network; its acceptor id.
    std::int32_t listen_on(int fd, OctetSpan tsel) {
        // The address is a length octet and the selector, then a length octet and the network
        // name. For TSEL "b" that is 01 62 03 72 6B 36, six octets. One octet holds the length, so
        // a selector can have at most 255.
        Octets address{static_cast<std::uint8_t>(tsel.size())};
        append(address, tsel);
        append(address, hex("03 72 6B 36"));
        tpi::TBindReq bind;
        bind.ADDR_length = static_cast<std::int32_t>(address.size());
        // Offsets count from the start of the control part, so sizeof bind places the address
        // right behind the fixed record.
        bind.ADDR_offset = static_cast<std::int32_t>(sizeof bind);
        // Asks for one outstanding connection indication; it is this number that makes the stream
        // a listener.
        bind.CONIND_number = 1;
        Octets request = to_octets(octets_of(bind));
        append(request, address);
        put(fd, request);
        auto ack = get(fd);
        EXPECT_TRUE(ack && word(ack->control, 0) == tpi::T_BIND_ACK) << (ack ? shown(ack->control) : "nothing");
        // The acceptor id is asked for once the bind is acknowledged, and at high priority.
        // accept_on needs it to name the stream that takes the connection. Since this function
        // returns a value it can't use ASSERT; without an answer it returns -1.
        tpi::TCapabilityReq capability;
        capability.CAP_bits1 = tpi::TC1_ACCEPTOR_ID;
        put(fd, octets_of(capability), true);
        auto answer = get(fd);
        EXPECT_TRUE(answer && word(answer->control, 0) == tpi::T_CAPABILITY_ACK);
        return answer ? word(answer->control, offsetof(tpi::TCapabilityAck, ACCEPTOR_id)) : -1;
    }

    /// Takes the connection indication on `fd` and accepts it there.
    void accept_on(int fd, std::int32_t acceptor) {
        auto indication = get(fd);
        ASSERT_TRUE(indication);
        ASSERT_EQ(word(indication->control, 0), tpi::T_CONN_IND) << shown(indication->control);
        tpi::TConnRes response;
        response.ACCEPTOR_id = acceptor;
        // The sequence number ties the response to the indication just read, and the acceptor id
        // names the stream that takes the connection.
        response.SEQ_number = word(indication->control, offsetof(tpi::TConnInd, SEQ_number));
        put(fd, octets_of(response));
        // The acknowledgement has to be read here, or the caller's next get would return it in
        // place of data.
        auto ok = get(fd);
        ASSERT_TRUE(ok);
        EXPECT_EQ(word(ok->control, 0), tpi::T_OK_ACK) << shown(ok->control);
    }

    // A plain socket on the loopback address, outside the streams under test. It is not kept in
    // streams, so the test that opened it closes it.
    int tcp_peer() {
        int peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return peer;
    }

    /// What arrives on `peer` until it has `wanted` octets, the peer closes, or a wait of five seconds ends.
    static Octets arrivals(int peer, std::size_t wanted, bool* closed = nullptr) {
        // May return more than wanted, since each read takes up to 4096 octets, or fewer after a
        // timeout. The five seconds start anew with each arrival. closed is written only if recv
        // ends the loop: true when the peer has closed, false on an error. In the other cases it
        // keeps its value, so the caller has to initialise it.
        Octets got;
        pollfd entry{peer, POLLIN, 0};
        while (got.size() < wanted && poll(&entry, 1, 5000) == 1) {
            std::uint8_t buffer[4096];
            ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed != nullptr) *closed = n == 0;
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // Optional because the host is created in SetUp, when the port is known.
    std::optional<HostProcess> host;
    std::uint16_t port = 0;
    pid_t daemon = 0;
    std::vector<int> streams;
};

/// The TPKT header and a DT's three octets: LI, code and the end mark.
constexpr std::size_t dt_header = 7;

// A CR of 17 octets (0x11) with source reference 0007, calling TSEL "a" (C1 01 61) and called TSEL
// "b" (C2 01 62). It proposes no TPDU size, yet the CC expected below states code 0B, 2048.
const Octets cr_from_a_to_b = hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62");

TEST_F(Rfc1006WholeStack, ACrToAListenerIsAnsweredWithTheCcWholeOrAnOctetAtATimeAndALongTsduLeavesInFullDts) {
    const int listener = open_stream("/dev/itotdev");
    ASSERT_GE(listener, 0);
    const std::int32_t acceptor = listen_on_b(listener);

    const int whole = tcp_peer();
    ASSERT_EQ(send(whole, cr_from_a_to_b.data(), cr_from_a_to_b.size(), 0),
              static_cast<ssize_t>(cr_from_a_to_b.size()));
    accept_on(listener, acceptor);
    // The CC turns the references round: 0007, the caller's, is now the destination, and 0001 is
    // the first one the stack gives out.
    EXPECT_EQ(shown(arrivals(whole, 17)), "03 00 00 11 0C D0 00 07 00 01 00 C0 01 0B C6 01 00");
    // A TSDU of 5000 octets leaves in DTs of the negotiated 2048, the end mark on the last only.
    const Octets tsdu = pattern(5000);
    put(listener, octets_of(tpi::TData{tpi::T_DATA_REQ, 0}), false, tsdu);
    const Octets wire = arrivals(whole, 2052 + 2052 + 917);
    std::vector<std::size_t> lengths;
    Octets carried;
    // Walks the TPKTs by the big-endian length in octets 2 and 3 of each. A length below 7, or one
    // that runs past what arrived, ends the walk; otherwise a length of 0 would loop for ever. The
    // end mark is octet 6 and is expected only where a packet ends exactly at the end of the data.
    for (std::size_t at = 0; at + dt_header < wire.size();) {
        const std::size_t length = static_cast<std::size_t>(wire[at + 2] << 8 | wire[at + 3]);
        if (length < dt_header || at + length > wire.size()) break;
        lengths.push_back(length);
        EXPECT_EQ(wire[at + 6], at + length == wire.size() ? 0x80 : 0x00) << "the end mark of DT " << lengths.size();
        carried.insert(carried.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + dt_header),
                       wire.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{2052, 2052, 917}));
    EXPECT_EQ(carried, tsdu);

    // The listener took the first connection itself; a second stream listens for the next.
    const int second = open_stream("/dev/itotdev");
    ASSERT_GE(second, 0);
    close(whole);
    // The first stream is taken off the list before it is closed, so TearDown doesn't close the
    // same descriptor again. It is closed before the second stream binds to "b".
    const int retired = streams.front();
    streams.erase(streams.begin());
    str_close(retired);
    const std::int32_t next_acceptor = listen_on_b(second);
    const int slow = tcp_peer();
    // Sent one octet at a time, the CR has to be pieced together by the receiver before it can be
    // answered. The CC must be the same as for the whole CR.
    for (std::uint8_t octet : cr_from_a_to_b) ASSERT_EQ(send(slow, &octet, 1, 0), 1);
    accept_on(second, next_acceptor);
    // The same CC but for its source reference, the next one.
    EXPECT_EQ(shown(arrivals(slow, 17)), "03 00 00 11 0C D0 00 07 00 02 00 C0 01 0B C6 01 00");
    close(slow);
}

TEST_F(Rfc1006WholeStack, AConnectionFromAToBOverLoopbackCarriesATsduWhole) {
    const int listener = open_stream("/dev/itotdev");
    const int caller = open_stream("/dev/itotdev");
    ASSERT_GE(listener, 0);
    ASSERT_GE(caller, 0);
    const std::int32_t acceptor = listen_on_b(listener);
    // The caller binds as TSEL "a" on the network "rk6", in the address layout that listen_on
    // uses.
    const Octets own = hex("01 61 03 72 6B 36");
    tpi::TBindReq bind;
    bind.ADDR_length = static_cast<std::int32_t>(own.size());
    bind.ADDR_offset = static_cast<std::int32_t>(sizeof bind);
    put(caller, to_octets(octets_of(bind)) + own);
    auto bound = get(caller);
    ASSERT_TRUE(bound && word(bound->control, 0) == tpi::T_BIND_ACK);

    // Here the network part is four octets holding the IP address, not the network's name.
    const Octets destination = hex("01 62 04 7F 00 00 01");  // TSEL "b" at 127.0.0.1
    tpi::TConnReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = static_cast<std::int32_t>(sizeof request);
    put(caller, to_octets(octets_of(request)) + destination);
    // The T_OK_ACK only says that the request was taken. The confirmation comes after the listener
    // has accepted, so accept_on has to run between the two reads.
    auto ok = get(caller);
    ASSERT_TRUE(ok);
    EXPECT_EQ(word(ok->control, 0), tpi::T_OK_ACK) << shown(ok->control);
    accept_on(listener, acceptor);
    auto confirmation = get(caller);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(word(confirmation->control, 0), tpi::T_CONN_CON) << shown(confirmation->control);

    const Octets tsdu = pattern(5000);
    put(caller, octets_of(tpi::TData{tpi::T_DATA_REQ, 0}), false, tsdu);
    Octets received;
    // Starts at 1 so that at least one indication is read. A TSDU may come up in several, and MORE
    // is 0 on the last of them.
    std::int32_t more = 1;
    while (more != 0) {
        auto indication = get(listener);
        ASSERT_TRUE(indication) << received.size() << " octets arrived";
        ASSERT_EQ(word(indication->control, 0), tpi::T_DATA_IND) << shown(indication->control);
        more = word(indication->control, offsetof(tpi::TData, MORE_flag));
        append(received, indication->data);
    }
    EXPECT_EQ(received, tsdu);
}

TEST_F(Rfc1006WholeStack, TenMegabytesReachAReaderWholeAndTheNextConnectionSeesNoOldData) {
    const int listener = open_stream("/dev/itotdev");
    const int caller = open_stream("/dev/itotdev");
    ASSERT_GE(listener, 0);
    ASSERT_GE(caller, 0);
    const std::int32_t acceptor = listen_on_b(listener);
    put(caller, octets_of(tpi::TBindReq{}));
    ASSERT_TRUE(get(caller));
    const Octets destination = hex("01 62 04 7F 00 00 01");
    tpi::TConnReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = static_cast<std::int32_t>(sizeof request);
    // Used for both connections over the same two streams. A failed ASSERT inside leaves the
    // lambda, not the test.
    const auto connect = [&] {
        put(caller, to_octets(octets_of(request)) + destination);
        auto ok = get(caller);
        ASSERT_TRUE(ok && word(ok->control, 0) == tpi::T_OK_ACK);
        accept_on(listener, acceptor);
        auto confirmation = get(caller);
        ASSERT_TRUE(confirmation && word(confirmation->control, 0) == tpi::T_CONN_CON);
    };
    connect();

    constexpr std::size_t tsdu_size = 32768;
    // 10 MiB in TSDUs of 32768 octets makes 320.
    constexpr std::size_t tsdus = 10 * 1024 * 1024 / tsdu_size;
    // The writer runs ahead until flow control holds it; the reader takes what has come, one message at a time.
    std::thread writer{[&] {
        for (std::size_t tsdu = 0; tsdu < tsdus; ++tsdu)
            put(caller, octets_of(tpi::TData{tpi::T_DATA_REQ, 0}), false,
                pattern(tsdu_size, static_cast<unsigned>(tsdu)));
    }};
    std::size_t whole = 0;
    Octets current;
    while (whole < tsdus) {
        auto indication = get(listener, 20000);
        // Leaves the loop instead of asserting, because a return from the test here would destroy
        // a thread that is still joinable and end the program.
        if (!indication || word(indication->control, 0) != tpi::T_DATA_IND) break;
        append(current, indication->data);
        if (word(indication->control, offsetof(tpi::TData, MORE_flag)) != 0) continue;
        EXPECT_EQ(current, pattern(tsdu_size, static_cast<unsigned>(whole))) << "TSDU " << whole;
        current.clear();
        ++whole;
    }
    writer.join();
    EXPECT_EQ(whole, tsdus);

    // The caller gets its acknowledgement and the listener an indication. Both are read before
    // connecting again, so they can't be mistaken for messages of the new connection.
    put(caller, octets_of(tpi::TDisconReq{}));
    auto ok = get(caller);
    ASSERT_TRUE(ok && word(ok->control, 0) == tpi::T_OK_ACK) << (ok ? shown(ok->control) : "nothing");
    auto indication = get(listener);
    ASSERT_TRUE(indication);
    EXPECT_EQ(word(indication->control, 0), tpi::T_DISCON_IND) << shown(indication->control);

    // The same streams connect a second time. Anything left over from the ten megabytes would come
    // up ahead of "fresh" or joined to it.
    connect();
    put(caller, octets_of(tpi::TData{tpi::T_DATA_REQ, 0}), false, as_octets("fresh"));
    auto fresh = get(listener);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(word(fresh->control, 0), tpi::T_DATA_IND);
    EXPECT_EQ(fresh->data, to_octets(as_octets("fresh")));
}

TEST_F(Rfc1006WholeStack, InformationIsAnsweredAtHighPriorityOnly) {
    const int stream = open_stream("/dev/vcdev");
    ASSERT_GE(stream, 0);
    put(stream, octets_of(tpi::TPrimitiveOnly{tpi::T_INFO_REQ}), true);
    auto answer = get(stream);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->high_priority);
    std::vector<std::int32_t> words;
    // Splits the answer into words of four octets. The whole list is compared, so an extra or a
    // missing word fails too.
    for (std::size_t at = 0; at < answer->control.size(); at += 4) words.push_back(word(answer->control, at));
    EXPECT_EQ(words, (std::vector<std::int32_t>{tpi::T_INFO_ACK, -1, 16, 32, 64, 54, 6, 32768, 1, 0, 0}));

    // As an ordinary protocol message it is no request of the provider, and the stream fails.
    const int other = open_stream("/dev/vcdev");
    ASSERT_GE(other, 0);
    put(other, octets_of(tpi::TPrimitiveOnly{tpi::T_INFO_REQ}));
    pollfd entry{other, POLLIN | POLLPRI, 0};
    // The result is not looked at, since the read below decides the test. The wait just gives the
    // failure time to reach the stream head.
    str_poll(&entry, 1, 5000);
    char control[64];
    strbuf part{sizeof control, 0, control};
    int flags = 0;
    // Cleared first, so that the EPROTO found below comes from this read.
    errno = 0;
    EXPECT_LT(str_getmsg(other, &part, nullptr, &flags), 0);
    EXPECT_EQ(errno, EPROTO);
}

TEST_F(Rfc1006WholeStack, ABindWithoutAddressIsGivenTheNextSelectorOnTheTcpNetwork) {
    const int stream = open_stream("/dev/itotdev");
    ASSERT_GE(stream, 0);
    put(stream, octets_of(tpi::TBindReq{}));
    auto ack = get(stream);
    ASSERT_TRUE(ack);
    ASSERT_EQ(word(ack->control, 0), tpi::T_BIND_ACK) << shown(ack->control);
    const auto length = static_cast<std::size_t>(word(ack->control, offsetof(tpi::TBindAck, ADDR_length)));
    const auto offset = static_cast<std::size_t>(word(ack->control, offsetof(tpi::TBindAck, ADDR_offset)));
    // Checked before subspan, which does not check its own bounds.
    ASSERT_LE(offset + length, ack->control.size());
    // The selector given is "aa", two octets, followed by the network name "rk6".
    EXPECT_EQ(shown(OctetSpan{ack->control}.subspan(offset, length)), "02 61 61 03 72 6B 36");
}

TEST_F(Rfc1006WholeStack, ACrWithoutAListenerIsAnsweredWithADrAndTcpIsLeftForThePeerToClose) {
    const int peer = tcp_peer();
    ASSERT_EQ(send(peer, cr_from_a_to_b.data(), cr_from_a_to_b.size(), 0), static_cast<ssize_t>(cr_from_a_to_b.size()));
    bool closed = false;
    // 11 octets is the full DR, as its length 0B says. The references are checked up to 0007, the
    // caller's; octets 8 and 9, the source reference, are left out of the comparison.
    const Octets answer = arrivals(peer, 11, &closed);
    ASSERT_EQ(answer.size(), 11u) << shown(answer);
    EXPECT_EQ(shown(OctetSpan{answer}.first(8)), "03 00 00 0B 06 80 00 07");
    EXPECT_EQ(answer[10], 0x00) << "reason: not specified";
    close(peer);
    // The context is free again: a caller after it is answered alike.
    const int next = tcp_peer();
    ASSERT_EQ(send(next, cr_from_a_to_b.data(), cr_from_a_to_b.size(), 0), static_cast<ssize_t>(cr_from_a_to_b.size()));
    EXPECT_EQ(arrivals(next, 11).size(), 11u);
    close(next);
}

// The parameter is the name of a capture, whose calling side is replayed against a listener.
class CapturedCallerAtAListener : public Rfc1006WholeStack, public ::testing::WithParamInterface<const char*> {};

TEST_P(CapturedCallerAtAListener, IsAcceptedAndEachMessageArrivesWhole) {
    const std::vector<Octets> segments = calling_side(GetParam());
    if (segments.empty()) GTEST_SKIP() << "no capture " << GetParam() << ", or tshark cannot read it";
    // The called TSEL of the capture's CR (ISO 8073 clause 13.3.4, parameter 0xC2).
    const Octets& cr = segments.front();
    ASSERT_GT(cr.size(), 7u);
    ASSERT_EQ(cr[5], 0xE0);
    Octets called;
    // The parameters start at octet 11, after 4 octets of TPKT header and 7 fixed octets of the
    // CR. Each step skips code, length and value. In cr_from_a_to_b, C1 at 11 has length 1, so the
    // walk goes on to 14, finds C2 and takes the one octet at 16, "b". The bounds checks keep a
    // wrong length from reading past the packet.
    for (std::size_t at = 11; at + 2 <= cr.size() && called.empty(); at += 2u + cr[at + 1])
        if (cr[at] == 0xC2 && at + 2 + cr[at + 1] <= cr.size())
            called.assign(cr.begin() + at + 2, cr.begin() + at + 2 + cr[at + 1]);
    ASSERT_FALSE(called.empty());
    const int listener = open_stream("/dev/itotdev");
    ASSERT_GE(listener, 0);
    const std::int32_t acceptor = listen_on(listener, called);

    const int peer = tcp_peer();
    std::vector<Octets> sent;  // the TSDU of each DT of the calling side that carries one, each whole there
    for (const Octets& segment : segments) {
        ASSERT_EQ(send(peer, segment.data(), segment.size(), 0), static_cast<ssize_t>(segment.size()));
        // The first segment is the CR. The connection has to be accepted and the first octets of
        // the CC seen before data follows, as a real caller would wait for them.
        if (&segment == &segments.front()) {
            accept_on(listener, acceptor);
            arrivals(peer, 1);
        }
        // A DT has code F0 in octet 5. One of exactly 7 octets carries no data, so no message is
        // expected for it.
        if (segment.size() > dt_header && segment[5] == 0xF0)
            sent.emplace_back(segment.begin() + dt_header, segment.end());
    }
    std::vector<Octets> received;
    // Reads as many messages as were sent, so a missing one shows up as a timeout with the count
    // so far.
    while (received.size() < sent.size()) {
        auto indication = get(listener);
        ASSERT_TRUE(indication) << received.size() << " of " << sent.size() << " messages arrived";
        ASSERT_EQ(word(indication->control, 0), tpi::T_DATA_IND) << shown(indication->control);
        EXPECT_EQ(word(indication->control, offsetof(tpi::TData, MORE_flag)), 0) << "each message arrives whole";
        received.push_back(indication->data);
    }
    EXPECT_EQ(received, sent);
    close(peer);
}

INSTANTIATE_TEST_SUITE_P(Controllers, CapturedCallerAtAListener,
                         ::testing::Values("controller-status", "controller-empty-segments"), [](const auto& info) {
                             // Test names may not contain a dash, so "controller-status" becomes
                             // "controllerstatus".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kesta::test

// /dev/tcp inside a test: real loopback sockets under the STREAMS layer, with a loop of the test's own.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "base/octet_reader.h"
#include "platform/drivers/socket_fixture/descriptor_shortage.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "platform/drivers/tcp/tcp_driver.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace tpi;

std::int32_t type_of(const streams::ReceivedMessage& message) {
    if (!message.control || message.control->size() < 4) return -1;
    return *OctetReader{*message.control}.number<std::int32_t>(4);
}

/// An answer's type, and its MGMT_flags or TLI error.
using Answer = std::pair<std::int32_t, std::int32_t>;

/// The descriptors this process holds.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator{"/proc/self/fd"}, {}));
}

/// The connected TCP sockets this process holds, each with its peer's address.
std::vector<std::pair<int, sockaddr_in>> connections() {
    std::vector<std::pair<int, sockaddr_in>> found;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        const int descriptor = std::stoi(entry.path().filename());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET)
            found.emplace_back(descriptor, peer);
    }
    return found;
}

/// Whether a socket option of the integer kind is on.
bool option_on(int descriptor, int level, int name) {
    int on = 0;
    socklen_t size = sizeof on;
    return getsockopt(descriptor, level, name, &on, &size) == 0 && on;
}

/// The connected TCP sockets this process holds, and how many of them send without delay (TCP_NODELAY).
std::pair<int, int> connections_without_delay() {
    int count = 0, without_delay = 0;
    for (const auto& [descriptor, peer] : connections()) {
        ++count;
        if (option_on(descriptor, IPPROTO_TCP, TCP_NODELAY)) ++without_delay;
    }
    return {count, without_delay};
}

class Tcp : public ::testing::Test {
protected:
    Tcp() {
        tcp::use_reactor(&reactor);
        tcp::use_place({htonl(INADDR_LOOPBACK), port});
        harness.add(tcp::tcp_driver());
        harness.add_node("tcp", "tcp", 0, true);
    }
    ~Tcp() override { tcp::use_reactor(nullptr); }

    /// The next message at a stream's head, pumping the sockets until one comes.
    streams::ReceivedMessage next(UserStream& stream) {
        for (int turn = 0; turn < 500; ++turn) {
            auto message = stream.get(4096, 70000);
            if (message.error != EAGAIN) return message;
            reactor.pump(10);
            harness.run();
        }
        return {.error = ETIME};
    }

    /// Binds a stream; the answer's type.
    std::int32_t bind(UserStream& stream, std::uint16_t port, std::int32_t conind) {
        return type_of(bind_to(stream, loopback(port), conind));
    }

    /// Binds a stream to `address`; the answer.
    streams::ReceivedMessage bind_to(UserStream& stream, const InetAddress& address, std::int32_t conind = 0) {
        EXPECT_EQ(stream.put(primitive(TBindReq{T_BIND_REQ, 16, 16, conind}, address), std::nullopt, true), 0);
        return next(stream);
    }

    /// Takes a connection from `listener` onto a new stream.
    UserStream accept(UserStream& listener) {
        auto indication = next(listener);
        EXPECT_EQ(type_of(indication), T_CONN_IND);
        auto sequence = read_record<TConnInd>(*indication.control)->SEQ_number;
        UserStream acceptor = harness.open("tcp");
        EXPECT_EQ(bind(acceptor, 0, 0), T_BIND_ACK);
        EXPECT_EQ(acceptor.put(primitive(TCapabilityReq{T_CAPABILITY_REQ, TC1_ACCEPTOR_ID}), std::nullopt), 0);
        auto capability = next(acceptor);
        EXPECT_EQ(type_of(capability), T_CAPABILITY_ACK);
        auto id = read_record<TCapabilityAck>(*capability.control)->ACCEPTOR_id;
        EXPECT_EQ(listener.put(primitive(TConnRes{T_CONN_RES, id, 0, 0, sequence}), std::nullopt), 0);
        auto ok = next(listener);
        EXPECT_EQ(type_of(ok), T_OK_ACK);
        return acceptor;
    }

    void connect(UserStream& caller) {
        EXPECT_EQ(caller.put(primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(102)), std::nullopt), 0);
        EXPECT_EQ(type_of(next(caller)), T_OK_ACK);
    }

    /// Connects a bound caller to `listener`; the stream that took the call, once an octet has crossed it.
    UserStream call(UserStream& caller, UserStream& listener) {
        connect(caller);
        UserStream acceptor = accept(listener);
        EXPECT_EQ(type_of(next(caller)), T_CONN_CON);
        EXPECT_NE(ports(caller).first, 0);
        EXPECT_EQ(acceptor.put(std::nullopt, hex("42")), 0);
        EXPECT_EQ(shown(receive(caller, 1)), "42");
        return acceptor;
    }

    /// A plain socket of a peer outside the stack, connected to the port that stands for 102, with a receive buffer
    /// of `receive_room` octets when given; -1 when it could not connect.
    int connect_peer(int receive_room = 0) {
        const int peer = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_room > 0) setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &receive_room, sizeof receive_room);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (peer >= 0 && ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return peer;
        if (peer >= 0) close(peer);
        return -1;
    }

    /// A plain peer's connection to `listener`, which listens at port 102, taken onto a stream of its own; the
    /// peer's socket is -1 when it could not connect.
    std::pair<int, UserStream> take_peer(UserStream& listener, int receive_room = 0) {
        const int peer = connect_peer(receive_room);
        EXPECT_GE(peer, 0);
        return {peer, accept(listener)};
    }

    /// The data that arrives on a stream until `size` octets have come.
    Octets receive(UserStream& stream, std::size_t size) {
        Octets received;
        while (received.size() < size) {
            auto message = next(stream);
            if (type_of(message) != T_DATA_IND || !message.data) break;
            append(received, *message.data);
        }
        return received;
    }

    /// The local and remote ports a stream tells in its T_ADDR_ACK.
    std::pair<std::uint16_t, std::uint16_t> ports(UserStream& stream) {
        EXPECT_EQ(stream.put(primitive(TPrimitiveOnly{T_ADDR_REQ}), std::nullopt), 0);
        auto addresses = next(stream);
        EXPECT_EQ(type_of(addresses), T_ADDR_ACK);
        auto ack = *read_record<TAddrAck>(*addresses.control);
        OctetSpan control{*addresses.control};
        auto local = read_record<InetAddress>(control.subspan(static_cast<std::size_t>(ack.LOCADDR_offset)));
        auto remote = ack.REMADDR_length == 0
                          ? std::optional<InetAddress>{InetAddress{}}
                          : read_record<InetAddress>(control.subspan(static_cast<std::size_t>(ack.REMADDR_offset)));
        constexpr std::uint16_t unreadable = 0xffff;
        return {local ? static_cast<std::uint16_t>(local->port) : unreadable,
                remote ? static_cast<std::uint16_t>(remote->port) : unreadable};
    }

    /// Sends one option request with a SOL_SOCKET option `name` whose header gives `length` and `size` value octets
    /// follow it.
    Answer manage(UserStream& stream, std::int32_t type, std::int32_t name, std::int32_t length, std::size_t size) {
        const auto option_length = static_cast<std::int32_t>(sizeof(TOptionHeader) + size);
        Octets request = primitive(TOptmgmt{type, option_length, 16, T_NEGOTIATE});
        append(request, octets_of(TOptionHeader{tpi_socket_level, name, length}));
        Octets value(size, 0);
        if (size > 0) value.back() = 1;
        append(request, value);
        EXPECT_EQ(stream.put(request, std::nullopt), 0);
        auto answer = next(stream);
        if (type_of(answer) == T_ERROR_ACK) return {T_ERROR_ACK, read_record<TErrorAck>(*answer.control)->TLI_error};
        if (type_of(answer) != T_OPTMGMT_ACK) return {type_of(answer), 0};
        return {T_OPTMGMT_ACK, read_record<TOptmgmt>(*answer.control)->MGMT_flags};
    }

    /// How many of the connected sockets this process holds to the port that stands for 102 have SO_KEEPALIVE on.
    int keeping_alive() const {
        int count = 0;
        for (const auto& [descriptor, peer] : connections())
            if (ntohs(peer.sin_port) == port && option_on(descriptor, SOL_SOCKET, SO_KEEPALIVE)) ++count;
        return count;
    }

    std::uint16_t port = free_port();
    PollReactor reactor;
    StreamsHarness harness;
};

TEST_F(Tcp, ItTellsWhatItIsAndBindsPort102WhereverThatReallyIs) {
    UserStream stream = harness.open("tcp");
    ASSERT_EQ(stream.put(primitive(TPrimitiveOnly{T_INFO_REQ}), std::nullopt), 0);
    auto info = next(stream);
    ASSERT_EQ(type_of(info), T_INFO_ACK);
    EXPECT_TRUE(info.high_priority);
    auto ack = *read_record<TInfoAck>(*info.control);
    EXPECT_EQ(ack.TIDU_size, 65536);
    EXPECT_EQ(ack.SERV_type, T_COTS_ORD);
    EXPECT_EQ(ack.CURRENT_state, TS_UNBND);

    ASSERT_EQ(bind(stream, 102, 2), T_BIND_ACK);
    // Bound again: refused. The answer before it told port 102, though the socket is on another.
    EXPECT_EQ(bind(stream, 102, 2), T_ERROR_ACK);
    stream.close(true);
}

TEST_F(Tcp, AnAnswerThatFindsNoBlockComesOnceOneCanBeHad) {
    UserStream stream = harness.open("tcp");
    // The request has its block; the answer finds none, and waits rather than be lost.
    harness.fail_allocb(streams::without_end, 1);
    ASSERT_EQ(stream.put(primitive(TPrimitiveOnly{T_INFO_REQ}), std::nullopt), 0);
    EXPECT_EQ(stream.get(4096, 4096).error, EAGAIN);
    harness.stop_failing();
    EXPECT_EQ(type_of(next(stream)), T_INFO_ACK);
    stream.close(true);
}

TEST_F(Tcp, TwoStreamsConnectExchangeDataAndDisconnect) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 2), T_BIND_ACK);
    UserStream caller = harness.open("tcp");
    ASSERT_EQ(bind(caller, 0, 0), T_BIND_ACK);
    // A caller bound to any port has its port chosen by the connect.
    EXPECT_EQ(ports(caller), std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
    connect(caller);
    UserStream acceptor = accept(listener);
    auto confirmation = next(caller);
    ASSERT_EQ(type_of(confirmation), T_CONN_CON);
    EXPECT_EQ(read_record<InetAddress>(OctetSpan{*confirmation.control}.subspan(sizeof(TConnCon)))->port, 102);
    auto [local_port, remote_port] = ports(caller);
    EXPECT_NE(local_port, 0);
    EXPECT_EQ(remote_port, 102);
    // Both ends send every TPDU at once, the accepted one too.
    EXPECT_EQ(connections_without_delay(), std::make_pair(2, 2));

    // Both forms of data go out, in order, and come up as T_DATA_IND.
    ASSERT_EQ(caller.put(primitive(TData{T_DATA_REQ, 0}), hex("01 02 03")), 0);
    ASSERT_EQ(caller.put(std::nullopt, hex("04 05")), 0);
    EXPECT_EQ(shown(receive(acceptor, 5)), "01 02 03 04 05");
    Octets big = pattern(120000);
    ASSERT_EQ(acceptor.put(std::nullopt, Octets{big.begin(), big.begin() + 60000}), 0);
    ASSERT_EQ(acceptor.put(std::nullopt, Octets{big.begin() + 60000, big.end()}), 0);
    EXPECT_EQ(receive(caller, big.size()), big);

    // A disconnection writes out what it accepted first; the peer sees the data, then the release.
    ASSERT_EQ(caller.put(std::nullopt, hex("AA BB")), 0);
    ASSERT_EQ(caller.put(primitive(TDisconReq{T_DISCON_REQ, -1}), std::nullopt), 0);
    EXPECT_EQ(type_of(next(caller)), T_OK_ACK);
    EXPECT_EQ(shown(receive(acceptor, 2)), "AA BB");
    EXPECT_EQ(type_of(next(acceptor)), T_ORDREL_IND);
    // A second one is answered and does nothing.
    ASSERT_EQ(caller.put(primitive(TDisconReq{T_DISCON_REQ, -1}), std::nullopt), 0);
    EXPECT_EQ(type_of(next(caller)), T_OK_ACK);

    // The same stream calls again, on a new socket.
    UserStream second = call(caller, listener);
    for (auto* stream : {&second, &acceptor, &caller, &listener}) stream->close(true);
}

// A connection with nothing left to write is closed once the turn that let it go has answered: the disconnecting
// user has its answer, the peer hears the release, and no socket is left behind.
TEST_F(Tcp, AConnectionWithNothingToWriteClosesAfterItsTurnsAnswers) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    UserStream caller = harness.open("tcp");
    ASSERT_EQ(bind(caller, 0, 0), T_BIND_ACK);
    UserStream acceptor = call(caller, listener);
    const std::size_t connected = open_descriptors();

    ASSERT_EQ(caller.put(primitive(TDisconReq{T_DISCON_REQ, -1}), std::nullopt), 0);
    EXPECT_EQ(type_of(next(caller)), T_OK_ACK);
    EXPECT_EQ(type_of(next(acceptor)), T_ORDREL_IND);
    EXPECT_EQ(open_descriptors(), connected - 1);

    // The stream calls again, and the new connection carries data both ways.
    UserStream second = call(caller, listener);
    for (auto* stream : {&second, &acceptor, &caller, &listener}) stream->close(true);
}

// A connection whose peer has ended its side first is closed with a release too: the peer reads the end of the
// stream, not a reset.
TEST_F(Tcp, AConnectionThePeerEndedFirstClosesWithARelease) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    auto [peer, acceptor] = take_peer(listener);
    ASSERT_GE(peer, 0);
    const std::size_t connected = open_descriptors();

    ASSERT_EQ(shutdown(peer, SHUT_WR), 0);
    EXPECT_EQ(type_of(next(acceptor)), T_ORDREL_IND);
    ASSERT_EQ(acceptor.put(primitive(TDisconReq{T_DISCON_REQ, -1}), std::nullopt), 0);
    EXPECT_EQ(type_of(next(acceptor)), T_OK_ACK);
    char octet = 0;
    ssize_t read = -1;
    for (int turn = 0; turn < 500 && (read = recv(peer, &octet, 1, MSG_DONTWAIT)) < 0 && errno == EAGAIN; ++turn) {
        reactor.pump(10);
        harness.run();
    }
    EXPECT_EQ(read, 0) << std::strerror(errno);
    EXPECT_EQ(open_descriptors(), connected - 1);
    close(peer);
    for (auto* stream : {&acceptor, &listener}) stream->close(true);
}

// A peer that stops reading holds the writer back by flow control, not by the host's memory; one that then resets
// the connection ends it with T_DISCON_IND and ECONNRESET, after the data it sent first, and the stream calls
// again.
TEST_F(Tcp, APeerThatStallsThenResetsEndsOnlyItsConnection) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    auto [peer, acceptor] = take_peer(listener, 4096);
    ASSERT_GE(peer, 0);

    const Octets block = pattern(16384);
    std::size_t written = 0;
    for (int turn = 0; turn < 2000 && (acceptor.poll() & POLLOUT); ++turn) {
        ASSERT_EQ(acceptor.put(std::nullopt, block), 0);
        written += block.size();
        reactor.pump(0);
        harness.run();
    }
    EXPECT_FALSE(acceptor.poll() & POLLOUT) << written << " octets went to a peer that reads nothing";
    EXPECT_LT(written, std::size_t{16} << 20);

    ASSERT_EQ(send(peer, "xyz", 3, 0), 3);
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(peer);
    EXPECT_EQ(as_text(receive(acceptor, 3)), "xyz");
    auto message = next(acceptor);
    ASSERT_EQ(type_of(message), T_DISCON_IND);
    EXPECT_EQ(read_record<TDisconInd>(*message.control)->DISCON_reason, ECONNRESET);
    // What waited for the peer is gone with it: the stream takes data again once it calls anew.
    EXPECT_TRUE(acceptor.poll() & POLLOUT);
    UserStream again = harness.open("tcp");
    ASSERT_EQ(bind(again, 0, 0), T_BIND_ACK);
    UserStream second = call(again, listener);
    for (auto* stream : {&second, &again, &acceptor, &listener}) stream->close(true);
}

// Data that TCP takes only in part, a turn's several puts and the puts held back by flow control all reach a slow
// reader whole and in order.
TEST_F(Tcp, DataThatTcpTakesInPartsArrivesWholeAndInOrder) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    auto [peer, acceptor] = take_peer(listener, 4096);
    ASSERT_GE(peer, 0);

    Octets sent;
    for (unsigned turn = 0; turn < 4000 && (acceptor.poll() & POLLOUT); ++turn) {
        // Some turns put one TPDU, others three, of sizes that do not divide the socket's room.
        for (unsigned put = 0; put < 1 + 2 * (turn % 2); ++put) {
            const Octets tpdu = pattern(3000 + 1777 * put + 13 * (turn % 100), turn * 3 + put);
            if (acceptor.put(std::nullopt, tpdu) != 0) break;
            append(sent, tpdu);
        }
        reactor.pump(0);
        harness.run();
    }
    EXPECT_FALSE(acceptor.poll() & POLLOUT) << sent.size() << " octets went to a peer that reads nothing";
    Octets received;
    for (int turn = 0; turn < 20000 && received.size() < sent.size(); ++turn) {
        std::uint8_t room[65536];
        const ssize_t got = recv(peer, room, sizeof room, MSG_DONTWAIT);
        if (got > 0) received.insert(received.end(), room, room + got);
        reactor.pump(got > 0 ? 0 : 1);
        harness.run();
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    close(peer);
    for (auto* stream : {&acceptor, &listener}) stream->close(true);
}

// A connection that a write finds broken still delivers, paced by the reader, what the peer sent before it broke,
// and only then tells of the disconnection.
TEST_F(Tcp, AConnectionAWriteFindsBrokenDeliversWhatThePeerSentFirst) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    auto [peer, acceptor] = take_peer(listener);
    ASSERT_GE(peer, 0);

    // More than the stream head holds, so that most of it waits in the socket while nobody reads; all of it has
    // reached this side's socket (the peer holds none unsent) before the peer resets the connection.
    const Octets sent = pattern(49152);
    const std::size_t first = 16384;
    ASSERT_EQ(send(peer, sent.data(), first, 0), static_cast<ssize_t>(first));
    for (int turn = 0; turn < 500 && !(acceptor.poll() & POLLIN); ++turn) {
        reactor.pump(10);
        harness.run();
    }
    ASSERT_EQ(send(peer, sent.data() + first, sent.size() - first, 0), static_cast<ssize_t>(sent.size() - first));
    int unsent = -1;
    for (int turn = 0; turn < 500 && (ioctl(peer, TIOCOUTQ, &unsent) != 0 || unsent != 0); ++turn) {
        reactor.pump(10);
        harness.run();
    }
    ASSERT_EQ(unsent, 0);
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(peer);
    ASSERT_EQ(acceptor.put(std::nullopt, hex("42")), 0);
    reactor.pump(10);
    harness.run();

    const Octets received = receive(acceptor, sent.size());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    auto message = next(acceptor);
    ASSERT_EQ(type_of(message), T_DISCON_IND);
    EXPECT_EQ(read_record<TDisconInd>(*message.control)->DISCON_reason, ECONNRESET);
    for (auto* stream : {&acceptor, &listener}) stream->close(true);
}

TEST_F(Tcp, IndicationsWaitTogetherAndAreAnsweredInAnyOrder) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 2), T_BIND_ACK);
    UserStream first = harness.open("tcp"), second = harness.open("tcp");
    for (auto* caller : {&first, &second}) {
        ASSERT_EQ(bind(*caller, 0, 0), T_BIND_ACK);
        connect(*caller);
    }
    auto one = next(listener), two = next(listener);
    ASSERT_EQ(type_of(one), T_CONN_IND);
    ASSERT_EQ(type_of(two), T_CONN_IND);
    auto first_sequence = read_record<TConnInd>(*one.control)->SEQ_number;
    auto second_sequence = read_record<TConnInd>(*two.control)->SEQ_number;
    EXPECT_NE(first_sequence, second_sequence);

    // The second is refused, then the first taken: its caller is connected, the other disconnected.
    ASSERT_EQ(listener.put(primitive(TDisconReq{T_DISCON_REQ, second_sequence}), std::nullopt), 0);
    EXPECT_EQ(type_of(next(listener)), T_OK_ACK);
    ASSERT_EQ(listener.put(primitive(TDisconReq{T_DISCON_REQ, 999}), std::nullopt), 0);
    EXPECT_EQ(read_record<TErrorAck>(*next(listener).control)->TLI_error, TBADSEQ);
    UserStream acceptor = harness.open("tcp");
    ASSERT_EQ(bind(acceptor, 0, 0), T_BIND_ACK);
    ASSERT_EQ(acceptor.put(primitive(TCapabilityReq{T_CAPABILITY_REQ, TC1_ACCEPTOR_ID | TC1_INFO}), std::nullopt), 0);
    auto capability = *read_record<TCapabilityAck>(*next(acceptor).control);
    EXPECT_EQ(capability.INFO_ack.CURRENT_state, TS_IDLE);
    ASSERT_EQ(listener.put(primitive(TConnRes{T_CONN_RES, capability.ACCEPTOR_id, 0, 0, first_sequence}), std::nullopt),
              0);
    EXPECT_EQ(type_of(next(listener)), T_OK_ACK);
    EXPECT_EQ(type_of(next(first)), T_CONN_CON);
    auto refused = next(second);
    EXPECT_TRUE(type_of(refused) == T_CONN_CON || type_of(refused) == T_ORDREL_IND) << type_of(refused);

    // Both ends tell their addresses; the listening port shows as 102.
    ASSERT_EQ(first.put(primitive(TPrimitiveOnly{T_ADDR_REQ}), std::nullopt), 0);
    auto addresses = next(first);
    ASSERT_EQ(type_of(addresses), T_ADDR_ACK);
    auto ack = *read_record<TAddrAck>(*addresses.control);
    EXPECT_EQ(ack.REMADDR_length, 16);
    auto remote = read_record<InetAddress>(OctetSpan{*addresses.control}.subspan(ack.REMADDR_offset));
    EXPECT_EQ(remote->port, 102);

    // Keep-alive asked for on a connection is set on its socket.
    ASSERT_EQ(manage(first, T_OPTMGMT_REQ, tpi_keepalive, 4, 4), Answer(T_OPTMGMT_ACK, T_SUCCESS));
    EXPECT_EQ(keeping_alive(), 1);
    for (auto* stream : {&acceptor, &second, &first, &listener}) stream->close(true);
}

TEST_F(Tcp, KeepAliveAskedForBeforeTheConnectIsSetOnTheConnection) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 2), T_BIND_ACK);
    UserStream caller = harness.open("tcp");
    ASSERT_EQ(bind(caller, 0, 0), T_BIND_ACK);
    // The request that follows each bind of an RFC 1006 stream: one option, its length that of its value.
    ASSERT_EQ(manage(caller, O_T_OPTMGMT_REQ, tpi_keepalive, 4, 4), Answer(T_OPTMGMT_ACK, T_SUCCESS));
    // An option the driver does not know fails; one whose value runs past the request is refused.
    EXPECT_EQ(manage(caller, O_T_OPTMGMT_REQ, 99, 4, 4), Answer(T_OPTMGMT_ACK, T_FAILURE));
    EXPECT_EQ(manage(caller, O_T_OPTMGMT_REQ, tpi_keepalive, 8, 4), Answer(T_ERROR_ACK, TBADOPT));
    UserStream acceptor = call(caller, listener);
    // The caller's socket keeps the connection alive; the acceptor's, which asked nothing, does not.
    EXPECT_EQ(keeping_alive(), 1);
    for (auto* stream : {&acceptor, &caller, &listener}) stream->close(true);
}

TEST_F(Tcp, ARefusedCallIsAcceptedThenDisconnected) {
    UserStream caller = harness.open("tcp");
    ASSERT_EQ(bind(caller, 0, 0), T_BIND_ACK);
    connect(caller);  // nobody listens on the port that stands for 102
    auto indication = next(caller);
    ASSERT_EQ(type_of(indication), T_DISCON_IND);
    EXPECT_EQ(read_record<TDisconInd>(*indication.control)->DISCON_reason, ECONNREFUSED);
    caller.close(true);
}

// A stream bound to a port calls from that port each time. When another socket has taken it meanwhile, each call
// is refused, never made from a port the stream was not bound to; once the port is free again, the call goes.
TEST_F(Tcp, ACallFromABoundPortThatIsTakenMeanwhileIsRefusedEachTime) {
    const std::uint16_t own_port = free_port();
    UserStream caller = harness.open("tcp");
    ASSERT_EQ(bind(caller, own_port, 0), T_BIND_ACK);
    connect(caller);  // nobody listens on the port that stands for 102
    ASSERT_EQ(type_of(next(caller)), T_DISCON_IND);

    const int taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(own_port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(taker, 1), 0);
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(caller.put(primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(102)), std::nullopt), 0);
        auto answer = next(caller);
        ASSERT_EQ(type_of(answer), T_ERROR_ACK) << "call " << call;
        EXPECT_EQ(read_record<TErrorAck>(*answer.control)->TLI_error, TSYSERR);
        EXPECT_EQ(read_record<TErrorAck>(*answer.control)->UNIX_error, EADDRINUSE);
    }
    close(taker);
    connect(caller);
    EXPECT_EQ(type_of(next(caller)), T_DISCON_IND);
    caller.close(true);
}

// Binding to connect, or to take a connection over, to any address and any port once such a bind has been made
// makes no socket until the connect: the bind tells what it told before, and a bind to an address that is not this
// host's is still refused.
TEST_F(Tcp, ABindToAnyAddressLeavesItsSocketToTheConnect) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 2), T_BIND_ACK);
    UserStream first = harness.open("tcp");
    ASSERT_EQ(type_of(bind_to(first, InetAddress{})), T_BIND_ACK);
    UserStream second = harness.open("tcp");
    const std::size_t before = open_descriptors();
    ASSERT_EQ(type_of(bind_to(second, InetAddress{})), T_BIND_ACK);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(ports(second), ports(first));
    UserStream acceptor = call(second, listener);

    tpi::InetAddress elsewhere = loopback(0);
    elsewhere.address[0] = 192, elsewhere.address[2] = 2;  // 192.0.2.1, kept for documentation (RFC 5737)
    UserStream stranger = harness.open("tcp");
    for (int bind_try = 0; bind_try < 2; ++bind_try) {
        auto answer = bind_to(stranger, elsewhere);
        ASSERT_EQ(type_of(answer), T_ERROR_ACK);
        EXPECT_EQ(read_record<TErrorAck>(*answer.control)->TLI_error, TSYSERR);
        EXPECT_EQ(read_record<TErrorAck>(*answer.control)->UNIX_error, EADDRNOTAVAIL);
    }
    for (auto* stream : {&stranger, &acceptor, &second, &first, &listener}) stream->close(true);
}

// An address of the host that a stream bound to may leave it: a later bind to it is refused then, not the connect
// after the bind.
TEST_F(Tcp, ABindToAnAddressThatHasLeftTheHostIsRefused) {
    KESTA_NEED_NETWORK_NAMESPACE();
    ASSERT_TRUE(run_ip("link set lo up"));
    ASSERT_TRUE(run_ip("addr add 198.51.100.7/32 dev lo"));
    tpi::InetAddress leaving = loopback(0);
    leaving.address[0] = 198, leaving.address[1] = 51, leaving.address[2] = 100, leaving.address[3] = 7;
    UserStream first = harness.open("tcp");
    ASSERT_EQ(type_of(bind_to(first, leaving)), T_BIND_ACK);
    first.close(true);

    ASSERT_TRUE(run_ip("addr del 198.51.100.7/32 dev lo"));
    UserStream second = harness.open("tcp");
    auto answer = bind_to(second, leaving);
    ASSERT_EQ(type_of(answer), T_ERROR_ACK);
    EXPECT_EQ(read_record<TErrorAck>(*answer.control)->TLI_error, TSYSERR);
    EXPECT_EQ(read_record<TErrorAck>(*answer.control)->UNIX_error, EADDRNOTAVAIL);
    second.close(true);
}

TEST_F(Tcp, BadPrimitivesAreRefused) {
    UserStream stream = harness.open("tcp");
    struct Case {
        Octets control;
        std::int32_t answer;
        std::int32_t error;
    } cases[] = {
        {primitive(TPrimitiveOnly{99}), T_ERROR_ACK, TNOTSUPPORT},
        {primitive(TBindReq{T_BIND_REQ, 12, 16, 0}, loopback(0)), T_ERROR_ACK, TBADADDR},
        {primitive(TBindReq{T_BIND_REQ, 16, 400, 0}, loopback(0)), T_ERROR_ACK, TBADADDR},
        {primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(102)), T_ERROR_ACK, TOUTSTATE},
        {primitive(TConnRes{T_CONN_RES, 0, 0, 0, 7}), T_ERROR_ACK, TOUTSTATE},
        {hex("00 00 00 06 00"), T_ERROR_ACK, TBADDATA},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(stream.put(c.control, std::nullopt), 0);
        auto answer = next(stream);
        ASSERT_EQ(type_of(answer), c.answer) << shown(c.control);
        EXPECT_EQ(read_record<TErrorAck>(*answer.control)->TLI_error, c.error) << shown(c.control);
    }
    // Fewer octets than a primitive's type costs the stream.
    ASSERT_EQ(stream.put(hex("00 00"), std::nullopt), 0);
    EXPECT_EQ(stream.put(hex("00 00 00 05"), std::nullopt), EPROTO);
    stream.close(true);
}

// Tests run side by side and start hosts on the ports they are given: a port once given stays claimed against
// every other test until the test that has it ends, yet the host it starts can still bind it.

// A listener that cannot take a waiting connection for want of descriptors tells of it once and looks again after a
// while: it does not spin on the connection that stays readable, and takes it once descriptors can be had.
TEST_F(Tcp, AListenerShortOfDescriptorsWaitsAWhileBeforeItTriesAgain) {
    UserStream listener = harness.open("tcp");
    ASSERT_EQ(bind(listener, 102, 1), T_BIND_ACK);
    std::vector<std::string> warnings;
    streams::set_log_sink([&](const streams::LogEntry& entry) { warnings.push_back(entry.text); });
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Looks after a wait that find the lack still there say nothing more.
    ASSERT_TRUE(run_without_descriptors(reactor, harness, streams::hz));

    streams::set_log_sink(nullptr);
    ASSERT_EQ(connected, 0) << std::strerror(errno);
    EXPECT_EQ(warnings.size(), 1u) << "the listener tried again at once, turn after turn";

    harness.advance(streams::hz);
    EXPECT_EQ(type_of(next(listener)), T_CONN_IND);
    close(peer);
    listener.close(true);
}
TEST(FreePorts, APortGivenToOneTestIsClaimedAgainstEveryOtherAndStaysFreeToBind) {
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    const std::string path = (std::filesystem::temp_directory_path() / "kesta-test-ports").string();
    const int another = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(another, 0) << strerror(errno);
    struct flock claim {};
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = port;
    claim.l_len = 1;
    EXPECT_NE(fcntl(another, F_OFD_SETLK, &claim), 0) << "port " << port << " could be given twice";
    close(another);

    const int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(host, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    close(host);
    EXPECT_NE(free_port(), port);
}

}  // namespace
}  // namespace kesta::test

// X.25 as programs meet it in the installed host: streams of /dev/x25 with the NPI mapping module pushed on them,
// a call over a real XOT connection of the host's own back into it, accepted by token on a pool stream.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/files.h"
#include "host_process.h"
#include "messages/npi.h"
#include "messages/npi_x25.h"
#include "stream_messages.h"
#include "support/octets.h"
#include "support/x25/x25_address.h"
#include "tcp_tap.h"

namespace kesta::test {
namespace {

template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

int put(int stream, const Octets& control, std::optional<Octets> data = std::nullopt) {
    return put_message(stream, control, std::move(data));
}

struct Received {
    Octets control;
    Octets data;
    std::int32_t type() const {
        return control.size() < 4 ? -1 : read_padded_record<npi::NPrimitiveOnly>(control).PRIM_type.value();
    }
};

/// The next message of a stream; nothing in ten seconds is an answer that never comes.
Received next(int stream) {
    StreamMessage message = next_message(stream, std::chrono::seconds{10}, {4096, 4096});
    return {std::move(message.control), std::move(message.data)};
}

/// A /dev/x25 stream with nlmap pushed and bound; the N_BIND_ACK.
Received bound(int& stream, std::int32_t conind, std::int32_t flags, std::string_view digits) {
    stream = str_open("/dev/x25", O_RDWR);
    EXPECT_GE(stream, 0) << strerror(errno);
    EXPECT_EQ(str_ioctl(stream, I_PUSH, "nlmap"), 0) << strerror(errno);
    npi::NBindReq request;
    request.ADDR_length = 36;
    request.ADDR_offset = sizeof request;
    request.CONIND_number = conind;
    request.BIND_flags = flags;
    EXPECT_EQ(put(stream, fixed(request) + octets_of(x25_address(digits))), 0);
    return next(stream);
}

class X25 : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
    }
    void TearDown() override { EXPECT_EQ(host.stop(), 0); }

    std::uint16_t port = free_port();
    /// Where calls for 9999 go: a peer that the test plays over XOT.
    std::uint16_t peer_port = free_port();
    HostProcess host{"[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(port) +
                     "\"\nroutes = { \"5678\" = \"127.0.0.1:" + std::to_string(port) +
                     "\", \"9999\" = \"127.0.0.1:" + std::to_string(peer_port) + "\" }\n"};
};

TEST_F(X25, ACallIsAcceptedByTokenOnAPoolStreamCarriesDataAndIsCleared) {
    int listener = -1, pool = -1, caller = -1;
    ASSERT_EQ(bound(listener, 4, npi::DEFAULT_LISTENER, "5678").type(), npi::N_BIND_ACK);
    const Received pool_ack = bound(pool, 0, npi::TOKEN_REQUEST, "5678");
    ASSERT_EQ(pool_ack.type(), npi::N_BIND_ACK);
    const std::int32_t token = read_padded_record<npi::NBindAck>(pool_ack.control).TOKEN_value.value();
    EXPECT_NE(token, 0);
    ASSERT_EQ(bound(caller, 0, 0, "1234").type(), npi::N_BIND_ACK);

    ASSERT_EQ(put(caller, fixed(npi::NPrimitiveOnly{npi::N_INFO_REQ})), 0);
    const Received info = next(caller);
    ASSERT_EQ(info.type(), npi::N_INFO_ACK);
    EXPECT_EQ(read_padded_record<npi::NInfoAck>(info.control).NSDU_size.value(), 4096);

    npi::NConnReq request;
    request.DEST_length = 36;
    request.DEST_offset = sizeof request;
    ASSERT_EQ(put(caller, fixed(request) + octets_of(x25_address("5678")), hex("81 04 02 00 00")), 0);
    const Received indication = next(listener);
    ASSERT_EQ(indication.type(), npi::N_CONN_IND);
    EXPECT_EQ(shown(indication.data), shown(hex("81 04 02 00 00")));
    npi::NConnRes response;
    response.TOKEN_value = token;
    response.SEQ_number = read_padded_record<npi::NConnInd>(indication.control).SEQ_number;
    ASSERT_EQ(put(listener, fixed(response)), 0);
    EXPECT_EQ(next(listener).type(), npi::N_OK_ACK);
    EXPECT_EQ(next(pool).type(), npi::N_OK_ACK);
    EXPECT_EQ(next(caller).type(), npi::N_CONN_CON);

    ASSERT_EQ(put(caller, fixed(npi::NData{npi::N_DATA_REQ, npi::N_MORE_DATA_FLAG | 0x04}), hex("AA")), 0);
    const Received data = next(pool);
    ASSERT_EQ(data.type(), npi::N_DATA_IND);
    EXPECT_EQ(read_padded_record<npi::NData>(data.control).DATA_xfer_flags.value(), npi::N_MORE_DATA_FLAG | 0x04);
    EXPECT_EQ(shown(data.data), shown(hex("AA")));

    npi::NDisconReq clear;
    clear.DISCON_reason = 0x0400;
    ASSERT_EQ(put(pool, fixed(clear)), 0);
    const Received disconnect = next(caller);
    ASSERT_EQ(disconnect.type(), npi::N_DISCON_IND);
    const auto reason = read_padded_record<npi::NDisconInd>(disconnect.control);
    EXPECT_EQ(reason.DISCON_orig.value(), 0x101);
    EXPECT_EQ(reason.DISCON_reason.value(), 0x00F10400);
    EXPECT_EQ(next(pool).type(), npi::N_OK_ACK);
    for (int stream : {listener, pool, caller}) str_close(stream);
}

/// Reads one XOT packet (RFC 1613: version 0, length, then the X.25 packet) from `peer`; empty when the connection
/// ends or nothing comes in ten seconds.
Octets xot_packet(int peer) {
    const auto read_exactly = [peer](std::size_t size) {
        Octets octets(size);
        for (std::size_t got = 0; got < size;) {
            pollfd ready{peer, POLLIN, 0};
            if (poll(&ready, 1, 10'000) <= 0) return Octets{};
            const ssize_t read = recv(peer, octets.data() + got, size - got, 0);
            if (read <= 0) return Octets{};
            got += static_cast<std::size_t>(read);
        }
        return octets;
    };
    const Octets header = read_exactly(4);
    if (header.size() != 4) return {};
    return read_exactly(static_cast<std::size_t>(header[2] << 8 | header[3]));
}

/// How far a call goes before its peer's TCP connection ends.
enum class CallEnd { on_the_call_request, once_connected, after_data };

class X25PeerGoes : public X25, public ::testing::WithParamInterface<CallEnd> {};

// Whatever the call's state, a connection that ends clears it, and the caller hears so: it does not wait for ever.
TEST_P(X25PeerGoes, TheCallerHearsOfTheClear) {
    FileDescriptor listening = listening_socket(INADDR_LOOPBACK, peer_port, 1);
    ASSERT_TRUE(listening) << strerror(errno);

    int caller = -1;
    ASSERT_EQ(bound(caller, 0, 0, "1234").type(), npi::N_BIND_ACK);
    npi::NConnReq request;
    request.DEST_length = 36;
    request.DEST_offset = sizeof request;
    ASSERT_EQ(put(caller, fixed(request) + octets_of(x25_address("9999"))), 0);
    pollfd incoming{listening.get(), POLLIN, 0};
    ASSERT_EQ(poll(&incoming, 1, 10'000), 1);
    FileDescriptor peer{accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    ASSERT_TRUE(peer);
    const Octets call = xot_packet(peer.get());
    ASSERT_GE(call.size(), 3u);
    EXPECT_EQ(call[2], 0x0B) << "a call request";
    if (GetParam() != CallEnd::on_the_call_request) {
        // Call connected on the call's channel.
        const Octets connected = hex("00 00 00 03") + Octets{call[0], call[1], 0x0F};
        ASSERT_EQ(send(peer.get(), connected.data(), connected.size(), 0), static_cast<ssize_t>(connected.size()));
        ASSERT_EQ(next(caller).type(), npi::N_CONN_CON);
    }
    if (GetParam() == CallEnd::after_data) {
        ASSERT_EQ(put(caller, fixed(npi::NData{npi::N_DATA_REQ, 0}), hex("AA BB")), 0);
        const Octets data = xot_packet(peer.get());
        ASSERT_GE(data.size(), 3u);
        EXPECT_EQ(data[2] & 0x01, 0) << "a data packet";
    }
    peer.reset();

    const Received clear = next(caller);
    ASSERT_EQ(clear.type(), npi::N_DISCON_IND);
    str_close(caller);
}

INSTANTIATE_TEST_SUITE_P(Moments, X25PeerGoes,
                         ::testing::Values(CallEnd::on_the_call_request, CallEnd::once_connected, CallEnd::after_data));

}  // namespace
}  // namespace kesta::test

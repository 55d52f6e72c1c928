// The module over the real X.25 driver: a call over a loopback XOT connection into the same driver, whose
// other end is a plain driver stream.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "messages/npi.h"
#include "messages/x25_driver.h"
#include "modules/nlmap/nlmap.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "platform/drivers/x25/x25_driver.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"
#include "support/x25/x25_address.h"

namespace kesta::test {
namespace {

namespace xd = x25_driver;

template <WireRecord Layout>
Octets fixed(const Layout& layout) {
    return to_octets(octets_of(layout));
}

class NlmapOverTheDriver : public ::testing::Test {
protected:
    NlmapOverTheDriver() {
        xot::use_reactor(&reactor);
        sockaddr_in listen{};
        listen.sin_family = AF_INET;
        listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listen.sin_port = htons(port);
        xot::use_links({{0, listen, {{"5678", "127.0.0.1:" + std::to_string(port)}}}});
        harness.add(xot::x25_driver());
        harness.add(nlmap::linkage());
        harness.add_node("x25", "x25", 0, true);
    }
    ~NlmapOverTheDriver() override { xot::use_reactor(nullptr); }

    /// Pumps the sockets and runs the streams until `done` holds, for three seconds at most; whether it holds.
    bool pump_until(const std::function<bool()>& done) {
        for (int turn = 0; turn < 300; ++turn) {
            if (done()) return true;
            reactor.pump(10);
            harness.run();
        }
        return done();
    }
    void settle() {
        harness.run();
        while (reactor.pump(1)) harness.run();
    }
    streams::ReceivedMessage next(UserStream& stream) {
        streams::ReceivedMessage message;
        if (pump_until([&] { return (message = stream.get(1024, 8192)).error != EAGAIN; })) return message;
        return {.error = ETIME};
    }
    static std::int32_t primitive(const streams::ReceivedMessage& message) {
        return message.control ? read_padded_record<npi::NPrimitiveOnly>(*message.control).PRIM_type.value() : -1;
    }
    static std::uint8_t command(const streams::ReceivedMessage& message) {
        return message.control && message.control->size() >= 2 ? (*message.control)[1] : 0xFF;
    }

    /// An NPI user on `caller` whose call to 5678 a plain driver stream, `acceptor`, has accepted.
    void connect(UserStream& caller, UserStream& listener, UserStream& acceptor) {
        listener.put(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}), hex("01 01"));
        ASSERT_EQ(command(next(listener)), xd::N_Xlisten);
        ASSERT_EQ(caller.push("nlmap"), 0);
        npi::NBindReq bind;
        bind.ADDR_length = 36;
        bind.ADDR_offset = sizeof bind;
        ASSERT_EQ(caller.put(fixed(bind) + octets_of(x25_address("1234")), std::nullopt), 0);
        ASSERT_EQ(primitive(next(caller)), npi::N_BIND_ACK);
        npi::NConnReq request;
        request.DEST_length = 36;
        request.DEST_offset = sizeof request;
        ASSERT_EQ(caller.put(fixed(request) + octets_of(x25_address("5678")), std::nullopt), 0);
        const auto incoming = next(listener);
        ASSERT_EQ(command(incoming), xd::N_CI);
        xd::Accept accept;
        accept.connection_id = read_padded_record<xd::Call>(*incoming.control).connection_id;
        acceptor.put(fixed(accept), std::nullopt);
        ASSERT_EQ(primitive(next(caller)), npi::N_CONN_CON);
    }

    std::uint16_t port = free_port();
    PollReactor reactor;
    StreamsHarness harness;
};

/// The peer's stream reads nothing, so its driver answers RNR and the caller's data waits below the module, which
/// then holds back what comes after it. A disconnect, which discards that data, must not wait behind it for a peer
/// that may never take it; nor a reset, which discards it too.
TEST_F(NlmapOverTheDriver, ADisconnectOrResetDoesNotWaitBehindDataAPeerThatTakesNothingHoldsBack) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "disconnect");
        UserStream listener = harness.open("x25");
        UserStream acceptor = harness.open("x25");
        UserStream caller = harness.open("x25");
        ASSERT_NO_FATAL_FAILURE(connect(caller, listener, acceptor));
        int units = 0;
        for (; units < 1000; ++units) {
            if (caller.put(fixed(npi::NData{npi::N_DATA_REQ, 0}), pattern(1000, static_cast<unsigned>(units))) ==
                EAGAIN)
                break;
            settle();
        }
        ASSERT_LT(units, 1000) << "the caller was never held back";

        // Each packet the driver sends or receives, from now on.
        UserStream tracer = harness.open("x25", StreamsHarness::privileged);
        ASSERT_EQ(tracer.ioctl(xd::trace_ioctl, hex("01")).error, 0);
        // As the multiplexer puts it: an M_PROTO, past the stream head's flow control.
        const Octets request = reset ? fixed(npi::NResetReq{npi::N_RESET_REQ, 0})
                                     : fixed(npi::NDisconReq{npi::N_DISCON_REQ, 0, 0, 0, 0});
        streams::putnext(caller.stream().head_write(), streams::message_of(streams::MessageType::M_PROTO, request));
        // The request leaves at once. The peer's driver confirms a clear itself, however full its user's stream; a
        // reset it indicates to that stream, which answers once it has read the data before it.
        if (reset) {
            constexpr std::uint8_t reset_request = 0x1B;
            EXPECT_TRUE(pump_until([&] {
                for (auto record = tracer.get(1024, 8192); record.error == 0; record = tracer.get(1024, 8192))
                    if (record.data && record.data->size() >= 3 && (*record.data)[2] == reset_request) return true;
                return false;
            })) << "the reset waits behind the data";
            streams::ReceivedMessage indication;
            ASSERT_TRUE(pump_until([&] {
                indication = acceptor.get(1024, 8192);
                return indication.error == 0 && command(indication) == xd::N_RI;
            })) << "the reset never reached the peer";
            acceptor.put(Octets{xd::control, xd::N_RC, 0, 0}, std::nullopt);
            EXPECT_EQ(primitive(next(caller)), npi::N_RESET_CON);
        } else {
            const auto answer = next(caller);
            ASSERT_EQ(primitive(answer), npi::N_OK_ACK) << "the disconnect waits behind the data";
            EXPECT_EQ(read_padded_record<npi::NOkAck>(*answer.control).CORRECT_prim.value(), npi::N_DISCON_REQ);
        }
        tracer.close(true);
        caller.close(true);
        acceptor.close(true);
        listener.close(true);
        settle();
    }
}

}  // namespace
}  // namespace kesta::test

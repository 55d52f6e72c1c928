// /dev/x25 inside a test: a call from one stream over a real loopback XOT connection back into the same driver,
// where a listener receives it and another stream accepts it.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include "platform/drivers/x25/x25_driver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "messages/x25_driver.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

namespace xd = x25_driver;

template <WireRecord Layout>
Octets fixed(const Layout& layout) {
    return to_octets(octets_of(layout));
}

npi::X25Address dte(std::string_view digits) {
    npi::X25Address address;
    address.dte_length = static_cast<std::uint8_t>(digits.size());
    for (std::size_t index = 0; index < digits.size(); ++index) {
        const auto digit = static_cast<std::uint8_t>(digits[index] - '0');
        address.dte[index / 2] |= static_cast<std::uint8_t>(index % 2 == 0 ? digit << 4 : digit);
    }
    return address;
}

class X25Driver : public ::testing::Test {
protected:
    X25Driver() {
        xot::use_reactor(&reactor);
        sockaddr_in listen{};
        listen.sin_family = AF_INET;
        listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listen.sin_port = htons(port);
        xot::use_link({0, listen, {{"5678", "127.0.0.1:" + std::to_string(port)}}});
        harness.add(xot::x25_driver());
        harness.add_node("x25", "x25", 0, true);
    }
    ~X25Driver() override { xot::use_reactor(nullptr); }

    /// The next message at a stream's head, pumping the sockets until one comes.
    streams::ReceivedMessage next(UserStream& stream) {
        for (int turn = 0; turn < 300; ++turn) {
            auto message = stream.get(1024, 8192);
            if (message.error != EAGAIN) return message;
            reactor.pump(10);
            harness.run();
        }
        return {.error = ETIME};
    }
    static std::uint8_t command_of(const streams::ReceivedMessage& message) {
        return message.control && message.control->size() >= 2 ? (*message.control)[1] : 0xFF;
    }

    std::uint16_t port = free_port();
    PollReactor reactor;
    StreamsHarness harness;
};

TEST_F(X25Driver, ACallOverXotIsAcceptedOnAPoolStreamAndCarriesDataAndAClear) {
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    listener.put(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}), hex("01 01"));
    ASSERT_EQ(command_of(next(listener)), xd::N_Xlisten);

    xd::Call call;
    call.called = dte("5678");
    call.calling = dte("1234");
    caller.put(fixed(call), hex("81 04 02 00 00"));
    const auto incoming = next(listener);
    ASSERT_EQ(command_of(incoming), xd::N_CI);
    const auto offered = read_padded_record<xd::Call>(*incoming.control);
    EXPECT_EQ(shown(octets_of(offered.called)), shown(octets_of(dte("5678"))));
    EXPECT_EQ(shown(*incoming.data), shown(hex("81 04 02 00 00")));

    xd::Accept accept;
    accept.connection_id = offered.connection_id;
    pool.put(fixed(accept), std::nullopt);
    ASSERT_EQ(command_of(next(caller)), xd::N_CC);

    caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 1, 0, 1}), hex("AA BB"));
    const auto data = next(pool);
    ASSERT_EQ(command_of(data), xd::N_Data);
    EXPECT_NE((*data.control)[2], 0);
    EXPECT_NE((*data.control)[4], 0);
    EXPECT_EQ(shown(*data.data), shown(hex("AA BB")));

    xd::Clear clear;
    clear.diagnostic = 0xF1;
    pool.put(fixed(clear), std::nullopt);
    const auto cleared = next(caller);
    ASSERT_EQ(command_of(cleared), xd::N_DI);
    EXPECT_EQ((*cleared.control)[3], 0xF1);
    EXPECT_EQ(command_of(next(pool)), xd::N_DC);
}

TEST_F(X25Driver, TheLinkConfigurationIsGivenForItsLinkOnly) {
    UserStream stream = harness.open("x25");
    xd::LinkConfiguration query{};
    auto answer = stream.ioctl(xd::link_configuration_ioctl, fixed(query));
    ASSERT_EQ(answer.error, 0);
    ASSERT_EQ(answer.data.size(), sizeof query);
    EXPECT_NE(read_padded_record<xd::LinkConfiguration>(answer.data).data_unit_size.value(), 0);
    query.link = 5;
    EXPECT_NE(stream.ioctl(xd::link_configuration_ioctl, fixed(query)).error, 0);
}

TEST_F(X25Driver, ACallToAPeerThatIsNotThereIsCleared) {
    xot::use_link({0, std::nullopt, {{"5678", "127.0.0.1:" + std::to_string(free_port())}}});
    UserStream caller = harness.open("x25");
    xd::Call call;
    call.called = dte("5678");
    caller.put(fixed(call), std::nullopt);
    EXPECT_EQ(command_of(next(caller)), xd::N_DI);
}

}  // namespace
}  // namespace kesta::test

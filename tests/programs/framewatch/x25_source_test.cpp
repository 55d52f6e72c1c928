// framewatch on /dev/x25 in a running host: a call over a real XOT connection of the host back into itself,
// printed layer by layer as it happens, while a stopped tracer holds no call back and a stranger may not trace.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "../../system/host_process.h"
#include "messages/x25_driver.h"
#include "support/octets.h"
#include "support/text.h"
#include "support/x25/x25_address.h"

namespace kesta::test {
namespace {

namespace xd = x25_driver;

template <WireRecord Layout>
int put(int stream, const Layout& layout, std::optional<Octets> data = std::nullopt) {
    Octets control = to_octets(octets_of(layout));
    strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    strbuf d{0, data ? static_cast<int>(data->size()) : -1, data ? reinterpret_cast<char*>(data->data()) : nullptr};
    return str_putmsg(stream, &c, &d, 0);
}

struct Received {
    Octets control;
    Octets data;
    std::uint8_t command() const { return control.size() >= 2 ? control[1] : 0xFF; }
};

Received next(int stream) {
    Received message{Octets(1024), Octets(8192)};
    strbuf c{1024, 0, reinterpret_cast<char*>(message.control.data())};
    strbuf d{8192, 0, reinterpret_cast<char*>(message.data.data())};
    int flags = 0;
    if (str_getmsg(stream, &c, &d, &flags) < 0) return {};
    message.control.resize(static_cast<std::size_t>(std::max(c.len, 0)));
    message.data.resize(static_cast<std::size_t>(std::max(d.len, 0)));
    return message;
}

// A CLNP data PDU from 490002 to 490001 (ISO 8473 clause 7, no segmentation part) with a class 0 connect request
// (ISO 8073 clause 13.3) as its data.
constexpr std::string_view clnp_with_connect_request = "81 11 01 1e 1c 00 23 00 00 03 49 00 01 03 49 00 02"
                                                       " 11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02 12 34";

class X25Source : public ::testing::Test {
protected:
    void SetUp() override {
        // A root is open to every user, as / is; a temporary one starts closed.
        ASSERT_EQ(chmod(host.root.path().c_str(), 0755), 0);
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
    }
    void TearDown() override { EXPECT_EQ(host.stop(), 0); }

    std::string watched() const { return host.root.read("/framewatch.out").value_or(""); }

    /// A call from `caller` through the host's own XOT port, accepted on `acceptor`.
    void connect(int listener, int acceptor, int caller) {
        xd::Call call;
        call.called = x25_address("5678");
        call.calling = x25_address("1234");
        ASSERT_EQ(put(caller, call, hex("81 04 02 00 00")), 0);
        const Received incoming = next(listener);
        ASSERT_EQ(incoming.command(), xd::N_CI);
        xd::Accept accept;
        accept.connection_id = read_padded_record<xd::Call>(incoming.control).connection_id;
        ASSERT_EQ(put(acceptor, accept), 0);
        ASSERT_EQ(next(caller).command(), xd::N_CC);
    }

    std::uint16_t port = free_port();
    HostProcess host{"[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(port) +
                     "\"\nroutes = { \"5678\" = \"127.0.0.1:" + std::to_string(port) + "\" }\n"};
};

TEST_F(X25Source, ALiveCallIsPrintedLayerByLayerAndAStoppedTracerHoldsNothingBack) {
    pid_t watcher = spawn_program(host.root, build_path("usr/bin/framewatch"),
                                  {"-u", "-t", "-i", "/dev/x25", "x25", "or", "clnp", "or", "tp"}, "framewatch");
    ASSERT_TRUE(file_shows(host.root, "/framewatch.out", {"Protocol"}))
        << watched() << host.root.read("/framewatch.err").value_or("");

    int listener = str_open("/dev/x25", O_RDWR);
    int pool = str_open("/dev/x25", O_RDWR);
    int caller = str_open("/dev/x25", O_RDWR);
    ASSERT_TRUE(listener >= 0 && pool >= 0 && caller >= 0) << std::strerror(errno);
    ASSERT_EQ(put(listener, xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}, hex("01 01")), 0);
    ASSERT_EQ(next(listener).command(), xd::N_Xlisten);
    connect(listener, pool, caller);
    ASSERT_EQ(put(caller, xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}, hex(clnp_with_connect_request)), 0);
    const Received data = next(pool);
    ASSERT_EQ(data.command(), xd::N_Data);
    EXPECT_EQ(shown(data.data), shown(hex(clnp_with_connect_request)));

    // The call, then its data through CLNP into the transport layer; each packet both as sent and as received.
    EXPECT_TRUE(file_shows(host.root, "/framewatch.out",
                           {"link 0", "CALL REQUEST", "CALL ACCEPT", " DATA (0, 0)", "CLNP", "Connect Request, 1 => 0",
                            " DATA (0, 0)", "Connect Request, 1 => 0"}))
        << watched();

    // A tracer that reads nothing: 300 units of 2000 octets still pass, and its stream only loses records.
    ASSERT_EQ(kill(watcher, SIGSTOP), 0);
    const Octets unit = pattern(2000);
    std::size_t arrived = 0;
    for (int index = 0; index < 300; ++index) {
        ASSERT_EQ(put(caller, xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}, unit), 0);
        while (arrived < (index + 1) * unit.size()) {
            const Received piece = next(pool);
            ASSERT_EQ(piece.command(), xd::N_Data);
            arrived += piece.data.size();
        }
    }
    EXPECT_EQ(arrived, 300 * unit.size());
    ASSERT_EQ(kill(watcher, SIGCONT), 0);

    // It goes on with what comes after, once it has printed what its stream held; a call while the stream is still
    // full is lost to it, so calls are made and cleared until one shows.
    int second = str_open("/dev/x25", O_RDWR);
    int second_caller = str_open("/dev/x25", O_RDWR);
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        connect(listener, second, second_caller);
        xd::Clear clear;
        clear.diagnostic = 0xF1;
        ASSERT_EQ(put(second, clear), 0);
        ASSERT_EQ(next(second_caller).command(), xd::N_DI);
        ASSERT_EQ(next(second).command(), xd::N_DC);
        seen = file_shows(host.root, "/framewatch.out", {"Connect Request, 1 => 0", "CLEAR REQUEST"},
                          std::chrono::seconds(2));
    }
    EXPECT_TRUE(seen) << watched();

    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    for (int stream : {listener, pool, caller, second, second_caller}) str_close(stream);
}

TEST_F(X25Source, AStrangerMayNotTrace) {
    EXPECT_EQ(run_as_stranger(host.root, build_path("usr/bin/framewatch"), {"-i", "/dev/x25", "x25"}, "stranger"), 1);
    EXPECT_TRUE(holds_in_order(host.root.read("/stranger.out").value_or(""),
                               {"Could not open requested device /dev/x25: errno 13\n"}));
}

}  // namespace
}  // namespace kesta::test

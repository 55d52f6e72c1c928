// The multiplexer, the timer driver and the device shells loaded by a real host from their shared objects, as the
// daemon and the applications meet them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/octet_reader.h"
#include "host_process.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

int put(int stream, Octets control, int flags = 0) {
    strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    return str_putmsg(stream, &c, nullptr, flags);
}

/// The control part of the next message, waiting for it.
std::string next_control(int stream) {
    Octets control(256);
    strbuf c{256, 0, reinterpret_cast<char*>(control.data())};
    Octets data(256);
    strbuf d{256, 0, reinterpret_cast<char*>(data.data())};
    int flags = 0;
    if (str_getmsg(stream, &c, &d, &flags) < 0) return std::string{"error "} + std::strerror(errno);
    control.resize(static_cast<std::size_t>(std::max(c.len, 0)));
    return shown(control);
}

class InstalledModules : public ::testing::Test {
protected:
    InstalledModules() {
        auto started = host.start();
        EXPECT_EQ(started.status, 0) << started.errors;
    }
    ~InstalledModules() override { EXPECT_EQ(host.stop(), 0); }

    HostProcess host;
};

TEST_F(InstalledModules, TheTimerDriverAnswersAStartAndTicks) {
    int timer = str_open("/dev/ticker", O_RDWR);
    ASSERT_GE(timer, 0) << std::strerror(errno);
    ASSERT_EQ(put(timer, hex("40 01 00 01")), 0);
    EXPECT_EQ(next_control(timer), "80 21 00 01");
    EXPECT_EQ(next_control(timer), "80 11 00 00");
    ASSERT_EQ(put(timer, hex("40 03 00 00")), 0);
    EXPECT_EQ(next_control(timer), "80 01 00 16");
    str_close(timer);
    EXPECT_EQ(str_unload("ticker"), 0);
}

TEST_F(InstalledModules, TheMultiplexerLoadsWithOnlyTheOperatorsNodeOpenUntilTheEngineStarts) {
    int operator_stream = str_open("/dev/stackmux0", O_RDWR);
    ASSERT_GE(operator_stream, 0) << std::strerror(errno);
    EXPECT_EQ(str_open("/dev/stackmux1", O_RDWR), -1);
    EXPECT_EQ(str_open("/dev/stackmux", O_RDWR), -1);
    EXPECT_EQ(str_unload("stackmux"), -1);
    EXPECT_EQ(errno, EBUSY);
    str_close(operator_stream);
    EXPECT_EQ(str_unload("stackmux"), 0);
    operator_stream = str_open("/dev/stackmux0", O_RDWR);
    EXPECT_GE(operator_stream, 0) << std::strerror(errno);
    str_close(operator_stream);
}

/// The service type of the transport provider behind a node, from its T_INFO_ACK; -1 when it does not answer one.
std::int32_t transport_service_of(int stream) {
    if (put(stream, hex("00 00 00 05"), RS_HIPRI) != 0) return -1;  // T_INFO_REQ
    Octets control(256);
    strbuf c{256, 0, reinterpret_cast<char*>(control.data())};
    int flags = 0;
    if (str_getmsg(stream, &c, nullptr, &flags) < 0 || c.len < 36) return -1;
    OctetReader answer{OctetSpan{control}.first(static_cast<std::size_t>(c.len))};
    if (answer.number<std::int32_t>(4) != 16) return -1;  // T_INFO_ACK
    answer.skip(28);
    return answer.number<std::int32_t>(4).value_or(-1);
}

/// Starts the engine of the host's multiplexer with its default tree, as the first operator does.
int start_engine() {
    int operator_stream = str_open("/dev/stackmux0", O_RDWR);
    if (operator_stream < 0) return -1;
    put(operator_stream, hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"));
    EXPECT_EQ(next_control(operator_stream), "88 00 82 63 00 00 00 00 00 00 00 00 00 10 01 00");
    Octets text = to_octets(as_octets(std::string_view{"Start"}));
    text.push_back(0);
    Octets header = hex("88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00");
    strbuf c{0, static_cast<int>(header.size()), reinterpret_cast<char*>(header.data())};
    strbuf d{0, static_cast<int>(text.size()), reinterpret_cast<char*>(text.data())};
    EXPECT_EQ(str_putmsg(operator_stream, &c, &d, 0), 0);
    // Behind the start's reports, the engine says that it runs.
    put(operator_stream, hex("88 00 42 22 00 00 00 00 00 00 00 00 00 00 00 00"));
    std::string answer;
    for (int read = 0; read < 20 && !answer.starts_with("80 00 82 25"); ++read) answer = next_control(operator_stream);
    EXPECT_EQ(answer, "80 00 82 25 00 00 00 00 00 00 00 00 00 01 00 00");
    return operator_stream;
}

TEST_F(InstalledModules, TheDeviceShellsServeTheirNodesOnceTheEngineRuns) {
    const char* const nodes[] = {"/dev/vcdev", "/dev/itotdev", "/dev/cltsdev", "/dev/clns"};
    int operator_stream = str_open("/dev/stackmux0", O_RDWR);
    ASSERT_GE(operator_stream, 0) << std::strerror(errno);
    for (const char* node : nodes) {
        SCOPED_TRACE(node);
        EXPECT_EQ(str_open(node, O_RDWR), -1) << "before the start";
    }
    str_close(operator_stream);

    operator_stream = start_engine();
    ASSERT_GE(operator_stream, 0);
    struct Transport {
        const char* shell;
        const char* node;
        std::int32_t service;  // T_COTS 1, T_CLTS 3
    };
    const Transport transports[] = {
        {"vcdev", "/dev/vcdev", 1}, {"itotdev", "/dev/itotdev", 1}, {"cltsdev", "/dev/cltsdev", 3}};
    for (const auto& transport : transports) {
        SCOPED_TRACE(transport.node);
        int streams[2];
        for (int& stream : streams) {
            stream = str_open(transport.node, O_RDWR);
            ASSERT_GE(stream, 0) << std::strerror(errno);
            EXPECT_EQ(transport_service_of(stream), transport.service);
        }
        // An open stream keeps its shell loaded.
        str_close(streams[1]);
        EXPECT_EQ(str_unload(transport.shell), -1);
        EXPECT_EQ(errno, EBUSY);
        str_close(streams[0]);
        EXPECT_EQ(str_unload(transport.shell), 0);
    }

    // The clns node is the multiplexer's own programming interface: data before a registration is refused there.
    int clns = str_open("/dev/clns", O_RDWR);
    ASSERT_GE(clns, 0) << std::strerror(errno);
    ASSERT_EQ(put(clns, hex("88 00 22 02 00 00 00 00 00 00 00 00 00")), 0);
    EXPECT_EQ(next_control(clns), "88 00 84 22 00 00 00 00 00 0B 22 02");
    str_close(clns);
    str_close(operator_stream);
}

}  // namespace
}  // namespace kesta::test

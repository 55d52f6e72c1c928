// The multiplexer and the timer driver loaded by a real host from their shared objects, as the daemon meets them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>

#include <cerrno>
#include <cstring>

#include "host_process.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

int put(int stream, Octets control) {
    strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    return str_putmsg(stream, &c, nullptr, 0);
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

}  // namespace
}  // namespace kesta::test

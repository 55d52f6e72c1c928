// Transport endpoints on the connectionless node of the multiplexer: open with the provider's sizes, bind, a
// second bind of a held address, unbind and close.
#include "../../modules/stackmux/tpi/tpi_fixture.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <kesta/tli.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/tli/harness_streams.h"

namespace kesta::test {
namespace {

class TransportEndpoints : public TpiTest {
protected:
    /// What takes the number of an endpoint's descriptor after a plain close(2), which the library is not told of.
    enum class Taker { nothing, file, stream_not_an_endpoint };
    static constexpr Taker takers[] = {Taker::nothing, Taker::file, Taker::stream_not_an_endpoint};

    /// Closes the endpoint's descriptor plainly and gives its number to `taker`; whether it could.
    static bool close_plainly(int fd, Taker taker) {
        if (tli::stream_calls->close(fd) != 0) return false;
        if (taker == Taker::file) {
            int file = ::open("/dev/null", O_RDONLY);
            const bool taken = file >= 0 && ::dup2(file, fd) == fd;
            if (file >= 0) ::close(file);
            return taken;
        }
        if (taker == Taker::stream_not_an_endpoint) return tli::stream_calls->open("/dev/cltsdev", O_RDWR) == fd;
        return true;
    }

    /// Closes what took the number; whether it was open.
    static bool release(int fd, Taker taker) {
        if (taker == Taker::file) return ::close(fd) == 0;
        if (taker == Taker::stream_not_an_endpoint) return tli::stream_calls->close(fd) == 0;
        return true;
    }

    HarnessStreams served{harness, StreamsHarness::user};
};

TEST_F(TransportEndpoints, OpensWithTheProvidersSizes) {
    t_info info{};
    int fd = t_open("/dev/cltsdev", O_RDWR, &info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.servtype, T_CLTS);
    EXPECT_EQ(info.addr, 54);
    EXPECT_EQ(info.tsdu, 32768);
    auto* bind = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ADDR));
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->addr.maxlen, 54u);
    EXPECT_EQ(t_free(bind, T_BIND), 0);
    EXPECT_EQ(t_close(fd), 0);
    EXPECT_EQ(t_close(fd), -1);
    EXPECT_EQ(t_errno, TBADF);
}

TEST_F(TransportEndpoints, AnAddressHeldByOneEndpointIsRefusedToTheNext) {
    int first = t_open("/dev/cltsdev", O_RDWR, nullptr);
    int second = t_open("/dev/cltsdev", O_RDWR, nullptr);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    Octets address = hex("01 75 04 4B 53 54 41");
    Octets bound(54);
    struct t_bind request {
        {static_cast<unsigned>(address.size()), static_cast<unsigned>(address.size()),
         reinterpret_cast<char*>(address.data())},
            0
    };
    struct t_bind answer {
        {static_cast<unsigned>(bound.size()), 0, reinterpret_cast<char*>(bound.data())}, 0
    };
    ASSERT_EQ(t_bind(first, &request, &answer), 0) << t_strerror(t_errno);
    EXPECT_EQ(Octets(bound.begin(), bound.begin() + answer.addr.len), address);
    EXPECT_EQ(t_bind(second, &request, nullptr), -1);
    EXPECT_EQ(t_errno, TBADADDR);
    testing::internal::CaptureStderr();
    t_error("t_bind");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "t_bind: Incorrect address format\n");

    // A returned address longer than the room for it is a failure.
    Octets small(3);
    struct t_bind cramped {
        {3, 0, reinterpret_cast<char*>(small.data())}, 0
    };
    EXPECT_EQ(t_unbind(first), 0);
    EXPECT_EQ(t_bind(first, &request, &cramped), -1);
    EXPECT_EQ(t_errno, TBUFOVFLW);
    t_close(first);
    t_close(second);
}

TEST_F(TransportEndpoints, AnAddressLongerThanTheProviderTakesIsABadAddress) {
    int fd = t_open("/dev/cltsdev", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    // Just over the provider's size, and more than one request to the provider can carry.
    for (std::size_t length : {55u, 5000u}) {
        SCOPED_TRACE(length);
        Octets address(length, 0x01);
        struct t_bind request {
            {static_cast<unsigned>(length), static_cast<unsigned>(length), reinterpret_cast<char*>(address.data())}, 0
        };
        EXPECT_EQ(t_bind(fd, &request, nullptr), -1);
        EXPECT_EQ(t_errno, TBADADDR);
    }
    EXPECT_EQ(t_bind(fd, nullptr, nullptr), 0) << t_strerror(t_errno);
    EXPECT_EQ(t_close(fd), 0);
}

TEST_F(TransportEndpoints, ADescriptorClosedPlainlyIsNoEndpointWhateverTakesItsNumber) {
    for (Taker taker : takers) {
        SCOPED_TRACE(static_cast<int>(taker));
        int fd = t_open("/dev/vcdev", O_RDWR, nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(close_plainly(fd, taker));
        EXPECT_EQ(t_alloc(fd, T_BIND, T_ADDR), nullptr);
        EXPECT_EQ(t_errno, TBADF);
        t_info info{};
        EXPECT_EQ(t_getinfo(fd, &info), -1);
        EXPECT_EQ(t_errno, TBADF);
        release(fd, taker);
    }

    // An endpoint opened at the number is the one that answers.
    int fd = t_open("/dev/vcdev", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tli::stream_calls->close(fd), 0);
    ASSERT_EQ(t_open("/dev/cltsdev", O_RDWR, nullptr), fd);
    t_info info{};
    ASSERT_EQ(t_getinfo(fd, &info), 0) << t_strerror(t_errno);
    EXPECT_EQ(info.servtype, T_CLTS);
    EXPECT_EQ(info.tsdu, 32768);
    EXPECT_EQ(t_close(fd), 0);
}

TEST_F(TransportEndpoints, ABindUnbindOrCloseThroughADescriptorClosedPlainlyFindsNoEndpoint) {
    struct Call {
        const char* name;
        int (*make)(int fd);
    };
    for (Taker taker : takers) {
        for (const Call& call : {Call{"t_bind", [](int fd) { return t_bind(fd, nullptr, nullptr); }},
                                 Call{"t_unbind", [](int fd) { return t_unbind(fd); }},
                                 Call{"t_close", [](int fd) { return t_close(fd); }}}) {
            SCOPED_TRACE(std::string{call.name} + " " + std::to_string(static_cast<int>(taker)));
            int fd = t_open("/dev/vcdev", O_RDWR, nullptr);
            ASSERT_GE(fd, 0);
            if (std::string_view{call.name} != "t_bind") {
                ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0) << t_strerror(t_errno);
            }
            ASSERT_TRUE(close_plainly(fd, taker));
            const std::size_t puts_before = served.controls.size();
            EXPECT_EQ(call.make(fd), -1);
            EXPECT_EQ(t_errno, TBADF);
            EXPECT_EQ(served.controls.size(), puts_before) << "nothing is asked of what holds the number now";
            EXPECT_EQ(t_close(fd), -1) << "the record is forgotten";
            EXPECT_TRUE(release(fd, taker)) << "what holds the number is left open";
        }
    }
}

TEST_F(TransportEndpoints, ANodeThatDoesNotOpenIsASystemError) {
    EXPECT_EQ(t_open("/dev/nosuch", O_RDWR, nullptr), -1);
    EXPECT_EQ(t_errno, TSYSERR);
}

}  // namespace
}  // namespace kesta::test

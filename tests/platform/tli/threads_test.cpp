// Transport endpoints used by several threads of one program at once, over a provider that answers every request
// at once, as many streams as are opened.
#include "messages/tpi.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/netdir.h>
#include <kesta/tli.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/octet_writer.h"
#include "platform/tli/stream_calls.h"

// Last: its macros would clash with the names above.
#include <kesta/streams.h>

extern "C" int error_as_declared();
extern "C" int error_of_old_object();
extern "C" int netdir_error_as_declared();
extern "C" int netdir_error_of_old_object();

namespace kesta::test {
namespace {

constexpr std::int32_t address_size = 54;

std::atomic<int> next_descriptor{100};

int open_stream(const char*, int) {
    return next_descriptor++;
}

int close_stream(int) {
    return 0;
}

int put_message(int, const strbuf*, const strbuf*, int) {
    return 0;
}

/// Every answer is the provider's T_INFO_ACK, which is all that opening an endpoint reads.
int get_message(int, strbuf* control, strbuf* data, int* flags) {
    tpi::TInfoAck ack{};
    ack.PRIM_type = tpi::T_INFO_ACK;
    ack.ADDR_size = address_size;
    ack.SERV_type = tpi::T_CLTS;
    Octets answer;
    OctetWriter{answer}.record(ack);
    std::memcpy(control->buf, answer.data(), answer.size());
    control->len = static_cast<int>(answer.size());
    if (data) data->len = -1;
    *flags = RS_HIPRI;
    return 0;
}

int no_ioctl(int, int, int) {
    return -1;
}

int always_ready(pollfd* descriptors, nfds_t count, int) {
    for (nfds_t i = 0; i < count; ++i) descriptors[i].revents = descriptors[i].events & POLLPRI;
    return static_cast<int>(count);
}

/// Every descriptor is a stream of its own.
int stream_status(int descriptor, struct stat* status) {
    *status = {};
    status->st_ino = static_cast<ino_t>(descriptor);
    return 0;
}

constexpr tli::StreamCalls answering_provider{open_stream, close_stream, put_message, get_message, no_ioctl,
                                              always_ready, stream_status,
                                              // Non-blocking: a read that finds nothing does not wait.
                                              [](int) { return O_RDWR | O_NONBLOCK; }};

class ThreadedEndpoints : public testing::Test {
protected:
    ThreadedEndpoints() : previous_(std::exchange(tli::stream_calls, &answering_provider)) {}
    ~ThreadedEndpoints() override { tli::stream_calls = previous_; }

private:
    const tli::StreamCalls* previous_;
};

TEST_F(ThreadedEndpoints, ThreadsOpenAndCloseTheirOwnEndpointsAtOnce) {
    constexpr int threads = 8, rounds = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                t_info info{};
                int fd = t_open("/dev/cltsdev", O_RDWR, nullptr);
                if (fd < 0 || t_getinfo(fd, &info) != 0 || info.addr != address_size || t_close(fd) != 0) ++failures;
            }
        });
    for (auto& thread : running) thread.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(ThreadedEndpoints, EachThreadReadsTheErrorOfItsOwnCall) {
    ASSERT_EQ(t_getinfo(-1, nullptr), -1);
    std::thread other([] {
        EXPECT_EQ(t_free(nullptr, 99), -1);
        EXPECT_EQ(t_errno, TNOSTRUCTYPE);
    });
    other.join();
    EXPECT_EQ(t_errno, TBADF);
}

TEST_F(ThreadedEndpoints, AProgramThatDeclaresTheErrorItselfReadsIt) {
    ASSERT_EQ(t_getinfo(-1, nullptr), -1);
    EXPECT_EQ(error_as_declared(), TBADF);
    EXPECT_EQ(error_of_old_object(), TBADF);
    ASSERT_EQ(t_free(nullptr, 99), -1);
    EXPECT_EQ(error_as_declared(), TNOSTRUCTYPE);
    EXPECT_EQ(error_of_old_object(), TNOSTRUCTYPE);

    // A provider that names no plug-in.
    ASSERT_EQ(taddr2uaddr(nullptr, nullptr), nullptr);
    EXPECT_EQ(_nderror, ND_NOLOAD);
    EXPECT_EQ(netdir_error_as_declared(), ND_NOLOAD);
    EXPECT_EQ(netdir_error_of_old_object(), ND_NOLOAD);
}

}  // namespace
}  // namespace kesta::test

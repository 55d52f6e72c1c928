// relay_floor round_trip SIZE COUNT | bulk SIZE TOTAL REPEATS
//
// The least that any stack running in a process of its own must pay to carry data between two programs: each
// program reaches its stack over a Unix socket, and the two stacks meet over loopback TCP. Here the stacks are
// relays that only copy, so the figure is that of the sockets and the processes alone:
//
//     sender --unix-- relay --TCP-- relay --unix-- receiver
//
// round_trip: SIZE octets there and back, COUNT times; prints the median round trip in microseconds.
// bulk: TOTAL octets one way in writes of SIZE, then one octet back to say whether every value came intact,
// REPEATS times; prints the median throughput in megabytes (10^6 octets) a second.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "measure.h"

namespace kesta::bench {
namespace {

constexpr std::string_view usage = "relay_floor round_trip SIZE COUNT | bulk SIZE TOTAL REPEATS";

/// What the receiver answers after a bulk transfer.
constexpr std::uint8_t intact = 'K';
constexpr std::uint8_t damaged = 'X';

/// Round trips before the measured ones, for the caches and the scheduler to settle.
constexpr long warm_up = 200;

bool write_all(int socket, std::span<const std::uint8_t> octets) {
    while (!octets.empty()) {
        ssize_t written = write(socket, octets.data(), octets.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        octets = octets.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

/// Reads exactly `octets.size()` octets; false at the end of the stream or on failure.
bool read_all(int socket, std::span<std::uint8_t> octets) {
    while (!octets.empty()) {
        ssize_t got = read(socket, octets.data(), octets.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        octets = octets.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

/// Copies whatever arrives on either socket to the other, until one of them ends.
[[noreturn]] void relay(int one, int other) {
    std::vector<std::uint8_t> buffer(1 << 16);
    std::array<pollfd, 2> sockets{{{one, POLLIN, 0}, {other, POLLIN, 0}}};
    for (;;) {
        if (poll(sockets.data(), sockets.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::_Exit(1);
        }
        for (std::size_t side = 0; side < sockets.size(); ++side) {
            if (!sockets[side].revents) continue;
            ssize_t got = read(sockets[side].fd, buffer.data(), buffer.size());
            if (got <= 0 || !write_all(sockets[1 - side].fd, std::span{buffer}.first(static_cast<std::size_t>(got))))
                std::_Exit(0);
        }
    }
}

/// A loopback TCP connection without Nagle's delay, as a stack's RFC 1006 connection is: its two ends.
std::array<int, 2> tcp_connection() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail_system("a loopback TCP listener");
    int calling = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (calling < 0 || connect(calling, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail_system("a loopback TCP connection");
    int answering = accept(listener, nullptr, nullptr);
    if (answering < 0) fail_system("accepting the loopback TCP connection");
    close(listener);
    int on = 1;
    for (int end : {calling, answering}) setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {calling, answering};
}

std::array<int, 2> unix_connection() {
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) fail_system("a Unix socket pair");
    return ends;
}

/// The receiving program: echoes each value of `size` octets, or takes a bulk transfer and answers whether it came
/// intact.
struct Receiver {
    bool echo = false;
    std::size_t size = 0;
    long values = 0;   ///< A bulk transfer's count of values.
    long repeats = 0;  ///< How many bulk transfers come.

    [[noreturn]] void run(int socket) const {
        std::vector<std::uint8_t> value(size);
        if (echo) {
            while (read_all(socket, value))
                if (!write_all(socket, value)) break;
            std::_Exit(0);
        }
        for (long transfer = 0; transfer < repeats; ++transfer) {
            bool whole = true;
            for (long index = 0; index < values; ++index) {
                if (!read_all(socket, value)) std::_Exit(1);
                whole = whole && has_pattern(value, static_cast<std::uint32_t>(index));
            }
            std::uint8_t answer = whole ? intact : damaged;
            if (!write_all(socket, {&answer, 1})) std::_Exit(1);
        }
        std::_Exit(0);
    }
};

/// Starts a process that runs `body` and never returns; closes nothing of the parent's.
template <class Body>
pid_t start_process(Body body) {
    pid_t child = fork();
    if (child < 0) fail_system("fork");
    if (child == 0) body();
    return child;
}

/// The chain of processes of the floor, and the sender's end of it.
class Chain {
public:
    explicit Chain(const Receiver& receiver) {
        auto near = unix_connection();
        auto tcp = tcp_connection();
        auto far = unix_connection();
        const int everything[] = {near[0], near[1], tcp[0], tcp[1], far[0], far[1]};
        // Each process keeps only its own ends, so that the end of one shows at the next.
        auto keep_only = [&](std::initializer_list<int> kept) {
            for (int end : everything)
                if (std::find(kept.begin(), kept.end(), end) == kept.end()) close(end);
        };
        processes_.push_back(start_process([&] {
            keep_only({near[1], tcp[0]});
            relay(near[1], tcp[0]);
        }));
        processes_.push_back(start_process([&] {
            keep_only({tcp[1], far[0]});
            relay(tcp[1], far[0]);
        }));
        processes_.push_back(start_process([&] {
            keep_only({far[1]});
            receiver.run(far[1]);
        }));
        keep_only({near[0]});
        sender_ = near[0];
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    /// Closes the sender's end, which ends the others in turn; true when every process ended well.
    bool finish() {
        close(sender_);
        bool well = true;
        for (pid_t process : processes_) {
            int status = 0;
            waitpid(process, &status, 0);
            well = well && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        return well;
    }

    int sender() const { return sender_; }

private:
    int sender_ = -1;
    std::vector<pid_t> processes_;
};

int round_trips(std::size_t size, long count) {
    Chain chain{{.echo = true, .size = size}};
    std::vector<std::uint8_t> value(size), back(size);
    std::vector<double> samples;
    bool whole = true;
    for (long trip = -warm_up; trip < count; ++trip) {
        fill_pattern(value, static_cast<std::uint32_t>(trip));
        auto start = Clock::now();
        if (!write_all(chain.sender(), value) || !read_all(chain.sender(), back))
            fail_system("a round trip through the relays");
        auto end = Clock::now();
        whole = whole && back == value;
        if (trip >= 0) samples.push_back(seconds_between(start, end) * 1e6);
    }
    if (!chain.finish() || !whole) fail("the values did not come back intact");
    report("round_trip_us", median(samples));
    return 0;
}

int bulk(std::size_t size, long total, long repeats) {
    const long values = std::max<long>(1, total / static_cast<long>(size));
    Chain chain{{.size = size, .values = values, .repeats = repeats}};
    std::vector<std::uint8_t> value(size);
    fill_pattern(value, 0);
    std::vector<double> samples;
    bool whole = true;
    for (long transfer = 0; transfer < repeats; ++transfer) {
        auto start = Clock::now();
        for (long index = 0; index < values; ++index) {
            number_value(value, static_cast<std::uint32_t>(index));
            if (!write_all(chain.sender(), value)) fail_system("sending through the relays");
        }
        std::uint8_t answer = 0;
        if (!read_all(chain.sender(), {&answer, 1})) fail_system("the receiver's answer");
        auto end = Clock::now();
        whole = whole && answer == intact;
        samples.push_back(static_cast<double>(values) * static_cast<double>(size) / seconds_between(start, end) / 1e6);
    }
    if (!chain.finish() || !whole) fail("the values did not arrive intact");
    report("bulk_mbps", median(samples));
    return 0;
}

}  // namespace
}  // namespace kesta::bench

int main(int argc, char** argv) {
    using namespace kesta::bench;
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "round_trip" && argc == 4)
        return round_trips(static_cast<std::size_t>(number_argument(argv[2], usage)), number_argument(argv[3], usage));
    if (mode == "bulk" && argc == 5)
        return bulk(static_cast<std::size_t>(number_argument(argv[2], usage)), number_argument(argv[3], usage),
                    number_argument(argv[4], usage));
    std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
    return 2;
}

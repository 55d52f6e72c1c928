// raw_frames SENDING RECEIVING SIZE TOTAL REPEATS
//
// The floor of a LAN: Ethernet frames of SIZE octets, headers included, sent one send(2) each through a packet
// socket on the interface SENDING and taken by a packet socket on RECEIVING, the other end of the same link. TOTAL
// octets of frames go REPEATS times; the receiver checks every frame and says how many came intact. Prints the
// median throughput of the frames that arrived intact, in megabytes (10^6 octets) a second, and how many were lost.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"

namespace kesta::bench {
namespace {

constexpr std::string_view usage = "raw_frames SENDING RECEIVING SIZE TOTAL REPEATS";
/// The IEEE's EtherType for local experiments: nothing else on the link answers to it.
constexpr std::uint16_t experimental_type = 0x88B5;
constexpr std::size_t header_size = 14;
/// The octet after the header: a frame of the transfer, or its end.
constexpr std::uint8_t data_frame = 'D';
constexpr std::uint8_t last_frame = 'F';
/// How long the receiver waits for a frame before it takes the end of a transfer as lost.
constexpr int quiet_milliseconds = 2000;

std::array<std::uint8_t, 6> mac_of(const std::string& interface) {
    ifreq request{};
    if (interface.size() >= sizeof request.ifr_name) fail("the interface name is too long: " + interface);
    std::copy(interface.begin(), interface.end(), request.ifr_name);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ioctl(fd, SIOCGIFHWADDR, &request) != 0) fail_system("the MAC address of " + interface);
    close(fd);
    std::array<std::uint8_t, 6> mac{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data), mac.size(), mac.begin());
    return mac;
}

int packet_socket(const std::string& interface) {
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(experimental_type));
    if (fd < 0) fail_system("a packet socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(experimental_type);
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail_system("binding a packet socket to " + interface);
    return fd;
}

/// What the receiver tells of one transfer.
struct Tally {
    long intact = 0;
    long damaged = 0;
};

/// Takes the frames of `repeats` transfers and writes a tally for each to `report`.
[[noreturn]] void receive(int fd, std::size_t size, long repeats, int report) {
    std::vector<std::uint8_t> frame(size + 1);
    for (long transfer = 0; transfer < repeats; ++transfer) {
        Tally tally;
        std::uint32_t next = 0;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, quiet_milliseconds) <= 0) break;
            ssize_t got = recv(fd, frame.data(), frame.size(), 0);
            if (got < static_cast<ssize_t>(header_size + 1)) continue;
            auto payload = std::span{frame}.subspan(header_size + 1, static_cast<std::size_t>(got) - header_size - 1);
            if (frame[header_size] == last_frame) break;
            // A frame may be lost on the way, so each is checked against the number it carries, which must grow.
            std::uint32_t number = payload.size() >= 4
                                       ? std::uint32_t{payload[0]} << 24 | std::uint32_t{payload[1]} << 16 |
                                             std::uint32_t{payload[2]} << 8 | payload[3]
                                       : 0;
            if (static_cast<std::size_t>(got) == size && number >= next && has_pattern(payload, number)) {
                ++tally.intact;
                next = number + 1;
            } else {
                ++tally.damaged;
            }
        }
        if (write(report, &tally, sizeof tally) != sizeof tally) std::_Exit(1);
    }
    std::_Exit(0);
}

int run(const std::string& sending, const std::string& receiving, std::size_t size, long total, long repeats) {
    if (size < header_size + 1 + 4) fail("a frame must hold its header, its kind and a number");
    const long frames = std::max<long>(1, total / static_cast<long>(size));
    int receiver_socket = packet_socket(receiving);
    // Room for a burst, so that the floor counts what the link carries rather than what one small buffer holds.
    int room = 16 << 20;
    setsockopt(receiver_socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    int tallies[2];
    if (pipe(tallies) != 0) fail_system("a pipe");
    pid_t receiver = fork();
    if (receiver < 0) fail_system("fork");
    if (receiver == 0) {
        close(tallies[0]);
        receive(receiver_socket, size, repeats, tallies[1]);
    }
    close(tallies[1]);
    close(receiver_socket);

    int fd = packet_socket(sending);
    std::vector<std::uint8_t> frame(size);
    auto to = mac_of(receiving), from = mac_of(sending);
    std::copy(to.begin(), to.end(), frame.begin());
    std::copy(from.begin(), from.end(), frame.begin() + 6);
    frame[12] = static_cast<std::uint8_t>(experimental_type >> 8);
    frame[13] = static_cast<std::uint8_t>(experimental_type);
    auto payload = std::span{frame}.subspan(header_size + 1);
    fill_pattern(payload, 0);
    std::vector<double> samples;
    long lost = 0;
    for (long transfer = 0; transfer < repeats; ++transfer) {
        frame[header_size] = data_frame;
        auto start = Clock::now();
        for (long index = 0; index < frames; ++index) {
            number_value(payload, static_cast<std::uint32_t>(index));
            if (send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) fail_system("send");
        }
        frame[header_size] = last_frame;
        if (send(fd, frame.data(), header_size + 1, 0) < 0) fail_system("send");
        Tally tally;
        if (read(tallies[0], &tally, sizeof tally) != sizeof tally) fail("the receiver ended");
        auto end = Clock::now();
        if (tally.damaged > 0) fail("frames arrived changed");
        lost += frames - tally.intact;
        samples.push_back(static_cast<double>(tally.intact) * static_cast<double>(size) / seconds_between(start, end) /
                          1e6);
    }
    int status = 0;
    waitpid(receiver, &status, 0);
    report("bulk_mbps", median(samples));
    report("lost", static_cast<double>(lost));
    return 0;
}

}  // namespace
}  // namespace kesta::bench

int main(int argc, char** argv) {
    using namespace kesta::bench;
    if (argc != 6) {
        std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
        return 2;
    }
    return run(argv[1], argv[2], static_cast<std::size_t>(number_argument(argv[3], usage)),
               number_argument(argv[4], usage), number_argument(argv[5], usage));
}

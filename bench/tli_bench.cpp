// tli_bench: ISO transport between two nodes in TPI messages, for scripts/bench and the soak test: over TCP on
// /dev/itotdev, or over CLNP on /dev/vcdev.
//
//   tli_bench sink TSEL [NSAP]
//   tli_bench send TSEL ADDRESS SIZE TOTAL REPEATS [NSAP]
//
// `sink` listens on the transport selector TSEL of the RFC 1006 network, or of the NSAP given ("0x" and its octets
// in hex), says "serving", accepts one connection and takes its TSDUs, checking each; a TSDU of the one octet "F" is
// answered with "K" when every TSDU since the last came intact, else "X". `send` connects to TSEL at ADDRESS (an
// IPv4 address, or an NSAP as above, when the caller's own NSAP follows: it binds the TSEL "c" there) and sends
// TOTAL octets in TSDUs of SIZE, then "F", REPEATS times; it prints the median throughput. Each TSDU is one
// T_DATA_REQ, as one t_snd makes it.
// messages/tpi.h first: it names TPI's socket options before <sys/socket.h> makes macros of them.
#include "messages/tpi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <kesta/streams.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"

namespace kesta::bench {
namespace {

constexpr std::string_view usage = "tli_bench sink TSEL [NSAP] | send TSEL ADDRESS SIZE TOTAL REPEATS [NSAP]";
/// The selector a caller over CLNP binds, as the sample programs' callers do.
constexpr std::string_view calling_tsel = "c";
/// The network of ISO transport over TCP, as a bind names it.
constexpr std::string_view rfc1006_network = "rk6";

/// The provider of an address, and the network part of the address as TPI carries it.
struct Network {
    const char* provider = "/dev/itotdev";
    std::vector<std::uint8_t> address;
};

/// An address of the command line: "0x" and an NSAP in hex, for class 4 over CLNP, or an IPv4 address.
Network network_of(std::string_view text) {
    Network network;
    if (text.starts_with("0x")) {
        network.provider = "/dev/vcdev";
        for (std::size_t at = 2; at + 1 < text.size(); at += 2) {
            unsigned octet = 0;
            if (std::sscanf(std::string{text.substr(at, 2)}.c_str(), "%2x", &octet) != 1) fail("the NSAP is not hex");
            network.address.push_back(static_cast<std::uint8_t>(octet));
        }
        if (network.address.empty() || text.size() % 2 != 0) fail("the NSAP is not hex");
        return network;
    }
    network.address.resize(4);
    if (inet_pton(AF_INET, std::string{text}.c_str(), network.address.data()) != 1)
        fail("the peer is neither an IPv4 address nor an NSAP");
    return network;
}

constexpr std::uint8_t finish = 'F';
constexpr std::uint8_t intact = 'K';
constexpr std::uint8_t damaged = 'X';

/// One TPI message as it came.
struct Arrival {
    std::vector<std::uint8_t> control = std::vector<std::uint8_t>(STR_MAX_CONTROL);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(STR_MAX_DATA);
    std::size_t control_length = 0;
    std::size_t data_length = 0;

    std::int32_t primitive() const { return word(0); }
    std::int32_t word(std::size_t at) const {
        if (at + 4 > control_length) return -1;
        return static_cast<std::int32_t>(std::uint32_t{control[at]} << 24 | std::uint32_t{control[at + 1]} << 16 |
                                         std::uint32_t{control[at + 2]} << 8 | control[at + 3]);
    }
    std::span<const std::uint8_t> user_data() const { return std::span{data}.first(data_length); }
};

class Endpoint {
public:
    explicit Endpoint(const char* provider) : fd_(str_open(provider, O_RDWR)) {
        if (fd_ < 0) fail_system(std::string{"opening "} + provider);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    ~Endpoint() { str_close(fd_); }

    void put(OctetSpan control, OctetSpan data = {}, bool high_priority = false) const {
        strbuf control_part{0, static_cast<int>(control.size()),
                            reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
        strbuf data_part{0, static_cast<int>(data.size()),
                         reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
        if (str_putmsg(fd_, &control_part, data.empty() ? nullptr : &data_part, high_priority ? RS_HIPRI : 0) != 0)
            fail_system("str_putmsg");
    }

    /// Waits for the next message.
    void get(Arrival& arrival) const {
        strbuf control_part{static_cast<int>(arrival.control.size()), 0,
                            reinterpret_cast<char*>(arrival.control.data())};
        strbuf data_part{static_cast<int>(arrival.data.size()), 0, reinterpret_cast<char*>(arrival.data.data())};
        int flags = 0;
        if (str_getmsg(fd_, &control_part, &data_part, &flags) < 0) fail_system("str_getmsg");
        arrival.control_length = static_cast<std::size_t>(std::max(control_part.len, 0));
        arrival.data_length = static_cast<std::size_t>(std::max(data_part.len, 0));
    }

    /// Waits for a message of type `wanted`.
    void expect(Arrival& arrival, std::int32_t wanted, std::string_view step) const {
        get(arrival);
        if (arrival.primitive() != wanted) {
            std::fprintf(stderr, "tli_bench: %.*s: primitive %d came\n", static_cast<int>(step.size()), step.data(),
                         arrival.primitive());
            fail("the transport provider refused");
        }
    }

    /// Sends one TSDU.
    void send(OctetSpan tsdu) const { put(octets_of(tpi::TData{tpi::T_DATA_REQ, 0}), tsdu); }

    /// Takes the next TSDU whole, however many indications carry it; empty when the connection ended.
    std::optional<std::span<const std::uint8_t>> receive(Arrival& arrival, std::vector<std::uint8_t>& tsdu) const {
        tsdu.clear();
        for (;;) {
            get(arrival);
            if (arrival.primitive() != tpi::T_DATA_IND) return std::nullopt;
            auto part = arrival.user_data();
            tsdu.insert(tsdu.end(), part.begin(), part.end());
            if (arrival.word(offsetof(tpi::TData, MORE_flag)) == 0) return std::span{tsdu};
        }
    }

    int fd() const { return fd_; }

private:
    int fd_;
};

Octets with_address(OctetSpan primitive, OctetSpan address) {
    Octets message = to_octets(primitive);
    append(message, address);
    return message;
}

/// A transport address of the RFC 1006 provider: the selector and the network address, each behind its length.
Octets transport_address(std::string_view tsel, OctetSpan network) {
    Octets address{static_cast<std::uint8_t>(tsel.size())};
    append(address, as_octets(tsel));
    address.push_back(static_cast<std::uint8_t>(network.size()));
    append(address, network);
    return address;
}

int sink(std::string_view tsel, std::optional<std::string_view> nsap) {
    Network network;
    if (nsap) {
        network = network_of(*nsap);
    } else {
        network.address.assign(rfc1006_network.begin(), rfc1006_network.end());
    }
    Endpoint listener{network.provider};
    Arrival arrival;
    auto own = transport_address(tsel, network.address);
    tpi::TBindReq bind;
    bind.ADDR_length = static_cast<std::int32_t>(own.size());
    bind.ADDR_offset = static_cast<std::int32_t>(sizeof bind);
    bind.CONIND_number = 1;
    listener.put(with_address(octets_of(bind), own));
    listener.expect(arrival, tpi::T_BIND_ACK, "bind");
    tpi::TCapabilityReq capability;
    capability.CAP_bits1 = tpi::TC1_ACCEPTOR_ID;
    listener.put(octets_of(capability), {}, true);
    listener.expect(arrival, tpi::T_CAPABILITY_ACK, "capability");
    const std::int32_t acceptor = arrival.word(offsetof(tpi::TCapabilityAck, ACCEPTOR_id));
    std::printf("serving\n");
    std::fflush(stdout);

    listener.expect(arrival, tpi::T_CONN_IND, "connection");
    tpi::TConnRes response;
    response.ACCEPTOR_id = acceptor;
    response.SEQ_number = arrival.word(offsetof(tpi::TConnInd, SEQ_number));
    listener.put(octets_of(response));
    listener.expect(arrival, tpi::T_OK_ACK, "accepting");

    std::vector<std::uint8_t> tsdu;
    std::uint32_t next = 0;
    bool whole = true;
    while (auto received = listener.receive(arrival, tsdu)) {
        if (received->size() != 1 || (*received)[0] != finish) {
            whole = whole && has_pattern(*received, next++);
            continue;
        }
        std::uint8_t answer = whole ? intact : damaged;
        listener.send({&answer, 1});
        next = 0;
        whole = true;
    }
    return 0;
}

int send(std::string_view tsel, const char* peer, std::size_t size, long total, long repeats,
         std::optional<std::string_view> own_nsap) {
    const Network network = network_of(peer);
    Endpoint caller{network.provider};
    Arrival arrival;
    if (own_nsap) {
        const auto own = transport_address(calling_tsel, network_of(*own_nsap).address);
        tpi::TBindReq bind;
        bind.ADDR_length = static_cast<std::int32_t>(own.size());
        bind.ADDR_offset = static_cast<std::int32_t>(sizeof bind);
        caller.put(with_address(octets_of(bind), own));
    } else {
        caller.put(octets_of(tpi::TBindReq{}));
    }
    caller.expect(arrival, tpi::T_BIND_ACK, "bind");
    auto destination = transport_address(tsel, network.address);
    tpi::TConnReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = static_cast<std::int32_t>(sizeof request);
    caller.put(with_address(octets_of(request), destination));
    caller.expect(arrival, tpi::T_OK_ACK, "connect");
    caller.expect(arrival, tpi::T_CONN_CON, "connection");

    std::vector<std::uint8_t> value(size), answer;
    fill_pattern(value, 0);
    const long values = std::max<long>(1, total / static_cast<long>(size));
    std::vector<double> samples;
    for (long transfer = 0; transfer < repeats; ++transfer) {
        auto start = Clock::now();
        for (long index = 0; index < values; ++index) {
            number_value(value, static_cast<std::uint32_t>(index));
            caller.send(value);
        }
        caller.send(std::span{&finish, 1});
        auto received = caller.receive(arrival, answer);
        auto end = Clock::now();
        if (!received || received->size() != 1 || (*received)[0] != intact) fail("the sink found the transfer damaged");
        samples.push_back(static_cast<double>(values) * static_cast<double>(size) / seconds_between(start, end) / 1e6);
    }
    caller.put(octets_of(tpi::TDisconReq{}));
    report("bulk_mbps", median(samples));
    return 0;
}

}  // namespace
}  // namespace kesta::bench

int main(int argc, char** argv) {
    using namespace kesta::bench;
    std::string_view mode = argc > 1 ? argv[1] : "";
    auto number = [&](int at) { return number_argument(argv[at], usage); };
    if (mode == "sink" && (argc == 3 || argc == 4))
        return sink(argv[2], argc == 4 ? std::optional<std::string_view>{argv[3]} : std::nullopt);
    if (mode == "send" && (argc == 7 || argc == 8))
        return send(argv[2], argv[3], static_cast<std::size_t>(std::max<long>(number(4), 1)), number(5), number(6),
                    argc == 8 ? std::optional<std::string_view>{argv[7]} : std::nullopt);
    std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
    return 2;
}

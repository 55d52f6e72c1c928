// A whole stack inside the test, on a hand-driven clock: the multiplexer with the engine it assembles and the
// default SAP tree, its programming interface, the flow-control module and the timer driver, linked as the daemon
// links them, and below it one of three networks: RFC 1006 over real loopback sockets, class 4 transport over CLNP
// on the node's own loopback subnetwork, or the connection-mode network service over an X.25 line of the loopback
// access method. Users reach it through the association library, whose system calls the harness serves.
#pragma once

#include <kesta/assoc.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harnessed_library.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "platform/streams/allocation_faults.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {

enum class Network { rfc1006, lan_loop, x25_loop };

std::string_view name_of(Network network);

/// The engine's own figures of what it holds, as "show buf" and the kernel's lists count them.
struct EngineHoldings {
    int frames_in_pool = 0;
    int buffers_in_pool = 0;  ///< Up to the pool's size.
    int long_interactions = 0;
    int short_interactions = 0;
    std::size_t engine_blocks = 0;  ///< Besides the spare buffer blocks.
    std::size_t buffers_listed = 0;
    std::size_t used_segments = 0;  ///< Besides the blocks reserved for the next channel and context.
    int channels_in_use = 0;
    int contexts_in_use = 0;
    int dynamic_saps = 0;
    std::size_t kernel_octets = 0;
    friend bool operator==(const EngineHoldings&, const EngineHoldings&) = default;
};
std::string shown(const EngineHoldings& holdings);

/// A presentation address whose four parts are the same selector, at an NSAP.
struct PresentationAddress {
    PresentationAddress(std::string_view selector, const Octets& nsap);
    PresentationAddress(const PresentationAddress&) = delete;
    PresentationAddress& operator=(const PresentationAddress&) = delete;
    unsigned long attribute() { return reinterpret_cast<unsigned long>(&value); }

    Octets selector;
    Octets nsap;
    std::array<ap_octets_t, 4> parts{};
    ap_paddr_t value{};
};

/// How many allocations of each kind were asked for.
using AllocationCounts = std::array<std::size_t, streams::allocator_kinds>;
AllocationCounts allocations_asked_now();

class StackInHarness {
public:
    explicit StackInHarness(Network network);
    ~StackInHarness();
    StackInHarness(const StackInHarness&) = delete;
    StackInHarness& operator=(const StackInHarness&) = delete;

    /// Whether the stack was built and started; else why not.
    const std::string& failure() const { return failure_; }
    bool engine_running() const;
    /// Log texts of the STREAMS layer that tell of an engine stop.
    std::vector<std::string> stops() const;
    const std::vector<std::string>& log() const { return log_; }

    EngineHoldings holdings() const;

    /// The NSAP users of this network bind to, and the one a caller names to reach this node.
    Octets local_nsap() const;
    Octets remote_nsap() const;

    StreamsHarness harness;
    PollReactor reactor;
    std::optional<HarnessedLibrary> library;

private:
    std::shared_ptr<void> library_calls_;

private:
    void build();
    UserStream& register_operator();
    bool command(std::string_view text);
    void link_timer();
    void link_tcp();

    Network network_;
    std::string failure_;
    std::vector<std::string> log_;
    std::vector<UserStream> kept_;
};

}  // namespace kesta::test

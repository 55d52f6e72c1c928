// A bridge between two interfaces of the test's network that loses, repeats and reorders frames as a poor LAN
// would, from a seeded random generator, so that a run can be repeated frame for frame. It runs in a thread of the
// test over packet sockets, and counts what it did and the class 4 DTs that passed it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/files.h"

namespace kesta::test {

/// How the relay treats each frame, in parts of a thousand.
struct FaultMix {
    int lost = 0;       ///< Frames dropped.
    int repeated = 0;   ///< Frames sent twice.
    int held_back = 0;  ///< Frames kept back until a few later ones have passed.
    std::uint32_t seed = 1;
};

/// What a relay did, and what passed it.
struct RelayCounts {
    std::uint64_t frames = 0;  ///< Frames that came to the relay.
    std::uint64_t lost = 0;
    std::uint64_t repeated = 0;
    std::uint64_t held_back = 0;
    std::uint64_t dts = 0;        ///< Class 4 DTs that came to it, each time it was sent.
    std::uint64_t dts_again = 0;  ///< Of those, the DTs whose number had passed before: retransmissions.
};

class FrameRelay {
public:
    /// Bridges `one` and `other` with the faults of `mix` from the start; empty with why when it cannot.
    static std::optional<std::string> start(FrameRelay& relay, const std::string& one, const std::string& other,
                                            FaultMix mix);
    /// Stops the thread.
    ~FrameRelay();

    RelayCounts counts() const;
    /// DTs that have come to the relay so far.
    std::uint64_t dts() const { return dts_.load(); }

private:
    struct Side;
    void run();

    FileDescriptor sockets_[2];
    FaultMix mix_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> frames_{0}, lost_{0}, repeated_{0}, held_back_{0}, dts_{0}, dts_again_{0};
    std::thread thread_;
};

}  // namespace kesta::test

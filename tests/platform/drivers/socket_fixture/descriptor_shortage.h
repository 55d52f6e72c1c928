// A process that can open no more descriptors, for the drivers' tests of what they do while none can be had.
#pragma once

#include <functional>

#include "platform/drivers/socket_fixture/poll_reactor.h"

namespace kesta::test {

/// Runs the drivers while the process can open no descriptor beyond those it holds: `turn` fifty times (their sockets
/// pumped and their streams run), then `later` three times (the clock a second on, then a turn). The limit is given
/// back before it returns; false when it could not be lowered.
bool run_without_descriptors(const std::function<void()>& turn, const std::function<void()>& later);

/// The same for drivers under a test harness of STREAMS (`run`, and `advance` by `second`): a turn pumps the sockets
/// and runs the streams.
template <class Harness, class Ticks>
bool run_without_descriptors(PollReactor& reactor, Harness& harness, Ticks second) {
    const auto turn = [&] {
        reactor.pump(1);
        harness.run();
    };
    return run_without_descriptors(turn, [&] {
        harness.advance(second);
        turn();
    });
}

}  // namespace kesta::test

// Messages of a stream of a running host as the system tests put and take them: the control and data parts, and
// a read that gives up once nothing has come for a while, so that an answer that never comes fails the test.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "base/octets.h"

namespace kesta::test {

/// A message as a stream gives it; both parts empty when none came.
struct StreamMessage {
    Octets control;
    Octets data;
};

/// Room for the control and the data part of a message read.
struct MessageRoom {
    std::size_t control = 4096;
    std::size_t data = 65536;
};

/// The next message of `stream`, high priority or not; an empty one when none comes within `patience`.
StreamMessage next_message(int stream, std::chrono::milliseconds patience, MessageRoom room = {});

/// Puts `control`, with `data` as the data part when there is one: what `str_putmsg` returns.
int put_message(int stream, Octets control, std::optional<Octets> data = std::nullopt, int flags = 0);

}  // namespace kesta::test

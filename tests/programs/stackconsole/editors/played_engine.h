// An engine played by the test on the console's operator connection: each operator text is recorded and answered
// with the records that the test's answer function gives, as the network layer's E2I commands answer.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../../../lib/cmd/scripted_stream.h"
#include "lib/cmd/connection.h"
#include "support/octets.h"

namespace kesta::console::test {

/// A 16-bit item value.
Octets number(std::uint16_t value);

/// An answer record of the CLNP entity with the E2I result item first (the engine's error and the command's
/// code), then the items.
Octets e2i_record(int code, int error = 0, std::initializer_list<std::pair<std::uint16_t, Octets>> items = {});
Octets e2i_record(int code, int error, const std::vector<std::pair<std::uint16_t, Octets>>& items);

class PlayedEngine {
public:
    /// `answer` gives the answer records of one operator text.
    explicit PlayedEngine(std::function<std::vector<Octets>(const std::string& text)> answer);
    ~PlayedEngine();

    cmd::ConnectionContext ctx;
    std::vector<std::string> texts;

private:
    kesta::test::ScriptedStreams streams_;
    std::function<std::vector<Octets>(const std::string&)> answer_;
};

}  // namespace kesta::console::test

// The stream calls of libcmd's device transport played by the test: what is put is recorded, and the messages a
// test queues are what the reads find.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/tli/stream_calls.h"
#include "support/octets.h"

namespace kesta::test {

struct ScriptedMessage {
    std::optional<Octets> control;
    std::optional<Octets> data;
    int more = 0;  ///< what getmsg answers besides the parts
};

struct PutMessage {
    int descriptor;
    Octets control;
    std::optional<Octets> data;
};

class ScriptedStreams {
public:
    ScriptedStreams();
    ~ScriptedStreams();

    /// An operator answer: Type 0x8800, the event, Bln1 and the data.
    static ScriptedMessage operator_answer(std::uint16_t event, std::optional<Octets> data = std::nullopt,
                                           std::uint16_t type = 0x8800);

    std::map<int, std::deque<ScriptedMessage>> heads;  ///< by descriptor
    std::vector<PutMessage> puts;
    /// Called after each put, to queue the engine's answer.
    std::function<void(ScriptedStreams&, const PutMessage&)> responder;
    /// Called when a wait finds nothing, with its time limit, as the time that passes meanwhile.
    std::function<void(int timeout)> idle;
    int poll_error = 0;  ///< when set, poll fails with it
    int open_error = 0;  ///< when set, open fails with it
    std::vector<int> poll_timeouts;
    std::vector<int> closed;

private:
    static ScriptedStreams* current;
    tli::StreamCalls calls_;
    const tli::StreamCalls* previous_;
    int next_ = 10;
};

}  // namespace kesta::test

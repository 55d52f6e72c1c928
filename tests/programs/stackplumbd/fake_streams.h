// The streams a daemon under test opens, played by the test: each request is answered at once by a provider of
// the node's kind (operator channel, stack device, TCP, LLC, MAC, X.25), whose answers a test can change.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>

#include "programs/stackplumbd/stream_calls.h"

namespace kesta::plumb::test {

struct FakeStream {
    std::string path;
    bool open = true;
    std::deque<ReceivedMessage> answers;
    std::vector<Octets> controls;  ///< the control parts put on it, oldest first
    std::vector<bool> high_priority;
    std::vector<std::string> pushed;
};

struct Ioctl {
    int stream;
    int command;
    Octets data;
};

class FakeStreams : public StreamCalls {
public:
    /// Answers a request put on a stream; the default answers as the node's provider would.
    using Responder = std::function<void(FakeStreams&, int stream, OctetSpan control)>;

    FakeStreams();

    int open(const std::string& path) override;
    int close(int stream) override;
    int put(int stream, std::optional<OctetSpan> control, std::optional<OctetSpan> data, bool high_priority) override;
    ReceivedMessage get(int stream, int control_room, int data_room, bool high_priority_only) override;
    bool pending(int stream) override { return !streams.at(stream).answers.empty(); }
    int push(int stream, const std::string& module) override;
    int pop(int stream) override;
    int find(int stream, const std::string& module) override;
    int link(int upper, int lower) override;
    int control(int stream, int command, int timeout_seconds, Octets& data) override;
    std::optional<std::vector<LoadedModule>> modules() override;
    int unload(const std::string& name) override;

    /// Puts an answer at the stream's head.
    void answer(int stream, std::optional<Octets> control, std::optional<Octets> data = std::nullopt,
                bool high_priority = false);
    /// The streams opened on a node, in the order of their opens.
    std::vector<int> opened(const std::string& path) const;
    /// The operator texts sent, without their NULs.
    std::vector<std::string> texts;

    std::map<int, FakeStream> streams;
    std::vector<std::pair<int, int>> links;  ///< upper, lower
    std::vector<Ioctl> ioctls;
    std::map<std::string, Responder> responders;                      ///< by node path
    std::set<std::string> missing;                                    ///< nodes that do not open
    std::map<std::string, std::vector<std::string>> modules_at_open;  ///< what a stream of a node has at its open
    std::vector<LoadedModule> loaded;
    std::vector<std::string> unloaded;

    // What the default providers answer.
    bool engine_started = false;
    std::optional<Octets> text_answer;  ///< the data of the answer to an operator text
    int extra_text_answers = 0;         ///< further answers after it
    /// The interface's error for a text that it refuses (an OPI_ERR, high priority), given in place of the answer.
    std::optional<std::uint16_t> text_error;
    std::uint16_t bound_port = 102;
    std::uint32_t tidu_size = 8192;
    Octets mac_address{0x08, 0x00, 0x2b, 0x11, 0x22, 0x33};
    bool refuse_alloc = false;

private:
    int next_ = 10;
};

}  // namespace kesta::plumb::test

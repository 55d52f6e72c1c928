// A driver that a test plays by hand: what reaches a stream's write side waits for the test to take it, and the
// test sends messages up the stream's read side, so that a module or multiplexer under test can be given any
// neighbour below it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/stream_ioctls.h"
#include "platform/streams/registry.h"

namespace kesta::test {

/// One stream open on a scripted driver.
struct ScriptedUnit {
    streams::Queue* read_queue = nullptr;
    streams::DeviceNumber device = 0;
    streams::Credentials opener;
    bool closed = false;
    bool holding = false;                  ///< While set, writes wait on the write queue, which fills.
    std::deque<streams::Message> written;  ///< What came down, oldest first; M_IOCTL and M_FLUSH are answered.
    std::vector<std::uint32_t> ioctls;     ///< The commands of the M_IOCTLs that came down.
};

/// What the driver answers to an M_IOCTL: an error for M_IOCNAK, or M_IOCACK with a value and data.
struct ScriptedAnswer {
    int error = 0;
    bool refuse = false;
    int value = 0;
    Octets data;
};

class ScriptedDriver {
public:
    /// A driver of that name, with a clone node of the same name.
    explicit ScriptedDriver(std::string name);
    ScriptedDriver(const ScriptedDriver&) = delete;
    ScriptedDriver& operator=(const ScriptedDriver&) = delete;
    ~ScriptedDriver();

    const streams::ModuleLinkage& linkage() const { return linkage_; }
    const std::string& name() const { return name_; }

    /// Every stream opened on it, in the order of their opens; closed ones stay, marked.
    const std::vector<std::unique_ptr<ScriptedUnit>>& units() const { return units_; }
    ScriptedUnit& unit(std::size_t index = 0) const { return *units_.at(index); }

    /// Sends a message up a unit's read side, as the driver would.
    void send_up(ScriptedUnit& unit, streams::Message message);
    /// The oldest message written down a unit, if any.
    std::optional<streams::Message> take(ScriptedUnit& unit);
    /// Drops what was written down every unit and not taken.
    void discard_written();
    /// Stops taking writes (they wait on the write queue and flow control sets in), or takes them again.
    void hold(ScriptedUnit& unit, bool holding);

    /// How the driver answers ioctls; by default M_IOCACK with nothing.
    void answer_ioctls(std::function<ScriptedAnswer(std::uint32_t command, OctetSpan data)> answer) {
        answer_ = std::move(answer);
    }

    // For the driver's procedures.
    static ScriptedDriver& of(streams::Queue* queue);
    int open(streams::Queue* queue, streams::DeviceNumber* device, int kind, const streams::Credentials& opener);
    void close(streams::Queue* queue);
    void write(streams::Queue* queue, streams::Message message);
    void drain(streams::Queue* queue);

private:
    void answer(streams::Queue* queue, streams::Message request);

    std::string name_;
    streams::ModuleLinkage linkage_;
    std::vector<std::unique_ptr<ScriptedUnit>> units_;
    std::function<ScriptedAnswer(std::uint32_t, OctetSpan)> answer_;
    std::uint32_t next_minor_ = 1;
};

}  // namespace kesta::test

// What the host's sessions need of the STREAMS layer: open a node, and the user's side of an open stream.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/octets.h"
#include "platform/streams/credentials.h"
#include "platform/streams/stream.h"

namespace kesta::host {

/// Who makes a call, as the host learnt it from the peer of the caller's socket.
using Caller = streams::Credentials;

using streams::IoctlDone;
using streams::IoctlResult;
using streams::MessageRequest;
using streams::OutgoingMessage;
using streams::ReceivedMessage;
using streams::StreamIoctl;
using streams::WrittenMessage;

/// One open stream, as its user sees it. Nothing here blocks; answers that come later are delivered from the loop.
class HostedStream {
public:
    virtual ~HostedStream() = default;

    virtual int put_message(const OutgoingMessage& message) = 0;
    virtual ReceivedMessage get_message(const MessageRequest& request) = 0;
    /// POLLIN, POLLPRI, POLLOUT, POLLERR and POLLHUP as they hold now.
    virtual short poll_events() const = 0;
    /// What ordinary puts may still bring before flow control refuses one, in octets.
    virtual std::size_t write_room() const = 0;
    /// Called from the loop whenever the poll events may have changed.
    virtual void set_observer(std::function<void()> observer) = 0;

    virtual void ioctl(const StreamIoctl& request, const Caller& caller, IoctlDone done) = 0;
    virtual void link(HostedStream& lower, const Caller& caller, IoctlDone done) = 0;
    virtual void unlink(int mux_id, const Caller& caller, IoctlDone done) = 0;
    virtual int push(std::string_view name, const Caller& caller) = 0;
    virtual int pop(const Caller& caller) = 0;
    /// 1 or 0, or -EINVAL when no module has that name.
    virtual int find(std::string_view name) const = 0;
    virtual int flush(int which) = 0;
    virtual int set_read_option(std::uint32_t option) = 0;
    /// I_SETSIG for the process `pid`: the events whose coming raises SIGPOLL there, 0 for none (EINVAL when it
    /// asked for none before).
    virtual int set_signals(pid_t pid, std::uint32_t events) = 0;
    /// The signals that the stream's news have raised since the last call, each for a process that asked for it.
    virtual std::vector<streams::PendingSignal> take_signals() = 0;

    /// The user's close; `done` comes from the loop once the stream's output has drained (or at once when
    /// `nonblocking`) and it is closed. `unwritten` is output that the user wrote and the stream could not take
    /// yet: it goes first, as room comes, within the close's wait for its output.
    virtual void close(bool nonblocking, const Caller& caller, std::function<void()> done,
                       streams::WrittenMessages unwritten) = 0;
};

/// What the host tells of a node.
struct NodeFacts {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool clone = false;
    bool privileged = false;
};

/// One module in the module list.
struct ModuleFacts {
    int id = 0;
    int open_streams = 0;
    std::string name;
};

/// The result of an open: an error number, or the stream and its minor.
struct Opened {
    int error = 0;
    std::unique_ptr<HostedStream> stream;
    std::uint32_t minor = 0;
};

/// The nodes and modules of the host.
class StreamService {
public:
    virtual ~StreamService() = default;

    /// Opens the node at `path` ("/dev/stackmux"): ENOENT for no such node, EACCES for a privileged one and an
    /// unprivileged caller, ENXIO when the driver refuses, EBUSY for a minor already open.
    virtual Opened open(std::string_view path, int flags, const Caller& caller) = 0;
    virtual std::optional<NodeFacts> stat(std::string_view path) const = 0;
    virtual std::vector<ModuleFacts> modules() const = 0;
    /// 0, EINVAL when it is not loaded, EBUSY while in use, EACCES for an unprivileged caller.
    virtual int unload(std::string_view name, const Caller& caller) = 0;
};

}  // namespace kesta::host

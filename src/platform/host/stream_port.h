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

namespace kesta::host {

/// Who makes a call, as the host learnt it from the peer of the caller's socket.
struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    bool privileged = false;
};

/// What putmsg sends; either part may be absent.
struct OutgoingMessage {
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
    bool high_priority = false;
};

/// How much of each part a getmsg has room for; none: it takes no such part.
struct MessageRequest {
    std::optional<std::size_t> control_room;
    std::optional<std::size_t> data_room;
    bool high_priority_only = false;
};

/// What getmsg gives: 0 or an error number (EAGAIN when nothing waits), and the parts; an absent part is one the
/// message did not have. What did not fit stays at the head.
struct ReceivedMessage {
    int error = 0;
    std::optional<Octets> control;
    std::optional<Octets> data;
    int more = 0;
    bool high_priority = false;
};

/// The end of an ioctl: 0 or an error number, the value it returns and the data that comes back.
struct IoctlResult {
    int error = 0;
    int value = 0;
    Octets data;
};
using IoctlDone = std::function<void(IoctlResult)>;

/// An I_STR: the command, its data, and how long to wait for the answer (0: the default; negative: no limit).
struct StreamIoctl {
    std::uint32_t command = 0;
    Octets data;
    int timeout_seconds = 0;
};

/// One open stream, as its user sees it. Nothing here blocks; answers that come later are delivered from the loop.
class HostedStream {
public:
    virtual ~HostedStream() = default;

    virtual int put_message(const OutgoingMessage& message) = 0;
    virtual ReceivedMessage get_message(const MessageRequest& request) = 0;
    /// POLLIN, POLLPRI, POLLOUT, POLLERR and POLLHUP as they hold now.
    virtual short poll_events() const = 0;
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

    /// The user's close; `done` comes from the loop once the stream's output has drained (or at once when
    /// `nonblocking`) and it is closed.
    virtual void close(bool nonblocking, const Caller& caller, std::function<void()> done) = 0;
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

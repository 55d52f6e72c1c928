// How a program reaches the stack host: one sequenced-packet Unix socket a stream, connected to the host's
// listening socket in the root's socket directory. Everything else speaks through these few calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/files.h"
#include "platform/client/frames.h"

namespace kesta::host_link {

/// Where the host's socket lies in the current root.
std::string socket_directory();
inline constexpr std::string_view socket_name = "streams";

/// A new socket connected to the host of the current root, close-on-exec. None when it cannot be had, with errno
/// ENXIO when no host listens there, or the shortage (`is_shortage`) that kept the socket from being made: a full
/// descriptor table is EMFILE, as for any open.
FileDescriptor connect_to_host();

/// The host's listening socket in `directory`, non-blocking, taking the place of one left by a host that died.
/// Anyone may connect to it: opens are checked one by one.
FileDescriptor listen_for_streams(const std::string& directory);

/// The name that tells a stream's socket from every other: the program's end's own name (`own`), which the host
/// sees as its peer's. Empty for a socket that has none.
std::optional<std::string> stream_name(int descriptor, bool own);

/// Whether `descriptor` is a stream: a socket connected to a stack host's listening socket, which only a
/// sequenced-packet socket can be. When it is not, errno is EBADF for a descriptor that is not open.
bool is_stream(int descriptor);

/// Sends one frame, passing `passed` along with it unless it is -1. False, with errno, when it cannot go (EPIPE
/// once the other side has gone, EAGAIN when a non-blocking socket is full).
bool send_frame(int socket, const FrameHeader& header, std::optional<OctetSpan> control = {},
                std::optional<OctetSpan> data = {}, int passed = -1);

/// Sends one frame whose data part is `data`'s pieces one after another, from where they lie: the packet is the one
/// that `send_frame` sends of the pieces joined. A part of more pieces than one call takes is joined first.
bool send_gathered_frame(int socket, const FrameHeader& header, std::optional<OctetSpan> control,
                         std::span<const OctetSpan> data);

/// A frame to send: its header and views of its parts, which stay valid until it has gone.
struct OutgoingFrame {
    FrameHeader header;
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
};

/// Sends `frames` in order, one packet each, with one system call and without waiting: the number that went, or
/// -1 with errno when not even the first could (EAGAIN when the socket has no room for it).
int send_frames_now(int socket, std::span<const OutgoingFrame> frames);

/// One packet received.
struct Packet {
    std::size_t size = 0;    ///< 0 when the other side has closed.
    bool truncated = false;  ///< It was longer than the room for it.
    FileDescriptor passed;   ///< A descriptor that came with it.
};

/// Receives the next packet into `room`, waiting for it when `wait` is set and the socket is blocking; none, with
/// errno, on failure (EAGAIN when none is there and it did not wait).
std::optional<Packet> receive_packet(int socket, MutableOctetSpan room, bool wait = false);

}  // namespace kesta::host_link

#include "platform/client/host_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/root.h"
#include "platform/client/call.h"

namespace kesta::host_link {

namespace {

/// A socket address for `name` in `directory`. A Unix socket's path holds at most 107 characters, so a longer
/// one is reached through a descriptor of the directory, which `directory_handle` then keeps open.
std::optional<sockaddr_un> address_in(const std::string& directory, FileDescriptor& directory_handle) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = directory + "/" + std::string{socket_name};
    if (path.size() >= sizeof address.sun_path) {
        directory_handle.reset(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory_handle) return std::nullopt;
        path = "/proc/self/fd/" + std::to_string(directory_handle.get()) + "/" + std::string{socket_name};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

std::string socket_directory() {
    return rooted("/var/run/stackhost");
}

FileDescriptor connect_to_host() {
    count_trip(true);
    // What keeps the program from reaching the host is told as it is when it is the program's or the system's own
    // lack; any other failure on the way means that no host can be reached.
    auto failed = [] {
        if (!is_shortage(errno)) errno = ENXIO;
        return FileDescriptor{};
    };
    FileDescriptor directory;
    auto address = address_in(socket_directory(), directory);
    if (!address) return failed();
    FileDescriptor socket{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
    if (!socket) return failed();
    // An abstract name of the kernel's choosing, unique while the socket lives, is how the host knows this stream
    // when it is passed back to it for a link.
    sockaddr_un own{.sun_family = AF_UNIX};
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&own), sizeof own.sun_family) != 0) return failed();
    int result;
    do result = connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    while (result != 0 && errno == EINTR);
    if (result != 0) return failed();
    return socket;
}

FileDescriptor listen_for_streams(const std::string& directory) {
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return {};
    FileDescriptor handle;
    auto address = address_in(directory, handle);
    if (!address) return {};
    FileDescriptor socket{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!socket) return {};
    // Only a host that holds the root's lock calls this, so a socket already there is a dead host's.
    unlink(address->sun_path);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return {};
    std::string path = directory + "/" + std::string{socket_name};
    if (chmod(path.c_str(), 0666) != 0 || listen(socket.get(), SOMAXCONN) != 0) return {};
    return socket;
}

std::optional<std::string> stream_name(int descriptor, bool own) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    int result = own ? getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length)
                     : getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0 || address.sun_family != AF_UNIX || length <= sizeof address.sun_family) return std::nullopt;
    return std::string{address.sun_path, length - sizeof address.sun_family};
}

bool is_stream(int descriptor) {
    // Only a sequenced-packet socket can be connected to the host's listening socket, so its peer's name tells
    // alone; this is asked before every call and for every descriptor of a poll.
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return false;
    std::string_view name{peer.sun_path, strnlen(peer.sun_path, sizeof peer.sun_path)};
    return name.ends_with(socket_name) && name.substr(0, name.size() - socket_name.size()).ends_with('/');
}

namespace {

/// One frame as one packet's parts: the header with its lengths filled in, then the parts that have octets.
struct GatheredFrame {
    explicit GatheredFrame(const OutgoingFrame& frame) : header(frame.header) {
        header.control_length = frame.control ? static_cast<std::int32_t>(frame.control->size()) : -1;
        header.data_length = frame.data ? static_cast<std::int32_t>(frame.data->size()) : -1;
        parts[0] = {&header, sizeof header};
        for (auto part : {frame.control, frame.data})
            if (part && !part->empty()) parts[count++] = {const_cast<std::uint8_t*>(part->data()), part->size()};
    }
    GatheredFrame(const GatheredFrame&) = delete;
    GatheredFrame& operator=(const GatheredFrame&) = delete;

    void describe(msghdr& message) {
        message.msg_iov = parts;
        message.msg_iovlen = count;
    }

    FrameHeader header;
    iovec parts[3]{};
    std::size_t count = 1;
};

/// The most frames that one call of `send_frames_now` sends.
constexpr std::size_t max_batch = 8;

/// The most pieces of a data part that a frame sends from where they lie, far below what one `sendmsg` takes: a
/// part of more (a long run of small messages) is joined into one buffer, which costs less than the room for so
/// many pieces would.
constexpr std::size_t max_gathered = 32;

/// Sends one frame whose data part, when it has one, is `data`'s pieces one after another, passing `passed` along
/// unless it is -1.
bool send_pieces(int socket, const FrameHeader& header, std::optional<OctetSpan> control,
                 std::optional<std::span<const OctetSpan>> data, int passed) {
    std::size_t size = 0;
    std::size_t pieces = 0;
    for (OctetSpan piece : data.value_or(std::span<const OctetSpan>{})) {
        size += piece.size();
        if (!piece.empty()) ++pieces;
    }
    if (pieces > max_gathered) {
        Octets joined;
        joined.reserve(size);
        for (OctetSpan piece : *data) append(joined, piece);
        const OctetSpan whole[] = {joined};
        return send_pieces(socket, header, control, whole, passed);
    }
    FrameHeader sent = header;
    sent.control_length = control ? static_cast<std::int32_t>(control->size()) : -1;
    sent.data_length = data ? static_cast<std::int32_t>(size) : -1;
    iovec parts[2 + max_gathered];
    std::size_t count = 0;
    parts[count++] = {&sent, sizeof sent};
    if (control && !control->empty()) parts[count++] = {const_cast<std::uint8_t*>(control->data()), control->size()};
    for (OctetSpan piece : data.value_or(std::span<const OctetSpan>{}))
        if (!piece.empty()) parts[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))]{};
    if (passed >= 0) {
        message.msg_control = room;
        message.msg_controllen = sizeof room;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
    }
    ssize_t sent_size;
    do sent_size = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent_size < 0 && errno == EINTR);
    return sent_size >= 0;
}

}  // namespace

bool send_gathered_frame(int socket, const FrameHeader& header, std::optional<OctetSpan> control,
                         std::span<const OctetSpan> data) {
    return send_pieces(socket, header, control, data, -1);
}

bool send_frame(int socket, const FrameHeader& header, std::optional<OctetSpan> control, std::optional<OctetSpan> data,
                int passed) {
    if (!data) return send_pieces(socket, header, control, std::nullopt, passed);
    const OctetSpan whole[] = {*data};
    return send_pieces(socket, header, control, whole, passed);
}

int send_frames_now(int socket, std::span<const OutgoingFrame> frames) {
    frames = frames.first(std::min(frames.size(), max_batch));
    std::optional<GatheredFrame> gathered[max_batch];
    mmsghdr messages[max_batch]{};
    for (std::size_t i = 0; i < frames.size(); ++i) gathered[i].emplace(frames[i]).describe(messages[i].msg_hdr);
    int sent;
    do sent = sendmmsg(socket, messages, static_cast<unsigned>(frames.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

std::optional<Packet> receive_packet(int socket, MutableOctetSpan room, bool wait) {
    iovec part{room.data(), room.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char rights_room[CMSG_SPACE(sizeof(int) * 4)]{};
    message.msg_control = rights_room;
    message.msg_controllen = sizeof rights_room;
    ssize_t size;
    do size = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (size < 0 && errno == EINTR);
    if (size < 0) return std::nullopt;

    Packet packet;
    packet.size = static_cast<std::size_t>(size);
    packet.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            // One descriptor is all a call may pass; more are closed unseen.
            if (i == 0 && !packet.passed)
                packet.passed.reset(descriptor);
            else
                close(descriptor);
        }
    }
    return packet;
}

}  // namespace kesta::host_link

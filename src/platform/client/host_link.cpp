#include "platform/client/host_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/root.h"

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
    FileDescriptor directory;
    auto address = address_in(socket_directory(), directory);
    if (!address) return {};
    FileDescriptor socket{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
    if (!socket) return {};
    // An abstract name of the kernel's choosing, unique while the socket lives, is how the host knows this stream
    // when it is passed back to it for a link.
    sockaddr_un own{.sun_family = AF_UNIX};
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&own), sizeof own.sun_family) != 0) return {};
    int result;
    do result = connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    while (result != 0 && errno == EINTR);
    if (result != 0) return {};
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
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return false;
    sockaddr_un peer{};
    length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return false;
    std::string_view name{peer.sun_path, strnlen(peer.sun_path, sizeof peer.sun_path)};
    return name.ends_with("/" + std::string{socket_name});
}

namespace {

/// One frame in one packet, gathered from its header and parts; `flags` as for sendmsg.
bool send_gathered(int socket, const FrameHeader& header, std::optional<OctetSpan> control,
                   std::optional<OctetSpan> data, int passed, int flags) {
    FrameHeader sent = header;
    sent.control_length = control ? static_cast<std::int32_t>(control->size()) : -1;
    sent.data_length = data ? static_cast<std::int32_t>(data->size()) : -1;
    iovec parts[3] = {{&sent, sizeof sent}, {}, {}};
    int count = 1;
    for (auto part : {control, data})
        if (part && !part->empty()) parts[count++] = {const_cast<std::uint8_t*>(part->data()), part->size()};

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
    do sent_size = sendmsg(socket, &message, MSG_NOSIGNAL | flags);
    while (sent_size < 0 && errno == EINTR);
    return sent_size >= 0;
}

}  // namespace

bool send_frame(int socket, const FrameHeader& header, std::optional<OctetSpan> control, std::optional<OctetSpan> data,
                int passed) {
    return send_gathered(socket, header, control, data, passed, 0);
}

bool send_frame_now(int socket, const FrameHeader& header, std::optional<OctetSpan> control,
                    std::optional<OctetSpan> data) {
    return send_gathered(socket, header, control, data, -1, MSG_DONTWAIT);
}

std::optional<Packet> receive_packet(int socket, MutableOctetSpan room) {
    iovec part{room.data(), room.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char rights_room[CMSG_SPACE(sizeof(int) * 4)]{};
    message.msg_control = rights_room;
    message.msg_controllen = sizeof rights_room;
    ssize_t size;
    do size = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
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

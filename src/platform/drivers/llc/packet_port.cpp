/*
 * Finds the host's Ethernet interfaces and moves raw frames through a packet socket bound to one
 * of them. One check, that the kernel reports an Ethernet hardware address for a name, decides
 * what is listed, selected and opened. Opening binds the socket to the interface's index, which
 * group memberships use again later. Sending and receiving do not block, and a received frame is
 * labelled with how it arrived, not dropped here.
 */
#include "platform/drivers/llc/packet_port.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kesta::llc {
namespace {

/// The link-level address of an interface, when it is an Ethernet one.
std::optional<MacAddress> ethernet_address(const std::string& interface) {
    // The name must leave room for its terminating zero, which the zeroed request supplies: with
    // IFNAMSIZ at 16, 15 characters fit.
    if (interface.size() >= IFNAMSIZ) return std::nullopt;
    // The ioctl needs some socket to go through; this one carries no traffic and, unlike a packet
    // socket, needs no privilege.
    FileDescriptor probe{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!probe) return std::nullopt;
    ifreq request{};
    std::memcpy(request.ifr_name, interface.data(), interface.size());
    if (ioctl(probe.get(), SIOCGIFHWADDR, &request) != 0) return std::nullopt;
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return std::nullopt;
    MacAddress address{};
    std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
    return address;
}

}  // namespace

std::vector<std::string> ethernet_interfaces() {
    std::vector<std::string> names;
    std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> list{if_nameindex(), if_freenameindex};
    if (!list) return names;
    // The array ends with an entry whose index is 0, not with a null pointer.
    for (const struct if_nameindex* entry = list.get(); entry->if_index != 0; ++entry)
        if (ethernet_address(entry->if_name)) names.emplace_back(entry->if_name);
    return names;
}

std::optional<std::string> select_interface(std::string_view family, std::uint32_t ppa) {
    // The name with the PPA wins when both exist: "enp3s0" and 0 tries "enp3s00" first, then
    // "enp3s0".
    for (std::string name : {std::string{family} + std::to_string(ppa), std::string{family}})
        if (ethernet_address(name)) return name;
    return std::nullopt;
}

std::optional<PacketPort> PacketPort::open(const std::string& interface) {
    auto address = ethernet_address(interface);
    const unsigned index = if_nametoindex(interface.c_str());
    if (!address || index == 0) {
        // Set by hand, since a name too long or an interface that is not Ethernet fails without a
        // system call setting errno.
        errno = ENODEV;
        return std::nullopt;
    }
    FileDescriptor socket{::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_802_2))};
    if (!socket) return std::nullopt;
    sockaddr_ll place{};
    place.sll_family = AF_PACKET;
    place.sll_protocol = htons(ETH_P_802_2);
    place.sll_ifindex = static_cast<int>(index);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&place), sizeof place) != 0) return std::nullopt;
    return PacketPort{std::move(socket), static_cast<int>(index), interface, *address};
}

bool PacketPort::send(std::span<const ::iovec> parts) {
    msghdr message{};
    // msghdr has no const form; sendmsg only reads the parts. On a raw socket they must begin with
    // the Ethernet header.
    message.msg_iov = const_cast<::iovec*>(parts.data());
    message.msg_iovlen = parts.size();
    return sendmsg(socket_.get(), &message, MSG_DONTWAIT) >= 0;
}

std::optional<PacketPort::Received> PacketPort::receive(MutableOctetSpan room) {
    sockaddr_ll origin{};
    socklen_t origin_size = sizeof origin;
    // MSG_TRUNC makes the result the frame's full length: 1514 octets into a room of 1000 gives
    // 1514, which is lowered to 1000 below.
    const ssize_t size = recvfrom(socket_.get(), room.data(), room.size(), MSG_DONTWAIT | MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&origin), &origin_size);
    if (size < 0) return std::nullopt;
    Arrival arrival = Arrival::for_us;
    switch (origin.sll_pkttype) {
    case PACKET_HOST: break;
    case PACKET_BROADCAST:
    case PACKET_MULTICAST: arrival = Arrival::group; break;
    case PACKET_OUTGOING: arrival = Arrival::ours; break;
    default: arrival = Arrival::another_station; break;
    }
    // A frame longer than the room is cut to it; its length field then reaches past the end, and it is refused.
    return Received{std::min(static_cast<std::size_t>(size), room.size()), arrival};
}

bool PacketPort::membership(int option, const MacAddress& group) {
    packet_mreq request{};
    // Membership belongs to this socket and interface, and the kernel drops it when the socket
    // closes.
    request.mr_ifindex = index_;
    request.mr_type = PACKET_MR_MULTICAST;
    request.mr_alen = group.size();
    std::copy(group.begin(), group.end(), request.mr_address);
    return setsockopt(socket_.get(), SOL_PACKET, option, &request, sizeof request) == 0;
}

bool PacketPort::join(const MacAddress& group) {
    return membership(PACKET_ADD_MEMBERSHIP, group);
}

bool PacketPort::leave(const MacAddress& group) {
    return membership(PACKET_DROP_MEMBERSHIP, group);
}

}  // namespace kesta::llc

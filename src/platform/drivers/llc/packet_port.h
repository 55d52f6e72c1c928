// The host's Ethernet interfaces, and one packet socket on one of them: whole 802.3 frames in and out, group
// addresses joined, frames of other stations and the host's own left out.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "platform/drivers/llc/llc_frame.h"

namespace kesta::llc {

/// The names of the host's Ethernet interfaces, in the order of their indexes.
std::vector<std::string> ethernet_interfaces();

/// The interface that a node of `family` and a PPA select: family followed by the PPA when there is one ("eth"
/// and 0 is "eth0"), else the family itself ("enp3s0" is itself).
std::optional<std::string> select_interface(std::string_view family, std::uint32_t ppa);

/// What a received frame is to this station.
enum class Arrival { for_us, group, ours, another_station };

/// A packet socket bound to one Ethernet interface for the LLC frames (802.3 length field) on it.
class PacketPort {
public:
    /// Opens it; empty with errno on failure (EPERM or EACCES: the host lacks CAP_NET_RAW).
    static std::optional<PacketPort> open(const std::string& interface);

    int descriptor() const { return socket_.get(); }
    const std::string& name() const { return name_; }
    const MacAddress& address() const { return address_; }

    /// Sends one frame gathered from its parts; false with errno (EAGAIN: the interface's queue is full).
    bool send(std::span<const ::iovec> parts);
    /// Receives one frame into `room`: its size and how it arrived, or empty with errno (EAGAIN: none waits).
    struct Received {
        std::size_t size;
        Arrival arrival;
    };
    std::optional<Received> receive(MutableOctetSpan room);

    /// Joins or leaves a group address; false with errno.
    bool join(const MacAddress& group);
    bool leave(const MacAddress& group);

private:
    PacketPort(FileDescriptor socket, int index, std::string name, MacAddress address)
        : socket_(std::move(socket)), index_(index), name_(std::move(name)), address_(address) {}
    bool membership(int option, const MacAddress& group);

    FileDescriptor socket_;
    int index_;
    std::string name_;
    MacAddress address_;
};

}  // namespace kesta::llc

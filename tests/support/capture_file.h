// Captures that tests write for an outside decoder to judge: a classic capture file of Ethernet frames, and the
// number of frames the decoder finds for a display filter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/octets.h"

namespace kesta::test {

/// Writes the frames to a classic capture file (little-endian, as its magic says), one frame a second.
void write_capture(const std::string& path, const std::vector<Octets>& frames);

/// The frames of one TCP connection between a caller (10.0.0.1, port 40000) and a server's port, over IPv4 on
/// Ethernet: each payload is one segment, numbered on from the last in its direction.
class TcpSegments {
public:
    explicit TcpSegments(std::uint16_t server_port) : server_port_(server_port) {}
    void add(OctetSpan payload, bool from_caller);
    void write(const std::string& path) const { write_capture(path, frames_); }

private:
    std::uint16_t server_port_;
    std::vector<Octets> frames_;
    std::uint32_t caller_sequence_ = 1000;
    std::uint32_t server_sequence_ = 5000;
};

/// How many frames of the capture tshark shows for the display filter, with its other options; empty when tshark
/// cannot be run or cannot read the file.
std::optional<int> tshark_count(const std::string& path, const std::string& filter, const std::string& options = {});

}  // namespace kesta::test

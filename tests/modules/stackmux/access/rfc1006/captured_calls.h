// The calling sides of captures of real equipment over RFC 1006, for tests that replay them at our listeners.
#pragma once

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/octets.h"
#include "support/paths.h"

namespace kesta::test {

/// The calling side of a capture of real equipment, read in place through an outside decoder: each TCP segment
/// it sent to port 102, in order. Empty when the capture or the decoder is missing.
inline std::vector<Octets> calling_side(std::string_view name) {
    const auto path = capture_path(std::string{name} + ".pcap");
    if (!path) return {};
    const std::string command = "tshark -r '" + *path + "' -T fields -e tcp.dstport -e tcp.payload 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::vector<Octets> segments;
    std::array<char, 65536> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::istringstream fields{line.data()};
        std::string port, payload;
        if (fields >> port >> payload && port == "102") {
            if (auto octets = from_hex(payload)) segments.push_back(std::move(*octets));
        }
    }
    if (pclose(pipe) != 0) return {};
    return segments;
}

}  // namespace kesta::test

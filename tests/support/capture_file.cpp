#include "support/capture_file.h"

#include <cstdio>
#include <fstream>

namespace kesta::test {
namespace {

constexpr std::uint32_t classic_magic = 0xA1B2C3D4;
constexpr std::uint32_t ethernet = 1;
constexpr std::uint32_t snapshot_length = 65535;

void put32(Octets& file, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put16(Octets& file, std::uint16_t value) {
    file.push_back(static_cast<std::uint8_t>(value));
    file.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

void write_capture(const std::string& path, const std::vector<Octets>& frames) {
    Octets file;
    put32(file, classic_magic);
    put16(file, 2);
    put16(file, 4);
    put32(file, 0);
    put32(file, 0);
    put32(file, snapshot_length);
    put32(file, ethernet);
    std::uint32_t second = 1;
    for (const Octets& frame : frames) {
        put32(file, second++);
        put32(file, 0);
        put32(file, static_cast<std::uint32_t>(frame.size()));
        put32(file, static_cast<std::uint32_t>(frame.size()));
        append(file, frame);
    }
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

std::optional<int> tshark_count(const std::string& path, const std::string& filter, const std::string& options) {
    const std::string command = "tshark " + options + " -r '" + path + "' -Y '" + filter + "' 2>/dev/null | wc -l";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    int count = -1;
    const bool read = std::fscanf(pipe, "%d", &count) == 1;
    const int status = pclose(pipe);
    if (!read || status != 0) return std::nullopt;
    return count;
}

}  // namespace kesta::test

/*
 * Builds synthetic TCP conversations, saves them as classic pcap files and counts what tshark
 * makes of them. TcpSegments::add turns each payload into an Ethernet frame and appends it to
 * frames_, sharing two running sequence numbers between the directions. write_capture must store
 * the frames before tshark_count can read that path.
 */
#include "support/capture_file.h"

#include <array>
#include <cstdio>
#include <fstream>

#include "base/octet_writer.h"

namespace kesta::test {
namespace {

constexpr std::uint32_t classic_magic = 0xA1B2C3D4;
constexpr std::uint32_t ethernet = 1;
constexpr std::uint32_t snapshot_length = 65535;

// Least significant byte first, whatever the host order: classic_magic becomes D4 C3 B2 A1, which
// tells readers the byte order of the headers.
void put32(Octets& file, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put16(Octets& file, std::uint16_t value) {
    file.push_back(static_cast<std::uint8_t>(value));
    file.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

void TcpSegments::add(OctetSpan payload, bool from_caller) {
    constexpr std::uint16_t ipv4 = 0x0800;
    constexpr std::uint16_t caller_port = 40000;
    Octets frame(12, 0);  // the MAC addresses
    OctetWriter out{frame};
    out.u16(ipv4);
    // 40 is a 20-byte IPv4 header plus a 20-byte TCP header, so a 100-byte payload gives 140.
    // Payloads above 65495 bytes don't fit the 16-bit total.
    out.u8(0x45).u8(0).u16(static_cast<std::uint16_t>(40 + payload.size())).u16(0).u16(0x4000).u8(64).u8(6).u16(0);
    const std::array<std::uint8_t, 4> caller{10, 0, 0, 1}, server{10, 0, 0, 2};
    out.octets(from_caller ? caller : server).octets(from_caller ? server : caller);
    // A reference, so the advance after writing updates the member: 100 bytes sent at 1000 make
    // that side's next segment start at 1100, which the other side then acknowledges.
    std::uint32_t& sequence = from_caller ? caller_sequence_ : server_sequence_;
    out.u16(from_caller ? caller_port : server_port_).u16(from_caller ? server_port_ : caller_port);
    out.u32(sequence).u32(from_caller ? server_sequence_ : caller_sequence_);
    out.u8(0x50).u8(0x18).u16(0xFFFF).u16(0).u16(0);
    out.octets(payload);
    sequence += static_cast<std::uint32_t>(payload.size());
    frames_.push_back(std::move(frame));
}

void write_capture(const std::string& path, const std::vector<Octets>& frames) {
    Octets file;
    put32(file, classic_magic);
    put16(file, 2);
    put16(file, 4);
    put32(file, 0);
    put32(file, 0);
    put32(file, snapshot_length);
    put32(file, ethernet);
    // Timestamps rise one second per frame, keeping capture order and time order the same.
    std::uint32_t second = 1;
    for (const Octets& frame : frames) {
        put32(file, second++);
        put32(file, 0);
        // Captured and original length are equal because no frame is truncated.
        put32(file, static_cast<std::uint32_t>(frame.size()));
        put32(file, static_cast<std::uint32_t>(frame.size()));
        append(file, frame);
    }
    // The temporary stream closes at the end of this statement, flushing the file before the
    // function returns.
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// The options stay unquoted so the shell can split them into several arguments; wc counts one line
// per packet under tshark's default output.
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

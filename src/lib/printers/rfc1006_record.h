// The trace records of the RFC 1006 tap: raw TCP data, or a transport-provider primitive with its data, that
// passed between the RFC 1006 access method and TCP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// The record's kind octet as the tap wrote it; a kind of neither value is printed with its address line only.
enum class Rfc1006Kind : std::uint8_t { tcp_data = 0, primitive = 1 };

struct Rfc1006Record {
    std::array<std::uint8_t, 4> address_1{};  // IPv4 addresses, in network order
    std::array<std::uint8_t, 4> address_2{};
    std::uint16_t port_1 = 0;
    std::uint16_t port_2 = 0;
    Rfc1006Kind kind = Rfc1006Kind::tcp_data;
    std::uint32_t stream = 0;  // the tap's stream; shifted right by one, the connection (0 the listener)
    std::uint32_t offset = 0;  // the stream offset of the data's first octet
    bool received = false;
    OctetSpan data;
    std::optional<CaptureTime> time;
};

/// Prints one record. False when the address filter passed it over, so that it does not count as printed.
bool print_rfc1006_record(Trace& trace, const Rfc1006Record& record);

/// The name of a transport-provider primitive, as the acknowledgements name the primitive they answer.
std::string_view primitive_name(std::uint32_t type);

}  // namespace kesta::printers

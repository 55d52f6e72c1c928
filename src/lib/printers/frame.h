// The first printer of every traced frame: the MAC type picks the printer, and a provider header is checked and
// decoded before its data goes to the printer of the next layer.
//
// A frame starts with a 14-octet MAC header. All zero, it is a provider frame: a 12-octet provider header follows,
// then the provider's own control information (PCI) and the data:
//
//     0 provider code   1 information type   2-3 information length (12 + PCI + data)
//     4-5 PCI length    6-7 data length      8-9 direction (1 received, 2 sent)   10-11 reserved
//
// A type from 1 to 1500 is the length of an IEEE 802.3 frame, whose LLC header follows.
#pragma once

#include <optional>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// Prints one frame, MAC header first, then ends it with the raw dump that -x asks for and a flush.
void print_frame(Trace& trace, OctetSpan frame, std::optional<CaptureTime> time);

/// Prints the frame as its MAC type says, without starting or ending a frame.
void print_by_mac_type(Trace& trace, OctetSpan frame);

/// The line of a frame whose MAC type has no printer: its length, the type and the current MAC addresses.
void print_type_line(Trace& trace, std::size_t length, std::uint16_t type);

/// Prints a provider frame from its provider header on; false when the header was refused.
bool print_provider_frame(Trace& trace, OctetSpan after_mac_header);

/// Provider codes of the provider header.
enum class ProviderCode : std::uint8_t { x25 = 9, hdlc = 10, llc = 11 };

/// The octets `-x` shows: " %02x" each, sixteen a line, and a blank line at the end.
std::string raw_dump_text(OctetSpan octets, std::size_t limit);

}  // namespace kesta::printers

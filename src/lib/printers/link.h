// The link layer: LLC (ISO 8802-2) with SNAP, and LAPB (ISO 7776) from an HDLC provider frame. Both share the
// decoder of the control field. Their own lines are printed only while the display asks for link lines.
#pragma once

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// A LAN frame: a 14-octet MAC header, then the LLC frame.
bool print_lan_frame(Trace& trace, OctetSpan frame);

/// An LLC frame from its DSAP on; `header` is the LAN header that came with it (its length field counts the LLC
/// frame).
bool print_llc(Trace& trace, OctetSpan frame, const MacHeader& header);

/// The PCI of an HDLC provider frame, 28 octets: extended flag, address form and command/response word (32 bits
/// each), 2 reserved octets, the destination MAC address, 8 reserved octets.
struct HdlcPci {
    bool extended = false;       // modulo 128, with two-octet control fields
    bool two_addresses = false;  // two LLC SAP octets in place of one LAPB address
    bool command = false;        // the command/response word is not 0; a word of 0 marks a response
    std::array<std::uint8_t, 6> destination{};

    static constexpr std::size_t size = 28;
    static std::optional<HdlcPci> read(OctetSpan pci);
};

/// A LAPB frame from its address on.
bool print_hdlc(Trace& trace, OctetSpan frame, OctetSpan pci);

/// Tests of a LAPB frame from its address on, for frame filters; false or empty when the frame is too short.
bool hdlc_is_information(OctetSpan frame, const HdlcPci& pci);
bool hdlc_is_unnumbered_information(OctetSpan frame, const HdlcPci& pci);
/// The information after the address and the control field.
std::optional<OctetSpan> hdlc_user_data(OctetSpan frame, const HdlcPci& pci);

/// The PCI line of an HDLC provider frame.
bool print_hdlc_pci(Trace& trace, OctetSpan pci, std::string_view provider, std::string_view information);

/// The control field and what follows it. `extended`: modulo-128 operation.
bool print_link_control(Trace& trace, OctetSpan frame, bool response, bool extended);

/// A SNAP header (organisation code and type) and its payload.
bool print_snap(Trace& trace, OctetSpan frame);

}  // namespace kesta::printers

/*
 * Decodes a link-layer frame from its addresses inward and hands the payload to the X.25, SNAP or
 * network printers. LAN frames come through print_lan_frame and print_llc, provider frames through
 * print_hdlc; both paths strip the addresses and meet in print_link_control, which picks the I, S
 * or U frame routine. print_llc notes in trace.frame.snap whether the payload is SNAP, and
 * print_unnumbered_information reads it later, so it must be set before the control field is
 * printed. A malformed header makes a routine return false, while a refused payload is reported on
 * the spot and still gives true.
 */
#include "lib/printers/link.h"

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/frame.h"
#include "lib/printers/network.h"
#include "lib/printers/optional_printers.h"

namespace kesta::printers {

namespace {

constexpr std::uint8_t snap_sap = 0xAA;
// The low bit of a SAP octet is not part of the address: in the destination SAP it marks a group,
// in the source SAP a response.
constexpr std::uint8_t group_or_response_bit = 0x01;
constexpr std::uint8_t poll_final_bit = 0x10;
constexpr std::uint8_t iso_network_sap = 0xFE;
constexpr std::uint8_t clnp_identifier = 0x81;
constexpr std::uint8_t lapb_address_a = 0x01;
constexpr std::uint8_t lapb_address_b = 0x03;

/// The U frames of ISO 8802-2 and ISO 7776 by their control octet without the P/F bit.
struct UnnumberedFrame {
    std::uint8_t control;
    std::string_view command;
    std::string_view response;
};

// The control values that print_unnumbered_frame treats specially, with the P/F bit clear as in
// the table below.
enum : std::uint8_t { ui = 0x03, frmr = 0x87, xid = 0xAF };

// Every control value here has bit 0x10 clear, because the lookup clears that bit first. The two
// names differ where one code means different things by direction: 0x43 is DISC as a command and
// RD as a response.
constexpr UnnumberedFrame unnumbered_frames[]{
    {0x03, "UI", "UI"},     {0x07, "SIM", "RIM"},     {0x0F, "SARM", "DM"}, {0x2F, "SABM", "SABM"},
    {0x43, "DISC", "RD"},   {0x4F, "SARME", "SARME"}, {0x63, "UA", "UA"},   {0x6F, "SABME", "SABME"},
    {0x83, "SNRM", "SNRM"}, {0x87, "FRMR", "FRMR"},   {0xAF, "XID", "XID"}, {0xCF, "SNRME", "SNRME"},
    {0xE3, "TEST", "TEST"},
};

constexpr std::string_view supervisory_name(std::uint8_t control) {
    // The upper four bits hold P/F and N(R) in modulo-8 frames, so they are masked off: 0xB1 is RR
    // with P/F set and N(R) 5. The caller has checked that the low two bits are 01, which leaves
    // only 0x0D for the default.
    switch (control & 0x0F) {
    case 0x01: return "RR";
    case 0x05: return "RNR";
    case 0x09: return "REJ";
    default: return "SREJ";
    }
}

/// Shows what no field explains, and so ends the frame.
bool refuse_rest(Trace& trace, std::string_view line, OctetSpan rest) {
    trace.refused(line, rest);
    // True, because the refusal is already reported; false would tell the caller that the frame
    // itself could not be decoded.
    return true;
}

bool too_short(Trace& trace) {
    trace.print_text(" ** Link frame ends inside its control field\n");
    return false;
}

/// Dumps the information of an I or UI frame as plain user data.
void dump_information(Trace& trace, OctetSpan information) {
    if (trace.display.user_data_dump) trace.dump(information);
    trace.print_text("\n");
}

// What the routines for one control field share. It refers to the trace and must not outlive it.
struct Control {
    Trace& trace;
    bool response;
    bool extended;

    bool lines() const { return trace.display.link_lines != 0; }
    std::string_view role() const { return response ? "response" : "command"; }
    // One bit has two meanings: poll in a command, final in a response.
    std::string_view poll_final(bool set) const { return !set ? "" : response ? "(F)" : "(P)"; }

    template <class... Args>
    void line(std::string_view format, const Args&... args) {
        // Only the output depends on the display. The octets are read outside these calls, so a
        // frame is checked and consumed in the same way with link lines off.
        if (lines()) trace.print(format, args...);
    }
};

bool print_information_frame(Control& c, std::uint8_t first, OctetReader& in) {
    if (!c.extended) {
        // N(R) is printed before N(S). As a command, 0x74 gives "I(P)(3, 2)": 0x74 >> 5 is 3, bit
        // 0x10 is set, and 0x74 >> 1 & 7 is 2.
        c.line("%s I%s(%d, %d), ", c.role(), c.poll_final(first & poll_final_bit), first >> 5, first >> 1 & 7);
    } else {
        // With extended numbering the first octet holds only N(S) above its low bit; N(R) and P/F
        // are in the second.
        auto second = in.u8();
        if (!second) return too_short(c.trace);
        c.line("%s I%s(%d, %d) E, ", c.role(), c.poll_final(*second & 1), *second >> 1, first >> 1);
    }
    auto information = in.take_rest();
    if (information.empty()) return true;
    c.line("%d bytes user data:\n", information.size());
    auto& display = c.trace.display;
    // Information goes to the X.25 printer if X.25 lines or any decoded layer is wanted. The table
    // entry may be null, so it has to be tested before the call below.
    if ((display.x25_lines == 0 && display.layers.empty()) || !optional_printers.x25_packet) {
        dump_information(c.trace, information);
        return true;
    }
    if (optional_printers.x25_packet(c.trace, information)) return true;
    return refuse_rest(c.trace, "** X.25 interpretation failed\n", information);
}

bool print_supervisory_frame(Control& c, std::uint8_t first, OctetReader& in) {
    auto name = supervisory_name(first);
    if (!c.extended) {
        c.line("%s %s%s(%d), ", c.role(), name, c.poll_final(first & poll_final_bit), first >> 5);
    } else {
        // The first extended octet gives only the frame type. In a response, a second octet of
        // 0x0B prints "(F)(5)": bit 0 is set and 0x0B >> 1 is 5.
        auto second = in.u8();
        if (!second) return too_short(c.trace);
        c.line("%s %s%s(%d) E, ", c.role(), name, c.poll_final(*second & 1), *second >> 1);
    }
    c.line("\n");
    // S frames have no information field, so whatever follows the control field is refused.
    if (!in.empty()) return refuse_rest(c.trace, " ** LLC2 data on S frame\n", in.take_rest());
    c.line("\n");
    return true;
}

/// The information field of a FRMR: the rejected control field, V(S), V(R) and the reasons (ISO 8802-2 5.4.2.3.5).
bool print_frame_reject(Control& c, OctetReader& in) {
    std::uint8_t send_state, receive_state;
    bool rejected_response;
    // The fields take three octets with modulo-8 numbering and five with modulo-128, counting the
    // reason octet read after both branches.
    if (!c.extended) {
        auto rejected = in.u8();
        auto states = in.u8();
        if (!rejected || !states) return too_short(c.trace);
        c.line("Rej 0x%02x, ", *rejected);
        // A states octet of 0x5A gives V(S) 5 and V(R) 2, and its bit 0x10 marks the rejected
        // frame as a response.
        send_state = *states >> 1 & 7;
        receive_state = *states >> 5 & 7;
        rejected_response = *states & poll_final_bit;
    } else {
        auto rejected = in.take(2);
        auto send = in.u8();
        auto receive = in.u8();
        if (!rejected || !send || !receive) return too_short(c.trace);
        c.line("Rej 0x%02x%02x, ", (*rejected)[0], (*rejected)[1]);
        send_state = *send >> 1;
        receive_state = *receive >> 1;
        // In the extended form this flag moves to bit 0 of the V(R) octet.
        rejected_response = *receive & 1;
    }
    auto reason = in.u8();
    if (!reason) return too_short(c.trace);
    c.line("V(S) %d, ", send_state);
    c.line("V(R) %d, ", receive_state);
    if (rejected_response) c.line("(C/R) ");
    c.line("Why = ");
    // Indexed by bit number. Several reasons can be set at once: 0x05 prints "WY(0x05)". Higher
    // bits have no letter and show only in the hexadecimal value.
    constexpr std::string_view reason_letters[]{"W", "X", "Y", "Z"};
    for (int bit = 0; bit < 4; ++bit)
        if (*reason >> bit & 1) c.line("%s", reason_letters[bit]);
    c.line("(0x%02x), ", *reason);
    return true;
}

bool print_exchange_identification(Control& c, bool poll_final, OctetReader& in) {
    auto format = in.u8();
    auto types = in.u8();
    auto window = in.u8();
    if (!format || !types || !window) return too_short(c.trace);
    c.line("%s XID%s(%02x, %s %s), ", c.role(), c.poll_final(poll_final), *format, (*types & 1) ? "llc1" : "",
           (*types & 2) ? "llc2" : "");
    // With type 2 the last octet holds the receive window above its low bit, so 0x10 prints as 8;
    // otherwise the octet is shown as it came.
    if (*types & 2)
        c.line("Window size %d, ", *window >> 1);
    else
        c.line("Last byte 0x%x, ", *window);
    return true;
}

bool print_unnumbered_information(Control& c, OctetSpan information) {
    c.line("%d bytes user data:\n", information.size());
    auto& trace = c.trace;
    // Tested before the layer selection, so a SNAP header is decoded even when no layer is
    // switched on.
    if (trace.frame.snap) {
        if (print_snap(trace, information)) return true;
        return refuse_rest(trace, "** SNAP interpretation failed\n", information);
    }
    if (trace.display.layers.empty()) {
        dump_information(trace, information);
        return true;
    }
    // False means an empty or unknown protocol identifier; the whole information, identifier
    // included, is then shown as refused.
    if (print_network(trace, information)) return true;
    return refuse_rest(trace, "** CLNP or ES/IS interpretation failed\n", information);
}

bool print_unnumbered_frame(Control& c, std::uint8_t first, OctetReader& in) {
    // P/F must go before the lookup: 0x13 is a UI frame with P/F set and matches 0x03 only without
    // it.
    std::uint8_t control = first & ~poll_final_bit;
    bool poll_final = first & poll_final_bit;
    auto known = std::ranges::find(unnumbered_frames, control, &UnnumberedFrame::control);
    if (known == std::end(unnumbered_frames)) {
        c.trace.print(" ** Unknown LLC2 U frame 0x%02x.\n", control);
        return false;
    }
    if (control == xid) {
        if (!print_exchange_identification(c, poll_final, in)) return false;
    } else {
        c.line("%s %s%s, ", c.role(), c.response ? known->response : known->command, c.poll_final(poll_final));
        if (control == frmr && !print_frame_reject(c, in)) return false;
    }
    // UI is the one U frame whose remaining octets are a payload. For XID and FRMR the reader has
    // already passed their fields, so the next test sees only what is left over.
    if (control == ui && !in.empty()) return print_unnumbered_information(c, in.take_rest());
    if (!in.empty()) return refuse_rest(c.trace, " ** HDLC data on U frame (non-UI)\n", in.take_rest());
    c.line("\n\n");
    return true;
}

}  // namespace

bool print_link_control(Trace& trace, OctetSpan frame, bool response, bool extended) {
    OctetReader in{frame};
    auto first = in.u8();
    if (!first) return too_short(trace);
    Control control{trace, response, extended};
    if ((*first & 0x01) == 0) return print_information_frame(control, *first, in);
    if ((*first & 0x03) == 0x01) return print_supervisory_frame(control, *first, in);
    return print_unnumbered_frame(control, *first, in);
}

bool print_lan_frame(Trace& trace, OctetSpan frame) {
    constexpr std::size_t mac_header_size = 14;
    // Must come before the subspan below, which needs at least 14 octets. No length field can be
    // relied on yet, so the message gives 0.
    if (frame.size() < mac_header_size) {
        trace.print("** LLC packet too short. Length in header %d, received length %d\n", 0, frame.size());
        return false;
    }
    return print_llc(trace, frame.subspan(mac_header_size), MacHeader::read(frame));
}

bool print_llc(Trace& trace, OctetSpan frame, const MacHeader& header) {
    constexpr std::uint8_t network_ui[]{iso_network_sap, iso_network_sap, ui, clnp_identifier};
    // The fast path goes straight to CLNP, without link lines and without the length check below.
    // The match guarantees at least four octets, so frame.size() - 4 cannot wrap.
    if (trace.display.fast_transport && starts_with(frame, network_ui)) {
        // The LAN length counts the four matched octets too. A length of 60 claims 56 octets of
        // CLNP, but a frame captured with 57 octets yields only 53; a length below 4 claims none
        // instead of wrapping.
        std::size_t claimed = header.type < 4 ? 0 : header.type - 4u;
        return print_clnp(trace, frame.subspan(4).first(std::min(claimed, frame.size() - 4)));
    }
    if (frame.size() < header.type) {
        trace.print("** LLC packet too short. Length in header %d, received length %d\n", header.type, frame.size());
        return false;
    }
    // Cuts off the padding of short LAN frames: with a length of 20 in a 46-octet payload, the
    // last 26 octets would otherwise be taken for data.
    frame = frame.first(header.type);
    trace.frame.link_protocol = "LLC";
    bool lines = trace.display.link_lines != 0;
    trace.line_head(lines, "LLC");
    if (lines) trace.print("%s%d bytes ", trace.frame.direction_text, frame.size());

    OctetReader in{frame};
    auto destination_sap = in.u8();
    auto source_sap = in.u8();
    if (!destination_sap || !source_sap) {
        trace.print("** LLC packet too short (%d).\n", frame.size());
        return false;
    }
    bool response = *source_sap & group_or_response_bit;
    if (lines) {
        print_mac_address(trace, header.source);
        trace.print_text(" => ");
        print_mac_address(trace, header.destination);
        trace.print(" 0x%02x => 0x%02x %s", *source_sap & ~group_or_response_bit,
                    *destination_sap & ~group_or_response_bit,
                    (*destination_sap & group_or_response_bit) ? "(Group)" : "");
    }
    // Both octets are compared whole, low bit included. The result is assigned for every frame
    // that gets here, so none inherits it from the frame before.
    trace.frame.snap = *destination_sap == snap_sap && *source_sap == snap_sap;
    trace.new_line_head(lines, "LLC");
    // LLC type 2 numbers its frames modulo 128.
    return print_link_control(trace, in.rest(), response, true);
}

std::optional<HdlcPci> HdlcPci::read(OctetSpan pci) {
    OctetReader in{pci};
    auto extended = in.u32();
    auto address_form = in.u32();
    auto command = in.u32();
    if (!in.skip(2)) return std::nullopt;
    auto destination = in.take(6);
    // Nothing is used until all 28 octets have proved to be there. A longer PCI is accepted here;
    // print_hdlc_pci compares the exact size itself.
    if (!extended || !address_form || !command || !destination || !in.skip(8)) return std::nullopt;
    HdlcPci read{.extended = *extended != 0, .two_addresses = *address_form != 0, .command = *command != 0};
    std::ranges::copy(*destination, read.destination.begin());
    return read;
}

bool print_hdlc(Trace& trace, OctetSpan frame, OctetSpan pci) {
    auto fields = HdlcPci::read(pci);
    if (!fields) {
        trace.print_text(" ** No pci in hdlc_print\n");
        return false;
    }
    bool lines = trace.display.link_lines != 0;
    OctetReader in{frame};
    if (fields->two_addresses) {
        // The destination SAP comes first in the frame, so the two are swapped for the "source =>
        // destination" text.
        auto first = in.u8();
        auto second = in.u8();
        if (!first || !second) return too_short(trace);
        if (lines)
            trace.print(" 0x%02x => 0x%02x, ", *second & ~group_or_response_bit, *first & ~group_or_response_bit);
    } else {
        auto address = in.u8();
        if (!address) return too_short(trace);
        if (*address != lapb_address_a && *address != lapb_address_b) {
            trace.print(" ** Unknown HDLC address: 0x%02x\n", *address);
            return false;
        }
    }
    trace.frame.link_protocol = "HDLC";
    trace.line_head(lines, "HDLC");
    if (lines) trace.print("%s%d bytes, ", trace.frame.direction_text, in.remaining());
    // The command/response word is 0 for a response.
    return print_link_control(trace, in.rest(), !fields->command, fields->extended);
}

namespace {

// The control octet follows the address, so its offset equals the number of address octets. A
// shorter frame gives no value, which the tests below turn into false or an empty result.
std::optional<std::uint8_t> hdlc_control(OctetSpan frame, const HdlcPci& pci) {
    return OctetReader{frame}.peek(pci.two_addresses ? 2 : 1);
}

}  // namespace

bool hdlc_is_information(OctetSpan frame, const HdlcPci& pci) {
    auto control = hdlc_control(frame, pci);
    return control && (*control & 0x01) == 0;
}

bool hdlc_is_unnumbered_information(OctetSpan frame, const HdlcPci& pci) {
    auto control = hdlc_control(frame, pci);
    return control && (*control & ~poll_final_bit) == ui;
}

std::optional<OctetSpan> hdlc_user_data(OctetSpan frame, const HdlcPci& pci) {
    if (!hdlc_control(frame, pci)) return std::nullopt;
    std::size_t address = pci.two_addresses ? 2 : 1;
    std::size_t control = hdlc_is_unnumbered_information(frame, pci) || !pci.extended ? 1 : 2;
    // A frame that ends right after its control field passes and yields an empty span, not
    // nullopt.
    if (frame.size() < address + control) return std::nullopt;
    return frame.subspan(address + control);
}

bool print_hdlc_pci(Trace& trace, OctetSpan pci, std::string_view provider, std::string_view information) {
    // With link lines off the PCI is not examined, so even a wrong one gives true.
    if (trace.display.link_lines == 0) return true;
    auto fields = HdlcPci::read(pci);
    if (pci.size() != HdlcPci::size || !fields) {
        trace.print("** HDLC pci is wrong: %d, %d\n", pci.size(), HdlcPci::size);
        return false;
    }
    if (!fields->two_addresses) return true;
    trace.line_head(true, provider);
    trace.print("%s%s, ", trace.frame.direction_text, std::string{information});
    trace.print_text(" to ");
    const auto& to = fields->destination;
    trace.print("%02x:%02x:%02x:%02x:%02x:%02x\n", to[0], to[1], to[2], to[3], to[4], to[5]);
    return true;
}

bool print_snap(Trace& trace, OctetSpan frame) {
    trace.line_head(true, "SNAP");
    trace.print("%s%d bytes, ", trace.frame.direction_text, frame.size());
    OctetReader in{frame};
    // The header takes five octets: 00 00 00 08 00 is organisation 0x000000 with type 0x0800. A
    // header without payload is accepted.
    auto organisation = in.number(3);
    auto type = in.u16();
    if (!organisation || !type) {
        trace.print("** SNAP packet too short (%d).\n", frame.size());
        return false;
    }
    trace.print("type 0x%04x, org 0x%06x, ", *type, *organisation);
    if (in.empty()) {
        trace.print_text("\n");
        return true;
    }
    trace.print("%d bytes user data:\n", in.remaining());
    // The payload is a frame of its own, but it has no MAC header or provider header to decode: only its type
    // is shown.
    if (trace.prints_nested_frames) print_type_line(trace, in.remaining(), *type);
    return true;
}

}  // namespace kesta::printers

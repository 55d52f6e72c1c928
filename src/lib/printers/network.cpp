/*
 * Picks a network-layer decoder by the first octet of a PDU and passes on the octets after it.
 * Inactive-protocol and CONS data go straight to print_transport when a layer above the network is
 * shown, and are otherwise dumped if user data is wanted. print_network returns false only for an
 * empty PDU or an unknown identifier; a body that its decoder refuses is reported here and counts
 * as handled.
 */
#include "lib/printers/network.h"

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/nesting.h"
#include "lib/printers/transport.h"

namespace kesta::printers {

namespace {

/// Network-layer protocol identifiers, ISO/TR 9577.
enum Nlpid : std::uint8_t { inactive = 0x00, clnp = 0x81, esis = 0x82 };

/// What the inactive-protocol line prints with: the CLNP or ES-IS layer.
constexpr Layers inactive_lines = Layers::from_bits(0x00D);

/// The MAC addresses of a LAN frame, shown where no link line has shown them.
bool shows_mac_addresses(const Trace& trace) {
    return trace.display.link_lines == 0 && !trace.frame.from_provider && trace.frame.mac.has_value();
}

// Call only after shows_mac_addresses has returned true, since the optional MAC header is
// dereferenced unchecked.
void print_mac_addresses(Trace& trace) {
    print_mac_address(trace, trace.frame.mac->source);
    trace.print_text(" => ");
    print_mac_address(trace, trace.frame.mac->destination);
}

bool print_inactive(Trace& trace, OctetSpan pdu, OctetSpan body) {
    trace.new_line_head(trace.shows(Layer::clnp), "Ina");
    trace.print_if(inactive_lines, "%s%d bytes, ", trace.frame.direction_text, pdu.size());
    if (shows_mac_addresses(trace)) print_mac_addresses(trace);
    trace.print_if(inactive_lines, " %d bytes user data:\n", body.size());
    if (trace.shows(above_network)) {
        if (!print_transport(trace, body)) {
            trace.refused("** TP interpretation failed\n", body);
            trace.print_text("** Inactive interpretation failed\n");
        }
    } else if (trace.display.user_data_dump) {
        trace.dump(body);
        trace.print_text("\n");
    } else {
        trace.print_text("\n");
    }
    return true;
}

}  // namespace

bool print_network(Trace& trace, OctetSpan pdu) {
    OctetReader in{pdu};
    auto identifier = in.u8();
    if (!identifier) {
        trace.print_text("** No protocol byte\n");
        return false;
    }
    auto body = in.rest();
    switch (*identifier) {
    case inactive: return print_inactive(trace, pdu, body);
    case clnp:
        // CLNP carries the transport PDUs, so it is decoded even when only a layer above it is
        // shown. ES-IS carries none and depends on its own layer alone.
        if (trace.shows(Layer::clnp) || trace.shows(above_network)) {
            if (!print_clnp(trace, body)) trace.refused("** CLNP interpretation failed\n", body);
        }
        return true;
    case esis:
        if (trace.shows(Layer::esis) && !print_esis(trace, body))
            trace.refused("** ES-IS interpretation failed\n", body);
        return true;
    }
    trace.print("** Unknown protocol byte 0x%02x\n", *identifier);
    return false;
}

bool print_cons(Trace& trace, OctetSpan nsdu) {
    trace.line_head(trace.shows(Layer::cons), "CONS");
    trace.print_if(Layer::cons, "%s%d bytes, ", trace.frame.direction_text, nsdu.size());
    // An empty NSDU is no error and must not reach the transport printer.
    if (nsdu.empty()) {
        trace.print_if(Layer::cons, "\n");
        return true;
    }
    trace.print_if(Layer::cons, "%d bytes user data:\n", nsdu.size());
    if (trace.shows(above_network)) {
        // Unlike in print_network, a transport failure goes back to the caller as false, and the
        // octets are not shown here.
        if (print_transport(trace, nsdu)) return true;
        trace.print_text("** TP interpretation failed\n");
        return false;
    }
    if (trace.display.user_data_dump) trace.dump(nsdu);
    trace.print_if(Layer::cons, "\n");
    return true;
}

}  // namespace kesta::printers

// The options of the CLNP header (ISO 8473 clause 7.5) and of ES-IS PDUs (ISO 9542 clause 9.6), which share their
// coding. Each prints with the lines of the layer that owns it.
#include <algorithm>

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/network.h"

namespace kesta::printers {

namespace {

// Walks the code, length and value triples of a header's option part and prints each one, for CLNP
// and ES-IS alike. print_clnp_options cuts out the values and hands them to print_clnp_option,
// which finds the name, checks the length that the code needs and prints the value itself or
// through print_route or print_quality_of_service. A false result ends the walk, so later options
// stay unprinted. The owner passed down chooses the layer whose lines are used and the name at
// their head; the checks run even when that layer is not shown.
constexpr std::pair<std::uint8_t, std::string_view> discard_reasons[]{
    {0x00, "Reason not specified "},
    {0x01, "Unspecfied protocol precedure error "},
    {0x02, "Incorrect checksum "},
    {0x03, "Discard due to congestion "},
    {0x04, "Header syntax error "},
    {0x05, "Segmentation is needed but not permitted "},
    {0x06, "Incomplete PDU received "},
    {0x07, "Duplicate option "},
    {0x80, "Destination address unreachable "},
    {0x81, "Destination address unknown "},
    {0x90, "Unspecifed source routing error "},
    {0x91, "Syntax error in source routing field "},
    {0x92, "Unknown address in source routing field "},
    {0x93, "Path not acceptable "},
    {0xA0, "Lifetime expired while in transit "},
    {0xA1, "Lifetime expired during reassembly "},
    {0xB0, "Unsupported option not specified "},
    {0xB1, "Unsupported protocol version "},
    {0xB2, "Unsupported security option "},
    {0xB3, "Unsupported source routing option "},
    {0xB4, "Unsupported route recording option "},
    {0xB5, "Unsupported qos option "},
    {0xC0, "Reassembly interference "},
};

enum OptionCode : std::uint8_t {
    reason_for_discard = 0xC1,
    quality_of_service = 0xC3,
    security = 0xC5,
    suggested_timer = 0xC6,
    source_routing = 0xC8,
    route_recording = 0xCB,
    padding = 0xCC,
    priority = 0xCD,
    address_mask = 0xE1,
    snpa_mask = 0xE2,
};

// A code without a row here is refused before the switch in print_clnp_option. A code that gets a
// row but no case there falls into the default branch and prints as a mask.
constexpr std::pair<std::uint8_t, std::string_view> option_names[]{
    {reason_for_discard, "Reason for discard"},
    {quality_of_service, "Quality of service option"},
    {security, "Security option"},
    {suggested_timer, "ES-IS Suggested Config Timer"},
    {source_routing, "Source routing option"},
    {route_recording, "Route recording option"},
    {padding, "Padding option"},
    {priority, "Priority option"},
    {address_mask, "ES-IS Address Mask"},
    {snpa_mask, "ES-IS SNPA Mask"},
};

/// The formats that the top two bits of a QOS or security option name (ISO 8473 clauses 7.5.3 and 7.5.6).
constexpr std::string_view quality_formats[]{
    "(Reserved QOS format) ",
    "(Source address specific) ",
    "(Destination address specific) ",
};
// Two bits select the entry, so four entries cover every index. quality_formats has only three,
// which is why print_quality_of_service must handle format 3 apart.
constexpr std::string_view security_formats[]{
    "(Reserved format) ",
    "(Source address specific) ",
    "(Destination address specific) ",
    "(Globally unique) ",
};
// Listed from bit 5 down to bit 0, so bit b has index 5 - b.
constexpr std::string_view quality_bits[]{
    "Reserved/",
    "Sequencing vs. delay/",
    "CE/",
    "Transit Delay vs. cost/",
    "Error probability vs. delay/",
    "Error probability vs. cost/",
};
constexpr std::uint8_t highest_priority = 14;
constexpr std::uint8_t recording_terminated = 0xFF;
// Offsets count from 1 at the first octet of the value: 1 is the partial or complete octet, 2 the
// offset itself, and 3 the length octet of the first NET.
constexpr int first_address_offset = 3;

/// Prints with the lines of the option's owner.
struct OwnerLines {
    Trace& trace;
    Layer owner;

    bool on() const { return trace.shows(owner); }
    std::string_view name() const { return owner == Layer::esis ? "ES-IS" : "CLNP"; }

    template <class... Args>
    void out(std::string_view format, const Args&... args) {
        trace.print_if(owner, format, args...);
    }
    void new_line() { trace.new_line_head(on(), name()); }
    void line_head() { trace.line_head(on(), name()); }
    // print_hex takes no layer, so the check that print_if makes for text has to be made here.
    void hex(OctetSpan octets) {
        if (on()) print_hex(trace, octets);
    }
    // The result is always false, which lets a caller report the length and refuse the option in
    // one return statement.
    bool bad_length(std::size_t length) {
        out("** Bad length on option: %d\n", length);
        return false;
    }
};

/// The NETs of a source routing or route recording option (ISO 8473 clauses 7.5.4 and 7.5.5).
bool print_route(OwnerLines& lines, bool recording, OctetSpan value) {
    if (value.size() < 2) return lines.bad_length(value.size());
    lines.out(": ");
    switch (value[0]) {
    case 0: lines.out("(partial)"); break;
    case 1: lines.out("(complete)"); break;
    // Only reported: the NETs are still printed, since their layout does not depend on this octet.
    default: lines.out("** Bad first octet %02x\n", value[0]); break;
    }
    std::uint8_t offset = value[1];
    OctetReader in{value.subspan(2)};
    // 0xFF ends recording only in a route recording option. In source routing it is an ordinary
    // offset and must pass the range checks below.
    bool terminated = recording && offset == recording_terminated;
    bool ended = terminated;
    bool marked = false;
    // Octets from the length octet of the next NET to the place the offset points at. With NETs of
    // 3 and 2 octets, offset 7 gives 4; the first NET takes 1 + 3 octets off, so 0 is reached at
    // the second.
    int distance = offset - first_address_offset;
    if (terminated) {
        lines.out(", recording terminated\n");
    } else {
        lines.out(", offset %d octets\n", offset);
        lines.line_head();
        if (distance < 0) {
            lines.out("** Offset too small: %d. Minimum is 3\n", offset);
            return false;
        }
        // Equality is allowed: the offset may point just behind the last NET, when a source route
        // is used up or a record is full.
        if (static_cast<std::size_t>(distance) > in.remaining()) {
            lines.out("** Bad offset. Points %d octets beyond the end of the option.\n", distance - in.remaining());
            return false;
        }
    }
    auto end_of_record = [&] {
        lines.out("\tEnd of record with %d octets left\n", in.remaining());
        lines.line_head();
        ended = true;
    };
    for (int number = 0; !in.empty(); ++number) {
        // Reached at the first pass with offset 3, when nothing has been recorded yet; later zeros
        // are caught after the NET that leads to them.
        if (recording && !terminated && distance == 0) {
            end_of_record();
            break;
        }
        auto length = *in.peek();
        // A terminated record has no offset to tell where its NETs stop, so a zero length octet is
        // taken as the start of unused space.
        if (terminated && length == 0) {
            lines.out("\tLength of NET = 0. Looks like no more addresses (%d octets left)\n", in.remaining());
            lines.line_head();
            break;
        }
        // Each pass consumes at least this octet, so a NET of length 0 cannot keep the loop
        // running.
        in.skip(1);
        lines.out("\tNET %d: ", number);
        auto net = in.take(length);
        if (!net) {
            lines.out("** Too long NET in option: %d. The option has only room for %d octets\n", length,
                      in.remaining());
            return false;
        }
        lines.hex(*net);
        if (!recording && distance == 0) {
            lines.out(" CURRENT\n");
            marked = true;
        } else {
            lines.out("\n");
        }
        lines.line_head();
        // The length octet counts too. An offset into the middle of a NET makes the distance jump
        // from positive to negative; it only falls from there, never meets 0, and the check after
        // the loop refuses it.
        if (!terminated) distance -= length + 1;
        if (recording && !terminated && distance == 0) {
            end_of_record();
            break;
        }
    }
    // A source route whose offset points behind its last NET has no current NET to mark, yet is
    // valid.
    bool past_last_net = !recording && in.empty() && distance == 0;
    if (!marked && !ended && !past_last_net) {
        lines.out("** Bad offset. It doesn't point to the beginning of a NET\n");
        return false;
    }
    return true;
}

bool print_quality_of_service(OwnerLines& lines, OctetSpan value) {
    if (value.empty()) return lines.bad_length(0);
    lines.out(": ");
    auto format = value[0] >> 6;
    if (format < 3) {
        lines.out("%s", quality_formats[format]);
        lines.hex(value.subspan(1));
    } else {
        if (value.size() != 1) return lines.bad_length(value.size());
        // The format bits are 7 and 6, leaving six flags. For 0xD0 the format is 3 and only bit 4
        // is set, which prints entry 1, "Sequencing vs. delay/".
        for (int bit = 5; bit >= 0; --bit)
            if (value[0] >> bit & 1) lines.out("%s", quality_bits[5 - bit]);
    }
    lines.new_line();
    return true;
}

}  // namespace

bool print_clnp_reason(Trace& trace, std::uint8_t code, Layer owner) {
    OwnerLines lines{trace, owner};
    auto found = std::ranges::find(discard_reasons, code, &std::pair<std::uint8_t, std::string_view>::first);
    if (found == std::end(discard_reasons)) {
        lines.out("** Unknown reason code: %02x\n", code);
        return false;
    }
    lines.out("%s", found->second);
    return true;
}

bool print_clnp_options(Trace& trace, OctetSpan options, Layer owner) {
    OctetReader in{options};
    while (!in.empty()) {
        auto code = *in.u8();
        auto length = in.u8();
        if (!length) {
            trace.print("** Option 0x%02x has no length octet\n", code);
            return false;
        }
        if (*length > in.remaining()) {
            trace.print("** Bad option length %u. Only %d octets left in header.\n", *length, in.remaining());
            return false;
        }
        // The length check above guarantees that take succeeds. The octets CD 01 0E arrive as code
        // 0xCD with the value 0E and print priority 14.
        if (!print_clnp_option(trace, code, *in.take(*length), owner)) return false;
    }
    return true;
}

bool print_clnp_option(Trace& trace, std::uint8_t code, OctetSpan value, Layer owner) {
    OwnerLines lines{trace, owner};
    auto named = std::ranges::find(option_names, code, &std::pair<std::uint8_t, std::string_view>::first);
    if (named == std::end(option_names)) {
        lines.out("** Unknown option: %02x\n", code);
        return false;
    }
    lines.out("%s", named->second);
    switch (code) {
    case reason_for_discard:
        if (value.size() != 2) return lines.bad_length(value.size());
        lines.out(": ");
        if (!print_clnp_reason(trace, value[0], owner)) return false;
        lines.out(", Error offset %u, ", value[1]);
        lines.new_line();
        return true;
    case quality_of_service: return print_quality_of_service(lines, value);
    case security:
        if (value.empty()) return lines.bad_length(0);
        lines.out(": ");
        lines.out("%s", security_formats[value[0] >> 6]);
        lines.hex(value.subspan(1));
        lines.new_line();
        return true;
    case suggested_timer:
        if (value.size() != 2) return lines.bad_length(value.size());
        // The size check makes the dereference valid. Unlike most cases this one starts no new
        // line, so what follows continues on the same one.
        lines.out(": %u", *OctetReader{value}.u16());
        return true;
    case source_routing: return print_route(lines, false, value);
    case route_recording: return print_route(lines, true, value);
    case padding:
        lines.out("(length %u)", value.size());
        lines.new_line();
        return true;
    case priority:
        if (value.size() != 1) return lines.bad_length(value.size());
        lines.out(": ");
        if (value[0] > highest_priority) {
            lines.out("** Bad priority value: 0x%02x\n", value[0]);
            return false;
        }
        lines.out("%u (0 lowest, 14 highest)", value[0]);
        lines.new_line();
        return true;
    default:  // the two masks
        lines.out(" = ");
        lines.hex(value);
        lines.new_line();
        return true;
    }
}

}  // namespace kesta::printers

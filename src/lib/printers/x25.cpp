#include "lib/printers/x25.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/network.h"

namespace kesta::printers {

namespace {

constexpr std::uint8_t q_bit = 0x8;
constexpr std::uint8_t d_bit = 0x4;
constexpr std::uint8_t modulo_mask = 0x3;
constexpr std::uint8_t extended_modulo = 0x2;
constexpr std::uint8_t not_data = 0x01;

/// Packet type identifiers (ISO 8208 clause 12, table 5).
enum PacketType : std::uint8_t {
    call_request = 0x0B,
    call_accepted = 0x0F,
    clear_request = 0x13,
    clear_confirmation = 0x17,
    reset_request = 0x1B,
    reset_confirmation = 0x1F,
    interrupt = 0x23,
    interrupt_confirmation = 0x27,
    restart_request = 0xFB,
    restart_confirmation = 0xFF,
};
constexpr std::uint8_t flow_control_mask = 0x1F;
constexpr std::uint8_t receive_ready = 0x01;
constexpr std::uint8_t receive_not_ready = 0x05;

constexpr std::uint32_t direction_key_step = 4096;  // above the 12 bits of an LCN

/// The line printer of the X.25 layer: its lines show only with the x25 or cons words; its faults always show.
class X25Lines {
public:
    explicit X25Lines(Trace& trace) : trace(trace), on(trace.display.x25_lines != 0) {}

    template <class... Args>
    void print(std::string_view format, const Args&... args) {
        if (on) trace.print(format, args...);
    }
    void head() { trace.line_head(on, "X.25"); }
    void new_head() { trace.new_line_head(on, "X.25"); }
    void dump(OctetSpan octets) {
        if (on && trace.display.user_data_dump) trace.dump(octets);
    }

    Trace& trace;
    bool on;
};

// Facilities (ISO 8208 clause 15, ITU-T X.25 clause 7).
enum class ParameterForm { decimal, hexadecimal, charging_bits };

struct FacilityName {
    std::uint8_t code;
    std::string_view name;
    ParameterForm form = ParameterForm::decimal;
};

constexpr FacilityName facil_x25[]{
    {0x01, "", ParameterForm::charging_bits},
    {0x02, "Throughput class", ParameterForm::hexadecimal},
    {0x04, "Charge Information request"},
    {0x08, "Called line address modification"},
    {0x09, "(basic) CUG with outgoing access"},
    {0x41, "Bilateral CUG"},
    {0x42, "Packet size"},
    {0x43, "Window size"},
    {0x44, "RPOA (basic) size"},
    {0x47, "(Extended) CUG selection"},
    {0x48, "(Extended) CUG with outgoing selection"},
    {0x49, "Transit delay"},
    {0xC1, "Charge duration"},
    {0xC2, "Charge segment"},
    {0xC3, "Call redirection"},
    {0xC4, "RPOA (Extended)"},
    {0xC5, "Charge monetary unit"},
    {0xC6, "NUI"},
};
constexpr FacilityName facil_local[]{{0x04, "Standard service (DDN)"}, {0x08, "Precedence (DDN)"}};
constexpr FacilityName facil_ccitt[]{
    {0x0A, "Min throughput class "},
    {0x0B, "Expedited"},
    {0xC9, "Called AEF", ParameterForm::hexadecimal},
    {0xCA, "End-end transit delay"},
    {0xCB, "Calling AEF", ParameterForm::hexadecimal},
};

struct FacilityTable {
    std::span<const FacilityName> names;
    std::string_view title;  // in the line of an unknown code
};

constexpr FacilityTable x25_table{facil_x25, "X.25"};
constexpr FacilityTable local_table{facil_local, "LOCAL"};
constexpr FacilityTable remote_table{{}, "REMOTE"};
constexpr FacilityTable ccitt_table{facil_ccitt, "CCITT"};

constexpr std::uint8_t marker_code = 0x00;
constexpr std::uint8_t local_marker = 0x00;
constexpr std::uint8_t remote_marker = 0xFF;
constexpr std::uint8_t ccitt_marker = 0x0F;

void facil(X25Lines& lines, std::string_view name, OctetSpan parameters) {
    lines.print("%s ", std::string{name});
    for (auto octet : parameters) lines.print("%d ", octet);
}

void facil_hex(X25Lines& lines, std::string_view name, OctetSpan parameters) {
    lines.print("%s ", std::string{name});
    for (auto octet : parameters) lines.print("0x%.2x ", octet);
}

const FacilityName* find_facility(const FacilityTable& table, std::uint8_t code) {
    auto known = std::ranges::find(table.names, code, &FacilityName::code);
    return known == table.names.end() ? nullptr : &*known;
}

void print_facility(X25Lines& lines, const FacilityTable& table, std::uint8_t code, OctetSpan parameters) {
    const FacilityName* known = find_facility(table, code);
    if (!known) {
        lines.print("** unknown %s facility 0x%x\n", std::string{table.title}, code);
        facil(lines, "** unknown", parameters);
        return;
    }
    switch (known->form) {
    case ParameterForm::decimal: facil(lines, known->name, parameters); break;
    case ParameterForm::hexadecimal: facil_hex(lines, known->name, parameters); break;
    case ParameterForm::charging_bits:
        for (auto octet : parameters) {
            if (octet & 0x01) lines.print("Reverse charge ");
            if (octet & 0x80) lines.print("Fast select ");
            if (octet & 0x40) lines.print("Restricted response  ");
        }
        break;
    }
}

/// The number of parameter octets of a facility from the class in its code's top two bits; none when a length
/// octet is needed and missing.
std::optional<std::size_t> parameter_count(std::uint8_t code, OctetReader& in) {
    constexpr std::size_t fixed_counts[]{1, 2, 3};
    std::size_t facility_class = code >> 6;
    if (facility_class < std::size(fixed_counts)) return fixed_counts[facility_class];
    auto length = in.u8();
    if (!length) return std::nullopt;
    return *length;
}

class PacketPrinter {
public:
    explicit PacketPrinter(Trace& trace) : lines_(trace), trace_(trace) {}

    bool print(OctetSpan packet) {
        lines_.head();
        lines_.print("%s%d bytes, ", trace_.frame.direction_text, packet.size());
        if (packet.size() < 3) {
            trace_.print("Too short X.25 packet: %d\n", packet.size());
            return false;
        }
        std::uint8_t gfi = packet[0] >> 4;
        lcn_ = static_cast<std::uint32_t>((packet[0] & 0x0F) << 8 | packet[1]);
        extended_ = (gfi & modulo_mask) == extended_modulo;
        trace_.frame.x25_channel = lcn_;
        lines_.print("lcn=%03x, ", lcn_);
        if (trace_.display.x25_verbose) lines_.print("gfi=%02x, ", gfi);
        if (gfi & q_bit) lines_.print("Q ");
        if (gfi & d_bit) lines_.print("D ");
        if (extended_) lines_.print("E ");
        std::uint8_t type = packet[2];
        if ((type & not_data) == 0) return print_data(packet);
        OctetReader in{packet.subspan(3)};
        if (!print_control(type, in)) return false;
        print_rest(in.rest());
        return true;
    }

private:
    std::uint32_t modulus() const { return extended_ ? 128 : 8; }

    bool print_data(OctetSpan packet) {
        std::uint8_t type = packet[2];
        unsigned sent, next_expected;
        bool more;
        std::size_t header = 3;
        if (extended_) {
            if (packet.size() < 4) {
                trace_.print("Too short extended X.25 DATA packet\n");
                return false;
            }
            sent = type >> 1;
            next_expected = packet[3] >> 1;
            more = (packet[3] & 0x01) != 0;
            header = 4;
        } else {
            next_expected = type >> 5;
            more = (type & 0x10) != 0;
            sent = (type >> 1) & 7;
        }
        lines_.print(" DATA (%d, %d) %s", sent, next_expected, more ? "M " : "");
        auto data = packet.subspan(header);
        if (data.empty()) {
            lines_.print("\n");
            return true;
        }
        x25_next_print(data, more, sent, (sent + modulus() - 1) % modulus());
        return true;
    }

    /// The user data of one DATA packet; a packet with the M bit waits for the rest of its NSDU (ISO 8208 clause
    /// 6.5), which joins only in sequence.
    void x25_next_print(OctetSpan data, bool more, std::uint32_t sent, std::uint32_t previous) {
        lines_.print("%d bytes user data:\n", data.size());
        if (trace_.display.layers.empty()) {
            if (trace_.display.user_data_dump) {
                trace_.line_head(true, "X.25");
                trace_.print_text(more ? "MORE DATA - first or middle packet\n" : "Last packet\n");
                trace_.dump(data);
            }
            trace_.print_text("\n");
            return;
        }
        lines_.head();
        std::uint32_t key = lcn_ + direction_key_step * static_cast<std::uint32_t>(trace_.frame.direction);
        if (more) {
            lines_.print("MORE DATA - first or middle packet\n");
            trace_.print_text(trace_.queues.enqueue(key, sent, previous, data));
            lines_.print("\n");
            return;
        }
        lines_.print("Either last packet or complete SDU\n");
        trace_.print_text(trace_.queues.enqueue(key, sent, previous, data));
        auto nsdu = trace_.queues.dequeue(key, sent);
        if (!nsdu || nsdu->empty()) {
            trace_.print_text("** dequeue failed\n");
            return;
        }
        constexpr std::uint8_t clnp_nlpid = 0x81;
        constexpr std::uint8_t esis_nlpid = 0x82;
        bool network = (*nsdu)[0] == clnp_nlpid || (*nsdu)[0] == esis_nlpid;
        bool printed = network ? print_network(trace_, *nsdu) : print_cons(trace_, *nsdu);
        if (printed) return;
        // What could not be explained is always dumped, as after every other interpretation that failed.
        trace_.refused(network ? "** CLNP interpretation failed\n" : "** CONS interpretation failed\n", *nsdu);
    }

    bool print_control(std::uint8_t type, OctetReader& in) {
        switch (type) {
        case call_request:
        case call_accepted:
            lines_.print("%s, ", type == call_request ? "CALL REQUEST" : "CALL ACCEPT");
            print_blocks(in);
            return true;
        case clear_request:
        case clear_confirmation:
            lines_.print("%s, ", type == clear_request ? "CLEAR REQUEST" : "CLEAR CONFIRM");
            if (type == clear_request) {
                auto cause = in.take(2);
                if (!cause) {
                    trace_.print("Too short X.25 CLEAR REQ\n");
                    return false;
                }
                lines_.print("%02x %02x, ", (*cause)[0], (*cause)[1]);
            }
            if (!in.empty()) print_blocks(in);
            return true;
        case reset_request:
        case restart_request: {
            auto cause = in.u8();
            if (!cause) {
                trace_.print("Too short X.25 RESTART/RESET REQ\n");
                return false;
            }
            lines_.print("%s %02x", type == reset_request ? "RESET REQUEST" : "RESTART REQUEST", *cause);
            if (auto diagnostic = in.u8()) lines_.print("%02x, ", *diagnostic);
            return true;
        }
        case reset_confirmation: lines_.print("RESET CONFIRM, "); return true;
        case interrupt_confirmation: lines_.print("INTERRUPT CONFIRM, "); return true;
        case restart_confirmation: lines_.print("RESTART CONFIRM, "); return true;
        case interrupt: {
            auto user_data = in.u8();
            if (!user_data) {
                trace_.print("Too short X.25 INTERRUPT\n");
                return false;
            }
            lines_.print("INTERRUPT %02x, ", *user_data);
            return true;
        }
        default: break;
        }
        auto flow = type & flow_control_mask;
        if (flow != receive_ready && flow != receive_not_ready) {
            trace_.print(" ** illegal packet type = %02x\n", type);
            return false;
        }
        unsigned next_expected = type >> 5;
        if (extended_) {
            auto second = in.u8();
            if (!second) {
                trace_.print("Too short extended X.25 RR/RNR\n");
                return false;
            }
            next_expected = *second >> 1;
        }
        lines_.print("%s(%d), ", flow == receive_ready ? "RR" : "RNR", next_expected);
        return true;
    }

    /// The address and facility blocks; a packet of the basic format (a call accepted with neither) shows none.
    void print_blocks(OctetReader& in) {
        in.skip(printaddresses(trace_, in.rest()));
        if (in.empty()) return;
        lines_.new_head();
        in.skip(printfacilities(trace_, in.rest()));
    }

    void print_rest(OctetSpan rest) {
        if (rest.empty()) {
            lines_.print("\n");
            return;
        }
        lines_.new_head();
        lines_.print("%d bytes user data:\n", rest.size());
        lines_.dump(rest);
        lines_.print("\n");
    }

    X25Lines lines_;
    Trace& trace_;
    std::uint32_t lcn_ = 0;
    bool extended_ = false;
};

}  // namespace

bool x25_print(Trace& trace, OctetSpan packet) {
    return PacketPrinter{trace}.print(packet);
}

std::size_t printaddresses(Trace& trace, OctetSpan block) {
    if (block.empty()) return 0;
    X25Lines lines{trace};
    std::size_t calling = block[0] >> 4;
    std::size_t called = block[0] & 0x0F;
    std::size_t length = 1 + (called + calling + 1) / 2;
    auto digits = block.subspan(1);
    auto digit = [&](std::size_t index) { return index % 2 == 0 ? digits[index / 2] >> 4 : digits[index / 2] & 0x0F; };
    std::size_t available = 2 * digits.size();
    auto print_digits = [&](std::size_t first, std::size_t count) {
        for (auto index = first; index < first + count && index < available; ++index) lines.print("%x", digit(index));
    };
    lines.print(" DST:");
    print_digits(0, called);
    lines.print(", SRC:");
    print_digits(called, calling);
    lines.print(", ");
    return std::min(length, block.size());
}

std::size_t printfacilities(Trace& trace, OctetSpan block) {
    if (block.empty()) return 0;
    X25Lines lines{trace};
    std::size_t length = block[0];
    if (length == 0) {
        lines.print("No facilities ");
        return 1;
    }
    if (length > block.size() - 1) {
        trace.print("** Facilities beyond end of packet: %d bytes missing\n", length - (block.size() - 1));
        return 1;
    }
    OctetReader in{block.subspan(1, length)};
    const FacilityTable* table = &x25_table;
    // A marker ends its line; a facility after it starts the next one under the layer's head.
    bool after_marker = false;
    while (!in.empty()) {
        auto start = in.position();
        auto code = *in.u8();
        auto count = parameter_count(code, in);
        if (!count || *count > in.remaining()) {
            std::size_t missing = count ? *count - in.remaining() : 1;
            trace.print("** Facilities length mismatch: %d bytes missing\n", missing);
            return 1 + start;
        }
        auto parameters = *in.take(*count);
        if (code != marker_code) {
            if (after_marker && find_facility(*table, code)) lines.head();
            after_marker = false;
            print_facility(lines, *table, code, parameters);
            continue;
        }
        after_marker = true;
        switch (parameters[0]) {
        case local_marker:
            lines.print("Local marker (0x%x)\n", parameters[0]);
            table = &local_table;
            break;
        case remote_marker:
            lines.print("Remote marker (0x%x)\n", parameters[0]);
            table = &remote_table;
            break;
        case ccitt_marker:
            lines.print("CCITT marker (0x%x)\n", parameters[0]);
            table = &ccitt_table;
            break;
        default: {
            auto rest = in.take_rest();
            lines.print("National marker 0x%x (%d bytes) ", parameters[0], rest.size());
            if (lines.on) print_hex(trace, rest);
            break;
        }
        }
    }
    return 1 + length;
}

bool print_x25_msg(Trace& trace, OctetSpan pci, std::string_view provider, std::string_view information) {
    if (trace.display.x25_lines == 0) return true;
    constexpr std::size_t pci_size = 16;
    if (pci.size() != pci_size) {
        trace.print("** X.25 pci is wrong: %d, %d\n", pci.size(), pci_size);
        return false;
    }
    OctetReader in{pci};
    auto link = *in.u32();
    trace.line_head(true, provider);
    trace.print("%s%s, link %d ", trace.frame.direction_text, std::string{information}, link);
    constexpr std::uint8_t over_lapb = 0;
    constexpr std::uint8_t over_llc2 = 1;
    switch (pci[4]) {
    case over_lapb: trace.print("(HDLC)"); break;
    case over_llc2:
        trace.print("(LLC), ");
        if (trace.frame.direction == Direction::received) trace.print("Source MAC Address: ");
        if (trace.frame.direction == Direction::sent) trace.print("Destination MAC Address: ");
        trace.print("%x:%x:%x:%x:%x:%x,%x", pci[7], pci[8], pci[9], pci[10], pci[11], pci[12], pci[5]);
        break;
    default: break;
    }
    trace.print("\n");
    return true;
}

}  // namespace kesta::printers

#include "lib/printers/frame.h"

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/link.h"
#include "lib/printers/optional_printers.h"

namespace kesta::printers {

namespace {

constexpr std::size_t mac_header_size = 14;
constexpr std::size_t provider_header_size = 12;
constexpr std::uint16_t largest_lan_length = 1500;

enum class InformationType : std::uint8_t { pdu = 1, hexadecimal = 7, string = 8 };

constexpr std::string_view provider_names[]{
    "", "COSS", "CLSS", "COTS", "CLTS", "CLNS", "CONS", "CONS", "CONS", "X.25", "HDLC", "LLC",
};

/// The printer that takes the data of a provider frame.
enum class NextPrinter { user_data, llc, hdlc, x25 };

struct ProviderHeader {
    std::uint8_t code = 0;
    std::uint8_t type = 0;
    std::uint16_t information_length = 0;
    std::uint16_t pci_length = 0;
    std::uint16_t data_length = 0;
    std::uint16_t direction = 0;
};

void print_user_data(Trace& trace, std::string_view name, OctetSpan data) {
    trace.line_head(true, name);
    if (trace.display.user_data_dump) {
        trace.print("%d bytes user data:\n", data.size());
        trace.dump(data);
    } else {
        trace.print("%d bytes user data\n", data.size());
    }
    trace.print_text("\n");
}

void print_next(Trace& trace, OctetSpan data, NextPrinter next, std::string_view name, OctetSpan pci) {
    bool printed = true;
    std::string_view failure;
    switch (next) {
    case NextPrinter::llc:
        printed = print_llc(trace, data, MacHeader::read(pci));
        failure = "** LLC interpretation failed\n";
        break;
    case NextPrinter::hdlc:
        printed = print_hdlc(trace, data, pci);
        failure = "** HDLC interpretation failed\n";
        break;
    case NextPrinter::x25:
        if (!optional_printers.x25_packet) return print_user_data(trace, name, data);
        printed = optional_printers.x25_packet(trace, data);
        failure = "** X.25 interpretation failed\n";
        break;
    case NextPrinter::user_data: return print_user_data(trace, name, data);
    }
    if (!printed) trace.refused(failure, data);
}

bool print_provider_data(Trace& trace, const ProviderHeader& header, OctetSpan information, std::string_view provider) {
    constexpr std::string_view information_name = "PDU";
    switch (static_cast<Direction>(header.direction)) {
    case Direction::received: trace.frame.direction_text = "Rcvd "; break;
    case Direction::sent: trace.frame.direction_text = "Sent "; break;
    default: trace.print("** Unknown direction: %u\n", header.direction); return false;
    }
    trace.frame.direction = static_cast<Direction>(header.direction);

    OctetReader in{information};
    in.skip(provider_header_size);
    auto pci = in.take(header.pci_length);
    if (!pci) {
        trace.print("** Datalen mismatch: %d, %d\n", static_cast<int>(in.remaining()) - header.pci_length,
                    header.data_length);
        return false;
    }
    NextPrinter next = NextPrinter::user_data;
    switch (static_cast<ProviderCode>(header.code)) {
    case ProviderCode::hdlc:
        if (!print_hdlc_pci(trace, *pci, provider, information_name)) return false;
        next = NextPrinter::hdlc;
        break;
    case ProviderCode::llc:
        if (pci->size() != mac_header_size) {
            trace.print("Bad length on LLC PCI: %d\n", pci->size());
            return false;
        }
        next = NextPrinter::llc;
        break;
    case ProviderCode::x25:
        if (optional_printers.x25_pci && !optional_printers.x25_pci(trace, *pci, provider, information_name))
            return false;
        next = NextPrinter::x25;
        break;
    }
    auto data = in.take_rest();
    if (data.size() != header.data_length) {
        trace.print("** Datalen mismatch: %d, %d\n", data.size(), header.data_length);
        return false;
    }
    if (!data.empty()) print_next(trace, data, next, information_name, *pci);
    return true;
}

/// Information types 7 and 8 use only the first four octets of the header; their content starts behind them.
void print_provider_hex(Trace& trace, OctetSpan information, std::string_view provider) {
    trace.line_head(true, provider);
    int count = static_cast<int>(information.size()) - 5;
    trace.print("Length %d:\n", count);
    if (count > 0) print_hex(trace, information.subspan(4, static_cast<std::size_t>(count)));
    trace.print_text("\n");
}

void print_provider_string(Trace& trace, OctetSpan information, std::string_view provider) {
    trace.line_head(true, provider);
    auto text = as_text(information.subspan(4));
    trace.print("<%s>\n", std::string{text.substr(0, text.find('\0'))});
}

}  // namespace

bool print_provider_frame(Trace& trace, OctetSpan after_mac_header) {
    trace.frame.from_provider = true;
    std::size_t available = after_mac_header.size();
    if (available < 4) {
        trace.print_text("** Too short header\n");
        return false;
    }
    OctetReader in{after_mac_header};
    ProviderHeader header{.code = *in.u8(), .type = *in.u8(), .information_length = *in.u16()};
    if (available < header.information_length) {
        trace.print("** Information %d octets too short\n", header.information_length - available);
        return false;
    }
    if (available - header.information_length > 4)
        trace.print("* Information truncated %d octets\n", available - header.information_length);
    // The information length counts the provider header itself.
    if (header.information_length < 4) {
        trace.print_text("** Too short header\n");
        return false;
    }
    auto information = after_mac_header.first(header.information_length);

    if (header.code == 0 || header.code >= std::size(provider_names)) {
        trace.print("** Unknown provider: %u\n", header.code);
        return false;
    }
    auto provider = provider_names[header.code];
    switch (static_cast<InformationType>(header.type)) {
    case InformationType::pdu: {
        OctetReader fields{information.subspan(4)};
        auto pci_length = fields.u16();
        auto data_length = fields.u16();
        auto direction = fields.u16();
        if (!pci_length || !data_length || !direction || information.size() < provider_header_size) {
            trace.print_text("** Too short header\n");
            return false;
        }
        header.pci_length = *pci_length;
        header.data_length = *data_length;
        header.direction = *direction;
        return print_provider_data(trace, header, information, provider);
    }
    case InformationType::hexadecimal: print_provider_hex(trace, information, provider); return true;
    case InformationType::string: print_provider_string(trace, information, provider); return true;
    }
    trace.print("** Unknown type: %u\n", header.type);
    return false;
}

namespace {

bool print_after_mac_header(Trace& trace, OctetSpan frame) {
    return print_provider_frame(trace, frame.subspan(mac_header_size));
}

/// The first printer of a frame by its MAC type: 0 for an OSI provider frame, and a type that is at most 1500 is
/// the length of an IEEE 802.3 frame.
struct FirstPrinter {
    std::uint16_t lowest_type;
    std::uint16_t highest_type;
    bool (*print)(Trace& trace, OctetSpan frame);
};

constexpr FirstPrinter first_printers[]{
    {0, 0, print_after_mac_header},
    {1, largest_lan_length, print_lan_frame},
};

}  // namespace

void print_by_mac_type(Trace& trace, OctetSpan frame) {
    auto type = MacHeader::read(frame).type;
    for (const auto& row : first_printers) {
        if (frame.size() >= mac_header_size && type >= row.lowest_type && type <= row.highest_type) {
            row.print(trace, frame);
            return;
        }
    }
    print_type_line(trace, frame.size(), type);
}

void print_type_line(Trace& trace, std::size_t length, std::uint16_t type) {
    auto header = trace.frame.mac.value_or(MacHeader{});
    trace.print("%5d  type %04x", length, type);
    trace.print(" %s ->", mac_text(header.source));
    trace.print(" %s", mac_text(header.destination));
}

std::string raw_dump_text(OctetSpan octets, std::size_t limit) {
    if (limit != 0 && limit < octets.size()) octets = octets.first(limit);
    std::string text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        text += fmt::sprintf(" %02x", octets[i]);
        if (i % 16 == 15) text += "\n";
    }
    text += octets.size() % 16 != 0 ? "\n\n" : "\n";
    return text;
}

void print_frame(Trace& trace, OctetSpan frame, std::optional<CaptureTime> time) {
    trace.start_frame();
    auto header = MacHeader::read(frame);
    if (!header.all_zero()) trace.frame.mac = header;
    trace.set_time(time);
    print_by_mac_type(trace, frame);
    if (trace.display.raw_dumps == 1 && trace.output_marked())
        trace.write_unmarked(raw_dump_text(frame, trace.display.raw_dump_limit));
    trace.clear_output_mark();
    trace.flush();
}

}  // namespace kesta::printers

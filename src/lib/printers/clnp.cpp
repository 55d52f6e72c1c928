// ISO 8473 CLNP PDUs: the fixed part, the addresses, the segmentation part and the options; the segments of a DT
// joined in the reassembly queues; the header that an error report carries.
#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/nesting.h"
#include "lib/printers/network.h"
#include "lib/printers/transport.h"

namespace kesta::printers {

namespace {

/// PDU types and flags of octet 5 of the fixed part (ISO 8473 clause 7.2.4).
enum PduType : std::uint8_t { error_report = 0x01, data = 0x1C, echo_request = 0x1E, echo_reply = 0x1F };
constexpr std::uint8_t segmentation_permitted = 0x80;
constexpr std::uint8_t more_segments = 0x40;
constexpr std::uint8_t error_report_wanted = 0x20;
constexpr std::uint8_t type_bits = 0x1F;
constexpr std::uint8_t clnp_identifier = 0x81;

std::optional<std::string_view> type_name(std::uint8_t type) {
    switch (type) {
    case data: return "DT, ";
    case error_report: return "ER, ";
    case echo_request: return "ERQ, ";
    case echo_reply: return "ERP, ";
    default: return std::nullopt;
    }
}

struct Segmentation {
    std::uint16_t segment_length = 0;  // of the fixed part: header and data of this segment
    std::uint16_t unit = 0;            // the data unit identifier
    std::uint16_t offset = 0;
    std::uint16_t total = 0;
};

class ClnpPrinter {
public:
    explicit ClnpPrinter(Trace& trace) : trace_(trace) {}

    /// `pdu` starts at the length indicator; offsets in the comments count from the protocol identifier.
    bool print(OctetSpan pdu) {
        trace_.line_head(lines(), "CLNP");
        out("%s%d bytes, ", trace_.frame.direction_text, pdu.size() + 1);
        OctetReader in{pdu};
        auto header_length = in.peek();
        if (!header_length) return header_too_short();
        if (*header_length > pdu.size() + 1) {
            trace_.print("** Too short packet: header length field %d, true length %d\n", *header_length,
                         pdu.size() + 1);
            return false;
        }
        if (trace_.display.fast_transport) {
            if (auto printed = print_fast(pdu, *header_length)) return *printed;
            trace_.print_text("Tflag failed\n");
        }
        return print_full(pdu, *header_length);
    }

private:
    bool lines() const { return trace_.shows(Layer::clnp); }

    template <class... Args>
    void out(std::string_view format, const Args&... args) {
        trace_.print_if(Layer::clnp, format, args...);
    }

    bool header_too_short() {
        trace_.print_text("** CLNP header too short\n");
        return false;
    }

    /// The -T path: a PDU that is not segmented goes straight to the compact transport line. It reads the
    /// segmentation part where it would be, whether or not the PDU has one; empty when the PDU does not fit, or
    /// its addresses run past its header, which the full print then shows.
    std::optional<bool> print_fast(OctetSpan pdu, std::uint8_t header_length) {
        OctetReader in{pdu};
        in.skip(4);
        auto segment_length = in.u16();
        in.skip(2);
        auto destination = in.length_prefixed();
        auto source = in.length_prefixed();
        if (in.position() + 1 > header_length) return std::nullopt;
        in.skip(2);
        auto offset = in.u16();
        auto total = in.u16();
        if (!segment_length || !destination || !source || !offset || !total || *total != *segment_length)
            return std::nullopt;
        auto data = slice(pdu, header_length - 1u, *segment_length - std::size_t{header_length});
        if (*segment_length < header_length || !data) return std::nullopt;
        trace_.print_text("\n");
        return print_transport_fast(trace_, *data);
    }

    /// Every field of the header is read from within the length indicator: an address, a segmentation part or an
    /// option that the indicator does not reach is not the header's (ISO 8473 clause 7.2.2), and such a PDU is
    /// refused as a short header rather than shown with octets of its data as addresses.
    bool print_full(OctetSpan pdu, std::uint8_t header_length) {
        constexpr std::size_t fixed_part = 10;
        if (pdu.size() < fixed_part || header_length < fixed_part) return header_too_short();
        OctetReader in{pdu.first(header_length - 1u)};
        in.skip(1);
        auto version = *in.u8();
        auto lifetime = *in.u8();
        auto flags = *in.u8();
        auto segment_length = *in.u16();
        auto checksum = *in.u16();
        auto destination = in.length_prefixed();
        if (!destination) return header_too_short();
        auto source = in.length_prefixed();
        if (!source) return header_too_short();

        if (lines()) print_hex(trace_, *source);
        out(" => ");
        if (lines()) print_hex(trace_, *destination);
        trace_.new_line_head(lines(), "CLNP");
        auto type = static_cast<std::uint8_t>(flags & type_bits);
        auto name = type_name(type);
        if (!name) {
            out("\t\t** Illegal value of PDU type =0x%02x\n", type);
            return false;
        }
        out("%s", *name);
        out("Version 0x%02x, ", version);
        out("Lifetime %d, ", lifetime);
        if (flags & segmentation_permitted) out("Segmentation ok, ");
        if (flags & more_segments) out("More segments, ");
        if (flags & error_report_wanted) out("Error ok, ");

        trace_.new_line_head(lines(), "CLNP");
        out("Seglen %d, ", segment_length);
        out("Chksum 0x%04x, ", checksum);
        Segmentation segmentation{.segment_length = segment_length, .total = segment_length};
        if (flags & segmentation_permitted) {
            auto unit = in.u16();
            auto offset = in.u16();
            auto total = in.u16();
            if (!unit || !offset || !total) return header_too_short();
            segmentation = {segment_length, *unit, *offset, *total};
            out("DUI %d, ", segmentation.unit);
            out("SegOff %d, ", segmentation.offset);
            out("Totlen %d, ", segmentation.total);
        }
        trace_.new_line_head(lines(), "CLNP");
        if (!in.empty() && !print_clnp_options(trace_, in.rest(), Layer::clnp)) return false;
        // The data follows the header, which the length indicator counts from the protocol identifier on.
        return print_data(type, segment_length - header_length, pdu.subspan(header_length - 1u), *source, segmentation);
    }

    bool print_data(std::uint8_t type, int expected, OctetSpan present, OctetSpan source,
                    const Segmentation& segmentation) {
        if (present.size() != static_cast<std::size_t>(std::max(expected, 0)) || expected < 0) {
            if (static_cast<long>(present.size()) > expected) {
                trace_.print("* CLNP packet padded with %d octets\n", static_cast<long>(present.size()) - expected);
                present = present.first(static_cast<std::size_t>(std::max(expected, 0)));
            } else if (present.empty()) {
                out("\n\n");
                return true;
            } else {
                trace_.print("** Packet %d octets too short\n", expected - static_cast<long>(present.size()));
                return false;
            }
        }
        if (expected < 0) {
            trace_.print("** Truncated packet. At least %d octets missing.\n", -expected);
            return false;
        }
        if (expected == 0) {
            out("No user data\n");
            out("\n");
            return true;
        }
        if (type == error_report) return print_error_report(present);
        // The data of an echo request or reply is a CLNP PDU of its own (ISO 8473 clause 6.19), not an NSDU.
        if (type != data || !trace_.shows(above_network)) {
            if (trace_.display.user_data_dump) {
                out("%d bytes user data:\n", present.size());
                trace_.dump(present);
            } else {
                out("%d bytes user data\n", present.size());
            }
            out("\n");
            return true;
        }
        out("%d bytes user data: ", present.size());
        print_segment(present, source, segmentation);
        return true;
    }

    bool print_error_report(OctetSpan data) {
        out("%d bytes error report data:\n", data.size());
        NestingLevel level{trace_.nesting};
        if (data[0] == clnp_identifier && level.allowed(trace_) && ClnpPrinter{trace_}.print(data.subspan(1)))
            return true;
        auto shown = data[0] == clnp_identifier ? data.subspan(1) : data;
        trace_.refused("** CLNP interpretation of error report failed\n", shown);
        return true;
    }

    void print_nsdu(OctetSpan nsdu) {
        if (!print_transport(trace_, nsdu)) trace_.refused("** TP interpretation failed\n", nsdu);
    }

    /// Segments of one PDU share a queue keyed by the source address and the data unit identifier, and join in
    /// order of their offsets (ISO 8473 clause 6.8).
    void print_segment(OctetSpan data, OctetSpan source, const Segmentation& segmentation) {
        auto tail = source.last(std::min<std::size_t>(source.size(), 4));
        auto key = *OctetReader{tail}.number(tail.size()) ^ segmentation.unit;
        std::uint32_t start = segmentation.offset;
        std::uint32_t next = start + static_cast<std::uint32_t>(data.size());
        // The segment length counts the header too, and every segment of a PDU has the same header length.
        if (segmentation.total == segmentation.segment_length) {
            out("\n");
            print_nsdu(data);
        } else if (start == 0) {
            out("First fragment\n");
            trace_.print_text(trace_.queues.enqueue(key, next, start, data));
        } else if (start + segmentation.segment_length == segmentation.total) {
            out("Last fragment\n");
            trace_.print_text(trace_.queues.enqueue(key, next, start, data));
            auto nsdu = trace_.queues.dequeue(key, next);
            if (!nsdu || nsdu->empty()) {
                trace_.print_text("** dequeue failed\n");
                return;
            }
            out("%d bytes NSDU:\n", nsdu->size());
            print_nsdu(*nsdu);
        } else {
            out("Middle fragment\n");
            trace_.print_text(trace_.queues.enqueue(key, next, start, data));
        }
    }

    Trace& trace_;
};

}  // namespace

bool print_clnp(Trace& trace, OctetSpan pdu) {
    return ClnpPrinter{trace}.print(pdu);
}

}  // namespace kesta::printers

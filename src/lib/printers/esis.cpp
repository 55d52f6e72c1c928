// ISO 9542 ES-IS PDUs: end-system and intermediate-system hellos and redirects.
#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/network.h"

namespace kesta::printers {

namespace {

/// PDU types, ISO 9542 clause 9.4.
enum EsisType : std::uint8_t { end_system_hello = 2, intermediate_system_hello = 4, redirect = 6 };
constexpr std::uint8_t type_bits = 0x1F;
constexpr int fixed_part = 9;

std::optional<std::string_view> type_name(std::uint8_t type) {
    switch (type) {
    case end_system_hello: return "ESH ";
    case intermediate_system_hello: return "ISH ";
    case redirect: return "RDR ";
    default: return std::nullopt;
    }
}

class EsisPrinter {
public:
    explicit EsisPrinter(Trace& trace) : trace_(trace) {}

    bool print(OctetSpan pdu) {
        trace_.line_head(true, "ES-IS");
        trace_.print("%s%d bytes, ", trace_.frame.direction_text, pdu.size() + 1);
        if (trace_.display.link_lines == 0 && !trace_.frame.from_provider && trace_.frame.mac) {
            print_mac_address(trace_, trace_.frame.mac->source);
            trace_.print_text(" => ");
            print_mac_address(trace_, trace_.frame.mac->destination);
            trace_.new_line_head(true, "ES-IS");
        }
        OctetReader in{pdu};
        auto header_length = in.u8().value_or(0);
        long excess = static_cast<long>(pdu.size()) + 1 - header_length;
        if (excess > 0) {
            trace_.print("** Packet padded with %d octets\n", excess);
            return false;
        }
        if (excess < 0) {
            trace_.print("** Packet %d octets too short\n", -excess);
            return false;
        }
        if (header_length < fixed_part) {
            trace_.print("** ES-IS packet has bad LI (%d). Packet ends after %d octets\n", header_length, fixed_part);
            return false;
        }
        auto version = *in.u8();
        in.skip(1);
        auto type = *in.u8();
        auto holding_time = *in.u16();
        auto checksum = *in.u16();
        auto name = type_name(type & type_bits);
        if (!name) {
            trace_.print("** Unknown ES-IS PDU type 0x%02x\n", type);
            return false;
        }
        trace_.print("%s", *name);
        trace_.print("Version %02x, ", version);
        trace_.print("Htime %d, ", holding_time);
        trace_.print("Chksum 0x%04x, ", checksum);

        OctetReader header{in.rest()};
        bool addresses_fit = print_addresses(type & type_bits, header);
        trace_.print_text("\n");
        if (!addresses_fit) {
            trace_.print("** ES-IS packet has bad LI (%d). Packet ends after %d octets\n", header_length,
                         fixed_part + needed_);
            return false;
        }
        if (!header.empty() && !print_options(header)) return false;
        trace_.print_text("\n");
        return true;
    }

private:
    /// One address with its length octet; false, noting how far the header would have to reach, if it does not fit.
    bool print_address(OctetReader& in, std::string_view label) {
        auto length = in.peek();
        if (!length || *length >= in.remaining()) {
            needed_ = static_cast<int>(in.position()) + 1 + length.value_or(0);
            return false;
        }
        auto address = *in.length_prefixed();
        trace_.print("%s", std::string{label});
        print_hex(trace_, address);
        return true;
    }

    bool print_addresses(std::uint8_t type, OctetReader& in) {
        switch (type) {
        case end_system_hello: {
            auto count = in.u8();
            if (!count) {
                needed_ = 1;
                return false;
            }
            for (int i = 0; i < *count; ++i) {
                trace_.new_line_head(true, "ES-IS");
                if (!print_address(in, fmt::sprintf("NSAP[%d] ", i))) return false;
            }
            return true;
        }
        case intermediate_system_hello:
            trace_.new_line_head(true, "ES-IS");
            if (!print_address(in, "NET ")) return false;
            trace_.print_text(" ");
            return true;
        default: {
            trace_.new_line_head(true, "ES-IS");
            if (!print_address(in, "NSAP ")) return false;
            trace_.print_text(" ");
            if (!print_address(in, "SNPA ")) return false;
            trace_.print_text(" ");
            auto net_length = in.peek();
            if (!net_length) {
                needed_ = static_cast<int>(in.position()) + 1;
                return false;
            }
            if (*net_length == 0) {
                in.skip(1);
                return true;
            }
            if (!print_address(in, "NET ")) return false;
            trace_.print_text(" ");
            return true;
        }
        }
    }

    bool print_options(OctetReader& in) {
        trace_.line_head(true, "ES-IS");
        if (!print_clnp_options(trace_, in.take_rest(), Layer::esis)) return false;
        trace_.print_text("\n");
        return true;
    }

    Trace& trace_;
    int needed_ = 0;  // the octets after the fixed part that the address part claims
};

}  // namespace

bool print_esis(Trace& trace, OctetSpan pdu) {
    return EsisPrinter{trace}.print(pdu);
}

}  // namespace kesta::printers

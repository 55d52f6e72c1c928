#include "lib/printers/transport.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/nesting.h"
#include "lib/printers/session.h"

namespace kesta::printers {

namespace {

enum class Tpdu : std::uint8_t {
    ed = 0x10,
    ea = 0x20,
    ud = 0x40,
    rj = 0x50,
    ak = 0x60,
    er = 0x70,
    dr = 0x80,
    dc = 0xC0,
    cc = 0xD0,
    cr = 0xE0,
    dt = 0xF0,
};

/// The TPDU codes of ISO 8073 clause 13.1, table 8. User data may follow the header of some; after the others,
/// further octets are a TPDU concatenated in the same NSDU.
struct TpduKind {
    Tpdu code;
    std::string_view name;
    std::string_view fast_name;  // the -T form, which includes the references it names
    bool carries_data;
};

constexpr TpduKind tpdu_kinds[]{
    {Tpdu::ed, "Expedited Data", "ED, ", true},
    {Tpdu::ea, "Expedited Data Acknowledgement", "EA, => %d, ", false},
    {Tpdu::ud, "Uni-Data", "UD, ", true},
    {Tpdu::rj, "Reject", "AK, => %d, ", false},
    {Tpdu::ak, "Acknowledge", "AK, => %d, ", false},
    {Tpdu::er, "Error PDU", "ER, => %d, ", false},
    {Tpdu::dr, "Disconnect Request", "DR, %d => %d, ", true},
    {Tpdu::dc, "Disconnect Confirm", "DC, %d => %d, ", false},
    {Tpdu::cc, "Connect Confirm", "CC, ", true},
    {Tpdu::cr, "Connect Request", "CR, ", true},
    {Tpdu::dt, "Data", "DT, ", true},
};

const TpduKind* find_tpdu(std::uint8_t code) {
    auto found = std::ranges::find(tpdu_kinds, static_cast<Tpdu>(code), &TpduKind::code);
    return found == std::end(tpdu_kinds) ? nullptr : found;
}

enum class ValueForm {
    milliseconds,
    residual_error_rate,
    number,
    transit_delay,
    throughput,
    seconds,
    flow_control_confirmation,
    power_of_two,
    tsap,
    checksum,
    additional_options,
    classes,
    plain,
};

/// The parameters of the variable part, ISO 8073 clause 13.2.3. A length of 0 here means any length.
struct TransportParameter {
    std::uint8_t code;
    std::string_view name;
    ValueForm form;
    std::uint8_t length = 0;
};

constexpr std::uint8_t calling_tsap = 0xC1;

constexpr TransportParameter transport_parameters[]{
    {0x85, "Acknowledgement delay", ValueForm::milliseconds, 2},
    {0x86, "Residual error rate", ValueForm::residual_error_rate, 3},
    {0x87, "Priority", ValueForm::number, 2},
    {0x88, "Transit delay", ValueForm::transit_delay, 8},
    {0x89, "Throughput", ValueForm::throughput},
    {0x8A, "AK subsequence number", ValueForm::number, 2},
    {0x8B, "Reassignment time", ValueForm::seconds, 2},
    {0x8C, "Flow control confirmation", ValueForm::flow_control_confirmation, 8},
    {0xC0, "Maximum TPDU", ValueForm::power_of_two, 1},
    {calling_tsap, "Calling TSAP-ID", ValueForm::tsap},
    {0xC2, "Called TSAP-ID", ValueForm::plain},
    {0xC3, "Checksum", ValueForm::checksum, 2},
    {0xC4, "Protocol version", ValueForm::number, 1},
    {0xC5, "Protocol security", ValueForm::plain},
    {0xC6, "Additional options", ValueForm::additional_options, 1},
    {0xC7, "Alternative protocol classes", ValueForm::classes},
    {0xE0, "Additional info on DR", ValueForm::plain},
};

const TransportParameter* find_parameter(std::uint8_t code) {
    auto found = std::ranges::find(transport_parameters, code, &TransportParameter::code);
    return found == std::end(transport_parameters) ? nullptr : found;
}

constexpr std::string_view option_names = "/Bit4/Bit3/Extended formats/No use of explicit flow control/";
constexpr std::string_view additional_option_names =
    "/Use of network expedited in class 1/Use of receipt confirmation in class 1/No checksum/"
    "Use of transport expedited/";

constexpr std::string_view reject_causes[]{
    "Reason not specified",
    "Invalid parameter code",
    "Invalid TPDU type",
    "Invalid parameter value",
};

/// Disconnect reasons, ISO 8073 clause 13.5.3 e): below 0x80, and from 0x80 on by their low seven bits.
constexpr std::string_view user_reasons[]{
    "Reason not specified",
    "Congestion at TSAP",
    "Session entity not attached to TSAP",
    "Address unknown",
};
constexpr std::string_view provider_reasons[]{
    "Normal disconnect initiated by session entity",
    "Remote transport entity congestion at connect time",
    "Connection negotiation failed (proposed class(es) not supported)",
    "Duplicate source reference detected for the same pair of NSAPs",
    "Mismatched references",
    "Protocol error",
    "Not used",
    "Reference overflow",
    "Connect request refused on this network connection",
    "Not used",
    "Header or parameter length invalid",
    "Network disconnect",
    "Invalid parameter",
    "Invalid operation",
    "Timer expired",
    "Indications waiting",
};

std::string disconnect_reason(std::uint8_t reason) {
    static_assert(std::size(user_reasons) <= 0x80, "user reasons lie below the provider's");
    if (reason < std::size(user_reasons)) return std::string{user_reasons[reason]};
    if (reason >= 0x80 && (reason & 0x7F) < std::size(provider_reasons))
        return std::string{provider_reasons[reason & 0x7F]};
    return fmt::sprintf("unknown error code 0x%x", reason);
}

std::string reject_cause(std::uint8_t cause) {
    if (cause < std::size(reject_causes)) return std::string{reject_causes[cause]};
    return fmt::sprintf("Unknown reject cause: %u", cause);
}

/// 2 to the power of a value from the wire, which may be far too large to compute.
std::string power_of_two(unsigned exponent) {
    if (exponent < 63) return fmt::sprintf("%d", std::uint64_t{1} << exponent);
    return fmt::sprintf("2^%u", exponent);
}

/// What the fixed part of a DT or ED says of the TSDU it carries.
struct DataUnit {
    bool end_of_tsdu = true;
    std::uint32_t number = 0;
    std::uint32_t modulus = 128;
    std::uint32_t key = 0;
    bool class_0 = false;  // a DT of classes 0 and 1, which has no reference
};

class TpduPrinter {
public:
    TpduPrinter(Trace& trace, bool fast) : trace_(trace), fast_(fast) {}

    bool print_nsdu(OctetSpan nsdu) {
        trace_.line_head(lines(), "TP");
        out("%s%d bytes, ", trace_.frame.direction_text, nsdu.size());
        OctetReader in{nsdu};
        while (true) {
            const TpduKind* kind = nullptr;
            if (!print_header(in, kind)) return false;
            if (in.empty()) {
                out("\n\n");
                return true;
            }
            if (!kind->carries_data) {
                trace_.new_line_head(lines(), "TP");
                out("Concatenated with: ");
                continue;
            }
            return print_user_data(*kind, in.take_rest());
        }
    }

private:
    bool lines() const { return trace_.shows(Layer::transport); }

    template <class... Args>
    void out(std::string_view format, const Args&... args) {
        if (fast_ || lines()) trace_.print(format, args...);
    }

    bool short_packet(std::size_t left, unsigned header_length) {
        trace_.print("** Packet is too short. Length %d, TP header length %d.\n", left, header_length);
        return false;
    }

    /// One TPDU's header, from its length indicator to its last parameter.
    bool print_header(OctetReader& in, const TpduKind*& kind) {
        auto length = in.peek().value_or(0);
        if (in.remaining() < length + 1u || length == 0) return short_packet(in.remaining(), length);
        in.skip(1);
        OctetReader header{*in.take(length)};
        auto code = static_cast<std::uint8_t>(*header.peek() & 0xF0);
        kind = find_tpdu(code);
        if (!kind) {
            trace_.print("** Unknown PDU type = 0x%02x\n", code);
            return false;
        }
        if (!fast_) out("%s, ", kind->name);
        data_ = {};
        if (!print_fixed_part(*kind, length, header)) return false;
        return print_parameters(*kind, header);
    }

    void print_references(Tpdu code, std::uint16_t destination, std::optional<std::uint16_t> source) {
        const TpduKind& kind = *find_tpdu(static_cast<std::uint8_t>(code));
        bool named = fast_ && kind.fast_name.find('%') != std::string_view::npos;
        if (fast_) {
            if (!named)
                out("%s", kind.fast_name);
            else if (source)
                out(kind.fast_name, *source, destination);
            else
                out(kind.fast_name, destination);
        }
        if (named) return;
        if (source)
            out("%d => %d, ", *source, destination);
        else
            out("=> %d, ", destination);
    }

    /// Whether a DT, ED, EA, AK or RJ uses the extended format (ISO 8073 clause 13.7): its length, or failing
    /// that, a parameter code where the variable part of one format would begin.
    std::optional<bool> extended_format(unsigned length, bool acknowledgement, const OctetReader& header) {
        constexpr unsigned normal_length = 4;
        unsigned extended_length = acknowledgement ? 9 : 7;
        auto parameter_at = [&](unsigned offset) {
            auto code = header.peek(offset - 2);  // offsets count from the length indicator; this is past the code
            return offset <= length && code && find_parameter(*code);
        };
        if (length == normal_length || parameter_at(normal_length + 1)) return false;
        if (length == extended_length || parameter_at(extended_length + 1)) return true;
        trace_.print_text("** Seems to be invalid!\n");
        return std::nullopt;
    }

    bool print_fixed_part(const TpduKind& kind, unsigned length, OctetReader& header) {
        std::size_t octets = header.remaining();
        auto code_octet = *header.u8();
        std::uint8_t credit = code_octet & 0x0F;
        switch (kind.code) {
        case Tpdu::cr:
        case Tpdu::cc: {
            auto destination = header.u16();
            auto source = header.u16();
            auto class_octet = header.u8();
            if (!destination || !source || !class_octet) return short_packet(octets, length);
            print_references(kind.code, *destination, *source);
            out("CDT %d, ", credit);
            out("Class%d, ", *class_octet >> 4);
            trace_.new_line_head(lines(), "TP");
            out("Options: %s, ", bit_names(trace_, 4, option_names, *class_octet & 0x0F));
            return true;
        }
        case Tpdu::dr: {
            auto destination = header.u16();
            auto source = header.u16();
            auto reason = header.u8();
            if (!destination || !source || !reason) return short_packet(octets, length);
            print_references(kind.code, *destination, *source);
            trace_.new_line_head(lines(), "TP");
            out("%s, ", disconnect_reason(*reason));
            return true;
        }
        case Tpdu::dc: {
            auto destination = header.u16();
            auto source = header.u16();
            if (!destination || !source) return short_packet(octets, length);
            print_references(kind.code, *destination, *source);
            return true;
        }
        case Tpdu::er: {
            auto destination = header.u16();
            auto cause = header.u8();
            if (!destination || !cause) return short_packet(octets, length);
            print_references(kind.code, *destination, std::nullopt);
            out("Reject cause %s, ", reject_cause(*cause));
            return true;
        }
        case Tpdu::ak:
        case Tpdu::rj:
        case Tpdu::ea: return print_acknowledgement(kind.code, credit, length, header);
        case Tpdu::dt:
        case Tpdu::ed: return print_data_numbers(kind.code, length, header);
        case Tpdu::ud:
            if (fast_) out("%s", kind.fast_name);
            return true;
        }
        return true;
    }

    bool print_acknowledgement(Tpdu code, std::uint8_t credit, unsigned length, OctetReader& header) {
        std::size_t octets = header.remaining() + 1;
        bool with_credit = code != Tpdu::ea;
        auto extended = extended_format(length, with_credit, header);
        if (!extended) return false;
        auto destination = header.u16();
        auto next_expected = header.number(*extended ? 4 : 1);
        std::optional<std::uint16_t> extended_credit = credit;
        if (*extended && with_credit) extended_credit = header.u16();
        if (!destination || !next_expected || !extended_credit) return short_packet(octets, length);
        print_references(code, *destination, std::nullopt);
        out("YR_TU_NR %d, ", *next_expected);
        if (with_credit) out("CDT %d, ", *extended_credit);
        return true;
    }

    bool print_data_numbers(Tpdu code, unsigned length, OctetReader& header) {
        std::size_t octets = header.remaining() + 1;
        constexpr unsigned class_0_length = 2;
        auto& frame = trace_.frame;
        auto direction = static_cast<std::uint32_t>(frame.direction);
        if (code == Tpdu::dt && length == class_0_length) {
            auto numbers = *header.u8();
            // Class 0 DTs have no reference: all share one queue, and the second key tells connections apart.
            constexpr std::uint32_t class_0_queue = 0xFFFFFFFF;
            data_ = {
                .end_of_tsdu = (numbers & 0x80) != 0, .number = numbers & 0x7Fu, .key = class_0_queue, .class_0 = true};
            frame.transport_reference = frame.x25_channel;
            if (fast_) out("%s", find_tpdu(static_cast<std::uint8_t>(code))->fast_name);
        } else {
            auto extended = extended_format(length, false, header);
            if (!extended) return false;
            auto destination = header.u16();
            auto numbers = header.number(*extended ? 4 : 1);
            if (!destination || !numbers) return short_packet(octets, length);
            std::uint32_t end_bit = *extended ? 0x80000000 : 0x80;
            data_ = {.end_of_tsdu = (*numbers & end_bit) != 0,
                     .number = *numbers & (end_bit - 1),
                     .modulus = end_bit,
                     .key = *destination + ((frame.x25_channel ^ direction) << 16)};
            frame.transport_reference = *destination;
            print_references(code, *destination, std::nullopt);
        }
        out("TPDU-NR %d, ", data_.number);
        out("EOT: %s, ", data_.end_of_tsdu ? "yes" : "no (fragmented)");
        return true;
    }

    bool print_parameters(const TpduKind& kind, OctetReader& header) {
        while (!header.empty()) {
            trace_.new_line_head(lines(), "TP");
            std::size_t left = header.remaining();
            auto code = *header.u8();
            const TransportParameter* parameter = find_parameter(code);
            if (!parameter && (fast_ || kind.code != Tpdu::cr)) {
                trace_.print("** Not a parameter: 0x%02x, %d octets left\n", code, left);
                return false;
            }
            if (parameter)
                out("%s = ", kind.code == Tpdu::er && code == calling_tsap
                                 ? std::string_view{"Dump of PDU that caused ER PDU"}
                                 : parameter->name);
            else
                out("Unknown CR parameter: 0x%02x\n", code);
            auto length = header.u8();
            if (!length || header.remaining() < *length) {
                trace_.print("** Consumed %d octets too many\n", (length ? *length : 1u) - header.remaining());
                return false;
            }
            auto value = *header.take(*length);
            if (!parameter) {
                print_plain(value);
            } else if (!print_value(*parameter, kind.code, value)) {
                return false;
            }
        }
        return true;
    }

    void print_plain(OctetSpan value) {
        if (value.empty()) {
            out("(zero length)");
        } else if (lines()) {
            print_plain_value(trace_, value);
        }
    }

    void value_line(std::string_view format, unsigned value) {
        trace_.new_line_head(lines(), "TP");
        out(format, value);
    }

    bool print_value(const TransportParameter& parameter, Tpdu tpdu, OctetSpan value) {
        bool length_right = parameter.form == ValueForm::throughput
                                ? value.size() == 12 || value.size() == 24
                                : parameter.length == 0 || value.size() == parameter.length;
        if (!length_right) {
            trace_.print("** Bad length on parameter: %d\n", value.size());
            return false;
        }
        OctetReader in{value};
        switch (parameter.form) {
        case ValueForm::milliseconds: out("%d ms, ", *in.u16()); break;
        case ValueForm::seconds: out("%d s, ", *in.u16()); break;
        case ValueForm::number: out("%d, ", *in.number(value.size())); break;
        case ValueForm::checksum: out("0x%04x, ", *in.u16()); break;
        case ValueForm::power_of_two: out("%s, ", power_of_two(value[0])); break;
        case ValueForm::residual_error_rate:
            value_line("\tTarget value (power of 10): %d, ", value[0]);
            value_line("\tMinimum acceptable (power of 10): %d, ", value[1]);
            trace_.new_line_head(lines(), "TP");
            out("\tTSDU size of interest: %s, ", power_of_two(value[2]));
            break;
        case ValueForm::transit_delay:
            value_line("\tTarget value, calling-called direction: %d", *in.u16());
            value_line("\tMinimum acceptable, calling-called direction: %d, ", *in.u16());
            value_line("\tTarget value, called-calling direction: %d, ", *in.u16());
            value_line("\tMinimum acceptable, called-calling direction: %d, ", *in.u16());
            break;
        case ValueForm::throughput: print_throughput(in); break;
        case ValueForm::flow_control_confirmation:
            out("L_WIN %d, ", *in.u32());
            out("YR_SS %d, ", *in.u16());
            out("YR_CDT %d, ", *in.u16());
            break;
        case ValueForm::tsap:
            if (tpdu == Tpdu::er) return print_rejected_tpdu(value);
            print_plain(value);
            break;
        case ValueForm::additional_options:
            out("%s, ", bit_names(trace_, 4, additional_option_names, value[0] & 0x0F));
            break;
        case ValueForm::classes:
            for (auto octet : value) out("%d, ", octet);
            break;
        case ValueForm::plain: print_plain(value); break;
        }
        return true;
    }

    void print_throughput(OctetReader& in) {
        for (std::string_view set : {"Maximum", "Average"}) {
            if (in.empty()) break;
            for (std::string_view line : {"\t%s target value, calling-called direction: %d",
                                          "\t%s minimum acceptable, calling-called direction: %d",
                                          "\t%s target value, called-calling direction: %d",
                                          "\t%s minimum acceptable, called-calling direction: %d"}) {
                trace_.new_line_head(lines(), "TP");
                out(line, std::string{set}, *in.number(3));
            }
        }
    }

    /// An ER carries the header of the TPDU that it rejects.
    bool print_rejected_tpdu(OctetSpan value) {
        out("Start of dump of PDU that caused ER PDU\n");
        NestingLevel level{trace_.nesting};
        if (!level.allowed(trace_) || !TpduPrinter{trace_, fast_}.print_nsdu(value)) {
            trace_.print_text("** TP interpretation failed\n");
            trace_.dump(value);
        }
        out("End of dump of PDU that caused ER PDU");
        return true;
    }

    bool print_user_data(const TpduKind& kind, OctetSpan data) {
        trace_.new_line_head(lines(), "TP");
        if (fast_) {
            out("%d bytes user data\n", data.size());
            out("\n");
            return true;
        }
        out("%d bytes user data:\n", data.size());
        if (!trace_.shows(above_transport)) {
            if (trace_.display.user_data_dump) trace_.dump(data);
            out("\n");
            return true;
        }
        trace_.line_head(lines(), "TP");
        constexpr std::string_view whole = "Either last fragment or complete SPDU\n";
        if (kind.code != Tpdu::dt) {
            // Only DTs are numbered into TSDUs; the data of any other TPDU is whole by itself.
            out(whole);
            print_tsdu(data);
            return true;
        }
        std::uint32_t new_key, old_key;
        if (data_.class_0) {
            new_key = old_key = trace_.frame.x25_channel + 65536 * static_cast<std::uint32_t>(trace_.frame.direction);
        } else {
            new_key = data_.number;
            old_key = (data_.number + data_.modulus - 1) % data_.modulus;
        }
        if (!data_.end_of_tsdu) {
            out("FRAGMENTED - first or middle fragment\n");
            trace_.print_text(trace_.queues.enqueue(data_.key, new_key, old_key, data));
            return true;
        }
        out(whole);
        trace_.print_text(trace_.queues.enqueue(data_.key, new_key, old_key, data));
        auto tsdu = trace_.queues.dequeue(data_.key, new_key);
        if (!tsdu || tsdu->empty()) {
            trace_.print_text("** dequeue failed\n");
            return true;
        }
        print_tsdu(*tsdu);
        return true;
    }

    void print_tsdu(OctetSpan tsdu) {
        if (!print_session(trace_, tsdu)) trace_.refused("** Session interpretation failed\n", tsdu);
    }

    Trace& trace_;
    bool fast_;
    DataUnit data_;
};

}  // namespace

bool print_transport(Trace& trace, OctetSpan nsdu) {
    return TpduPrinter{trace, false}.print_nsdu(nsdu);
}

bool print_transport_fast(Trace& trace, OctetSpan nsdu) {
    return TpduPrinter{trace, true}.print_nsdu(nsdu);
}

}  // namespace kesta::printers

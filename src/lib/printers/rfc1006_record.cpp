#include "lib/printers/rfc1006_record.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "lib/printers/frame.h"
#include "lib/printers/tpkt.h"

namespace kesta::printers {

namespace {

/// A line of a primitive's fields: 32-bit integers at fixed offsets; the first may hold a primitive, shown by name.
struct PrimitiveField {
    std::string_view format;
    std::array<std::size_t, 3> offsets{};
    std::size_t count = 1;
    bool names_primitive = false;
};

/// The transport-provider primitives that the tap traces, by their type, the integer at offset 0.
struct Primitive {
    std::uint32_t type;
    std::string_view name;
    std::optional<PrimitiveField> fields{};
    bool carries_data = false;  // TPKT data follows the 8 octets of type and MORE flag
};

constexpr PrimitiveField field(std::string_view format, std::size_t offset) {
    return {format, {offset}};
}

constexpr Primitive primitives[]{
    {0, "T_CONN_REQ"},
    {1, "T_CONN_RES", {field("SEQ_number = %d\n", 16)}},
    {28, "T_CONN_RES", {field("SEQ_number = %d\n", 16)}},
    {2, "T_DISCON_REQ", {field("SEQ_number = %d\n", 4)}},
    {3, "T_DATA_REQ", {field("MORE_flag = %d\n", 4)}, true},
    {4, "T_EXDATA_REQ", {field("MORE_flag = %d\n", 4)}, true},
    {5, "T_INFO_REQ"},
    {6, "T_BIND_REQ", {field("CONIND_number = %d\n", 12)}},
    {26, "T_BIND_REQ", {field("CONIND_number = %d\n", 12)}},
    {7, "T_UNBIND_REQ"},
    {9, "T_OPTMGMT_REQ", {field("MGMT_flags = %d\n", 12)}},
    {27, "T_OPTMGMT_REQ", {field("MGMT_flags = %d\n", 12)}},
    {10, "T_ORDREL_REQ"},
    {11, "T_CONN_IND", {field("SEQ_number = %d\n", 20)}},
    {12, "T_CONN_CON"},
    {13, "T_DISCON_IND", PrimitiveField{"DISCON_reason = %d, SEQ_number = %d\n", {4, 8}, 2}},
    {14, "T_DATA_IND", {field("MORE_flag = %d\n", 4)}, true},
    {15, "T_EXDATA_IND", {field("MORE_flag = %d\n", 4)}, true},
    {17, "T_BIND_ACK"},
    {18, "T_ERROR_ACK", PrimitiveField{"ERROR_prim = %s, TLI_error = %d, UNIX_error = %d\n", {4, 8, 12}, 3, true}},
    {19, "T_OK_ACK", PrimitiveField{"CORRECT_prim = %s\n", {4}, 1, true}},
    {23, "T_ORDREL_IND"},
    // The RFC 1006 method asks the provider for every accepted connection's acceptor identifier.
    {30, "T_CAPABILITY_REQ", {field("CAP_bits1 = %d\n", 4)}},
    // The identifier follows the type, CAP_bits1 and the T_INFO_ACK's eleven integers.
    {31, "T_CAPABILITY_ACK", {field("ACCEPTOR_id = %d\n", 52)}},
};

constexpr std::size_t data_offset = 8;

const Primitive* find_primitive(std::uint32_t type) {
    auto found = std::ranges::find(primitives, type, &Primitive::type);
    return found == std::end(primitives) ? nullptr : found;
}

/// The octets a primitive needs to hold all its fields.
std::size_t primitive_size(const Primitive& primitive) {
    std::size_t size = primitive.carries_data ? data_offset : 4;
    if (const auto& f = primitive.fields) size = std::max(size, f->offsets[f->count - 1] + 4);
    return size;
}

std::uint32_t integer_at(OctetSpan data, std::size_t offset) {
    return *OctetReader{data.subspan(offset)}.u32();
}

std::string address_text(const std::array<std::uint8_t, 4>& address) {
    // The tap's own name for its host, as the trace tools have always shown it.
    constexpr std::array<std::uint8_t, 4> local_host{129, 0, 0, 1};
    if (std::ranges::all_of(address, [](std::uint8_t octet) { return octet == 0; })) return "remotehost";
    if (address == local_host) return "localhost";
    return fmt::sprintf("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

std::string port_text(std::uint16_t port) {
    return port == 0 ? std::string{"?"} : fmt::sprintf("%d", port);
}

void print_primitive(Trace& trace, const Rfc1006Record& record) {
    auto data = record.data;
    auto type = OctetReader{data}.u32();
    const Primitive* primitive = type ? find_primitive(*type) : nullptr;
    // A record too short for its primitive's fields is as good as an unknown one.
    if (!primitive || data.size() < primitive_size(*primitive)) {
        trace.line_head(true, "tcp");
        trace.print_text("Unknown tpi primitive\n\n");
        return;
    }
    if (trace.display.tcp_lines) {
        trace.line_head(true, "tcp");
        trace.print("%s%d bytes, %s\n", trace.frame.direction_text, data.size(), primitive->name);
        if (const auto& f = primitive->fields) {
            trace.line_head(true, "tcp");
            std::array<std::int32_t, 3> values{};
            for (std::size_t i = 0; i < f->count; ++i)
                values[i] = static_cast<std::int32_t>(integer_at(data, f->offsets[i]));
            if (f->names_primitive && f->count == 3)
                trace.print(f->format, primitive_name(values[0]), values[1], values[2]);
            else if (f->names_primitive)
                trace.print(f->format, primitive_name(values[0]));
            else if (f->count == 2)
                trace.print(f->format, values[0], values[1]);
            else
                trace.print(f->format, values[0]);
        }
        if (!primitive->carries_data) trace.print_text("\n");
    }
    if (primitive->carries_data) print_tpkt(trace, data.subspan(data_offset), record.stream, record.offset);
}

}  // namespace

std::string_view primitive_name(std::uint32_t type) {
    // The acknowledgements name T_CONN_RES only by its newer number.
    constexpr std::uint32_t old_connect_response = 1;
    const Primitive* primitive = find_primitive(type);
    if (!primitive || type == old_connect_response) return "Unknown TPI primitive";
    return primitive->name;
}

bool print_rfc1006_record(Trace& trace, const Rfc1006Record& record) {
    trace.start_frame();
    trace.set_time(record.time);
    const auto& only = trace.display.only_address;
    if (only && *only != record.address_1 && *only != record.address_2) return false;

    auto& frame = trace.frame;
    frame.direction_text = record.received ? "Rcvd " : "Sent ";
    frame.direction = record.received ? Direction::received : Direction::sent;
    // The transport printer keys the reassembly of class 0 DTs by connection and direction.
    frame.x25_channel = record.stream >> 1;

    if (trace.display.tcp_lines) {
        trace.line_head(true, "tcp");
        trace.print("%s:%s -> %s:%s ", address_text(record.address_1), port_text(record.port_1),
                    address_text(record.address_2), port_text(record.port_2));
        auto connection = record.stream >> 1;
        trace.print(connection == 0 ? ", str %d (listener)\n" : ", str %d\n", connection);
    }
    switch (record.kind) {
    case Rfc1006Kind::tcp_data: print_tpkt(trace, record.data, record.stream, record.offset); break;
    case Rfc1006Kind::primitive: print_primitive(trace, record); break;
    default: break;
    }
    if (trace.display.raw_dumps == 1 && trace.output_marked())
        trace.write_unmarked(raw_dump_text(record.data, trace.display.raw_dump_limit));
    trace.clear_output_mark();
    trace.flush();
    return true;
}

}  // namespace kesta::printers

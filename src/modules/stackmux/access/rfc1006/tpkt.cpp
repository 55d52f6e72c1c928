#include "modules/stackmux/access/rfc1006/tpkt.h"

#include <array>

#include "base/octet_writer.h"

namespace kesta::rfc1006 {
namespace {

/// Writes the TPKT header for a packet of `total` octets.
void put_tpkt(OctetWriter& out, std::size_t total) {
    out.u8(tpkt_version);
    out.u8(0);
    out.u16(static_cast<std::uint16_t>(total));
}

void put_parameter(OctetWriter& out, std::uint8_t code, OctetSpan value) {
    out.u8(code);
    out.u8(static_cast<std::uint8_t>(value.size()));
    out.octets(value);
}

}  // namespace

std::uint8_t size_code(std::uint32_t size) {
    std::uint8_t code = smallest_size_code;
    for (std::uint32_t units = size / 128; units > 1; units /= 2) ++code;
    return code;
}

std::optional<Octets> cr_header(const CrFields& fields, std::size_t user_data_length) {
    if (fields.calling_tsel.size() > connect_data_limit || fields.called_tsel.size() > connect_data_limit)
        return std::nullopt;
    const std::size_t li = fixed_part_length + (fields.propose_size ? 6 : 0) + 2 + fields.calling_tsel.size() + 2 +
                           fields.called_tsel.size();
    if (li + 1 + user_data_length > cr_limit) return std::nullopt;
    Octets header;
    header.reserve(tpkt_header_size + li + 1);
    OctetWriter out{header};
    put_tpkt(out, tpkt_header_size + li + 1 + user_data_length);
    out.u8(static_cast<std::uint8_t>(li));
    out.u8(tpdu_code::cr);
    out.u16(0);
    out.u16(fields.source_reference);
    out.u8(0);
    if (fields.propose_size) {
        put_parameter(out, parameter::tpdu_size, std::array{default_size_code});
        put_parameter(out, parameter::additional_options, std::array<std::uint8_t, 1>{0});
    }
    put_parameter(out, parameter::calling_tsap, fields.calling_tsel);
    put_parameter(out, parameter::called_tsap, fields.called_tsel);
    return header;
}

Octets cc_header(std::uint16_t peer_reference, std::uint16_t source_reference, std::uint32_t tpdu_size,
                 std::size_t user_data_length) {
    Octets header;
    header.reserve(cc_header_size);
    OctetWriter out{header};
    put_tpkt(out, cc_header_size + user_data_length);
    out.u8(cc_header_size - tpkt_header_size - 1);
    out.u8(tpdu_code::cc);
    out.u16(peer_reference);
    out.u16(source_reference);
    out.u8(0);
    put_parameter(out, parameter::tpdu_size, std::array{size_code(tpdu_size)});
    put_parameter(out, parameter::additional_options, std::array<std::uint8_t, 1>{0});
    return header;
}

namespace {

void put_dt_header(OctetWriter& out, std::size_t user_data_length, bool end_of_tsdu) {
    put_tpkt(out, dt_header_size + user_data_length);
    out.u8(2);
    out.u8(tpdu_code::dt);
    out.u8(end_of_tsdu ? rfc1006::end_of_tsdu : 0);
}

}  // namespace

DtHeader dt_header_octets(std::size_t user_data_length, bool end_of_tsdu) {
    DtHeader header{};
    OctetWriter out{header};
    put_dt_header(out, user_data_length, end_of_tsdu);
    return header;
}

Octets dt_header(std::size_t user_data_length, bool end_of_tsdu) {
    return to_octets(dt_header_octets(user_data_length, end_of_tsdu));
}

std::vector<Octets> dt_packets(OctetSpan tsdu, std::uint32_t tpdu_size, bool end_of_tsdu) {
    std::vector<Octets> packets;
    packets.reserve(tsdu.size() / dt_data_limit(tpdu_size) + 1);
    each_dt(tsdu, tpdu_size, end_of_tsdu, [&](const DtHeader& header, OctetSpan slice, bool) {
        Octets& packet = packets.emplace_back();
        packet.reserve(header.size() + slice.size());
        append(packet, header);
        append(packet, slice);
        return true;
    });
    return packets;
}

Octets dr_tpkt(std::uint16_t peer_reference, std::uint16_t source_reference, std::uint8_t reason) {
    Octets tpkt;
    OctetWriter out{tpkt};
    put_tpkt(out, dr_tpkt_size);
    out.u8(dr_tpkt_size - tpkt_header_size - 1);
    out.u8(tpdu_code::dr);
    out.u16(peer_reference);
    out.u16(source_reference);
    out.u8(reason);
    return tpkt;
}

}  // namespace kesta::rfc1006

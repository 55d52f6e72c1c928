#include "engine/network/esis/pdu.h"

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "engine/network/clnp/checksum.h"

namespace kesta::network::esis {
namespace {

/// Places of the fixed part (ISO 9542 clause 7.2).
namespace octet {
inline constexpr std::size_t length = 1;
inline constexpr std::size_t version = 2;
inline constexpr std::size_t reserved = 3;
inline constexpr std::size_t type = 4;
inline constexpr std::size_t holding_time = 5;
inline constexpr std::size_t checksum = 7;
inline constexpr std::size_t fixed_part = 9;
}  // namespace octet

bool fixed_part_valid(OctetSpan pdu) {
    if (pdu.size() < shortest_pdu || pdu.size() > longest_pdu) return false;
    if (pdu[0] != protocol_identifier || pdu[octet::length] != pdu.size()) return false;
    if (pdu[octet::version] != protocol_version || pdu[octet::reserved] != 0) return false;
    const bool first_zero = pdu[octet::checksum] == 0;
    const bool second_zero = pdu[octet::checksum + 1] == 0;
    if (first_zero && second_zero) return true;
    return !first_zero && !second_zero && clnp::checksum_verifies(pdu);
}

/// An address of 1 to 23 octets (0 to 23 when `may_be_empty`) behind its length octet.
std::optional<OctetSpan> read_address(OctetReader& in, bool may_be_empty = false) {
    auto length = in.peek();
    if (!length || *length > longest_address || (*length == 0 && !may_be_empty)) return std::nullopt;
    in.skip(1);
    return in.take(*length);
}

EndSystemHello decode_end_system_hello(OctetReader& in, std::uint16_t holding_time) {
    EndSystemHello hello{holding_time, {}};
    auto count = in.u8().value_or(0);
    for (unsigned i = 0; i < count; ++i) {
        auto nsap = read_address(in);
        if (!nsap) break;
        hello.nsaps.push_back(*nsap);
    }
    return hello;
}

std::optional<EsisPdu> decode_redirect(OctetReader& in, std::uint16_t holding_time) {
    auto destination = read_address(in);
    if (!destination) return std::nullopt;
    auto snpa = read_address(in);
    if (!snpa) return std::nullopt;
    auto title = read_address(in, true);
    if (!title) return std::nullopt;
    return Redirect{holding_time, *destination, *snpa, *title};
}

/// The PDU of the fixed part given, with the address fields after it, each behind its length octet.
Octets encode(PduType type, std::uint16_t holding_time, OctetSpan first_octets, std::span<const OctetSpan> fields,
              bool checksum) {
    Octets pdu;
    OctetWriter out(pdu);
    out.u8(protocol_identifier);
    out.u8(0);
    out.u8(protocol_version);
    out.u8(0);
    out.u8(static_cast<std::uint8_t>(type));
    out.u16(holding_time);
    out.u16(0);
    out.octets(first_octets);
    for (OctetSpan field : fields) {
        out.length_prefixed(field);
    }
    pdu[octet::length] = static_cast<std::uint8_t>(pdu.size());
    if (checksum) clnp::write_checksum(pdu);
    return pdu;
}

bool fits(std::span<const OctetSpan> fields, std::size_t fixed) {
    std::size_t total = fixed;
    for (OctetSpan field : fields) {
        if (field.size() > longest_address) return false;
        total += 1 + field.size();
    }
    return total <= longest_pdu;
}

}  // namespace

std::optional<EsisPdu> decode_pdu(OctetSpan pdu, std::uint8_t cast) {
    if (!fixed_part_valid(pdu)) return std::nullopt;
    OctetReader in(pdu.subspan(octet::fixed_part));
    const std::uint16_t holding_time =
        static_cast<std::uint16_t>(pdu[octet::holding_time] << 8 | pdu[octet::holding_time + 1]);
    switch (static_cast<PduType>(pdu[octet::type])) {
    case PduType::end_system_hello:
        if (cast & cast::all_es) return std::nullopt;
        return decode_end_system_hello(in, holding_time);
    case PduType::intermediate_system_hello: {
        if (cast & cast::all_is) return std::nullopt;
        auto title = read_address(in);
        if (!title) return std::nullopt;
        return IntermediateSystemHello{holding_time, *title};
    }
    case PduType::redirect:
        if (cast != cast::individual) return std::nullopt;
        return decode_redirect(in, holding_time);
    }
    return std::nullopt;
}

Octets encode_end_system_hello(std::span<const OctetSpan> nsaps, std::uint16_t holding_time, bool checksum) {
    std::vector<OctetSpan> fitting;
    std::size_t total = octet::fixed_part + 1;
    for (OctetSpan nsap : nsaps) {
        if (nsap.size() > longest_address || total + 1 + nsap.size() > longest_pdu) break;
        total += 1 + nsap.size();
        fitting.push_back(nsap);
    }
    const std::uint8_t count = static_cast<std::uint8_t>(fitting.size());
    return encode(PduType::end_system_hello, holding_time, {&count, 1}, fitting, checksum);
}

Octets encode_intermediate_system_hello(OctetSpan title, std::uint16_t holding_time, bool checksum) {
    const std::array fields{title.first(std::min(title.size(), longest_address))};
    return encode(PduType::intermediate_system_hello, holding_time, {}, fields, checksum);
}

Octets encode_redirect(OctetSpan destination, OctetSpan subnetwork_address, OctetSpan title, std::uint16_t holding_time,
                       bool checksum) {
    const std::array fields{destination, subnetwork_address, title};
    if (!fits(fields, octet::fixed_part)) return {};
    return encode(PduType::redirect, holding_time, {}, fields, checksum);
}

}  // namespace kesta::network::esis

#include "platform/drivers/x25/packet.h"

#include <utility>

#include "base/octet_reader.h"
#include "base/octet_writer.h"

namespace kesta::xot {
namespace {

/// General format identifier bits (X.25 clause 5.1).
constexpr std::uint8_t q_bit = 0x80;
constexpr std::uint8_t d_bit = 0x40;
constexpr std::uint8_t modulo_bits = 0x30;
constexpr std::uint8_t modulo_8 = 0x10;
constexpr std::uint8_t modulo_128 = 0x20;

/// Packet type identifiers (X.25 Table 5-1).
namespace identifier {
constexpr std::uint8_t call_request = 0x0B;
constexpr std::uint8_t call_accepted = 0x0F;
constexpr std::uint8_t clear_request = 0x13;
constexpr std::uint8_t clear_confirmation = 0x17;
constexpr std::uint8_t interrupt = 0x23;
constexpr std::uint8_t interrupt_confirmation = 0x27;
constexpr std::uint8_t reset_request = 0x1B;
constexpr std::uint8_t reset_confirmation = 0x1F;
constexpr std::uint8_t restart_request = 0xFB;
constexpr std::uint8_t restart_confirmation = 0xFF;
constexpr std::uint8_t diagnostic = 0xF1;
constexpr std::uint8_t receive_ready = 0x01;
constexpr std::uint8_t receive_not_ready = 0x05;
constexpr std::uint8_t reject = 0x09;
constexpr std::uint8_t flow_control_mask = 0x1F;  ///< Modulo 8: the low five bits, P(R) above them.
}  // namespace identifier

struct TypeRow {
    std::uint8_t identifier;
    PacketType type;
};
constexpr TypeRow fixed_types[] = {
    {identifier::call_request, PacketType::call_request},
    {identifier::call_accepted, PacketType::call_accepted},
    {identifier::clear_request, PacketType::clear_request},
    {identifier::clear_confirmation, PacketType::clear_confirmation},
    {identifier::interrupt, PacketType::interrupt},
    {identifier::interrupt_confirmation, PacketType::interrupt_confirmation},
    {identifier::reset_request, PacketType::reset_request},
    {identifier::reset_confirmation, PacketType::reset_confirmation},
    {identifier::restart_request, PacketType::restart_request},
    {identifier::restart_confirmation, PacketType::restart_confirmation},
    {identifier::diagnostic, PacketType::diagnostic},
};
constexpr TypeRow flow_types[] = {
    {identifier::receive_ready, PacketType::receive_ready},
    {identifier::receive_not_ready, PacketType::receive_not_ready},
    {identifier::reject, PacketType::reject},
};

std::optional<PacketType> fixed_type(std::uint8_t value) {
    for (const TypeRow& row : fixed_types)
        if (row.identifier == value) return row.type;
    return std::nullopt;
}

std::uint8_t identifier_of(PacketType type) {
    for (const TypeRow& row : fixed_types)
        if (row.type == type) return row.identifier;
    for (const TypeRow& row : flow_types)
        if (row.type == type) return row.identifier;
    return 0;
}

/// The address block (X.25 clause 5.2.2.1.1, non-TOA format): the two lengths, then the called digits and the
/// calling digits, two to an octet.
bool read_addresses(OctetReader& in, Packet& packet) {
    const auto lengths = in.u8();
    if (!lengths) return false;
    const std::size_t called = *lengths & 0x0F;
    const std::size_t calling = *lengths >> 4;
    const auto digits = in.take((called + calling + 1) / 2);
    if (!digits) return false;
    for (std::size_t index = 0; index < called + calling; ++index) {
        const std::uint8_t octet = (*digits)[index / 2];
        const std::uint8_t digit = index % 2 == 0 ? octet >> 4 : octet & 0x0F;
        if (digit > 9) return false;
        (index < called ? packet.called : packet.calling).push_back(digit);
    }
    return true;
}

void write_addresses(OctetWriter& out, const Packet& packet) {
    out.u8(static_cast<std::uint8_t>(packet.calling.size() << 4 | packet.called.size()));
    std::vector<std::uint8_t> digits = packet.called;
    digits.insert(digits.end(), packet.calling.begin(), packet.calling.end());
    for (std::size_t index = 0; index < digits.size(); index += 2) {
        const std::uint8_t low = index + 1 < digits.size() ? digits[index + 1] : 0;
        out.u8(static_cast<std::uint8_t>(digits[index] << 4 | low));
    }
}

bool read_facilities(OctetReader& in, Packet& packet) {
    const auto length = in.u8();
    if (!length || *length > most_facility_octets) return false;
    const auto facilities = in.take(*length);
    if (!facilities) return false;
    packet.facilities = to_octets(*facilities);
    return true;
}

/// Addresses, facilities and user data of a call, or of an acceptance or clear that carries them.
bool read_call_fields(OctetReader& in, Packet& packet) {
    if (!read_addresses(in, packet) || !read_facilities(in, packet)) return false;
    packet.has_addresses = true;
    packet.user_data = to_octets(in.take_rest());
    return true;
}

/// The address block and facilities that a clear confirmation may carry, with no user data behind them (X.25
/// clause 5.2.4: the extended format of a DCE clear confirmation, as for the charging information facility).
bool read_confirmation_fields(OctetReader& in, Packet& packet) {
    if (!read_addresses(in, packet) || !read_facilities(in, packet)) return false;
    packet.has_addresses = true;
    return in.empty();
}

void write_call_fields(OctetWriter& out, const Packet& packet) {
    write_addresses(out, packet);
    out.u8(static_cast<std::uint8_t>(packet.facilities.size())).octets(packet.facilities);
    out.octets(packet.user_data);
}

bool read_cause(OctetReader& in, Packet& packet, bool may_continue) {
    const auto cause = in.u8();
    if (!cause) return false;
    packet.cause = *cause;
    if (const auto diagnostic = in.u8()) {
        packet.diagnostic = *diagnostic;
        packet.has_diagnostic = true;
    }
    if (in.empty()) return true;
    return may_continue && read_call_fields(in, packet);
}

bool read_data(OctetReader& in, Packet& packet, std::uint8_t third) {
    if (packet.modulo == Modulo::eight) {
        packet.pr = third >> 5;
        packet.m = (third & 0x10) != 0;
        packet.ps = (third >> 1) & 0x07;
    } else {
        const auto fourth = in.u8();
        if (!fourth) return false;
        packet.ps = third >> 1;
        packet.pr = *fourth >> 1;
        packet.m = (*fourth & 0x01) != 0;
    }
    packet.user_data = to_octets(in.take_rest());
    return true;
}

bool read_flow_control(OctetReader& in, Packet& packet, std::uint8_t third) {
    const std::uint8_t kind = packet.modulo == Modulo::eight ? third & identifier::flow_control_mask : third;
    bool known = false;
    for (const TypeRow& row : flow_types) {
        if (row.identifier != kind) continue;
        packet.type = row.type;
        known = true;
    }
    if (!known) return false;
    if (packet.modulo == Modulo::eight) {
        packet.pr = third >> 5;
    } else {
        const auto fourth = in.u8();
        if (!fourth) return false;
        packet.pr = *fourth >> 1;
    }
    return in.empty();
}

bool read_body(OctetReader& in, Packet& packet) {
    switch (packet.type) {
    case PacketType::call_request: return read_call_fields(in, packet);
    case PacketType::call_accepted: return in.empty() || read_call_fields(in, packet);
    case PacketType::clear_confirmation: return in.empty() || read_confirmation_fields(in, packet);
    case PacketType::clear_request: return read_cause(in, packet, true);
    case PacketType::reset_request:
    case PacketType::restart_request: return read_cause(in, packet, false);
    case PacketType::interrupt: {
        packet.user_data = to_octets(in.take_rest());
        return !packet.user_data.empty() && packet.user_data.size() <= most_interrupt_data;
    }
    case PacketType::diagnostic:
        if (const auto code = in.u8()) packet.diagnostic = *code;
        packet.has_diagnostic = true;
        packet.user_data = to_octets(in.take_rest());  // the explanation
        return true;
    default: return in.empty();
    }
}

}  // namespace

std::optional<Packet> decode_packet(OctetSpan octets) {
    OctetReader in{octets};
    const auto first = in.u8();
    const auto second = in.u8();
    const auto third = in.u8();
    if (!first || !second || !third) return std::nullopt;
    Packet packet;
    switch (*first & modulo_bits) {
    case modulo_8: packet.modulo = Modulo::eight; break;
    case modulo_128: packet.modulo = Modulo::one_twenty_eight; break;
    default: return std::nullopt;
    }
    packet.d = (*first & d_bit) != 0;
    packet.channel = static_cast<std::uint16_t>((*first & 0x0F) << 8 | *second);
    bool read = false;
    if ((*third & 0x01) == 0) {
        packet.type = PacketType::data;
        packet.q = (*first & q_bit) != 0;
        read = read_data(in, packet, *third);
    } else if (const auto type = fixed_type(*third)) {
        packet.type = *type;
        read = read_body(in, packet);
    } else {
        read = read_flow_control(in, packet, *third);
    }
    if (!read) return std::nullopt;
    return packet;
}

Octets encode_packet(const Packet& packet) {
    Octets octets;
    OctetWriter out{octets};
    std::uint8_t first = packet.modulo == Modulo::eight ? modulo_8 : modulo_128;
    if (packet.q && packet.type == PacketType::data) first |= q_bit;
    if (packet.d) first |= d_bit;
    first |= static_cast<std::uint8_t>((packet.channel >> 8) & 0x0F);
    out.u8(first).u8(static_cast<std::uint8_t>(packet.channel));
    const bool eight = packet.modulo == Modulo::eight;
    switch (packet.type) {
    case PacketType::data:
        if (eight) {
            out.u8(
                static_cast<std::uint8_t>((packet.pr & 0x07) << 5 | (packet.m ? 0x10 : 0) | (packet.ps & 0x07) << 1));
        } else {
            out.u8(static_cast<std::uint8_t>((packet.ps & 0x7F) << 1));
            out.u8(static_cast<std::uint8_t>((packet.pr & 0x7F) << 1 | (packet.m ? 0x01 : 0)));
        }
        out.octets(packet.user_data);
        return octets;
    case PacketType::receive_ready:
    case PacketType::receive_not_ready:
    case PacketType::reject:
        if (eight) {
            out.u8(static_cast<std::uint8_t>((packet.pr & 0x07) << 5 | identifier_of(packet.type)));
        } else {
            out.u8(identifier_of(packet.type)).u8(static_cast<std::uint8_t>((packet.pr & 0x7F) << 1));
        }
        return octets;
    default: break;
    }
    out.u8(identifier_of(packet.type));
    switch (packet.type) {
    case PacketType::call_request: write_call_fields(out, packet); break;
    case PacketType::call_accepted:
        if (packet.has_addresses) write_call_fields(out, packet);
        break;
    case PacketType::clear_request:
    case PacketType::reset_request:
    case PacketType::restart_request:
        out.u8(packet.cause);
        if (packet.has_diagnostic || packet.has_addresses) out.u8(packet.diagnostic);
        if (packet.type == PacketType::clear_request && packet.has_addresses) write_call_fields(out, packet);
        break;
    case PacketType::clear_confirmation:
        if (packet.has_addresses) {
            write_addresses(out, packet);
            out.u8(static_cast<std::uint8_t>(packet.facilities.size())).octets(packet.facilities);
        }
        break;
    case PacketType::interrupt: out.octets(packet.user_data); break;
    case PacketType::diagnostic: out.u8(packet.diagnostic).octets(packet.user_data); break;
    default: break;
    }
    return octets;
}

Octets xot_frame(const Packet& packet) {
    return xot_frame(encode_packet(packet));
}

Octets xot_frame(OctetSpan packet) {
    Octets framed;
    OctetWriter{framed}.u16(0).u16(static_cast<std::uint16_t>(packet.size())).octets(packet);
    return framed;
}

void XotReader::add(OctetSpan octets) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::exchange(taken_, 0)));
    append(buffer_, octets);
}

XotReader::Status XotReader::next(Octets& packet) {
    if (broken_) return Status::broken;
    OctetReader in{OctetSpan{buffer_}.subspan(taken_)};
    const auto version = in.u16();
    const auto length = in.u16();
    if (!version || !length) return Status::more;
    // The smallest packet has three octets.
    if (*version != 0 || *length < 3 || *length > longest_packet) {
        broken_ = true;
        buffer_.clear();
        taken_ = 0;
        return Status::broken;
    }
    const auto body = in.take(*length);
    if (!body) return Status::more;
    packet = to_octets(*body);
    taken_ += xot_header_size + *length;
    return Status::packet;
}

}  // namespace kesta::xot

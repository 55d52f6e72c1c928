#include "programs/framewatch/trace_record.h"

#include <algorithm>

#include <fmt/printf.h>

#include "base/octet_reader.h"
#include "base/octet_writer.h"

namespace kesta::framewatch {

namespace {

constexpr std::uint8_t llc2_with_addresses = 0x65;
constexpr std::size_t common_header = 16;        // up to the clock ticks
constexpr std::size_t llc2_address_header = 30;  // up to the destination MAC
constexpr std::size_t rfc1006_header = 36;       // up to the second port

constexpr std::size_t mac_header_size = 14;
constexpr std::uint8_t pdu_information = 1;
constexpr std::uint8_t x25_provider = 9;
constexpr std::uint8_t hdlc_provider = 10;
constexpr std::uint8_t llc_provider = 11;
constexpr std::uint16_t received = 1;
constexpr std::uint16_t sent = 2;

std::uint32_t be32_at(OctetSpan octets, std::size_t at) {
    OctetReader in{octets.subspan(at)};
    return in.u32().value_or(0);
}

/// The class of a LAPB control octet (ISO 7776 clause 4.3): 0 for I frames, the S or U command otherwise, -1 for
/// none. Only the top three bits tell U frames apart, so SABME counts as UA.
int frame_type(std::uint8_t control) {
    if ((control & 0x01) == 0) return 0;
    if ((control & 0x03) == 0x01) {
        constexpr int supervisory[]{0x01, 0x05, 0x09, -1};
        return supervisory[(control >> 2) & 0x03];
    }
    constexpr int unnumbered[]{0x0F, 0x2F, 0x43, 0x63, 0x87, -1, -1, -1};
    return unnumbered[(control & 0xE0) >> 5];
}

}  // namespace

std::optional<RecordHeader> RecordHeader::read(OctetSpan control) {
    if (control.size() < common_header) return std::nullopt;
    RecordHeader header{static_cast<RecordType>(control[1])};
    std::size_t needed = common_header;
    switch (header.type) {
    case RecordType::x25_packet:
    case RecordType::lapb_frame: break;
    case RecordType::llc2_frame:
        if (control[0] == llc2_with_addresses) needed = llc2_address_header;
        break;
    case RecordType::rfc1006: needed = rfc1006_header; break;
    default: return std::nullopt;
    }
    if (control.size() < needed) return std::nullopt;
    header.kind = control[0];
    header.link = be32_at(control, 4);
    header.received = control[8] != 0;
    header.ticks = static_cast<std::int32_t>(be32_at(control, 12));
    header.octets = control;
    return header;
}

printers::CaptureTime capture_time(std::int32_t ticks, long ticks_per_second) {
    if (ticks_per_second <= 0) return {};
    return {ticks / ticks_per_second, (ticks % ticks_per_second) * (1000000 / ticks_per_second)};
}

std::uint32_t FrameBuilder::lapb_command(std::uint32_t link, OctetSpan data) {
    if (data.empty()) return 0;
    switch (frame_type(data[0])) {
    case 0x00:
    case 0x2F:
    case 0x43: return 1;
    case 0x01:
    case 0x05:
    case 0x09: {
        // Supervisory frames go to and fro; the trace cannot tell, so they are taken to alternate.
        bool& last_was_command = supervisory_commands_[link];
        last_was_command = !last_was_command;
        return last_was_command ? 1 : 0;
    }
    default: return 0;
    }
}

Octets FrameBuilder::build(const RecordHeader& header, OctetSpan data) {
    Octets control;
    OctetWriter pci{control};
    std::uint8_t provider = 0;
    switch (header.type) {
    case RecordType::x25_packet:
        provider = x25_provider;
        pci.u32(header.link);
        pci.zeros(12);
        break;
    case RecordType::lapb_frame:
        provider = hdlc_provider;
        pci.u32(0);
        pci.u32(0);
        pci.u32(lapb_command(header.link, data));
        pci.zeros(16);
        break;
    case RecordType::llc2_frame:
        provider = llc_provider;
        if (header.kind == llc2_with_addresses) {
            pci.octets(header.octets.subspan(24, 6));
            pci.octets(header.octets.subspan(18, 6));
        } else {
            pci.zeros(12);
        }
        pci.u16(static_cast<std::uint16_t>(data.size()));
        break;
    case RecordType::rfc1006: return {};
    }
    Octets built;
    OctetWriter frame{built};
    frame.zeros(mac_header_size);
    frame.u8(provider);
    frame.u8(pdu_information);
    frame.u16(static_cast<std::uint16_t>(12 + control.size() + data.size()));
    frame.u16(static_cast<std::uint16_t>(control.size()));
    frame.u16(static_cast<std::uint16_t>(data.size()));
    frame.u16(header.received ? received : sent);
    frame.u16(0);
    frame.octets(control);
    frame.octets(data);
    return built;
}

std::string SequenceCheck::next(std::uint16_t number) {
    if (!started_) {
        started_ = true;
        expected_ = number;
    }
    std::string warning;
    if (expected_ < number) warning = fmt::sprintf("** WARNING **  %d frames lost\n\n", number - expected_);
    expected_ = static_cast<std::uint16_t>(number + 1);
    return warning;
}

printers::Rfc1006Record rfc1006_record(const RecordHeader& header, OctetSpan data) {
    auto octets = header.octets;
    printers::Rfc1006Record record;
    std::copy_n(octets.begin() + 24, 4, record.address_1.begin());
    std::copy_n(octets.begin() + 28, 4, record.address_2.begin());
    record.port_1 = static_cast<std::uint16_t>(octets[32] << 8 | octets[33]);
    record.port_2 = static_cast<std::uint16_t>(octets[34] << 8 | octets[35]);
    record.kind = static_cast<printers::Rfc1006Kind>(header.kind);
    record.stream = header.link;
    record.offset = be32_at(octets, 20);
    record.received = header.received;
    record.data = data;
    return record;
}

}  // namespace kesta::framewatch

#include "platform/drivers/llc/llc_frame.h"

#include <algorithm>

#include "base/octet_reader.h"

namespace kesta::llc {
namespace {

/// The XID information field of a type 1 station: the basic format, class I (type 1 only), receive window 0
/// (ISO 8802-2 clause 5.4.1.1.2).
constexpr std::array<std::uint8_t, 3> class_one_xid{0x81, 0x01, 0x00};

/// Type 1 frames are U frames: both low bits of the control field set.
constexpr std::uint8_t unnumbered_mask = 0x03;

MacAddress read_address(OctetReader& in) {
    MacAddress address{};
    auto octets = in.take(address.size());
    if (octets) std::copy(octets->begin(), octets->end(), address.begin());
    return address;
}

}  // namespace

std::optional<LlcFrame> read_frame(OctetSpan octets) {
    OctetReader in{octets};
    if (in.remaining() < frame_header_size) return std::nullopt;
    LlcFrame frame;
    frame.destination = read_address(in);
    frame.source = read_address(in);
    // No station sends from a group address: the bit is reserved in a source (ISO 8802-3 clause 3.2.3), and an
    // answer to such a frame would go to every station of the group.
    if (is_group(frame.source)) return std::nullopt;
    const std::size_t length = *in.u16();
    if (length > maximum_mac_data || length < llc_header_size || length > in.remaining()) return std::nullopt;
    frame.dsap = *in.u8();
    frame.ssap = *in.u8();
    frame.control = *in.u8();
    if ((frame.control & unnumbered_mask) != unnumbered_mask) return std::nullopt;
    frame.information_offset = in.position();
    frame.information_length = length - llc_header_size;
    return frame;
}

std::array<std::uint8_t, frame_header_size> write_header(const FrameHeader& header) {
    std::array<std::uint8_t, frame_header_size> octets{};
    auto at = std::copy(header.destination.begin(), header.destination.end(), octets.begin());
    at = std::copy(header.source.begin(), header.source.end(), at);
    const std::size_t length = llc_header_size + header.information_length;
    *at++ = static_cast<std::uint8_t>(length >> 8);
    *at++ = static_cast<std::uint8_t>(length);
    *at++ = header.dsap;
    *at++ = header.ssap;
    *at = header.control;
    return octets;
}

std::optional<CommandResponse> respond_to_command(const LlcFrame& frame, const MacAddress& own_address,
                                                  std::uint8_t answering) {
    const Control kind = frame.kind();
    if (frame.is_response() || (kind != Control::xid && kind != Control::test)) return std::nullopt;
    CommandResponse response;
    response.header.destination = frame.source;
    response.header.source = own_address;
    response.header.dsap = static_cast<std::uint8_t>(frame.ssap & ~response_bit);
    response.header.ssap = static_cast<std::uint8_t>(answering | response_bit);
    // The final bit answers the poll bit.
    response.header.control = frame.control;
    if (kind == Control::xid) {
        response.xid_information = class_one_xid;
        response.header.information_length = class_one_xid.size();
    } else {
        response.header.information_length = frame.information_length;
    }
    return response;
}

}  // namespace kesta::llc

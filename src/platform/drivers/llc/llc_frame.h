// LLC type 1 frames on an IEEE 802.3 LAN (ISO 8802-2 clause 5, ISO 8802-3 clause 3.2): the MAC header with its
// length field, the three-octet LLC header, and the information field. The coding here knows no stream or socket.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"

namespace kesta::llc {

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr std::size_t mac_header_size = 14;
inline constexpr std::size_t llc_header_size = 3;
inline constexpr std::size_t frame_header_size = mac_header_size + llc_header_size;
/// The shortest frame on the wire without its frame check sequence: shorter ones are padded behind the data.
inline constexpr std::size_t minimum_frame_size = 60;
/// The largest length field: a larger value is an Ethernet type, not a length.
inline constexpr std::size_t maximum_mac_data = 1500;
/// The largest information field of one frame.
inline constexpr std::size_t maximum_information = maximum_mac_data - llc_header_size;

inline constexpr MacAddress broadcast_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// Whether an address names a group of stations (ISO 8802-3 clause 3.2.3): its first transmitted bit.
constexpr bool is_group(const MacAddress& address) {
    return (address[0] & 0x01) != 0;
}

/// The low bit of a DSAP makes it a group SAP, that of an SSAP a response.
inline constexpr std::uint8_t group_sap_bit = 0x01;
inline constexpr std::uint8_t response_bit = 0x01;
inline constexpr std::uint8_t global_sap = 0xFF;
inline constexpr std::uint8_t null_sap = 0x00;

/// The control fields of the type 1 operation (ISO 8802-2 clause 5.4.1.1), with the poll/final bit clear.
enum class Control : std::uint8_t { ui = 0x03, xid = 0xAF, test = 0xE3 };
inline constexpr std::uint8_t poll_final_bit = 0x10;

/// A received LLC frame: its addresses and header, and where its information field lies in the octets it was read
/// from. The padding behind the length field's count is not part of it.
struct LlcFrame {
    MacAddress destination{};
    MacAddress source{};
    std::uint8_t dsap = 0;
    std::uint8_t ssap = 0;  ///< With the response bit.
    std::uint8_t control = 0;
    std::size_t information_offset = 0;
    std::size_t information_length = 0;

    /// The control field without its poll/final bit.
    Control kind() const { return static_cast<Control>(control & ~poll_final_bit); }
    bool is_response() const { return (ssap & response_bit) != 0; }
};

/// Reads the headers of a frame as it came off the LAN; empty for a frame too short for them, one from a group
/// address, one whose type field is no 802.3 length, one whose length reaches past its end, or one that is not LLC
/// type 1 (an I or S frame).
std::optional<LlcFrame> read_frame(OctetSpan frame);

/// The MAC and LLC header of a frame of `information_length` octets of information.
struct FrameHeader {
    MacAddress destination{};
    MacAddress source{};
    std::uint8_t dsap = 0;
    std::uint8_t ssap = 0;
    std::uint8_t control = static_cast<std::uint8_t>(Control::ui);
    std::size_t information_length = 0;
};
std::array<std::uint8_t, frame_header_size> write_header(const FrameHeader& header);

/// The padding a frame of that information length needs to reach the LAN's minimum size.
constexpr std::size_t padding_for(std::size_t information_length) {
    const std::size_t size = frame_header_size + information_length;
    return size < minimum_frame_size ? minimum_frame_size - size : 0;
}

/// What a type 1 station answers to an XID or TEST command addressed to one of its SAPs (ISO 8802-2 clause
/// 5.4.1.1.2): the header of the response, and for XID its information field, for TEST the command's own.
struct CommandResponse {
    FrameHeader header;
    std::optional<std::array<std::uint8_t, 3>> xid_information;
};
/// The response of the SAP `answering` at `own_address` to a received frame, or empty when the frame is no XID
/// or TEST command.
std::optional<CommandResponse> respond_to_command(const LlcFrame& frame, const MacAddress& own_address,
                                                  std::uint8_t answering);

}  // namespace kesta::llc

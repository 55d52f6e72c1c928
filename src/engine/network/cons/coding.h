// The coding of the network-service parameters of a connection over X.25 (ISO 8878): the X.25 network facilities,
// the CCITT-specified DTE facilities (X.25 (1984) annex G), the connect and disconnect blocks of the 1980 mode, and
// the records that hold what was decoded or is to be coded.
//
// Facilities and block elements share one form (X.25 clause 7.1): the top two bits of the code give a parameter of
// 1, 2 or 3 octets, or, when both are set, a length octet followed by the parameter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/counted_octets.h"
#include "base/octets.h"
#include "engine/service/x25_facilities.h"

namespace kesta::cons {

/// What the coders return besides success.
namespace coding_error {
inline constexpr int none = 0;
inline constexpr int no_nsap = 33;
inline constexpr int nsap_too_long = 8;  ///< In the plain mode, which has no address extension.
inline constexpr int bad_address = 11;
inline constexpr int malformed = 34;
inline constexpr int no_room = 36;
}  // namespace coding_error

/// The quality of service of a call as its facilities carry it.
struct QosRecord {
    std::optional<std::uint8_t> throughput_class;              ///< 0x02
    std::optional<std::uint8_t> minimum_throughput_class;      ///< DTE 0x0A
    std::optional<std::array<std::uint8_t, 2>> transit_delay;  ///< 0x49
    CountedOctets<6> end_to_end_delay;                         ///< DTE 0xCA
    /// 0x42: log2 of the packet sizes towards the calling and towards the called DTE.
    std::optional<std::array<std::uint8_t, 2>> packet_sizes;
    std::optional<std::array<std::uint8_t, 2>> window_sizes;  ///< 0x43
    CountedOctets<6> priority;                                ///< DTE 0xD2
    CountedOctets<16> protection;                             ///< DTE 0xD3
};

/// Facilities that the network entity keeps but does not act on.
struct FacilityInformation {
    std::optional<std::uint8_t> charging_request;  ///< 0x04
    CountedOctets<15> user_identification;         ///< 0xC6, coded only
    std::optional<std::uint8_t> address_modified;  ///< 0x08
    CountedOctets<10> redirection;                 ///< 0xC3
    CountedOctets<32> call_duration;               ///< 0xC1
    CountedOctets<16> segment_count;               ///< 0xC2
    CountedOctets<8> monetary_unit;                ///< 0xC5
};

/// An address extension (X.25 annex G): the semi-octet octet (use in bits 8-7, 00 for an OSI NSAP; the number of
/// semi-octets in bits 6-1) and the address octets. Empty when absent.
using AddressExtension = CountedOctets<33>;

struct AddressExtensions {
    AddressExtension called;   ///< 0xC9
    AddressExtension calling;  ///< 0xCB
};

/// The closed user group and reverse charging of a call, from its route or from a received call.
struct CallProfile {
    std::uint8_t user_group_code = 0;  ///< 0x03, 0x09, 0x41, 0x47 or 0x48; 0 none.
    std::uint8_t user_group_length = 0;
    std::array<std::uint8_t, 2> user_group{};
    bool reverse_charging = false;
};

/// Message types of the 1980 blocks (element 0x20).
enum class BlockType : std::uint8_t { none = 0, connect_request = 1, connect_confirm = 2, disconnect = 3 };

/// What a decode found besides the records.
struct DecodeFlags {
    bool fast_select = false;    ///< Facility 0x01 with bit 0x80.
    bool dte_marker = false;     ///< The marker 0x00 0x0F: the call is a 1984 call.
    bool expedited = false;      ///< DTE 0x0B with bit 0x01.
    bool block_follows = false;  ///< Element 0x2D: the peer's connect block follows in data.
    BlockType block_type = BlockType::none;
    std::uint8_t disconnect_indicator = 0;  ///< Element 0x29.
    std::uint8_t diagnostic = 0;            ///< Element 0x2B.
};

/// Everything one decode fills; cleared before each.
struct Decoded {
    QosRecord qos;
    CallProfile profile;
    FacilityInformation information;
    AddressExtensions extensions;
    DecodeFlags flags;
};

/// What a coder needs to know of the call besides the records.
struct CodingSituation {
    std::uint8_t profile_bits = 0;
    std::uint16_t option = 0;
    enum class Packet { call, response, clear } packet = Packet::call;
};

/// Profile bits of a call (the subnetwork's and the route's allowed features).
namespace profile_bit {
inline constexpr std::uint8_t signalling = 0x80;  ///< CONS signalling: modes 2 and 4.
inline constexpr std::uint8_t x25_1980 = 0x40;
inline constexpr std::uint8_t x25_1984 = 0x30;
inline constexpr std::uint8_t priority_protection = 0x10;
inline constexpr std::uint8_t size_negotiation = 0x08;
inline constexpr std::uint8_t fast_select = 0x04;
inline constexpr std::uint8_t throughput = 0x02;
inline constexpr std::uint8_t receipt_confirmation = 0x01;
}  // namespace profile_bit

/// The most octets of facilities one coder writes.
inline constexpr std::size_t facility_budget = 109;
/// The longest facility field or block that is decoded.
inline constexpr std::size_t longest_decoded_field = 512;

/// `ncodx25fac`: appends the X.25 network facilities; `profile` is null for a response or a clear.
int code_network_facilities(Octets& out, const QosRecord& qos, const CallProfile* profile,
                            const FacilityInformation& information, const CodingSituation& situation);
/// `ncoddtefac`: appends the CCITT-specified DTE facilities, which are also the elements of a 1980 block.
int code_dte_facilities(Octets& out, const QosRecord& qos, const AddressExtensions& extensions,
                        const CodingSituation& situation);
/// `ndcdfac`: decodes a facility field (its length octet first) into `decoded`.
int decode_facilities(OctetSpan field, Decoded& decoded);
/// `ndcdx80`: decodes a 1980 block; `user_data` receives the place of its NS user data (element 0xE4) in `block`.
int decode_block(OctetSpan block, Decoded& decoded, std::optional<OctetSpan>& user_data);

/// Elements of the 1980 connect and disconnect blocks (ISO 8878 annex A) that are not X.25 facilities.
namespace block_element {
inline constexpr std::uint8_t message_type = 0x20;          ///< Its parameter a `BlockType`.
inline constexpr std::uint8_t disconnect_indicator = 0x29;  ///< Parameter 1 in a disconnect block.
inline constexpr std::uint8_t diagnostic = 0x2B;
inline constexpr std::uint8_t block_follows = 0x2D;  ///< Parameter 0: the connect block follows in data.
inline constexpr std::uint8_t user_data = 0xE4;      ///< The NS user data, behind a length octet; the last element.
}  // namespace block_element

/// The message-type element that opens a block of that type.
constexpr std::array<std::uint8_t, 2> block_head(BlockType type) {
    return {block_element::message_type, static_cast<std::uint8_t>(type)};
}

/// The protocol identifier of the CONS connect block in call user data (ISO/TR 9577).
inline constexpr std::uint8_t block_protocol = 0x84;
/// The short call user data of mode 3: the connect block follows in data.
inline constexpr std::array<std::uint8_t, 3> block_follows_call_data{block_protocol, block_element::block_follows, 0};
/// The facility marker that opens the CCITT-specified DTE facilities.
inline constexpr std::array<std::uint8_t, 2> dte_marker{service::x25_facility::marker,
                                                        service::x25_facility::dte_marker};
/// The most call user data, and clear user data, that fast select allows (X.25 clause 6.16).
inline constexpr std::size_t fast_select_data = 128;
/// The most call user data without fast select.
inline constexpr std::size_t plain_call_data = 16;

/// Appends one facility or element: the code, then its parameter (behind a length octet when the code asks for one).
void put_element(Octets& out, std::uint8_t code, OctetSpan parameter);

}  // namespace kesta::cons

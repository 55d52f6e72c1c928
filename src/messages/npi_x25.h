// The X.25 records that travel inside NPI primitives on an X.25 stream: the 36-octet address record of every
// address field, and the two quality-of-service records of the connect primitives, whose X.25 part carries the
// facilities of ITU-T X.25 clause 7 that have no NPI field of their own.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::npi {

/// The most digits of an X.121 address, and of an address extension (X.25 clause 7.2.2.2: 20 octets).
inline constexpr std::uint8_t most_dte_digits = 15;
inline constexpr std::uint8_t most_extension_digits = 40;

/// An X.25 address: the link it is reached on, the DTE address and the extension, as semi-octet strings whose first
/// digit is in the high semi-octet.
struct X25Address {
    be32 link;
    std::uint8_t flags = 0;       ///< `permanent_circuit`.
    std::uint8_t dte_length = 0;  ///< In digits.
    std::uint8_t dte[9]{};
    std::uint8_t nsap_length = 0;  ///< The address extension's length in digits.
    std::uint8_t nsap[20]{};
};
static_assert(WireRecord<X25Address> && sizeof(X25Address) == 36);

/// `X25Address::flags`: the address names a permanent virtual circuit.
inline constexpr std::uint8_t permanent_circuit = 0x02;

/// QOS_type of the two records.
inline constexpr std::int32_t QOS_X25_RANGE = 263;
inline constexpr std::int32_t QOS_X25_SEL = 264;
/// A QOS word that gives nothing.
inline constexpr std::int32_t QOS_UNKNOWN = -1;

/// The X.25 facilities part of both records. Sizes and windows are not "present" unless their bit says so.
struct X25Facilities {
    std::uint8_t fast_select = 0;
    std::uint8_t restricted_response = 0;
    std::uint8_t reverse_charging = 0;
    std::uint8_t presence = 0;      ///< `sizes_present`, `windows_present`.
    std::uint8_t packet_size[2]{};  ///< Codes of X.25 clause 7.2.2.1: towards the caller, then from it.
    std::uint8_t window_size[2]{};
    std::uint8_t unused1[4]{};
    std::uint8_t nui_length = 0;  ///< Network user identification.
    std::uint8_t nui[64]{};
    std::uint8_t rpoa_count = 0;  ///< Digits of the recognized private operating agency selection.
    std::uint8_t rpoa[8]{};
    std::uint8_t cug_kind = 0;    ///< `closed_group` or `bilateral_group`.
    std::uint8_t cug_index[2]{};  ///< Four BCD digits.
    std::uint8_t unused2[68]{};
    std::uint8_t called_modified = 0;  ///< Called line address modified notification.
    std::uint8_t redirection_reason = 0;
    std::uint8_t redirected_count = 0;  ///< Digits of the address called before the redirection.
    std::uint8_t redirected[9]{};
    std::uint8_t redirection_reason_alternate = 0;  ///< Used when `redirection_reason` is 0.
    std::uint8_t dte_facilities_length = 0;
    std::uint8_t unused3[2]{};
    std::uint8_t dte_facilities[111]{};  ///< Verbatim, from the marker 00 0F on.
};
static_assert(WireRecord<X25Facilities> && sizeof(X25Facilities) == 284);

inline constexpr std::uint8_t sizes_present = 0x01;
inline constexpr std::uint8_t windows_present = 0x02;
inline constexpr std::uint8_t closed_group = 1;
inline constexpr std::uint8_t bilateral_group = 2;

/// The range form: what a call asks for (N_CONN_REQ, N_CONN_IND).
struct QosRange {
    sbe32 QOS_type{QOS_X25_RANGE};
    sbe32 throughput_calling_target{QOS_UNKNOWN};  ///< Bit/s, calling to called.
    sbe32 throughput_calling_minimum{QOS_UNKNOWN};
    sbe32 throughput_called_target{QOS_UNKNOWN};  ///< Called to calling.
    sbe32 throughput_called_minimum{QOS_UNKNOWN};
    sbe32 transit_delay_target{QOS_UNKNOWN};
    sbe32 transit_delay_maximum{QOS_UNKNOWN};
    sbe32 protection_target{QOS_UNKNOWN};
    sbe32 protection_minimum{QOS_UNKNOWN};
    sbe32 priority_target{QOS_UNKNOWN};
    sbe32 priority_minimum{QOS_UNKNOWN};
    sbe32 reserved;
    X25Facilities x25;
};
static_assert(WireRecord<QosRange> && sizeof(QosRange) == 332);

/// The selection form: what an accepted call has (N_CONN_RES, N_CONN_CON).
struct QosSelection {
    sbe32 QOS_type{QOS_X25_SEL};
    sbe32 throughput_calling{QOS_UNKNOWN};
    sbe32 throughput_called{QOS_UNKNOWN};
    sbe32 transit_delay{QOS_UNKNOWN};
    sbe32 protection{QOS_UNKNOWN};
    sbe32 priority{QOS_UNKNOWN};
    std::uint8_t reserved[4]{};
    X25Facilities x25;
};
static_assert(WireRecord<QosSelection> && sizeof(QosSelection) == 312);

}  // namespace kesta::npi

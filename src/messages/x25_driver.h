// The message interface of the X.25 packet driver (/dev/x25): every message starts with `xl_type` (1 control,
// 0 data class) and `xl_command`; user data follows in M_DATA continuation blocks. Each command has one fixed
// layout, the same both ways; upward messages come in M_PROTO blocks of their full size.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"
#include "messages/npi_x25.h"

namespace kesta::x25_driver {

/// `xl_type`.
enum XlType : std::uint8_t { data_class = 0, control = 1 };

/// `xl_command`.
enum XlCommand : std::uint8_t {
    N_Data = 0,
    N_EData = 1,  ///< Interrupt.
    N_EAck = 3,   ///< Interrupt confirmation.
    N_CI = 4,     ///< Call (incoming call upward).
    N_CC = 5,     ///< Call accepted.
    N_DI = 6,     ///< Clear.
    N_RI = 7,     ///< Reset.
    N_RC = 8,     ///< Reset confirmation.
    N_Abort = 9,  ///< Disconnection without details.
    N_DC = 10,    ///< Clear confirmation.
    N_Xlisten = 11,
    N_Xcancel = 12,
    N_DAck = 13,  ///< Data acknowledgement (D-bit).
    N_PVC_ATTACH = 14,
    N_PVC_DETACH = 15,
};

/// Clearing and resetting originators (byte 2).
enum Originator : std::uint8_t { unknown_origin = 0, user_origin = 1, network_origin = 2 };

struct Header {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = 0;
};

/// A call: down with connection identifier 0; up on the listener with an identifier unique in the driver.
struct Call {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_CI;
    std::uint8_t unused1[2]{};
    be32 connection_id;
    std::uint8_t quality_byte = 0;  ///< Byte 44 of the QOS record.
    std::uint8_t qos_valid = 0;     ///< The QOS and flags below count.
    std::uint8_t unused2[2]{};
    npi::X25Address called;
    npi::X25Address calling;
    std::uint8_t throughput_present = 0;
    std::uint8_t throughput_source = 0;  ///< Class codes; upward the two stand the other way round.
    std::uint8_t throughput_destination = 0;
    std::uint8_t minimum_present = 0;
    std::uint8_t minimum_source = 0;
    std::uint8_t minimum_destination = 0;
    std::uint8_t delay_present = 0;
    std::uint8_t unused3 = 0;
    be16 delay;
    std::uint8_t maximum_delay_present = 0;
    std::uint8_t unused4 = 0;
    be16 maximum_delay;
    std::uint8_t priority_present = 0;
    std::uint8_t unused5[2]{};
    std::uint8_t priority = 0;
    std::uint8_t unused6[2]{};
    std::uint8_t priority_minimum_present = 0;
    std::uint8_t unused7[2]{};
    std::uint8_t priority_minimum = 0;
    std::uint8_t unused8[2]{};
    std::uint8_t protection_format = 0;
    std::uint8_t protection_present = 0;
    std::uint8_t protection_minimum_present = 0;
    std::uint8_t protection = 0;
    std::uint8_t unused9[31]{};
    std::uint8_t protection_minimum = 0;
    std::uint8_t unused10[31]{};
    std::uint8_t expedited = 0;             ///< Byte 177.
    std::uint8_t receipt_confirmation = 0;  ///< Byte 178: 2 when asked for.
    std::uint8_t unused11 = 0;
    npi::X25Facilities facilities;  ///< Bytes 180-463.
};
static_assert(WireRecord<Call> && sizeof(Call) == 464);

struct Accept {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_CC;
    std::uint8_t unused1[2]{};
    be32 connection_id;
    std::uint8_t quality_byte = 0;
    std::uint8_t qos_valid = 0;
    std::uint8_t unused2[2]{};
    npi::X25Address responding;
    std::uint8_t throughput_present = 0;  ///< Byte 48; upward the two classes stand the other way round.
    std::uint8_t throughput_destination = 0;
    std::uint8_t throughput_source = 0;
    std::uint8_t unused3[3]{};
    std::uint8_t delay_present = 0;  ///< Byte 54.
    std::uint8_t unused4 = 0;
    be16 delay;
    std::uint8_t unused5[4]{};
    std::uint8_t priority_present = 0;  ///< Byte 62.
    std::uint8_t unused6[2]{};
    std::uint8_t priority = 0;
    std::uint8_t unused7[8]{};
    std::uint8_t protection_format = 0;  ///< Byte 74.
    std::uint8_t protection_present = 0;
    std::uint8_t unused8 = 0;
    std::uint8_t protection = 0;
    std::uint8_t unused9[63]{};
    std::uint8_t expedited = 0;             ///< Byte 141.
    std::uint8_t receipt_confirmation = 0;  ///< Byte 142.
    std::uint8_t unused10 = 0;
    npi::X25Facilities facilities;  ///< Bytes 144-427.
};
static_assert(WireRecord<Accept> && sizeof(Accept) == 428);

struct Clear {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_DI;
    std::uint8_t originator = 0;
    std::uint8_t reason = 0;
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
    std::uint8_t unused1[2]{};
    be32 connection_id;
    std::uint8_t unused2[4]{};
    npi::X25Address responding;  ///< Bytes 16-51.
    std::uint8_t unused3[416]{};
};
static_assert(WireRecord<Clear> && sizeof(Clear) == 468);

struct Reset {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_RI;
    std::uint8_t originator = 0;
    std::uint8_t reason = 0;
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
};
static_assert(WireRecord<Reset> && sizeof(Reset) == 6);

/// The reset confirmation upward reuses its block: only this much of it counts.
inline constexpr std::size_t reset_confirmation_size = 4;

struct Data {
    std::uint8_t xl_type = data_class;
    std::uint8_t xl_command = N_Data;
    std::uint8_t more = 0;       ///< M-bit.
    std::uint8_t setdbit = 0;    ///< D-bit.
    std::uint8_t qualifier = 0;  ///< Q-bit.
};
static_assert(WireRecord<Data> && sizeof(Data) == 5);

/// Listen: the listen data follows (a user data part, then an address part).
struct Listen {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_Xlisten;
    std::uint8_t unused[2]{};
    sbe32 backlog;  ///< May be negative.
    sbe32 result;   ///< 0, or an error number, in the answer.
};
static_assert(WireRecord<Listen> && sizeof(Listen) == 12);

/// The parts of listen data.
inline constexpr std::uint8_t any_user_data = 0x01;
inline constexpr std::uint8_t given_user_data = 0x02;
inline constexpr std::uint8_t any_address = 0x01;
inline constexpr std::uint8_t given_address = 0x03;
inline constexpr std::uint8_t dte_address_kind = 0x01;
inline constexpr std::uint8_t nsap_address_kind = 0x02;

/// Cancel of a listen, and detach of a permanent circuit.
struct Result {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_Xcancel;
    std::uint8_t unused[2]{};
    sbe32 result;
};
static_assert(WireRecord<Result> && sizeof(Result) == 8);

struct PvcAttach {
    std::uint8_t xl_type = control;
    std::uint8_t xl_command = N_PVC_ATTACH;
    be16 channel;
    be32 link;
    std::uint8_t unused[8]{};
    sbe32 result;
};
static_assert(WireRecord<PvcAttach> && sizeof(PvcAttach) == 20);

/// The link-configuration query (ioctl data) and the bytes of its answer that are read.
inline constexpr std::uint32_t link_configuration_ioctl = 0x4E04;  ///< ('N' << 8) | 4.
inline constexpr std::uint32_t trace_ioctl = 0x4E0B;
inline constexpr std::uint32_t configuration_query_id = 9999;
inline constexpr std::size_t link_configuration_size = 140;

struct LinkConfiguration {
    sbe32 link;
    std::uint8_t unused1;
    std::uint8_t long_interrupts;  ///< Byte 5: interrupt data of 32 octets.
    std::uint8_t unused2[38];
    be16 data_unit_size;  ///< Bytes 44-45.
    std::uint8_t unused3[24];
    be16 delay_first;  ///< Bytes 70-71 and 72-73: their sum is the transit delay.
    be16 delay_second;
    std::uint8_t throughput_source;  ///< Bytes 74 and 75: class codes.
    std::uint8_t throughput_destination;
    std::uint8_t unused4[2];
    std::uint8_t minimum_source;  ///< Bytes 78 and 79.
    std::uint8_t minimum_destination;
    std::uint8_t unused5[2];
    be16 flags;  ///< Bytes 82-83: `long_call_data`.
    std::uint8_t unused6[56];
};
static_assert(WireRecord<LinkConfiguration> && sizeof(LinkConfiguration) == link_configuration_size);

/// `LinkConfiguration::flags`: call and clear user data may be 128 octets.
inline constexpr std::uint16_t long_call_data = 0x04;

}  // namespace kesta::x25_driver

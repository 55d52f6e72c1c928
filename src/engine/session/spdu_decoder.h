// The SPDU decoder (`sdecode`): checks one received TSDU, decodes the SPDU or the concatenated SPDUs in it into the
// decoded-SPDU record and names their kind, which picks the entity's handler.
//
// Every length is checked before it is used: a lying or truncated SPDU is refused (`SpduKind::refused`) and costs
// nothing but itself. The user data the record receives are slices of the received buffer, which is not copied.
#pragma once

#include <array>
#include <cstdint>

#include "base/counted_octets.h"
#include "engine/kernel/buffer.h"

namespace kesta::session {

using kernel::BufferChain;

/// `spdu_kind`: what a TSDU holds, the index of the entity's SPDU handler table.
enum class SpduKind : std::uint8_t {
    refused = 0,
    data = 1,  ///< GT + DT.
    connect = 2,
    accept = 3,
    refuse = 4,
    finish = 5,
    disconnect = 6,
    give_tokens = 7,  ///< GT alone with tokens, or GT with user data (version 2).
    please_tokens = 8,
    capability_data = 9,
    capability_data_ack = 10,
    exception_report = 11,  ///< PT + ER.
    exception_data = 12,    ///< PT + ED.
    abort = 13,
    abort_accept = 14,
    typed_data = 15,
    give_control = 16,
    give_control_ack = 17,
    minor_sync = 18,
    minor_sync_ack = 19,
    activity_start = 20,
    activity_resume = 21,
    activity_interrupt = 22,
    activity_interrupt_ack = 23,
    activity_discard = 24,
    activity_discard_ack = 25,
    activity_end = 26,
    major_sync_ack = 27,   ///< MAA or AEA.
    lone_token_spdu = 28,  ///< GT or PT alone without tokens.
    expedited = 29,
    resynchronize = 30,
    resynchronize_ack = 31,
    major_sync = 32,
    prepare_resynchronize_ack = 33,
    prepare_resynchronize = 34,
    prepare_major_sync_ack = 35,
    prepare_abort = 36,
    not_finished = 37,
};
inline constexpr std::size_t spdu_kind_count = 38;

/// `spdurec`: the decoded SPDU. The chains belong to the handler the kind picks.
struct spdurec {
    BufferChain sdaux;    ///< The second data item: connection identifier, GT or PT user data, DT after a sync SPDU.
    BufferChain sdudata;  ///< The user data.
    std::int32_t sdprim = 0;   ///< The S-indication an activity or exception SPDU gives.
    std::int32_t sdstate = 0;  ///< The state that goes with AI, AD (entered) and AIA, ADA (expected).
    std::int64_t sdsn = -1;    ///< Serial number: -1 absent, -2 not all decimal digits.
    std::array<std::uint8_t, 2> sdsur{0x03, 0x49};  ///< Session user requirements, high octet first.
    std::uint8_t sdtkset = 0;                       ///< Token setting item.
    std::uint8_t sdtoken = 0;  ///< Token item, masked with the tokens available; 0x80 marks a MIA after a GT.
    std::uint8_t sdpopt = 0;   ///< Protocol options bit 0; CDA: the first octet of parameter 44.
    std::uint8_t sdpi8 = 0;    ///< Parameter 8 of CN, AC, RF.
    std::uint8_t sdflag = 0;   ///< Keep the transport connection; RS: type; sync SPDUs: 0x80 sync type; AS, AR: 40.
    std::uint8_t sdpi48 = 0;
    std::uint8_t sdreason = 0;
    std::array<std::uint8_t, 2> sdcapa{};
    CountedOctets<9> sdabudata;  ///< AB in version 1: its user data.
    CountedOctets<6> sdactid;
    CountedOctets<16> sdcalling;
    CountedOctets<16> sdcalled;
    /// The summary of parameter 65: a flags octet, then up to 15 octets of its value; length 1 when it is absent,
    /// 0 for SPDUs that do not look for it.
    CountedOctets<16> sdext;
    std::uint8_t sdhdrlen = 0;
    std::array<std::uint8_t, 31> sdhdr{};  ///< The first octets of the TSDU.
    std::uint8_t sdtkmask = 0;             ///< Input: the tokens available.
    std::uint8_t sdver = 0;                ///< Input and output: version bits.
};

/// Decodes the TSDU; it is consumed whatever the result. On `SpduKind::refused` the record's chains are empty.
SpduKind sdecode(spdurec& record, BufferChain tsdu);

/// Bits of the parameter 65 summary's flags octet.
namespace capability_flag {
inline constexpr std::uint8_t item74_bit0 = 0x01;
inline constexpr std::uint8_t item75_marker = 0x02;
}  // namespace capability_flag

}  // namespace kesta::session

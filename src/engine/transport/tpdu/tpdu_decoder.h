// The decoder of ISO 8073 TPDUs shared by both transport entities. `tdecode` takes the next TPDU off the front of the
// received NSDU, finds the transport connection it belongs to through the current entity's spec hook, verifies the
// checksum, checks the fixed and the variable part against ISO 8073 clause 13 and fills the decoded record; the user
// data is left as a chain of its own. A TPDU without data is cut off the front, so that TPDUs concatenated in one
// NSDU (clause 6.4) are decoded one call at a time.
//
// The buffer is never read past its end: the LI is checked against the octets received and against the fixed part
// of its type before any field behind it is read.
#pragma once

#include <array>
#include <cstdint>

#include "base/counted_octets.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::transport {

using kernel::BufferChain;

/// `tabpdu_kind`: what `tdecode` found, the index into an entity's table of TPDU handlers.
enum class tabpdu_kind : std::uint8_t {
    protocol_error = 0,  ///< Malformed, as found by the decoder of its type.
    cc = 1,
    dr = 2,
    dc = 3,
    dt = 4,
    ak = 5,
    ed = 6,
    ea = 7,
    cr = 8,
    no_connection = 9,  ///< For no connection; dropped.
    cc_unknown = 10,    ///< A CC whose DST-REF matches no connection.
    dr_unknown = 11,    ///< A DR whose DST-REF matches no connection.
    malformed = 12,
    checksum_error = 13,
    rj = 14,
    cc_class_too_high = 15,  ///< A CC selecting a class above 4; its buffer is released.
};
inline constexpr std::size_t tabpdu_kind_count = 16;

/// The flow control confirmation state of a decoded AK (`fcc`).
enum class FlowControlConfirmation : std::uint8_t {
    absent = 0,        ///< Class 4, no confirmation parameter.
    present = 1,       ///< Class 4, the parameter is there.
    not_examined = 2,  ///< Not a class 4 connection.
};

/// `tpdu_dec`: the decoded TPDU. Every field but `nc_ctx` and `rest` is set afresh by each `tdecode`; the kinds
/// named fill a field, the others leave it zero.
struct tpdu_dec {
    /// The network connection context whose NSDU is being decoded (set by the connection-mode entity).
    void* nc_ctx = nullptr;
    /// What is left of the NSDU to decode (kept by the caller between calls).
    BufferChain rest;
    /// User data of CR, CC, DR, DT and ED; empty when there is none. A handler that keeps it moves it out.
    BufferChain udata;
    /// CR, CC: the largest TPDU size in octets; 128 without the parameter.
    std::int32_t tpdu_size = 0;
    /// DT: TPDU-NR; ED, EA: ED-TPDU-NR; AK, RJ: YR-TU-NR (7 bits); CR, CC: the reassignment time.
    std::uint32_t nr = 0;
    /// The credit of CR, CC, AK and RJ (an extended AK: its 16-bit credit).
    std::uint32_t cdt = 0;
    /// Extended formats: the 31-bit number of DT, ED, AK, EA and RJ.
    std::uint64_t ext_nr = 0;
    /// CR, CC: the acknowledgement time; a class 4 AK: its subsequence number, 0 without one.
    std::int32_t ack_time = 0;
    std::uint16_t dst_ref = 0;  ///< Every kind whose LI covers it.
    std::uint16_t src_ref = 0;  ///< CR, CC, DR, DC.
    /// CR, CC: the class and options (`class_option`): a CR gives the class this system may accept, a CC the class
    /// the peer selected (class 4 as 0x40); class 0 gives 0. A CC of a class above 4: the octet as received.
    std::uint8_t class_opt = 0;
    std::uint8_t eot = 0;                                           ///< DT: `end_of_tsdu` when set; ED: always.
    std::uint8_t reason = 0;                                        ///< DR: the disconnect reason.
    FlowControlConfirmation fcc = FlowControlConfirmation::absent;  ///< AK and RJ.
    CountedOctets<32> called_tsel;                                  ///< CR, CC.
    CountedOctets<32> calling_tsel;                                 ///< CR, CC.
    /// CR, CC: every other parameter (protection and those not known), whole, in arrival order.
    std::uint8_t xparm_len = 0;
    std::array<std::uint8_t, 64> xparm{};
    /// The first octets of the TPDU: LI, code, DST-REF ... (the extended numbers in their standard order).
    std::uint8_t hdr_len = 0;
    std::array<std::uint8_t, 16> hdr{};
    CountedOctets<24> throughput;    ///< CR, CC.
    CountedOctets<2> priority;       ///< CR, CC.
    CountedOctets<3> residual_err;   ///< CR, CC.
    CountedOctets<8> transit_delay;  ///< CR, CC.

    /// The parameters kept whole in `xparm`.
    OctetSpan kept_parameters() const { return OctetSpan{xparm}.first(xparm_len); }
};

/// The operation of an entity's spec hook that finds the connection of a received TPDU (all but a CR).
inline constexpr int spec_find_connection = 1;

/// `specpar`: the request block of that operation.
struct specpar {
    /// In: the DST-REF of the TPDU, and its first octets (`hdr`) for an entity that needs more to decide.
    std::uint16_t dst_ref = 0;
    const tpdu_dec* decoded = nullptr;
    /// Out: the transport connection context, or null when none is found.
    void* sp_ctx = nullptr;
    /// Out, when found: the connection's option octet (`class_option`: extended formats, checksum, class 4 marker).
    std::uint8_t sp_options = 0;
    /// Out, when found: the connection codes its numbers in the alternative byte order.
    bool sp_altfmt = false;
};

/// `tdecode`: decodes the TPDU at the front of `nsdu` into `record` and says what it is. `mode` is 0 when only
/// class 0 can be in use (a network connection without multiplexing), otherwise the option octet of the network
/// connection, or `class_option::class4_marker` for the class 4 entity over the connectionless network service.
///
/// Afterwards `nsdu` holds what follows the TPDU (empty when nothing does, or when the TPDU's data was taken). Once a
/// connection is found `GCCP` is it, also for `protocol_error`; for a TPDU of no acceptable type, and for kinds 8 to
/// 11 and 13, `GCCP` is as the caller set it. `checksum_error` and `malformed` leave `nsdu` untouched, but for a TPDU
/// for no connection on a class 0 network connection; such a TPDU (kinds 9 to 11) is consumed as ISO 8073 wants: a
/// DT, ED, DR or CC with all that follows it, an AK, EA, RJ or DC alone.
tabpdu_kind tdecode(BufferChain& nsdu, std::uint8_t mode, tpdu_dec& record);

}  // namespace kesta::transport

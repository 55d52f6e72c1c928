// `t4xcb`: the connection context of the class 4 entity, its states, and the option bits it keeps. The fields carry
// the names of the protocol's state variables (ISO 8073 clause 12.2), which every handler tests for itself: there
// is no state table.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/counted_octets.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/transport/class4/network_seam.h"
#include "engine/transport/primitives/connection_report.h"
#include "engine/transport/tpdu/early_dts.h"
#include "engine/transport/tpdu/receive_queue.h"
#include "engine/transport/tpdu/sequence.h"
#include "engine/transport/tpdu/tpdu_coder.h"

namespace kesta::transport::class4 {

/// `state`: where a connection stands. The debug texts call 3 "twfcc" and 5 "topen".
namespace state {
inline constexpr std::int32_t cc_sent = 2;       ///< The peer's first TPDU after our CC awaited.
inline constexpr std::int32_t cr_sent = 3;       ///< CC awaited.
inline constexpr std::int32_t cr_indicated = 4;  ///< The user's T-CONNECT response awaited.
inline constexpr std::int32_t open = 5;          ///< Data transfer.
inline constexpr std::int32_t dr_sent = 6;       ///< DC awaited.
}  // namespace state

/// Bits of `clopt`, the class and option octet.
namespace clopt_bit {
inline constexpr std::uint8_t expedited = 0x01;
inline constexpr std::uint8_t extended = 0x02;
inline constexpr std::uint8_t checksum = 0x04;
inline constexpr std::uint8_t class4 = 0x40;
/// What a connection keeps of a CR's or CC's class and options.
inline constexpr std::uint8_t kept = 0x4F;
/// What its user is told of them: the class and expedited data.
inline constexpr std::uint8_t for_user = class4 | expedited;
}  // namespace clopt_bit

/// The octets of a DT header in the normal format: LI, code, DST-REF and TPDU-NR with EOT (ISO 8073 clause 13.7).
inline constexpr std::int32_t normal_dt_header = 5;
/// What the extended formats add to the normal DT header: three more octets of TPDU-NR.
inline constexpr std::int32_t extended_numbers_extra = 3;

/// A remote transport address: the TSEL, then the NSAP, each length-prefixed.
struct RemoteAddress {
    CountedOctets<32> tsel;
    CountedOctets<20> nsap;
};

struct t4xcb : kernel::xcb {
    std::int32_t state = 0;
    std::uint64_t status = 0;  ///< For reports; the state is OR-ed in from bit 24 when reported.
    // Sending (ISO 8073 clause 12.2.3.8).
    std::uint64_t sndnxt = 0;  ///< The next DT to transmit, new or again.
    std::uint64_t sndlwe = 0;  ///< The oldest unacknowledged DT.
    std::uint64_t sndupw = 0;  ///< The upper window edge the peer granted.
    std::uint64_t sndnew = 0;  ///< The number the next never-sent DT carries.
    // Receiving.
    std::uint64_t rcvnxt = 0;  ///< The next DT expected.
    std::uint64_t rcvupw = 0;  ///< The upper edge of the window granted to the peer.
    std::uint64_t edsndnr = 0;
    std::uint64_t edrcvnr = 0;
    SequenceSpace space = SequenceSpace::normal();  ///< `seqmask`, `seqmod`.
    std::uint32_t aksubseq = 0;
    std::int32_t tpdusz = 0;
    std::int32_t tidusz = 0;
    std::int32_t sap = 0;            ///< The user's transport SAP.
    std::int32_t netsap = 0;         ///< The CLNP SAP word of every send.
    kernel::chcb* userch = nullptr;  ///< Null once the user has been told of the end.
    CountedOctets<32> ltsel;
    std::uint16_t locref = 0;
    std::uint16_t remref = 0;
    std::uint8_t clopt = 0;
    bool edout = false;
    bool edin = false;
    bool busy = false;  ///< A T-READY indication is owed to the user.
    std::uint8_t conflags = 0;
    std::uint8_t qos = 0;
    std::uint8_t ipopt = 0;
    RemoteAddress remaddr;
    bool altfmt = false;
    std::uint16_t rcvwin = 0;
    std::uint16_t prio = 0;
    std::uint16_t aklen = 0;
    /// Initiator: the T-CONNECT user data, then the CR; responder: the CC; later the DR. Kept for retransmission.
    BufferChain crcopy;
    BufferChain edcopy;  ///< The ED until its EA.
    /// DTs built and not yet acknowledged, in number order from `sndlwe`.
    std::deque<BufferChain> sndq;
    std::deque<BufferChain> pendq;  ///< TSDUs waiting for room in the send queue.
    ReceiveQueue rcvq{PieceRule::odd_size_early};
    EarlyDts rcvseg;
    std::int16_t tcccount = 0;  ///< Sends of the TPDU under `rettim`; -1 inside AK processing: restart it.
    kernel::timcb rettim;
    std::int16_t tccnbw = 0;  ///< Window periods since the peer last sent anything.
    std::int16_t tccnbd = 0;  ///< DTs accepted and not yet acknowledged.
    std::uint16_t rto = 0;
    std::uint16_t winto = 0;
    std::uint16_t akto = 0;
    RouteHint rthint;
    kernel::timcb wintim;
    /// `GTIME` when the DT being timed was first sent; empty while none is timed. (The clock reads 0 in the engine's
    /// first tick, so 0 cannot mean "none".)
    std::optional<std::uint64_t> rttstart;
    std::uint64_t rttseq = 0;
    std::int64_t srtt = 0;
    std::int64_t rttvar = 0;
    std::uint16_t cwnd = 1;
    std::uint16_t cwndcnt = 0;
    std::uint16_t ssthresh = 0xFFFF;
    std::uint16_t dupaks = 0;

    bool extended() const { return (clopt & clopt_bit::extended) != 0; }
    bool checksummed() const { return (clopt & clopt_bit::checksum) != 0; }
    bool expedited() const { return (clopt & clopt_bit::expedited) != 0; }
    /// The most user data one DT carries: `tpdusz` already leaves out the checksum and the longer numbers.
    std::int32_t dt_data_limit() const { return tpdusz - normal_dt_header; }
    Numbering numbering() const {
        return !extended() ? Numbering::normal : altfmt ? Numbering::alternative : Numbering::extended;
    }
    /// `sndcur`: the place in the send queue of the first DT not transmitted since the queue was built or rewound,
    /// which is the one numbered `sndnxt`.
    std::size_t sndcur() const { return static_cast<std::size_t>(space.ahead(sndnxt, sndlwe)); }
    /// Whether DTs wait in the send queue to be transmitted.
    bool dts_waiting() const { return sndcur() < sndq.size(); }
    std::int16_t sndqn() const { return static_cast<std::int16_t>(sndq.size()); }
};

}  // namespace kesta::transport::class4

// `trxcb`: the one connection context of the entity, in one of two roles. A transport connection (TC) carries the
// state variables of ISO 8073 clause 12.2 for classes 0 to 4; a network connection (NC) carries the queue of TPDUs
// waiting for the network entity and the list of the TCs multiplexed on it. Both share a head: the state, the SAP,
// the class and option octet and the context's only timer.
#pragma once

#include <cstdint>
#include <deque>
#include <variant>

#include "base/counted_octets.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/transport/tpdu/early_dts.h"
#include "engine/transport/tpdu/receive_queue.h"

namespace kesta::transport::cons {

using kernel::BufferChain;

/// States of a TC.
namespace tc_state {
inline constexpr std::int32_t interrupted = 1;   ///< Its NC was lost; waiting for it to be re-opened.
inline constexpr std::int32_t awaiting_nc = 2;   ///< Its NC must open before the CR goes.
inline constexpr std::int32_t cr_sent = 3;       ///< CC awaited.
inline constexpr std::int32_t cr_indicated = 4;  ///< The user's T-CONNECT response awaited.
inline constexpr std::int32_t open = 5;          ///< Data transfer.
inline constexpr std::int32_t dr_sent = 6;       ///< DC (or DR) awaited.
inline constexpr std::int32_t closing = 7;       ///< The user disconnected before the CC: it is answered by DR.
inline constexpr std::int32_t awaiting_cc = 8;   ///< Waits for the first CR on its NC, which may end in class 0.
}  // namespace tc_state

/// States of an NC.
namespace nc_state {
inline constexpr std::int32_t open = 9;
inline constexpr std::int32_t connecting = 11;  ///< N-CONNECT requested, also while a lost NC waits to re-open.
inline constexpr std::int32_t resetting = 12;   ///< N-RESET requested: nothing is sent or received.
}  // namespace nc_state

/// Bits of `clopt`: the class and options of a TC, what the TCs of an NC use.
namespace clopt_bit {
inline constexpr std::uint8_t expedited = 0x01;
inline constexpr std::uint8_t checksum = 0x04;
inline constexpr std::uint8_t references = 0x20;  ///< Classes 2 to 4.
inline constexpr std::uint8_t class0_alternative = 0x80;
/// What a TC tells its user of its class and options.
inline constexpr std::uint8_t for_user = 0xA1;
}  // namespace clopt_bit

/// Bits of `clmode`: the class 3 and 4 marks and the timers a TC runs.
namespace clmode_bit {
inline constexpr std::uint8_t ttr = 0x01;           ///< Reassignment in progress (TTR runs).
inline constexpr std::uint8_t twr = 0x02;           ///< Waiting for the peer to reassign (TWR runs).
inline constexpr std::uint8_t ttr_extended = 0x04;  ///< The TTR period was extended once.
inline constexpr std::uint8_t retransmission = 0x08;
inline constexpr std::uint8_t class3 = 0x10;
inline constexpr std::uint8_t inactivity = 0x20;
inline constexpr std::uint8_t class4 = 0x40;
inline constexpr std::uint8_t periodic_ak = 0x80;
inline constexpr std::uint8_t classes = class3 | class4;
inline constexpr std::uint8_t reassigning = ttr | twr | ttr_extended;
}  // namespace clmode_bit

/// The status word's bit of an established TC, and its mark of the accepting side.
inline constexpr std::uint64_t established_bit = 0x40000000;
inline constexpr std::uint64_t accepting_side = 0x8000;

struct trxcb;

/// A DT sent and held until it is acknowledged (classes 3 and 4).
struct HeldDt {
    std::uint8_t number = 0;
    BufferChain tpdu;
};

/// A TPDU waiting for the N-READY that lets it go; counted when it answers received traffic.
struct QueuedTpdu {
    BufferChain tpdu;
    bool counted = false;
};

/// The remote transport address of a TC.
struct RemoteAddress {
    CountedOctets<32> tsel;
    CountedOctets<20> nsap;
};

struct TransportRole {
    std::uint64_t status = 0;   ///< For reports; the state is OR-ed in from bit 24 when reported.
    std::int32_t sndnxt = 0;    ///< The next DT to send, modulo 128.
    std::int32_t sndupw = 0;    ///< The upper edge of the send window the peer granted.
    std::int32_t sndunack = 0;  ///< The lowest DT not yet acknowledged.
    std::int32_t rcvnxt = 0;    ///< The next DT expected.
    /// The credit granted at establishment; after the first AK the upper edge of the receive window.
    std::int32_t rcvcdt = 0;
    std::int32_t tpdusz = 0;
    std::int32_t tidusz = 0;
    std::int32_t netsap = 0;         ///< The network SAP of the local NSAP.
    trxcb* nc = nullptr;             ///< Null while the TC awaits reassignment.
    kernel::chcb* userch = nullptr;  ///< Null once the user has been told of the end.
    CountedOctets<32> ltsel;
    RemoteAddress remaddr;
    trxcb* next = nullptr;  ///< Neighbours on the NC's list.
    trxcb* prev = nullptr;
    std::uint16_t locref = 0;
    std::uint16_t remref = 0;
    bool edout = false;     ///< An ED was sent and its EA is awaited.
    bool edin = false;      ///< An ED was indicated and the user's T-EXPEDITED-READY is awaited.
    bool busy = false;      ///< A TSDU is not yet wholly cut into DTs.
    std::uint8_t nofc = 0;  ///< 0x08: class 2 without explicit flow control.
    std::uint8_t lastcdt = 0;
    std::uint16_t prio = 0;
    std::uint8_t clmode = 0;
    std::uint8_t ednum = 0;      ///< Class 4: the next ED expected; class 3: the last ED delivered.
    std::uint8_t ednum_snd = 0;  ///< The next ED to send.
    /// The T-CONNECT user data until the CR or CC is built, then the TSDU not yet cut into DTs.
    BufferChain pending;
    /// The user's extra CR parameters, from the T-CONNECT request until the CR is built.
    CountedOctets<32> cr_parameters;
    ReceiveQueue rcvq;
    EarlyDts rcvseg;     ///< Class 4: DTs received ahead of their turn.
    BufferChain crcopy;  ///< The last CR, CC or DR, kept for repetition or reassignment.
    BufferChain edcopy;  ///< The ED until its EA.
    std::deque<HeldDt> holdq;
    std::int32_t retry = 0;  ///< Class 4: sends under the timer; class 3: the reassignment wait in tenths.
    std::int32_t idle = 0;   ///< Class 4: supervision periods without traffic.

    bool class4() const { return (clmode & clmode_bit::class4) != 0; }
    bool class3() const { return (clmode & clmode_bit::class3) != 0; }
};

struct NetworkRole {
    kernel::chcb* netch = nullptr;  ///< Null while closed.
    std::deque<QueuedTpdu> sendq;
    std::int32_t sendqn = 0;  ///< Counted TPDUs in the queue.
    trxcb* first = nullptr;
    trxcb* last = nullptr;
    std::int32_t nbtc = 0;  ///< TCs assigned.
    std::uint8_t maxmux = 0;
    CountedOctets<20> remaddr;  ///< The remote NSAP.
    bool busy = false;          ///< An N-DATA request is outstanding.
    bool rdypend = false;       ///< An N-READY request is owed to the network entity.
    std::int32_t retry = 0;     ///< Attempts made to re-open it.
};

struct trxcb : kernel::xcb {
    std::int32_t state = 0;
    std::int32_t sap = 0;  ///< TC: the transport SAP; NC: the network SAP.
    /// TC: this side issued the T-CONNECT request; NC: this side issued the N-CONNECT request.
    std::uint8_t initiator = 0;
    std::uint8_t reason = 0;  ///< TC: for the T-DISCONNECT indication; NC: given to its TCs when it is lost.
    /// TC: class and options (`clopt_bit`); NC: 0x20 when its TCs use references, 0x80 while its first CR may still
    /// fall back to class 0, 0 for class 0.
    std::uint8_t clopt = 0;
    std::uint8_t ttx = 0;  ///< A teletex network connection (one-octet protocol identifier, class 0 only).
    std::uint8_t qos = 0;
    kernel::timcb timer;
    std::variant<TransportRole, NetworkRole> role;

    bool is_tc() const { return std::holds_alternative<TransportRole>(role); }
    TransportRole& tc() { return std::get<TransportRole>(role); }
    const TransportRole& tc() const { return std::get<TransportRole>(role); }
    NetworkRole& nc() { return std::get<NetworkRole>(role); }
    const NetworkRole& nc() const { return std::get<NetworkRole>(role); }
    void become_nc() { role.emplace<NetworkRole>(); }
};

}  // namespace kesta::transport::cons

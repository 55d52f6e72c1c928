// The session connection context `sescb`, its states, and the configuration record `CD_50` of the session entity.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "base/counted_octets.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/timer_wheel.h"

namespace kesta::session {

using kernel::BufferChain;

/// `scstate`: where a session connection stands. Handlers test it themselves; there is no state table.
namespace state {
inline constexpr int idle = 0;                  ///< A transport connection waits for a CN, or is kept for reuse.
inline constexpr int transport_connecting = 1;  ///< T-CONNECT sent; the CN waits in the send queue.
inline constexpr int connecting = 2;            ///< CN sent, waiting for AC or RF.
inline constexpr int releasing = 3;             ///< FN sent, waiting for DN or NF.
inline constexpr int major_sync_sent = 4;       ///< MAP or AE sent, waiting for MAA or AEA.
inline constexpr int resynchronizing = 5;       ///< RS or AI sent, waiting for RA or AIA.
inline constexpr int discarding = 6;            ///< AD sent, waiting for ADA.
inline constexpr int connect_indicated = 8;     ///< CN received, waiting for the user's response.
inline constexpr int release_indicated = 9;     ///< FN received, waiting for the user's response.
inline constexpr int major_sync_indicated = 10;
inline constexpr int resynchronize_indicated = 11;  ///< RS or AI indicated, waiting for the response.
inline constexpr int discard_indicated = 12;
inline constexpr int data_transfer = 13;
inline constexpr int closing = 16;        ///< AB, RF or DN sent; waiting for AA, T-DISCONNECT or the closing timer.
inline constexpr int control_given = 18;  ///< GTC sent, waiting for GTA.
inline constexpr int exception_sent = 19;
inline constexpr int exception_received = 20;
inline constexpr int capability_sent = 21;
inline constexpr int capability_indicated = 22;
}  // namespace state

/// A TSDU waiting for the transport: the chain, the value of its T-DATA request, and whether the user wants an
/// S-READY indication when it goes.
struct QueuedTsdu {
    BufferChain chain;
    std::uint8_t end_of_tsdu = 0;
    std::uint8_t ready_wanted = 0;
};

/// `sescb`: one session connection.
struct sescb : kernel::xcb {
    std::int32_t scstate = state::idle;
    std::int32_t sctsize = 0;  ///< Passed up as "Size".
    std::int32_t sctsap = 0;   ///< The transport SAP: the parent of the session SAP.
    std::int32_t scssap = 0;   ///< The session SAP; -1 while the transport connection is kept for reuse.
    /// The remote address: length-prefixed session selector, transport selector and NSAP.
    std::array<std::uint8_t, 76> scaddr{};
    kernel::chcb* scdown = nullptr;     ///< The channel to the transport provider.
    kernel::chcb* scup = nullptr;       ///< The channel to the session user.
    kernel::timcb sctimer;              ///< The connection's one timer; its routine is always `sto`.
    std::deque<QueuedTsdu> send_queue;  ///< `scsqhead`/`scsqtail`: TSDUs waiting for T-READY.
    BufferChain waiting_cn;             ///< The CN that waits for the T-CONNECT confirm; not counted in the queue.
    std::int32_t scsqmax = 0;           ///< The send queue limit.
    std::uint8_t scrdyask = 0;          ///< 0x80 of the current request's code word.
    std::int32_t scrdyowed = 0;         ///< S-READY indications that wait for room in the send queue.
    std::uint8_t scaborted = 0;         ///< `sger` ran: the handler that called stops.
    std::uint8_t scvact = 0;            ///< Vact: an activity is in progress.
    std::uint8_t scfnsent = 0;          ///< This side's FN is out during a release collision.
    std::uint8_t scvsc = 0;             ///< Vsc: this side may answer minor synchronisation points.
    std::uint8_t scgtcind = 0;          ///< An S-CONTROL-GIVE indication awaits its response.
    std::uint8_t scabkeep = 0;          ///< An AB that keeps the transport connection was sent.
    std::uint8_t scexpok = 0;           ///< Transport expedited data is in use: PR SPDUs are sent and expected.
    std::uint8_t scrlkeep = 0;          ///< This side's FN asks to keep the transport connection.
    std::uint8_t scaccept = 0;          ///< This side accepted the transport connection.
    std::uint8_t scrlconf = 0;          ///< Release collision: this side's release was confirmed to the user.
    std::uint8_t scsrv40 = 0;           ///< Bit 0x40 of this side's "Srv".
    std::int64_t scva = 0;              ///< V(A): the lowest serial number awaiting confirmation.
    std::int64_t scvm = 0;              ///< V(M): the next serial number; -1 without synchronisation.
    std::int64_t scvr = 0;              ///< V(R): the lowest serial number a restart may go back to.
    std::int64_t scrssn = 0;            ///< The serial number of the resynchronisation in progress.
    std::uint8_t scfuh = 0;             ///< Functional units, high octet.
    std::uint8_t scful = 0;             ///< Functional units, low octet.
    std::uint8_t sctkown = 0;           ///< Tokens this side owns.
    std::uint8_t sctkreq = 0;  ///< Tokens of the current primitive; while connecting, extended concatenation proposed.
    /// While connecting the token setting; then 1 when extended concatenation is agreed; during a resynchronisation
    /// the token setting proposed.
    std::uint8_t sctkpos = 0;
    std::uint8_t sctkav = 0;                 ///< Tokens available: two-bit masks while connecting, token bits after.
    std::uint8_t scver = 0;                  ///< Versions proposed (bits), then the version agreed (1 or 2).
    std::uint8_t sctbusy = 0;                ///< A T-DATA request awaits its T-READY indication.
    std::uint8_t sctrdy = 0;                 ///< A T-READY request is owed to the transport.
    std::uint8_t scxbusy = 0;                ///< A T-EXPEDITED-DATA request awaits its T-EXPEDITED-READY indication.
    std::uint8_t scxrdy = 0;                 ///< A T-EXPEDITED-READY request is owed.
    std::uint8_t scrstype = 0;               ///< The resynchronisation in progress: its type | 0x80; 0 none.
    std::uint8_t scprn = 0;                  ///< Received PR SPDUs not yet matched.
    std::uint8_t scpri = 0;                  ///< The index of the oldest of them in the ring.
    std::array<std::uint8_t, 6> scprring{};  ///< The prepare types they announce.
    std::deque<BufferChain> scxq;            ///< SPDUs waiting for T-EXPEDITED-READY.
    BufferChain scxhold;                     ///< EX user data received before the AC.
    BufferChain partial_tsdu;                ///< The pieces of a TSDU that is decoded once it is whole.
    std::uint8_t scrxseg = 0;                ///< Receive continuation (`receive_continuation`).
    std::uint8_t scsegsend = 0;              ///< An SSDU is being sent in pieces: 1 S-DATA, 2 S-TYPED-DATA.
    std::uint8_t scqos = 0;                  ///< The quality octet of the T-CONNECT.
    /// Extended concatenation is agreed; kept apart from `sctkpos`, which a resynchronisation rewrites.
    std::uint8_t extended_concatenation = 0;

    sescb() = default;
    sescb(const sescb&) = delete;
    sescb& operator=(const sescb&) = delete;
    ~sescb();

    std::int32_t scsqcount() const { return static_cast<std::int32_t>(send_queue.size()); }
    bool owns(std::uint8_t tokens) const { return (sctkown & tokens) == tokens; }
    bool has(std::uint8_t low_units) const { return (scful & low_units) != 0; }
    bool has_high(std::uint8_t high_units) const { return (scfuh & high_units) != 0; }
};

/// Values of `scrxseg`.
namespace receive_continuation {
inline constexpr std::uint8_t data = 0x01;     ///< The DT being received continues in the next T-DATA.
inline constexpr std::uint8_t typed = 0x02;    ///< The TD being received continues.
inline constexpr std::uint8_t discard = 0x04;  ///< A PR for AB arrived: everything but AB is dropped.
}  // namespace receive_continuation

/// Values of `scsegsend`.
namespace segmented_send {
inline constexpr std::uint8_t data = 1;
inline constexpr std::uint8_t typed = 2;
}  // namespace segmented_send

/// Notes whether a context is released while a transfer it made is delivered at once: a user's direct hook may end
/// the connection before the transfer returns.
struct ContextWatch {
    explicit ContextWatch(const sescb* context);
    ~ContextWatch();
    ContextWatch(const ContextWatch&) = delete;
    ContextWatch& operator=(const ContextWatch&) = delete;

    const sescb* context;
    bool released = false;
    ContextWatch* outer;
};

/// Runs `transfer` and tells whether the context still lives.
template <class Transfer>
bool survives(const sescb* context, Transfer&& transfer) {
    ContextWatch watch{context};
    transfer();
    return !watch.released;
}

/// Values of `CD_50`.
namespace setting {
inline constexpr int closing_time = 0;     ///< "Time out(*10)".
inline constexpr int queue_limit = 1;      ///< "Max TSDU queue".
inline constexpr int reuse_initiator = 2;  ///< "T.O.reuse-i (*10s)".
inline constexpr int reuse_acceptor = 3;   ///< "T.O.reuse-a (*10s)".
}  // namespace setting

/// Bits of the first option octet of `CD_50`.
namespace first_option {
inline constexpr std::uint8_t version2 = 0x80;
inline constexpr std::uint8_t version1 = 0x40;
inline constexpr std::uint8_t extended_concatenation = 0x20;
inline constexpr std::uint8_t high_units = 0x07;  ///< Typed data, exceptions, capability data.
}  // namespace first_option

/// Bits of the third option octet of `CD_50`.
namespace reuse_option {
inline constexpr std::uint8_t accept = 0x01;     ///< Keep the transport connection when the peer asks.
inline constexpr std::uint8_t propose = 0x02;    ///< Ask the peer to keep it.
inline constexpr std::uint8_t try_reuse = 0x04;  ///< An S-CONNECT request looks for a kept one first.
inline constexpr std::uint8_t selectors_in_ac = 0x08;
inline constexpr std::uint8_t always_expedited = 0x10;
}  // namespace reuse_option

/// `CD_50`: the session entity's configuration record.
struct SessionConfiguration : kernel::ConfigurationHead {
    std::array<std::uint8_t, 4> values{6, 5, 3, 3};
    std::array<std::uint8_t, 3> options{0xFF, 0xFF, 0x00};
    kernel::EntitySettings shown;

    SessionConfiguration();
    /// Puts the values and options back as shipped.
    void restore_defaults();
    std::uint8_t value(int index) const { return values[static_cast<std::size_t>(index)]; }
    /// A timer value of the record in tenths of a second.
    std::int64_t time(int index) const { return std::int64_t{value(index)} * 100; }
};

extern SessionConfiguration CD_50;

/// Index of the entity's own counters (16-bit) and of the data counters (32-bit, entity and connection).
namespace counter {
inline constexpr int established = 0;
inline constexpr int refused = 1;
inline constexpr int released = 2;
inline constexpr int aborted = 3;
inline constexpr int peak_channels = 4;
inline constexpr int entity16 = 5;
inline constexpr int octets_sent = 0;
inline constexpr int octets_received = 1;
inline constexpr int ssdus_sent = 2;
inline constexpr int ssdus_received = 3;
inline constexpr int data32 = 4;
}  // namespace counter

}  // namespace kesta::session

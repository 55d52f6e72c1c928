// The routines of the class 4 entity and what they share: the decoded TPDU, the NSDU being processed, the sends to
// the network layer and the ends of a connection. Each handler acts on the connection given and the current
// interaction `GIP` or the decoded TPDU; after a routine that may end the connection (`t4per`, `t4uer`, `t4bye`,
// `t4kill`) the handler touches the connection no more.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/debug_ring.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/context.h"
#include "engine/transport/primitives/entity_counters.h"
#include "engine/transport/tpdu/tpdu_decoder.h"

namespace kesta::transport::class4 {

using kernel::BufferChain;

/// The NSDU whose TPDUs are being processed: where it came from and how.
struct Arrival {
    std::uint32_t sap_word = 0;
    CountedOctets<32> source;  ///< Its source NSAP.
    /// False when the source NSAP is longer than `source` holds: no connection or unit data can be for it. (One
    /// that fits here and is longer than a transport address, 20 octets, is refused where the address is built.)
    bool source_fits = true;
    std::uint8_t option = 0;
};

/// DR reasons sent (ISO 8073 clause 13.5.3 d).
namespace dr_reason {
inline constexpr std::uint8_t normal = 0x80;
inline constexpr std::uint8_t protocol_error = 0x85;
inline constexpr std::uint8_t congestion = 0x01;
inline constexpr std::uint8_t not_attached = 0x02;
inline constexpr std::uint8_t unknown_address = 0x03;
inline constexpr std::uint8_t unspecified = 0x00;
}  // namespace dr_reason

/// `tpdu_dec`: the decoded TPDU (the PDU work area of the entity).
tpdu_dec& decoded();
Arrival& arrival();
/// `locreas`: the reason given to the user when `t4clear` tells it of the end.
extern std::uint8_t locreas;

/// Counters of the entity's and the connections' blocks.
namespace counter {
using namespace kesta::transport::counter;
inline constexpr int entity16 = 5;
inline constexpr int context16 = 1;  ///< DTs retransmitted.
inline constexpr int context32 = 4;
}  // namespace counter
void count_retransmission(t4xcb* ctx);

/// Appends a text to the debug text ring.
template <class... Args>
void debug(std::string_view format, const Args&... args) {
    kernel::debug_text(format, args...);
}

/// What a TPDU of the connection adds to its header: the checksum when the connection uses it.
inline HeaderAdditions with_checksum(const t4xcb* ctx, OctetSpan extra = {}) {
    return {ctx->checksummed(), extra};
}

/// Marks the entity at work on a connection (a request of its user, a timeout) while it lives. An NSDU the network
/// layer hands back meanwhile, as it does one sent to this node's own NSAP, waits until the work ends: no handler
/// may find the connection it works on changed or gone under it.
class AtWork {
public:
    AtWork();
    ~AtWork();
    AtWork(const AtWork&) = delete;
    AtWork& operator=(const AtWork&) = delete;
};

/// Hands an NSDU request to the network layer.
void send_to_network(NsduRequest request);

// Sends (sending.cpp).
/// `ip_send` of a TPDU (or a burst) to the connection's peer.
void send_nsdu(t4xcb* ctx, BufferChain tpdus);
/// `t4send`: sends under the retransmission timer, counting the sends.
void t4send(t4xcb* ctx, BufferChain tpdu);
/// `t4csend`: sends, and starts the timer unless it runs.
void t4csend(t4xcb* ctx, BufferChain tpdu);
/// Sends a copy of a TPDU kept until it is answered, as `t4csend` does; without a buffer for the copy, the
/// retransmission timer is started all the same, and its expiry sends it.
void send_kept(t4xcb* ctx, const BufferChain& kept);
/// `t4ssend`: sends without a timer.
void t4ssend(t4xcb* ctx, BufferChain tpdu);
/// `t4sndspur`: sends a TPDU of no connection back to the sender of the NSDU being processed.
void t4sndspur(BufferChain tpdu, std::uint8_t option);
/// Cuts the data into DTs, queues them and transmits what the windows allow; false when a shortage ended the
/// connection.
bool t4dtasend(t4xcb* ctx, BufferChain data);
/// Transmits DTs from `sndcur` while `room` lasts, as one burst; the number transmitted.
int transmit_burst(t4xcb* ctx, std::int64_t room);
/// The room the congestion window leaves: unlimited when the inactivity setting switches it off.
std::int64_t congestion_room(const t4xcb* ctx);
/// Hands the pending TSDUs to the send queue once it has room again; false when a shortage ended the connection.
bool send_pending(t4xcb* ctx);
void ptdtarq(t4xcb* ctx);
void pak(t4xcb* ctx);
/// What an AK says.
struct AkFields {
    std::uint64_t nr = 0;  ///< YR-TU-NR.
    std::uint32_t credit = 0;
    std::uint32_t subsequence = 0;
    bool confirmation = false;  ///< It carried a flow control confirmation.
};
/// An AK of an open connection, for the full handler and the fast path alike: duplicates, the window update, the
/// release of acknowledged DTs and the sending the windows then allow (ISO 8073 clause 12.2.3.8).
void apply_ak(t4xcb* ctx, const AkFields& ak);

// Retransmission and the congestion window (retransmission.cpp).
void tr4icw(t4xcb* ctx);
void tr4ocw(t4xcb* ctx, std::uint64_t acknowledged);
void tr4rto(t4xcb* ctx, bool go_back);
void ttoret();
void start_retransmission_timer(t4xcb* ctx);

// Receiving (receiving.cpp).
void pdt(t4xcb* ctx);
/// An in-sequence DT, for the full handler and the fast path alike: counted, into the receive queue, delivered
/// and acknowledged as the policy says. False when it ended the connection.
bool accept_dt(t4xcb* ctx, BufferChain dt, DtEnd end, bool acknowledge);
void t4give(t4xcb* ctx);
void ptrdyrq(t4xcb* ctx);
enum class AkKind { after_ready = 0, after_dt = 1, now = 2, piggy_back = 3 };
/// `t4sndak`: an AK as `kind` says; the piggy-back kind builds it in front of the DT `dt`. `confirmation` is a flow
/// control confirmation for the AK to carry.
void t4sndak(t4xcb* ctx, AkKind kind, BufferChain* dt = nullptr, OctetSpan confirmation = {});
void ttowin();
void t4piggy(t4xcb* ctx);
std::uint8_t t4compfl(t4xcb* ctx, std::uint8_t flags, bool initiating);
/// The credit the connection grants now.
std::uint16_t current_credit(const t4xcb* ctx);

// Expedited data (expedited.cpp).
void ptexprq(t4xcb* ctx);
void ptexrrq(t4xcb* ctx);
void ped(t4xcb* ctx);
void pea(t4xcb* ctx);

// Establishment and release (establishment.cpp).
void ptcnrq(t4xcb* ctx);
void ptconrs(t4xcb* ctx);
void ptdisrq(t4xcb* ctx);
void pcr(t4xcb* ctx);
void pcc(t4xcb* ctx);
void pdr(t4xcb* ctx);
void pdc(t4xcb* ctx);
void pspcc(t4xcb* ctx);
void pspxcc(t4xcb* ctx);
void pspdr(t4xcb* ctx);
void pdrop(t4xcb* ctx);
void pdrop2(t4xcb* ctx);
void ptinvck(t4xcb* ctx);
void protocol_error(t4xcb* ctx);
void compcon(t4xcb* ctx);
void t4bye(t4xcb* ctx, std::uint8_t reason, BufferChain data = {});
/// Ends the connection of the entity's own accord: its user is told `user_reason`, its peer gets a DR with
/// `reason`, and the cause word of the end report tells of this end alone.
void end_connection(t4xcb* ctx, std::uint8_t user_reason, std::uint8_t reason);
void t4clear(t4xcb* ctx);
void t4kill(t4xcb* ctx);
/// `t4per`: reports a protocol error; ends the connection when the policy says so.
void t4per(t4xcb* ctx);
/// `t4uer`: reports an interface error and ends the connection.
void t4uer(t4xcb* ctx);
void t4crer(t4xcb* ctx, bool tpdu_alone);
t4xcb* t4ass();

// Connectionless transport (unitdata.cpp).
void trclrq();
/// Takes the UD at the front of `rest`; the NSDU is used up.
void take_unitdata(BufferChain& rest);

// The fast receive path (fast_path.cpp).
bool tr4hpr(BufferChain& rest);

// References and hooks (hooks.cpp).
t4xcb* tr4fnd(std::uint16_t reference);
/// `tr4cnum`: gives the connection its reference; false when its context number cannot be referenced.
bool tr4cnum(t4xcb* ctx);
std::int32_t t4_pdus();
std::uint16_t t4_crd(const t4xcb* ctx, std::uint16_t maximum);
/// Whether the remote NSAP of the connection is the one given.
bool from_peer(const t4xcb* ctx, OctetSpan nsap);
/// `t4_cfcc`: the flow control confirmation parameter (ISO 8073 clause 13.7.4) in the connection's numbering.
std::array<std::uint8_t, 10> t4_cfcc(const t4xcb* ctx, std::uint64_t lwe, std::uint32_t subsequence,
                                     std::uint32_t credit);
/// `t4_qos` and `t4_mqos`: the extra CR parameters, the priority parameter and then the user's; parameters that
/// begin with code 0xCD to 0xCF put the connection in the alternative numbering. False when the CR then carries
/// no checksum.
bool stage_cr_parameters(t4xcb* ctx, OctetSpan user_parameters);
/// `t4_xqos`: the extra CC parameters, the user's alone.
void stage_cc_parameters(OctetSpan user_parameters);
/// The extra parameters staged for the CR or CC being built.
OctetSpan extra_parameters();
/// `t4_iqs`: the priority of the CR being handled, 0 without the parameter.
std::uint16_t t4_iqs();

// Reports (report.cpp).
void t4rpcd(t4xcb* ctx, bool ending);
void t4show();
/// A record of the protocol errors and limits: entity, network SAP, context and state, then `more`.
void report_event(t4xcb* ctx, int record_class, int code, OctetSpan header = {});
/// The record of an interface error: entity, the interaction's code word, context and state.
void report_interface_error(const t4xcb* ctx);
/// The report of an established connection.
void report_established(t4xcb* ctx);

}  // namespace kesta::transport::class4

// The routines of the transport entity over the connection-mode network service and what they share: the decoded
// TPDU, the counters, the NC queue, the senders, and the routines that end connections. Each handler acts on the
// context given, the current interaction `GIP` or the decoded TPDU; after a routine that may free the context
// (`tper`, `tuer`, `tsmdis`, `ptkillc`, `tdeq`, `tkill2`, `tkillall`) the handler touches it no more.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "engine/kernel/buffer_chain.h"
#include "engine/transport/cons/configuration.h"
#include "engine/transport/cons/context.h"
#include "engine/transport/primitives/connect_request.h"
#include "engine/transport/primitives/entity_counters.h"
#include "engine/transport/tpdu/segmentation.h"
#include "engine/transport/tpdu/tpdu_coder.h"
#include "engine/transport/tpdu/tpdu_decoder.h"

namespace kesta::transport::cons {

/// DR reasons sent (ISO 8073 clause 13.5.3 d).
namespace dr_reason {
inline constexpr std::uint8_t unspecified = 0x00;
inline constexpr std::uint8_t congestion = 0x01;
inline constexpr std::uint8_t not_attached = 0x02;
inline constexpr std::uint8_t unknown_address = 0x03;
inline constexpr std::uint8_t normal = 0x80;
inline constexpr std::uint8_t duplicate_reference = 0x83;
inline constexpr std::uint8_t protocol_error = 0x85;
inline constexpr std::uint8_t reference_overflow = 0x88;
}  // namespace dr_reason

/// Reasons given to the user besides those of the transport service.
namespace user_reason {
inline constexpr std::uint8_t lost = 246;
}  // namespace user_reason

/// The cause word's mark of an event that came from the network side.
inline constexpr std::uint64_t from_network = 0x10000;

/// `tpdu_dec`: the PDU work area of the entity; its `nc_ctx` is the NC whose NSDU is being decoded.
tpdu_dec& decoded();
/// `noenq`: the DT senders keep the TC's place on its NC (the class 4 retransmission sets it).
extern bool noenq;

/// Counters of the entity's and the connections' blocks.
namespace counter {
using namespace kesta::transport::counter;
inline constexpr int resuming_confirms = 5;  ///< NC confirms that resumed waiting TCs.
inline constexpr int entity16 = 6;
inline constexpr int reassignments = 1;  ///< 16-bit, of a connection; 0 counts its retransmissions.
}  // namespace counter
/// Counts DTs to be sent again, in the entity's and the connection's counters.
void count_retransmissions(trxcb* tc, std::int64_t amount);

/// What a TPDU of the TC adds to its header: the checksum when the TC uses it.
inline HeaderAdditions with_checksum(const trxcb* tc, OctetSpan extra = {}) {
    return {(tc->clopt & clopt_bit::checksum) != 0, extra};
}
/// Whether the TC's NC exists and is open.
bool nc_open(const trxcb* tc);

// The entity (entity.cpp).
void enqpr(trxcb* nc, trxcb* tc);
/// Takes `tc` off its NC's list (not its count).
void unlink_tc(trxcb* nc, trxcb* tc);
void trepdcnx(trxcb* tc, bool ending);
/// The record of a protocol or interface error, or a class 4 limit: entity, NC, context and state, then `header`.
void report_event(trxcb* ctx, int record_class, int code, std::int32_t interaction_code, OctetSpan header = {});
/// The report of an established TC (193, 7), or of one resumed on a new NC (193, 11).
void report_established(trxcb* tc, int code);
/// `tto`: the connection timer.
void tto();

// The NC queue and N-DATA reception (nc_queue.cpp).
void tenqp(BufferChain tpdu, trxcb* nc, bool counted);
void tsend(trxcb* nc);
void tenqps(BufferChain tpdu, trxcb* nc, bool counted);
void tenqpfs(BufferChain tpdu, trxcb* nc);
void tublnt(trxcb* nc);
/// Queues the TPDUs of one transmission, not counted, and sends the first unless an N-DATA is outstanding.
void send_all(trxcb* nc, std::deque<BufferChain> tpdus);
/// Hands the decoded TPDU to the handler of its kind.
void dispatch_tpdu(tabpdu_kind kind);
void pndtaid(trxcb* nc);
void pnrdyid(trxcb* nc);
void pdrop(trxcb* ctx);
void tinvck(trxcb* ctx);

/// Cuts DTs off `data`: each carries at most `most` octets and is built by `build(piece, ends_tsdu)`; at most `limit`
/// are cut (negative: no limit). False when a shortage stopped the cutting.
template <class Build>
bool cut_dts(BufferChain& data, std::int32_t most, int limit, std::deque<BufferChain>& dts, Build build) {
    while (data && limit != 0) {
        DtData piece;
        if (next_dt_data(data, most, piece) != kernel::BufferStatus::done) return false;
        if (build(piece.data, piece.ends_tsdu) != kernel::BufferStatus::done) {
            kernel::osirelb(piece.data);
            return false;
        }
        dts.push_back(std::move(piece.data));
        if (limit > 0) --limit;
    }
    return true;
}

// Sending and expedited data (sending.cpp).
void ptdtarq(trxcb* tc);
void tdt0send(trxcb* tc, trxcb* nc);
void ptexprq(trxcb* tc);
void ptexrrq(trxcb* tc);
void ped(trxcb* tc);
void pea(trxcb* tc);
/// Sends a CR, CC or DR as its class keeps it: class 4 in `crcopy` under the class 4 timer, class 3 with a copy in
/// `crcopy` for reassignment, the others as they stand.
void send_kept_tpdu(trxcb* tc, BufferChain tpdu);
/// `t34send`: the first transmission of a class 4 CR, CC or DR kept in `crcopy`, under the class 4 timer.
void t34send(trxcb* tc);
/// `t34ssend`: queues the TPDU if the NC is open, otherwise drops it.
void t34ssend(trxcb* tc, BufferChain tpdu, bool counted = false);
/// `t34tsend`: queues a copy of the TPDU if the NC is open.
void t34tsend(trxcb* tc, const BufferChain& tpdu);
void t3sct(trxcb* tc);
void t3sedrj(trxcb* tc);
void t3seddt(trxcb* tc);
void t4dotim(trxcb* tc);
void start_class4_timer(trxcb* tc);
void ttot4();
/// Classes 3 and 4: builds DTs from `pending` and sends what the window allows, unless the NC is busy.
void send_held_and_pending(trxcb* tc);

// Receiving (receiving.cpp).
void pdt(trxcb* tc);
void pak(trxcb* tc);
void prj(trxcb* tc);
void ptrdyrq(trxcb* tc);
void tsendak(bool force, trxcb* tc, OctetSpan confirmation = {});

// Network connections (network_connections.cpp).
trxcb* tfindnet(int sap, trxcb* tc);
trxcb* tgetnet(int sap, trxcb* tc, std::uint8_t maxmux, std::uint8_t qos);
void tdeq(trxcb* tc);
void tendmpx(trxcb* tc);
void pnconid(trxcb* ctx);
void pnconcf(trxcb* nc);
void pndsid(trxcb* nc);
void pnrsid(trxcb* nc);
void pnrscf(trxcb* nc);
void ptndsm(trxcb* nc);
void ptnrsm(trxcb* nc);
/// Sends the N-CONNECT request of an NC on its channel.
void request_network_connection(trxcb* nc);
/// The reassignment check of DT, AK and EA; false when the TPDU is not to be processed further.
bool t3check(trxcb* tc);
void td3sn(trxcb* tc, trxcb* nc);
void td3hq(trxcb* tc);
void td3hn(trxcb* tc, trxcb* nc);
void ttottr();

// Establishment (establishment.cpp).
void ptcnrq(trxcb* ctx);
void ptcnrs(trxcb* tc);
void pcr(trxcb* nc);
void pcc(trxcb* tc);
void tsendcr(trxcb* tc);
trxcb* t34ass();
void t34comp(bool flag, trxcb* tc);

// Release and errors (release.cpp).
void ptdisrq(trxcb* tc);
void ptkillc(std::uint8_t reason, trxcb* tc, BufferChain data = {});
void tsmdis(std::uint8_t reason, std::uint8_t dr, trxcb* tc);
void pdr(trxcb* tc);
void pdc(trxcb* tc);
void pspcc(trxcb* nc);
void pspdr(trxcb* nc);
void tper(trxcb* ctx);
void tuer(trxcb* tc);
void tkill2(trxcb* ctx, bool flush);
void tkillall(trxcb* ctx);

// References and hooks (hooks.cpp).
/// `trscnum`: gives the TC its reference; false when its context number is beyond what a reference can name.
bool trscnum(trxcb* tc);
trxcb* context_of(std::uint16_t reference);
std::int32_t tr_pdus();
std::uint8_t tr_nfc(std::uint8_t qos);
std::uint8_t t_dec43();
std::uint8_t tr_crd(const trxcb* tc);
std::uint8_t tr_mux(std::uint8_t qos);
std::int64_t tr_tim(bool initiator, std::uint8_t limit);
std::int64_t tr_ctim();
std::uint16_t tr_iqs();
/// `tr_qos`: the extra CR parameters: the priority, then the user's.
void tr_qos(trxcb* tc);
/// `tr_xqos`: the extra CC parameters, the user's alone.
void tr_xqos(OctetSpan user_parameters);
/// Appends the reassignment time parameter to the staged block.
void add_reassignment_time();
void clear_extra_parameters();
OctetSpan extra_parameters();

}  // namespace kesta::transport::cons

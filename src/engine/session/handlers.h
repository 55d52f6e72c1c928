// The handlers of the session entity and the routines they share. Every handler acts on the connection given (null
// for the S-CONNECT request and the T-CONNECT indication, which take a new one) and on the current interaction
// `GIP` or the decoded SPDU.
#pragma once

#include <cstdint>

#include "engine/session/context.h"
#include "engine/session/spdu_decoder.h"

namespace kesta::session {

using Handler = void (*)(sescb* ctx);

/// The decoded SPDU of the TSDU being handled.
spdurec& decoded();
/// Releases the decoded SPDU's two chains.
void release_decoded();
/// Whether the T-DATA fragment being handled ends its TSDU.
bool fragment_ends_tsdu();
void set_fragment_ends_tsdu(bool ends);

// Entity (entity.cpp).
int psvrdf(sescb* ctx);
void srdyid(sescb* ctx, std::uint8_t ready_wanted);
void sto();
/// Ends the connection's transport side at once (`sto` on the context): T-DISCONNECT and the context released.
void end_transport(sescb* ctx);
void release_context(sescb* ctx);
/// Lets go of the user's channel, whose requests then find no connection, and returns it for the last primitive.
kernel::chcb* detach_user(sescb* ctx);
/// Counts one of the entity's 16-bit counters.
void count_entity(int index);
/// Adds to one 32-bit data counter of the entity and of the connection.
void count_data(sescb* ctx, int index, std::int64_t amount);
/// Raises the peak of channels in use.
void note_channels_in_use();
/// Starts the connection's timer with `sto` for a value of `CD_50`.
void start_timer(sescb* ctx, int setting_index);
void stop_timer(sescb* ctx);
/// Whether the value octet of `CD_50` has the bits.
bool option(int octet, std::uint8_t bits);

// Reports (report.cpp).
void sreprt(sescb* ctx, int mode, std::int32_t reason);

// Transmission (transmission.cpp).
/// Sends the SPDU on the normal flow; an empty chain (its building ran short) ends the connection.
void ssend(sescb* ctx, BufferChain spdu, std::uint8_t end_of_tsdu);
void ssend1(sescb* ctx);
void ssendp(sescb* ctx, std::uint8_t prepare_type);
void ssenda(sescb* ctx, BufferChain spdu);
void sunbl(sescb* ctx);
/// T-READY now: the received SPDU was consumed inside the session.
void ready_now(sescb* ctx);
void expedited_ready_now(sescb* ctx);
void spurge(sescb* ctx, bool everything);
/// Hands an SPDU to the transport at once (CN, AC, RF): T-DATA request, `sctbusy` set.
bool send_direct(sescb* ctx, BufferChain spdu);
void sptdtid(sescb* ctx);
void ptrdid(sescb* ctx);
void ptxpid(sescb* ctx);
void ptxrid(sescb* ctx);
void psryrq(sescb* ctx);
void psxrrq(sescb* ctx);

// Establishment (establishment.cpp).
void pscnrq(sescb* ctx);
void pscnrs(sescb* ctx);
void psrfrs(sescb* ctx);
void ptcnid(sescb* ctx);
void ptcncf(sescb* ctx);
void pcn(sescb* ctx);
void pac(sescb* ctx);
void prf(sescb* ctx);

// Reuse (reuse.cpp).
void sreuse(sescb* ctx);
sescb* stryreuse(std::uint8_t low_units, std::uint8_t srv, OctetSpan tsel, OctetSpan nsap, int transport_sap);

// Release and abort (release.cpp).
void sger(sescb* ctx, std::uint8_t kind, OctetSpan abort_data = {});
void sspec(sescb* ctx);
void psrlrq(sescb* ctx);
void psrlrs(sescb* ctx);
void psrlrn(sescb* ctx);
void psuarq(sescb* ctx);
void pfn(sescb* ctx);
void pdn(sescb* ctx);
void pnf(sescb* ctx);
void pab(sescb* ctx);
void paa(sescb* ctx);
void perrdc(sescb* ctx);
void ptdsid(sescb* ctx);
/// Refuses the current request: both chains released, `sger` with kind 9.
void refuse_request(sescb* ctx);
/// Refuses the received SPDU: its chains released, `sger` with kind 5.
void protocol_error(sescb* ctx);

/// The kinds of `sger`: the transport disconnect octets of the AB it sends.
namespace abort_kind {
inline constexpr std::uint8_t user = 2;
inline constexpr std::uint8_t protocol_error = 5;
inline constexpr std::uint8_t refused_request = 9;
}  // namespace abort_kind

// Data transfer (data_transfer.cpp).
void psdtrq(sescb* ctx);
void pstdrq(sescb* ctx);
void psxprq(sescb* ctx);
void pscdrq(sescb* ctx);
void pscdrs(sescb* ctx);
void pdta(sescb* ctx);
void ptd(sescb* ctx);
void spsex(sescb* ctx, std::uint8_t direct);
void pcd(sescb* ctx);
void pcda(sescb* ctx);

// Tokens (tokens.cpp).
void spigkr(sescb* ctx);
void spigt(sescb* ctx);
void spipkr(sescb* ctx);
void spipt(sescb* ctx);
bool svertkp2(std::uint8_t answered, std::uint8_t proposed);
/// Whether this side owns the tokens that guard the given services: the major/activity token, the minor one with
/// minor synchronisation, the data token with half-duplex.
bool owns_guarding_tokens(const sescb* ctx);
/// Whether it owns none of them.
bool owns_no_guarding_token(const sescb* ctx);
void psgkrq(sescb* ctx);
void pspkrq(sescb* ctx);
void psgcrq(sescb* ctx);
void psgcrs(sescb* ctx);
void pgt(sescb* ctx);
void ppt(sescb* ctx);
void pgtc(sescb* ctx);
void pgta(sescb* ctx);
/// Kind 28: a GT or PT without tokens pays the receive-side debts.
void lone_token_spdu(sescb* ctx);

// Synchronisation points (synchronization.cpp).
void psmnrq(sescb* ctx);
void psmnrs(sescb* ctx);
void psaerq(sescb* ctx);
void psaers(sescb* ctx);
void pmip(sescb* ctx);
void pmia(sescb* ctx);
void pae(sescb* ctx);
void paea(sescb* ctx);
/// Drops a request quietly: both chains released, the S-READY rule with `ready_wanted`.
void drop_request(sescb* ctx, std::uint8_t ready_wanted);

// Activities and exceptions (activities.cpp).
void pssrqr(sescb* ctx);
void psaidr(sescb* ctx);
void psairs(sescb* ctx);
void psadrs(sescb* ctx);
void psuerq(sescb* ctx);
void pasar(sescb* ctx);
void paiad(sescb* ctx);
void paida(sescb* ctx);
void pered(sescb* ctx);

// Resynchronisation (resynchronization.cpp).
void resynchronize_request(sescb* ctx);
void prrs(sescb* ctx);
void prra(sescb* ctx);
void sprmaa(sescb* ctx);
void sprrs(sescb* ctx);
void sprra(sescb* ctx);
bool smatch(sescb* ctx, std::uint8_t prepare_type);
/// Whether the oldest pending prepare entry announces that SPDU.
bool oldest_prepare_is(const sescb* ctx, std::uint8_t prepare_type);

}  // namespace kesta::session

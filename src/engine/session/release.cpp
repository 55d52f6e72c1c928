// Ending session connections: the orderly release with FN, DN and NF (negotiated release and release collisions
// included), the user abort with AB and AA, the abort the entity starts for a refused request or a protocol error
// (`sger`), and the loss of the transport connection.
#include <algorithm>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/session_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/session/handlers.h"
#include "engine/session/report.h"
#include "engine/session/spdu.h"
#include "engine/session/spdu_encoder.h"

namespace kesta::session {
namespace {

using kernel::chcb;
using kernel::GIP;
using kernel::GLP;
namespace si_up = kesta::service::session_indication;
using kesta::service::end_of_tsdu;

// The four reason octets go up to the user with a provider abort. Report values carry the same
// octet one place higher: 0xFA becomes 0xFA00, and 0xF7 on top of the transport base becomes
// 0x1F700.
constexpr std::uint8_t reason_protocol_error = 0xFA;
constexpr std::uint8_t reason_refused = 0xFF;
constexpr std::uint8_t reason_provider_abort = 0xF1;
constexpr std::uint8_t reason_transport_lost = 0xF7;
constexpr std::int32_t report_protocol_error = 0xFA00;
constexpr std::int32_t report_refused = 0xFF00;
constexpr std::int32_t report_provider_abort = 0xF100;
constexpr std::int32_t transport_reason_base = 0x10000;
constexpr std::int32_t transport_lost_report = 0x1F700;
// The limit counts in both directions: `sger` moves a longer AB to the normal flow when the
// expedited flow is in use, and `pab` copies up to this many octets into its nine-octet field.
constexpr std::size_t short_abort_data = 9;
constexpr std::uint8_t long_abort_data = 0x01;  ///< Option octet 0 of a session SAP.

constexpr int error_class = 2;
constexpr int protocol_error_code = 3;
constexpr int interface_error_code = 4;
constexpr std::uint16_t entity_tag = 0x8105;
constexpr std::uint16_t code_word_tag = 0x8106;
constexpr std::uint16_t connection_tag = 0x102;
constexpr std::uint16_t state_tag = 0x810E;
constexpr std::uint16_t tsdu_tag = 0x8603;

/// The tokens whose owner alone may release: major/activity, minor, release and (in half-duplex) data.
std::uint8_t release_tokens(const sescb* ctx) {
    // Masking with `sctkav` leaves out tokens that are not available on this connection. With none
    // available the result is 0, and the ownership test in `pfn` then passes by itself.
    return ctx->sctkav & (token::major | token::minor | token::release | token::data);
}

// A running activity blocks the release only when the activity functional unit is selected;
// without the unit `scvact` does not count.
bool may_release(const sescb* ctx) {
    return !ctx->scvact || !ctx->has(fu::activity);
}

// Reads only the header octets of the decoded SPDU, because `protocol_error` has already released
// its chains when `sger` gets here.
void protocol_error_record(const sescb* ctx) {
    const spdurec& record = decoded();
    kernel::osibhdr(connection_report::entity_kind, GLP->entity_number, error_class, protocol_error_code);
    kernel::osibint(entity_tag, GLP->entity_number);
    kernel::osibint(connection_tag, ctx->number);
    kernel::osibint(state_tag, ctx->scstate);
    kernel::osibbstr(tsdu_tag, OctetSpan{record.sdhdr}.first(record.sdhdrlen));
    kernel::osibflush(0);
}

void interface_error_record(const sescb* ctx, kernel::CodeWord code) {
    kernel::osibhdr(connection_report::entity_kind, GLP->entity_number, error_class, interface_error_code);
    kernel::osibint(entity_tag, GLP->entity_number);
    kernel::osibint(code_word_tag, code);
    kernel::osibint(connection_tag, ctx->number);
    kernel::osibint(state_tag, ctx->scstate);
    kernel::osibflush(0);
}

// The transport connection is kept only if the peer asks for it, the expedited flow is not in use
// and the configuration accepts reuse. One failing condition means it is ended.
bool keeps_when_peer_asks(const sescb* ctx, std::uint8_t peer_keep) {
    return peer_keep != 0 && ctx->scexpok == 0 && option(2, reuse_option::accept);
}

/// Gives the user the release confirm on the channel it was let go of.
void confirm_release(chcb* up, BufferChain user_data) {
    if (up != nullptr) kernel::xferb(up, {}, std::move(user_data), 0, si_up::release_confirm);
}

}  // namespace

void refuse_request(sescb* ctx) {
    if (GIP != nullptr) {
        osirelb(GIP->chain1);
        osirelb(GIP->chain2);
    }
    sger(ctx, abort_kind::refused_request);
}

void protocol_error(sescb* ctx) {
    release_decoded();
    sger(ctx, abort_kind::protocol_error);
}

void perrdc(sescb* ctx) {
    protocol_error(ctx);
}

// Common end for aborts started on this side: it tells the user if needed, detaches the channel,
// and then either cuts the transport connection or sends an AB and waits in `closing`. The context
// may be gone on return, so callers must not touch it afterwards.
void sger(sescb* ctx, std::uint8_t kind, OctetSpan abort_data) {
    BufferChain abort_chain;
    if (kind == abort_kind::user && GIP != nullptr) {
        abort_chain = std::move(GIP->chain2);
        // Only version two carries the chain. Otherwise it is dropped, and the AB is built at the
        // end from the octets in `abort_data`.
        if (ctx->scver != version::two) abort_chain.reset();
    }
    ctx->scaborted = 1;
    ctx->scprn = 0;
    ctx->scpri = 0;
    if (ctx->scstate == state::idle) {
        stop_timer(ctx);
        end_transport(ctx);
        return;
    }
    // An ending is already under way. The paths into `closing` here have reported and detached the
    // user first, so a second AB, report or indication would be wrong.
    if (ctx->scstate == state::closing) {
        sunbl(ctx);
        return;
    }
    const kernel::CodeWord code = GIP != nullptr ? GIP->code_word() : 0;
    if (kind == abort_kind::protocol_error) {
        sreprt(ctx, 1, report_protocol_error);
        protocol_error_record(ctx);
        if (chcb* up = detach_user(ctx)) kernel::xfer(up, reason_protocol_error, si_up::provider_abort);
    } else if (code & (kernel::code::set_up | kernel::code::data_phase)) {
        sreprt(ctx, 1, report_refused);
        interface_error_record(ctx, code);
        if (chcb* up = detach_user(ctx)) kernel::xfer(up, reason_refused, si_up::provider_abort);
    } else {
        sreprt(ctx, 1, (code & kernel::code::abrupt_end) ? 1 : 0);
        detach_user(ctx);
    }
    // There is no transport connection yet to carry an AB, so the attempt is simply ended.
    if (ctx->scstate == state::transport_connecting) {
        end_transport(ctx);
        return;
    }
    if (ctx->scsegsend != 0) {
        // A DT's user information runs to the end of its TSDU (ISO 8327-1): an SSDU in segments that
        // stopped short would reach the peer whole, cut and padded. Its pieces all wait in the send queue when a
        // TSDU ends ahead of them, and the purge below drops them; otherwise the first may have gone to the
        // transport, and only cutting the transport connection keeps the peer from taking what came for the SSDU.
        const bool queued_whole =
            std::ranges::any_of(ctx->send_queue, [](const QueuedTsdu& queued) { return queued.end_of_tsdu != 0; });
        if (!queued_whole) {
            stop_timer(ctx);
            end_transport(ctx);
            return;
        }
        // Cleared so that `sspec` below does not append a filler octet for an SSDU whose pieces
        // the purge drops.
        ctx->scsegsend = 0;
    }
    ctx->scstate = state::closing;
    std::uint8_t disconnect = kind;
    // A user abort may offer to keep the transport connection: the release bit then stays out of
    // the AB, and `scabkeep` lets `paa` or `pab` reuse the connection later. In the other cases
    // the bit asks the peer to end it.
    if (kind == abort_kind::user && ctx->scexpok == 0 && option(2, reuse_option::propose)) {
        ctx->scabkeep = 1;
    } else {
        disconnect |= disconnect_bit::release;
    }
    // The purge must come before the AB is handed over, or it could drop the AB as well.
    spurge(ctx, false);
    sspec(ctx);
    sunbl(ctx);
    start_timer(ctx, setting::closing_time);
    // Measured before the chain is moved into the AB, after which its length would be lost.
    const std::int64_t long_data = kernel::chain_length(abort_chain);
    if (abort_chain) {
        BufferChain ab = sbllab(disconnect, std::move(abort_chain));
        // With the expedited flow in use, 9 octets of user data still go through `ssenda`, while
        // 10 send a PR there and the AB on the normal flow. Without that flow the length does not
        // matter here.
        if (long_data > static_cast<std::int64_t>(short_abort_data) && ctx->scexpok != 0) {
            // The AB is too long for the expedited flow: a PR announces it there (ISO 8327-1).
            ssenda(ctx, sbldpr(prepare::abort));
            ssend(ctx, std::move(ab), end_of_tsdu);
        } else {
            ssenda(ctx, std::move(ab));
        }
        return;
    }
    ssenda(ctx, sbldab(disconnect, abort_data));
}

// Closes an SSDU left open in segments by sending one filler octet that ends the TSDU, so the next
// SPDU starts a TSDU of its own.
void sspec(sescb* ctx) {
    if (ctx->scsegsend == 0) return;
    ctx->scsegsend = 0;
    const std::uint8_t filler = 0;
    ssend(ctx, chain_from(OctetSpan{&filler, 1}), end_of_tsdu);
}

// Sends the FN if this side owns the available release tokens. A request that meets the peer's FN
// is a collision, and one that meets a resynchronisation or exception is dropped quietly; anything
// else aborts the connection.
void psrlrq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    BufferChain user_data = std::move(GIP->chain2);
    if (ctx->scstate == state::data_transfer && may_release(ctx) && ctx->owns(release_tokens(ctx))) {
        ctx->scstate = state::releasing;
        // Only the side with `scaccept` zero proposes to keep the transport connection, matching
        // `pfn`, where only the side with it set agrees. `scrlkeep` remembers the proposal until
        // the DN arrives in `pdn`.
        const bool keep = ctx->scaccept == 0 && ctx->scexpok == 0 && option(2, reuse_option::propose);
        ctx->scrlkeep = keep ? 1 : 0;
        ssend(ctx, sbldfn2(keep ? 0 : disconnect_bit::release, std::move(user_data)), end_of_tsdu);
        return;
    }
    if (ctx->scstate == state::release_indicated && ctx->sctkav == 0) {
        // Both sides want to release. With `scsrv40` set this side sends its own FN too and leaves
        // the state, so the users settle the collision; otherwise it answers with a DN and
        // confirms to the user at once.
        if (ctx->scsrv40 != 0) {
            ctx->scfnsent = 1;
            ctx->scrlkeep = 0;
            ssend(ctx, sbldfn2(disconnect_bit::release, std::move(user_data)), end_of_tsdu);
            return;
        }
        sreprt(ctx, 1, 0);
        chcb* up = detach_user(ctx);
        ctx->scstate = state::closing;
        start_timer(ctx, setting::closing_time);
        ssend(ctx, sblddn(std::move(user_data)), end_of_tsdu);
        // The confirm carries no data, since the peer's FN data already went up with the release
        // indication.
        confirm_release(up, {});
        return;
    }
    if ((ctx->scstate == state::resynchronize_indicated && ctx->has(fu::resynchronize)) ||
        ctx->scstate == state::exception_received) {
        srdyid(ctx, 0);
        return;
    }
    sger(ctx, abort_kind::refused_request);
}

void psrlrs(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    // After a collision (`scfnsent`) the user may respond only once the peer's DN has come and
    // `pdn` has set `scrlconf`. A kept connection is exempt from that wait.
    if (ctx->scstate != state::release_indicated || (ctx->scrlkeep == 0 && ctx->scfnsent != 0 && ctx->scrlconf == 0)) {
        refuse_request(ctx);
        return;
    }
    BufferChain user_data = std::move(GIP->chain2);
    sreprt(ctx, 1, 0);
    detach_user(ctx);
    BufferChain dn = sblddn(std::move(user_data));
    // Keeping the connection turns the context over to reuse and sends the DN without a closing
    // timer. Otherwise the timer bounds the wait for the transport to be disconnected.
    if (ctx->scrlkeep != 0) {
        sreuse(ctx);
        if (ctx->sctrdy != 0) ready_now(ctx);
        ssend(ctx, std::move(dn), end_of_tsdu);
        return;
    }
    ctx->scstate = state::closing;
    ssend(ctx, std::move(dn), end_of_tsdu);
    start_timer(ctx, setting::closing_time);
}

void psrlrn(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    if (ctx->scstate == state::release_indicated && ctx->has(fu::negotiated_release)) {
        ctx->scstate = state::data_transfer;
        // The release is off, so a keep agreed in `pfn` must not survive into a later one.
        ctx->scrlkeep = 0;
        ssend(ctx, sbldnf(std::move(GIP->chain2)), end_of_tsdu);
        return;
    }
    // Collision, first step: the side with `scaccept` zero sends its DN and waits in `releasing`.
    // The other side takes that DN in `pdn`, its user responds, and `psrlrs` sends the second DN,
    // which completes the release here.
    if (ctx->scstate == state::release_indicated && ctx->scfnsent != 0 && ctx->scaccept == 0) {
        ctx->scstate = state::releasing;
        ssend(ctx, sblddn(std::move(GIP->chain2)), end_of_tsdu);
        return;
    }
    refuse_request(ctx);
}

void psuarq(sescb* ctx) {
    const auto parameters = service::parameters_of<service::SessionAbort>(*GIP);
    if (!parameters.user_data.valid()) {
        refuse_request(ctx);
        return;
    }
    // `sger` uses these octets only if it has no chain to send; in version two a chain in `chain2`
    // takes precedence.
    sger(ctx, abort_kind::user, parameters.user_data.view());
}

void pfn(sescb* ctx) {
    spdurec& fn = decoded();
    // Mirror of the test in `psrlrq`: the peer must hold the release tokens, so owning even one of
    // them here makes the FN a protocol error.
    if (ctx->scstate == state::data_transfer && may_release(ctx) && (ctx->sctkown & release_tokens(ctx)) == 0) {
        ctx->scrlkeep = ctx->scaccept != 0 && keeps_when_peer_asks(ctx, fn.sdflag) ? 1 : 0;
        ctx->scstate = state::release_indicated;
        kernel::xferb(ctx->scup, {}, std::move(fn.sdudata), 0, si_up::release);
        return;
    }
    if (ctx->scstate == state::releasing && ctx->sctkav == 0) {
        if (ctx->scsrv40 != 0) {
            ctx->scstate = state::release_indicated;
            ctx->scfnsent = 1;
            kernel::xferb(ctx->scup, {}, std::move(fn.sdudata), 0, si_up::release);
            return;
        }
        // The FN is consumed here instead of going up as an indication, so T-READY must be given
        // now.
        ready_now(ctx);
        sreprt(ctx, 1, 0);
        chcb* up = detach_user(ctx);
        ctx->scstate = state::closing;
        ssend(ctx, sblddn({}), end_of_tsdu);
        start_timer(ctx, setting::closing_time);
        confirm_release(up, std::move(fn.sdudata));
        return;
    }
    // The FN crossed this side's own resynchronisation, exception or closing. It is discarded, but
    // T-READY is still given so that the transport can deliver what follows.
    if ((ctx->scstate == state::resynchronizing && ctx->has(fu::resynchronize)) || ctx->scstate == state::closing ||
        ctx->scstate == state::exception_sent) {
        fn.sdudata.reset();
        ready_now(ctx);
        return;
    }
    protocol_error(ctx);
}

void pdn(sescb* ctx) {
    spdurec& dn = decoded();
    if (ctx->scstate == state::releasing) {
        spurge(ctx, true);
        sreprt(ctx, 1, 0);
        chcb* up = detach_user(ctx);
        // Taken out, like `up`, before the context is reused or released, because the confirm goes
        // last and must not depend on `ctx`.
        BufferChain user_data = std::move(dn.sdudata);
        if (ctx->scrlkeep != 0) {
            ready_now(ctx);
            sreuse(ctx);
        } else {
            end_transport(ctx);
        }
        confirm_release(up, std::move(user_data));
        return;
    }
    // Second step of a collision, on the side with `scaccept` set: the DN is noted in `scrlconf`,
    // which allows the user's response in `psrlrs`.
    if (ctx->scstate == state::release_indicated && ctx->scfnsent != 0 && ctx->scrlconf == 0 && ctx->scaccept != 0) {
        ctx->scrlconf = 1;
        kernel::xferb(ctx->scup, {}, std::move(dn.sdudata), 0, si_up::release_refused);
        return;
    }
    protocol_error(ctx);
}

void pnf(sescb* ctx) {
    spdurec& nf = decoded();
    if (ctx->scstate == state::releasing && ctx->has(fu::negotiated_release)) {
        ctx->scstate = state::data_transfer;
        ctx->scrlkeep = 0;
        kernel::xferb(ctx->scup, {}, std::move(nf.sdudata), 0, si_up::release_refused);
        return;
    }
    protocol_error(ctx);
}

void pab(sescb* ctx) {
    spdurec& ab = decoded();
    sunbl(ctx);
    std::uint8_t disconnect = ab.sdreason;
    std::int32_t reason = transport_reason_base | disconnect;
    const bool keep = keeps_when_peer_asks(ctx, ab.sdflag);
    if (ctx->scstate == state::idle) {
        ab.sdudata.reset();
        if (keep) {
            ssend(ctx, sbldaa(), end_of_tsdu);
        } else {
            end_transport(ctx);
        }
        return;
    }
    if (ctx->scstate == state::closing) {
        ab.sdudata.reset();
        // Both sides sent an AB. The connection is reused only if this side offered to keep it and
        // the peer's AB asks for the same; no AA is sent.
        if (ctx->scabkeep != 0 && ab.sdflag != 0) {
            spurge(ctx, true);
            sreuse(ctx);
        } else {
            stop_timer(ctx);
            end_transport(ctx);
        }
        return;
    }
    CountedOctets<9> short_data = ab.sdabudata;
    // During set-up, chained data goes up only if the SAP allows it. Otherwise up to 9 octets move
    // to the short field; 12 octets are dropped, `disconnect` becomes 0, and the user sees a
    // provider abort reported as 0x1F100.
    if (ctx->scstate == state::connect_indicated && ab.sdudata) {
        const kernel::SapEntry* sap = kernel::sap_at(ctx->scssap);
        if (sap == nullptr || (sap->options[0] & long_abort_data) == 0) {
            if (kernel::chain_length(ab.sdudata) <= static_cast<std::int64_t>(short_abort_data)) {
                short_data.assign(chain_octets(ab.sdudata));
            } else {
                disconnect = 0;
                reason = transport_reason_base;
            }
            ab.sdudata.reset();
        }
    }
    const bool user_abort = (disconnect & disconnect_bit::user_abort) != 0;
    // A disconnect octet of 5 without the user-abort bit gives 0x10000 | 5 | 0xF100 = 0x1F105; a
    // user abort of 2 stays 0x10002.
    sreprt(ctx, 1, reason | (user_abort ? 0 : report_provider_abort));
    chcb* up = detach_user(ctx);
    if (keep) {
        ctx->scstate = state::closing;
        // Old traffic is purged and an open SSDU closed before the AA goes out, and only then is
        // the context made ready for reuse.
        spurge(ctx, true);
        sspec(ctx);
        ssenda(ctx, sbldaa());
        sreuse(ctx);
    } else {
        end_transport(ctx);
    }
    if (up == nullptr) return;
    if (user_abort) {
        service::xsuab(up, short_data.view(), std::move(ab.sdudata), si_up::user_abort);
    } else {
        ab.sdudata.reset();
        kernel::xfer(up, reason_provider_abort, si_up::provider_abort);
    }
}

// An AA answers an AB, so it is valid only in `closing`. `scabkeep` decides between reusing the
// transport connection and ending it.
void paa(sescb* ctx) {
    if (ctx->scstate != state::closing) {
        protocol_error(ctx);
        return;
    }
    if (ctx->scabkeep != 0) {
        sunbl(ctx);
        spurge(ctx, true);
        sreuse(ctx);
        return;
    }
    stop_timer(ctx);
    end_transport(ctx);
}

void ptdsid(sescb* ctx) {
    osirelb(GIP->chain1);
    spurge(ctx, true);
    const std::uint8_t reason = GIP->parameters[0];
    // No T-READY is owed on a transport connection that no longer exists.
    ctx->sctrdy = 0;
    ctx->scxrdy = 0;
    chcb* up = nullptr;
    if (ctx->scstate != state::idle && ctx->scstate != state::closing) {
        // The reason octet is doubled into both low octets: 3 gives 0x10000 + 0x303 = 0x10303.
        // Zero means no reason was given and is reported as a lost connection.
        sreprt(ctx, 1, reason == 0 ? transport_lost_report : transport_reason_base + reason * 0x101);
        up = detach_user(ctx);
    } else {
        stop_timer(ctx);
    }
    // The transport connection is gone: the channel is not the session's to end any more.
    if (ctx->scdown != nullptr) ctx->scdown->user.context = GLP->configuration;
    ctx->scdown = nullptr;
    release_context(ctx);
    // Sent after the context is released, from local values only. In `idle` and `closing` `up`
    // stays null and nobody is told.
    if (up != nullptr) kernel::xfer(up, reason == 0 ? reason_transport_lost : reason, si_up::provider_abort);
}

}  // namespace kesta::session

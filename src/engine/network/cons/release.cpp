// The end of a network connection: the user's N-DISCONNECT, the clearing of the call, time-outs, and the one
// routine through which every context is released (ISO 8878 clause 13).
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/network/cons/cause_mapping.h"
#include "engine/network/cons/handlers.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_primitives.h"

namespace kesta::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;
namespace sp = kesta::service::subnetwork_primitive;

/// The head of a 1980 disconnect block: its message type, the disconnect indicator, then the diagnostic element.
constexpr std::array<std::uint8_t, 5> disconnect_head{
    block_element::message_type, static_cast<std::uint8_t>(BlockType::disconnect), block_element::disconnect_indicator,
    1, block_element::diagnostic};

/// Lets go of the user's channel: what still arrives on it finds no connection.
chcb* detach_up(ConsContext* ctx) {
    // The pointer is cleared as it is taken, so a second call returns null. The release paths rely
    // on this to send the user at most one N-DISCONNECT.
    chcb* up = std::exchange(ctx->up, nullptr);
    if (up != nullptr) up->provider.context = GLP->configuration;
    return up;
}

// The same for the subnetwork channel: once it is detached, a later clear_call does nothing.
chcb* detach_down(ConsContext* ctx) {
    chcb* down = std::exchange(ctx->down, nullptr);
    if (down != nullptr) down->user.context = GLP->configuration;
    return down;
}

void clear_call(ConsContext* ctx, CauseAndDiagnostic clearing, BufferChain user_data) {
    if (chcb* down = detach_down(ctx))
        kesta::service::xsndis(down, clearing.cause, clearing.diagnostic, kesta::service::absent_sn_address, {},
                               std::move(user_data), sp::disconnect_request);
}

/// The clearing of a call in a 1980 mode: the disconnect block goes as qualified data, or as clear user data when
/// fast select allows, and the peer clears.
void disconnect_1980(ConsContext* ctx, CauseAndDiagnostic clearing, BufferChain user_data) {
    // The head takes octets 0 to 4 and the diagnostic octet 5, so a user data element, if there is
    // one, starts at octet 6.
    Octets block{disconnect_head.begin(), disconnect_head.end()};
    block.push_back(clearing.diagnostic);
    const Octets data = octets_of_chain(user_data);
    user_data.reset();
    if (!data.empty()) {
        if (data.size() > UINT8_MAX) {
            // Data too long for one element ends the connection with no_room. The user's channel
            // is already detached, so no indication goes back to it.
            netabort(ctx, reason::no_room, origin::local_user);
            return;
        }
        put_element(block, block_element::user_data, data);
    }
    // Taken once, because the mode changes below while the later tests still need to know that the
    // incoming call had not been answered.
    const bool unanswered = ctx->state == State::indicated;
    if (unanswered && ctx->mode == Mode::block_in_call && (ctx->profile & profile_bit::fast_select) != 0 &&
        block.size() <= fast_select_data) {
        // Only the user data element goes into the clearing, as the cause and diagnostic travel in
        // its own fields. Without user data the span is empty.
        const OctetSpan element = OctetSpan{block}.subspan(disconnect_head.size() + 1);
        clear_call(ctx, clearing, kesta::service::buffer_of(element));
        netabort(ctx, reason::normal, origin::local_user);
        return;
    }
    // Qualified data can flow only on an accepted call, so the call is accepted first, and the
    // block then follows as it does in block_in_data mode.
    if (unanswered && ctx->mode == Mode::block_in_call) {
        ctx->mode = Mode::block_in_data;
        kesta::service::xsncon(ctx->down, 0, kesta::service::absent_sn_address, kesta::service::absent_sn_address, 0, 0,
                               CD_30.npdu_size, {}, kesta::service::buffer_of(block_follows_call_data),
                               sp::connect_response);
    }
    // The context outlives the user's request here: it waits in clearing_80 without an upper
    // channel until the peer clears, when pndiid releases it, or until the timer runs out and
    // netmxfct does.
    if (unanswered || ctx->state == State::data) {
        if (CD_30.block_clear_time != 0) sett2(ctx->block_timer, netmxfct, CD_30.block_clear_time, ctx);
        ctx->state = State::clearing_80;
        netsnd(ctx, kesta::service::buffer_of(block), data_bit::qualified);
        return;
    }
    // In the remaining states no block can be delivered, so the call is cleared at once and the
    // user data dropped.
    clear_call(ctx, clearing, {});
    netabort(ctx, reason::normal, origin::local_user);
}

}  // namespace

void pndirq(ConsContext* ctx) {
    if (ctx == nullptr) return;
    const auto request = kesta::service::parameters_of<kesta::service::NetworkDisconnect>(*GIP);
    // Detaching first keeps the later netabort from indicating a disconnect to the user who asked
    // for it.
    detach_up(ctx);
    // The queue has to be emptied before disconnect_1980 sends its block; afterwards, the block
    // could wait behind old NSDUs or be dropped with them.
    netpsend(ctx);
    ctx->set(context_flag::ready_owed, false);
    const CauseAndDiagnostic clearing = clearing_for(request.reason);
    if (ctx->in_1980_mode()) {
        disconnect_1980(ctx, clearing, std::move(GIP->chain1));
        return;
    }
    // The clearing with the user's reason and data has to precede netabort, whose own clearing
    // carries no data and now finds no channel.
    clear_call(ctx, clearing, std::move(GIP->chain1));
    netabort(ctx, reason::normal, origin::local_user);
}

void pndiid(ConsContext* ctx) {
    if (ctx == nullptr) return;
    // The call is already gone, so the channel is let go without an SN-DISCONNECT, and a retry can
    // take a new one.
    detach_down(ctx);
    BufferChain data = std::move(GIP->chain1);
    // The user has already left, typically while a 1980 disconnect block was awaiting this
    // clearing, so only the release remains.
    if (ctx->up == nullptr) {
        netabort(ctx, reason::normal, origin::remote);
        return;
    }
    const auto clearing = kesta::service::parameters_of<kesta::service::SnDisconnect>(*GIP);
    const Phase phase = ctx->in_set_up() ? Phase::set_up : Phase::data;
    std::uint8_t why = reason_of_clearing({clearing.cause, clearing.diagnostic}, phase);
    Decoded decoded;
    if (const int error = decode_facilities(octets_of_chain(GIP->chain2), decoded); error != 0) {
        netabort(ctx, static_cast<std::uint8_t>(error), origin::remote);
        return;
    }
    // In this mode the clear data is a block, and the user gets only its user data element; a
    // block that cannot be decoded gives no data but does not stop the release.
    if (ctx->mode == Mode::block_in_call && data) {
        const Octets block = octets_of_chain(data);
        std::optional<OctetSpan> user_data;
        data = decode_block(block, decoded, user_data) == 0 && user_data ? kesta::service::buffer_of(*user_data)
                                                                         : BufferChain{};
    } else if (ctx->mode == Mode::block_in_data) {
        data.reset();
    }
    const bool has_responding = !clearing.responding.empty() && kind_of(clearing.responding) != 0;
    if (has_responding) ctx->called_snpa = clearing.responding;
    const bool responding_nsap = has_responding || !decoded.extensions.called.empty();
    if (responding_nsap) take_responding_nsap(ctx, decoded.extensions.called);

    // A DTE's diagnostic from the OSI network service range was put there by the peer's provider.
    const bool provider_diagnostic = clearing.cause == 0 &&
                                     clearing.diagnostic > diagnostic_code::osi_network_service &&
                                     clearing.diagnostic < diagnostic_code::higher_layer_initiated;
    // A normal or user-originated reason is tested first and wins over the diagnostic. Otherwise a
    // cause of 0 with a diagnostic strictly inside the range points to the remote provider, and
    // anything else to the network.
    const std::uint8_t from = why == reason::normal || (why & reason::user_originated) != 0 ? origin::remote_user
                              : !provider_diagnostic                                        ? origin::network
                                                                                            : origin::remote_provider;
    // A refusal by the remote user is final, since another route would lead to the same user. For
    // other failures ngcnrq may start a new call; the user's channel stays attached and hears
    // nothing of the failed one. If no route is left, its error becomes the reason.
    if (ctx->in_set_up() && from != origin::remote_user) {
        const int retried = ngcnrq(ctx, why);
        if (retried == 0) return;
        why = static_cast<std::uint8_t>(retried);
    }
    // The report comes before detach_up so that it still shows the user's channel. It also marks
    // the context as reported, so the netabort below adds no second report with its own reason.
    netabadm(ctx, why, from);
    const OctetSpan responding = responding_nsap ? ctx->called_nsap.view() : OctetSpan{};
    kesta::service::xndis(detach_up(ctx), why, responding, std::move(data), np::disconnect_indication);
    netabort(ctx, reason::normal, origin::remote);
}

// Works from any state, because each step skips what is already gone. The report has to come
// before the channels are detached, since it reads their numbers, and the timers stop before the
// context is released, since they refer to it. The context is invalid on return.
void netabort(ConsContext* ctx, std::uint8_t why, std::uint8_t from) {
    ctx->user_data.reset();
    ctx->pending_block.reset();
    ctx->kept_qos.reset();
    netpsend(ctx);
    rstt(ctx->connect_timer);
    rstt(ctx->block_timer);
    netabadm(ctx, why, from);
    clear_call(ctx, clearing_for(why), {});
    if (chcb* up = detach_up(ctx)) kesta::service::xndis(up, why, {}, {}, np::disconnect_indication);
    // The counters hang on the context, so they are given back before it.
    if (ctx->counters != nullptr) osirxxcb(ctx);
    osirxcb(ctx);
}

void netimfct() {
    // An expiry that finds no current connection is ignored.
    if (auto* ctx = current_connection<ConsContext>()) netabort(ctx, reason::set_up_failure, origin::local);
}

void netmxfct() {
    auto* ctx = current_connection<ConsContext>();
    if (ctx == nullptr) return;
    // The block timer serves two waits: for the peer to clear after a disconnect block, and for
    // the block exchange of a set-up. The state tells which one ran out.
    const std::uint8_t why = ctx->state == State::clearing_80 ? reason::data_phase_release : reason::set_up_failure;
    netabort(ctx, why, origin::local);
}

}  // namespace kesta::cons

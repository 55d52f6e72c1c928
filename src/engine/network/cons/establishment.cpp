// Incoming calls, the user's response, the confirmation of an outgoing call, and the 1980 connect blocks that
// complete a set-up in data (ISO 8878 clauses 6 and 7, annex A).
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/network/cons/cause_mapping.h"
#include "engine/network/cons/handlers.h"
#include "engine/network/cons/routes.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_primitives.h"

namespace kesta::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;
namespace sp = kesta::service::subnetwork_primitive;

/// Protocol identifiers of other protocols' calls (ISO/TR 9577), refused as unrecognized.
constexpr std::array<std::uint8_t, 4> foreign_protocols{0x00, 0x81, 0x82, 0x8A};
/// The use bits of an address extension: 00 is an OSI NSAP.
constexpr std::uint8_t extension_use = 0xC0;

/// What a refused call reports of an address extension: nothing when it is not an NSAP.
Nsap reported_nsap(const AddressExtension& extension) {
    // The use bits are the top two of the first octet: 0x14 passes and is decoded, 0x94 does not
    // and leaves the result empty.
    Nsap nsap;
    if (!extension.empty() && (extension.octets[0] & extension_use) == 0) nsap_from(extension, {}, nsap);
    return nsap;
}

// Turns a call away before any context exists, so the report is built from the interaction itself
// and the clearing goes out on the current channel. The result of decoding is not checked, because
// the extensions serve only the report and the call is refused either way.
void refuse_call(std::uint8_t diagnostic, const kesta::service::SnConnect& call) {
    const Attachment attachment = route_source().attachment(GSAP);
    count_event(local_attachment(GSAP), counter::set_up_failures);
    Decoded decoded;
    decode_facilities(octets_of_chain(GIP->chain2), decoded);
    const std::uint8_t why = reason_of_clearing({0, diagnostic}, Phase::set_up);
    netrpadm(GSAP, GCP->number(), reported_nsap(decoded.extensions.calling), reported_nsap(decoded.extensions.called),
             call.calling, attachment.own_address, why, origin::local);
    // The facilities were needed for the report above, so the chains are released only now.
    GIP->chain1.reset();
    GIP->chain2.reset();
    kesta::service::xsndis(GCP, 0, diagnostic, kesta::service::absent_sn_address, {}, {}, sp::disconnect_request);
}

/// `ngcnid`: the N-CONNECT indication of an incoming call; 0, or the reason of its failure.
int ngcnid(ConsContext* ctx, BufferChain user_data, const QosRecord& qos, const AddressExtensions& extensions) {
    ctx->option &= option_bit::user_options | option_bit::receipt_confirmation;
    // Kept for pncnrs, which starts from this quality of service when the user's response comes.
    ctx->kept_qos = qos;
    if (const int error = nsap_from(extensions.calling, ctx->calling_snpa, ctx->calling_nsap); error != 0) return error;
    if (const int error = nsap_from(extensions.called, ctx->called_snpa, ctx->called_nsap); error != 0) return error;
    const int sap = osibuild(CD_30.group_of(ctx->lower_sap), prefixed(ctx->called_nsap).data());
    if (sap < 0) return route_error::no_route;
    if (xtstsap(0, SapSide::provider, sap) != 0) return route_error::no_attachment;
    // Reached only when both addresses and the SAP were accepted; an earlier return leaves the
    // context without an upper channel, and the caller aborts it.
    attach_up(ctx, getchcb(SapSide::provider, sap));
    note_contexts_in_use();
    ctx->upper_sap = static_cast<std::int16_t>(sap);
    ctx->option &= static_cast<std::uint16_t>(~option_bit::receipt_confirmation);
    // A wildcard SAP can stand for more than one address, so its user is also given the full
    // called NSAP; other users get an empty one.
    const bool prefix_sap = sap_at(sap)->has(selector_flag::wildcard);
    kesta::service::xncon(ctx->up, static_cast<std::uint32_t>(sap), ctx->calling_nsap.view(), {},
                          np::connect_indication, ctx->option, std::move(user_data),
                          prefix_sap ? ctx->called_nsap.view() : OctetSpan{});
    return 0;
}

/// `ngcncf`: the N-CONNECT confirmation of an outgoing call.
void ngcncf(ConsContext* ctx, BufferChain user_data, const AddressExtensions& extensions) {
    ctx->option &= option_bit::user_options;
    // The flag may already be set by pncncf, when the confirmation carried a called address. An
    // extension alone sets it too; with neither, the user is given an empty responding address.
    if (ctx->has(context_flag::responding_address) || !extensions.called.empty()) {
        ctx->set(context_flag::responding_address);
        take_responding_nsap(ctx, extensions.called);
    }
    // The set-up is complete, so neither of its timers may expire on the established connection.
    rstt(ctx->connect_timer);
    rstt(ctx->block_timer);
    ctx->user_data.reset();
    const OctetSpan responding = ctx->has(context_flag::responding_address) ? ctx->called_nsap.view() : OctetSpan{};
    kesta::service::xncon(ctx->up, 0, responding, {}, np::connect_confirm, ctx->option, std::move(user_data), {});
    report_established(ctx);
}

// Used by receive_block once a connect block that arrived in data has been passed to the user.
void send_ready(ConsContext* ctx) {
    xfer(ctx->down, 0, sp::ready_request);
}

/// The NS user data of a block received in data.
BufferChain block_user_data(const std::optional<OctetSpan>& user_data) {
    return user_data ? kesta::service::buffer_of(*user_data) : BufferChain{};
}

/// A 1980 disconnect block: the connection ends with the reason that its diagnostic gives.
void receive_disconnect_block(ConsContext* ctx, const Decoded& decoded, BufferChain user_data) {
    // The phase is read before the teardown starts, since it decides how the diagnostic is
    // translated.
    const Phase phase = ctx->in_set_up() ? Phase::set_up : Phase::data;
    const std::uint8_t why = reason_of_clearing({0, decoded.flags.diagnostic}, phase);
    // A reason of zero or one with bit 0x10 is laid to the remote user, the rest to the remote
    // provider: 0xF1 has the bit, 0xE1 does not.
    const std::uint8_t from = why == 0 || (why & 0x10) != 0 ? origin::remote_user : origin::remote_provider;
    netabadm(ctx, why, from);
    // Each channel is taken out of the context before it is used, so the closing netabort finds
    // neither of them and the user gets the reason and data from this indication.
    if (chcb* up = std::exchange(ctx->up, nullptr))
        kesta::service::xndis(up, why, {}, std::move(user_data), np::disconnect_indication);
    if (chcb* down = std::exchange(ctx->down, nullptr))
        kesta::service::xsndis(down, 0, 0, kesta::service::absent_sn_address, {}, {}, sp::disconnect_request);
    netabort(ctx, 0, 0);
}

}  // namespace

// Joins the buffers in chain order into one contiguous copy. The chain is left as it was, so the
// caller still has to release or pass it on; an empty chain gives no octets.
Octets octets_of_chain(const BufferChain& chain) {
    Octets octets;
    for (const bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
        append(octets, kesta::service::buffer_octets(*buffer));
    return octets;
}

// Puts the length octet in front: three octets of facilities become a field of four that starts
// with 3. The length is cast to one octet, so the input must not exceed 255 octets. Without
// facilities there is no field at all, not a field of length zero.
BufferChain facility_field(const Octets& facilities) {
    if (facilities.empty()) return {};
    Octets field{static_cast<std::uint8_t>(facilities.size())};
    append(field, facilities);
    return kesta::service::buffer_of(field);
}

OctetSpan prefixed(const Nsap& nsap) {
    return nsap.with_length();
}

// Links both ways, so later interactions on the channel find the context. The entity is the
// provider on the upper channel and, in attach_down, the user on the lower one. Passing null
// clears only the context's side.
void attach_up(ConsContext* ctx, chcb* channel) {
    ctx->up = channel;
    if (channel != nullptr) channel->provider.context = ctx;
}

void attach_down(ConsContext* ctx, chcb* channel) {
    ctx->down = channel;
    if (channel != nullptr) channel->user.context = ctx;
}

// In plain mode the NSAP is worked out from the subnetwork address even without an extension. In
// the other modes a missing extension leaves the NSAP of the call in place.
void take_responding_nsap(ConsContext* ctx, const AddressExtension& called) {
    if (!called.empty() || ctx->mode == Mode::plain) nsap_from(called, ctx->called_snpa, ctx->called_nsap);
}

// Takes an incoming call through three stages: refusals that need no context, setting up the
// context and its mode, then either the indication to the user or an early acceptance that waits
// for the connect block in data. The parameter is unused, as the context is obtained here.
void pncnid(ConsContext*) {
    const auto call = kesta::service::parameters_of<kesta::service::SnConnect>(*GIP);
    const Octets user_data = octets_of_chain(GIP->chain1);
    // Tested before a context is taken, so foreign calls do not use one up. A call without user
    // data names no protocol and goes on.
    if (!user_data.empty() && std::ranges::find(foreign_protocols, user_data[0]) != foreign_protocols.end()) {
        refuse_call(diagnostic_code::unrecognized_protocol_identifier, call);
        return;
    }
    if (ositxcb() != 0) {
        refuse_call(diagnostic_code::rejection_unspecified_transient, call);
        return;
    }
    // From here on a context holds the call, so failures go through netabort instead of
    // refuse_call.
    auto* ctx = static_cast<ConsContext*>(osigxcb());
    osigxxcb(ctx);
    attach_down(ctx, GCP);
    ctx->lower_sap = static_cast<std::int16_t>(GSAP);
    ctx->receive_packet_size = ctx->send_packet_size = CD_30.default_packet_size();
    const Attachment attachment = route_source().attachment(GSAP);
    // The line's configured address is preferred, but only when it is a full one; otherwise the
    // address in the call packet stands.
    ctx->called_snpa = kind_of(attachment.own_address) == full_address_kind ? attachment.own_address : call.called;
    // Keeps the low octet of the allowed bits. With the ES-IS tables as source, a disabled word of
    // 0x0003 gives 0xFFFC allowed and a profile of 0xFC.
    ctx->profile = static_cast<std::uint8_t>(attachment.allowed);
    ctx->attachment = local_attachment(GSAP);
    ctx->calling_snpa = call.calling;

    Decoded decoded;
    const int error = decode_facilities(octets_of_chain(GIP->chain2), decoded);
    GIP->chain2.reset();
    if (error != 0) {
        netabort(ctx, static_cast<std::uint8_t>(error), origin::local);
        return;
    }
    // The order matters: a DTE facility marker decides the mode even when the user data begins
    // with the block protocol octet. Empty user data is tested before its first octet is read.
    ctx->mode = decoded.flags.dte_marker         ? Mode::dte_facilities
                : user_data.empty()              ? Mode::plain
                : user_data[0] == block_protocol ? Mode::block_in_call
                                                 : Mode::plain;
    // Needs both the caller's request and the line's profile.
    if ((call.option & 0x01) != 0 && (ctx->profile & profile_bit::receipt_confirmation) != 0)
        ctx->option |= option_bit::receipt_confirmation;
    if (decoded.flags.expedited) ctx->option |= option_bit::expedited;
    if (ctx->mode != Mode::block_in_call) ctx->option |= option_bit::qualified_data;

    // Moved out so that the data survives the reset in netproc and can be handed to the user.
    BufferChain data = std::move(GIP->chain1);
    // Without fast select the call cannot carry the whole block, only the notice that it follows
    // in data. The call is then accepted at once so that data can flow, and the user hears of it
    // only when receive_block gets the connect request block in state accepted_80.
    if (ctx->mode == Mode::block_in_call && !decoded.flags.fast_select) {
        ctx->mode = Mode::block_in_data;
        if (user_data.size() != block_follows_call_data.size() || user_data[1] != block_element::block_follows) {
            netabort(ctx, reason::protocol_error, origin::local);
            return;
        }
        ctx->option &= option_bit::user_options;
        // Kept as the starting point for decoding that block, since these facilities will not be
        // seen again.
        ctx->kept_qos = decoded.qos;
        Octets facilities;
        code_network_facilities(facilities, decoded.qos, nullptr, decoded.information,
                                {ctx->profile, ctx->option, CodingSituation::Packet::response});
        kesta::service::xsncon(ctx->down, 0, kesta::service::absent_sn_address, kesta::service::absent_sn_address, 0, 0,
                               CD_30.npdu_size, facility_field(facilities), {}, sp::connect_response);
        ctx->state = State::accepted_80;
        return;
    }
    if (ctx->mode == Mode::block_in_call) {
        std::optional<OctetSpan> block_data;
        // The first octet is the protocol identifier that was already tested, so decoding starts
        // after it.
        const OctetSpan block = OctetSpan{user_data}.subspan(1);
        if (const int failure = decode_block(block, decoded, block_data); failure != 0) {
            netabort(ctx, static_cast<std::uint8_t>(failure), origin::local);
            return;
        }
        // The user must see only the user data element of the block, not the block itself.
        data = block_data ? kesta::service::buffer_of(*block_data) : BufferChain{};
    }
    if (const int failure = ngcnid(ctx, std::move(data), decoded.qos, decoded.extensions); failure != 0) {
        netabort(ctx, static_cast<std::uint8_t>(failure), origin::local);
        return;
    }
    ctx->state = State::indicated;
}

// Answers a call that pncnid or receive_block has indicated. The same confirmation travels in one
// of three ways: in the facilities, in the user data of the accepted call, or as a block in data
// once the call is accepted.
void pncnrs(ConsContext* ctx) {
    if (ctx == nullptr) return;
    if (ctx->state != State::indicated) {
        netabort(ctx, reason::not_allowed, origin::local);
        return;
    }
    const auto response = kesta::service::parameters_of<kesta::service::NetworkConnect>(*GIP);
    ctx->option = response.option;
    // The quality of service was stored by ngcnid; it is consumed here and falls back to an empty
    // record.
    QosRecord qos = ctx->kept_qos.value_or(QosRecord{});
    ctx->kept_qos.reset();
    prepare_qos(ctx, qos, false);

    AddressExtensions extensions;
    SnAddress responding = kesta::service::absent_sn_address;
    // When the response names no address, neither a responding subnetwork address nor a called
    // extension is sent.
    if (!response.remote.empty()) {
        if (!ctx->called_nsap.assign(response.remote.view())) {
            netabort(ctx, reason::bad_nsap, origin::local);
            return;
        }
        extension_for(ctx->called_nsap, ctx->mode == Mode::plain, extensions.called);
        responding = ctx->called_snpa;
    }
    const CodingSituation situation{ctx->profile, ctx->option, CodingSituation::Packet::response};
    Octets facilities;
    Octets dte_elements;
    int error = code_network_facilities(facilities, qos, nullptr, {}, situation);
    // Plain mode has no place for DTE elements, so none are coded there.
    if (error == 0 && ctx->mode != Mode::plain) error = code_dte_facilities(dte_elements, qos, extensions, situation);
    if (error != 0) {
        netabort(ctx, static_cast<std::uint8_t>(error), origin::local);
        return;
    }
    Octets call_data = octets_of_chain(GIP->chain1);
    GIP->chain1.reset();
    // Tells whether the connect response is still to be sent at the end; it is cleared once the
    // response has gone out.
    bool accept = true;
    if (ctx->mode == Mode::dte_facilities && !dte_elements.empty()) {
        // The marker goes between the network facilities and the DTE elements, as it tells the
        // receiver where the latter begin.
        append(facilities, dte_marker);
        append(facilities, dte_elements);
    } else if (ctx->in_1980_mode()) {
        Octets block = dte_elements;
        if (!call_data.empty()) {
            // The length of an element is held in one octet: 255 octets of user data are accepted,
            // 256 abort the connection.
            if (call_data.size() > UINT8_MAX) {
                netabort(ctx, reason::no_room, origin::local);
                return;
            }
            put_element(block, block_element::user_data, call_data);
        }
        call_data.clear();
        // The extra octet is the protocol identifier in front of the block, so a block of
        // fast_select_data - 1 octets still fits and one of fast_select_data goes in data.
        if (ctx->mode == Mode::block_in_call && (ctx->profile & profile_bit::fast_select) != 0 &&
            block.size() + 1 <= fast_select_data) {
            call_data = {block_protocol};
            append(call_data, block);
        } else {
            // The call is still unanswered here, so its response carries the notice that a block
            // follows, and the mode changes to match.
            if (ctx->mode == Mode::block_in_call) {
                ctx->mode = Mode::block_in_data;
                call_data = {block_follows_call_data.begin(), block_follows_call_data.end()};
            } else {
                accept = false;  // The call was accepted when it arrived.
            }
            const auto head = block_head(BlockType::connect_confirm);
            Octets confirm{head.begin(), head.end()};
            append(confirm, block);
            // The response has to precede the block, because data can be sent only on an accepted
            // call.
            if (accept) {
                kesta::service::xsncon(ctx->down, 0, responding, kesta::service::absent_sn_address, 0, 0,
                                       CD_30.npdu_size, facility_field(facilities),
                                       kesta::service::buffer_of(call_data), sp::connect_response);
                accept = false;
            }
            netsnd(ctx, kesta::service::buffer_of(confirm), data_bit::qualified);
        }
    }
    if (facilities.size() > facility_budget) {
        netabort(ctx, reason::no_room, origin::local);
        return;
    }
    if (accept) {
        const std::uint8_t receipt = (ctx->option & option_bit::receipt_confirmation) != 0 ? 1 : 0;
        kesta::service::xsncon(ctx->down, 0, responding, kesta::service::absent_sn_address, receipt, 0, CD_30.npdu_size,
                               facility_field(facilities), kesta::service::buffer_of(call_data), sp::connect_response);
    }
    report_established(ctx);
    ctx->state = State::data;
}

// Handles the acceptance of an outgoing call. Either it completes the connection, or the connect
// confirm block is still to come in data and the state goes to calling until receive_block gets
// it.
void pncncf(ConsContext* ctx) {
    if (ctx == nullptr) return;
    const auto confirmation = kesta::service::parameters_of<kesta::service::SnConnect>(*GIP);
    Decoded decoded;
    if (const int error = decode_facilities(octets_of_chain(GIP->chain2), decoded); error != 0) {
        netabort(ctx, static_cast<std::uint8_t>(error), origin::local);
        return;
    }
    GIP->chain2.reset();
    BufferChain data = std::move(GIP->chain1);
    const bool receipt = (confirmation.option & 0x01) != 0;
    bool block_in_data = false;
    // The accepted call may hold the whole confirm block or only the notice that it follows. In
    // the first case the user data is extracted and the direct path below finishes the set-up.
    if (ctx->mode == Mode::block_in_call && ctx->state == State::calling && data) {
        const Octets call_data = octets_of_chain(data);
        std::optional<OctetSpan> block_data;
        if (call_data.empty() || call_data[0] != block_protocol ||
            decode_block(OctetSpan{call_data}.subspan(1), decoded, block_data) != 0) {
            netabort(ctx, reason::protocol_error, origin::local);
            return;
        }
        data = block_data ? kesta::service::buffer_of(*block_data) : BufferChain{};
        if (decoded.flags.block_follows) {
            ctx->mode = Mode::block_in_data;
            block_in_data = true;
        }
    }
    // True when nothing more is expected from the peer before the user can be told.
    const bool direct =
        ctx->state == State::calling && !block_in_data &&
        (ctx->mode == Mode::plain || ctx->mode == Mode::dte_facilities || ctx->mode == Mode::block_in_call);
    if (direct) {
        // Options can only be withdrawn here: a service stays on if it was proposed and the
        // confirmation repeats it.
        if (!receipt) ctx->option &= static_cast<std::uint16_t>(~option_bit::receipt_confirmation);
        if (!decoded.flags.expedited) ctx->option &= static_cast<std::uint16_t>(~option_bit::expedited);
        // Stored before ngcncf runs, since in plain mode the responding NSAP is derived from this
        // address.
        if (!confirmation.called.empty() && kind_of(confirmation.called) != 0) {
            ctx->set(context_flag::responding_address);
            ctx->called_snpa = confirmation.called;
        }
        ngcncf(ctx, std::move(data), decoded.extensions);
        ctx->state = State::data;
        return;
    }
    if (ctx->mode == Mode::block_in_data && (ctx->state == State::calling_80 || block_in_data)) {
        // In state calling_80 the connect request block has been waiting for the call to be
        // accepted and goes out now. When the peer has just announced its own block, there is
        // nothing left to send.
        if (!block_in_data) {
            if (data) {
                netabort(ctx, reason::protocol_error, origin::local);
                return;
            }
            netsnd(ctx, std::move(ctx->pending_block), data_bit::qualified);
        }
        data.reset();
        // The confirm block is decoded on top of these values by receive_block.
        ctx->kept_qos = decoded.qos;
        if (!receipt) ctx->option &= static_cast<std::uint16_t>(~option_bit::receipt_confirmation);
        ctx->state = State::calling;
        return;
    }
    netabort(ctx, reason::not_allowed, origin::local);
}

// Interprets a block received as data, by state: calling expects a connect confirm or a
// disconnect, accepted_80 a connect request, and data only a disconnect. Another type in these
// states is a protocol error; in the remaining states a block that decodes is dropped without
// effect.
void receive_block(ConsContext* ctx, BufferChain data) {
    const Octets block = octets_of_chain(data);
    data.reset();
    Decoded decoded;
    // Decoding starts from the values of the call's facilities, so what the block does not mention
    // is kept. They are used once, then cleared.
    if ((ctx->state == State::calling || ctx->state == State::accepted_80) && ctx->kept_qos) {
        decoded.qos = *ctx->kept_qos;
        ctx->kept_qos.reset();
    }
    std::optional<OctetSpan> user_data;
    if (decode_block(block, decoded, user_data) != 0) {
        netabort(ctx, reason::protocol_error, origin::local);
        return;
    }
    const BlockType type = decoded.flags.block_type;
    switch (ctx->state) {
    case State::calling:
        if (type == BlockType::disconnect) return receive_disconnect_block(ctx, decoded, block_user_data(user_data));
        if (type != BlockType::connect_confirm) break;
        ngcncf(ctx, block_user_data(user_data), decoded.extensions);
        // Sent only after the user has the confirmation.
        send_ready(ctx);
        ctx->state = State::data;
        return;
    case State::accepted_80:
        if (type != BlockType::connect_request) break;
        // On failure the user has not been told of the call, so aborting is enough and no ready
        // goes out.
        if (const int error = ngcnid(ctx, block_user_data(user_data), decoded.qos, decoded.extensions); error != 0) {
            netabort(ctx, static_cast<std::uint8_t>(error), origin::local);
            return;
        }
        send_ready(ctx);
        ctx->state = State::indicated;
        return;
    case State::data:
        if (type == BlockType::disconnect) return receive_disconnect_block(ctx, decoded, block_user_data(user_data));
        break;
    default: return;
    }
    // Reached by the breaks above, for a block that its state does not allow.
    netabort(ctx, reason::protocol_error, origin::local);
}

}  // namespace kesta::cons

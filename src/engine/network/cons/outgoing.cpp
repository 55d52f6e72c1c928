// Outgoing calls: an N-CONNECT request becomes an X.25 call over the route to the called NSAP, in the mode that the
// profiles of the attachment and the route allow (ISO 8878 clauses 6 and 7, annex A for the 1980 mode).
#include "base/semi_octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/network/cons/handlers.h"
#include "engine/network/cons/routes.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_primitives.h"
#include "engine/service/x25_facilities.h"

namespace kesta::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;
namespace sp = kesta::service::subnetwork_primitive;

namespace facility = kesta::service::x25_facility;
using facility::fast_select_bit;
using facility::reverse_charging_bit;

/// What a route gives one call attempt.
struct CallPlan {
    QosRecord qos;
    CallProfile profile;
};

/// The call profile and QOS that the route's private octets ask for.
CallPlan plan_of(const RouteAnswer& route) {
    CallPlan plan;
    // A route without private octets leaves the plan as constructed, so the attempt asks for
    // nothing beyond what the attachment gives.
    if (!route.profile) return plan;
    const RouteProfile& p = *route.profile;
    plan.profile.reverse_charging = (p.flags & route_flag::reverse_charging) != 0;
    // The whole profile is replaced here, so the reverse-charging flag set just above is handed
    // back in as its last member; left out, it would be lost whenever the route names a user
    // group.
    if (const auto group = network::esis::user_group_facility(p))
        plan.profile = {group->code, group->length, group->parameter, plan.profile.reverse_charging};
    // The bits of `disabled` work in the negative: a clear bit lets the route's value into the
    // QOS, a set one leaves the field unset. Packet and window sizes share one bit and so are
    // asked for together or not at all.
    if ((p.disabled & profile_bit::throughput) == 0) plan.qos.throughput_class = p.throughput_class;
    if ((p.disabled & profile_bit::size_negotiation) == 0) {
        // The low half comes first, and prepare_qos takes the first entry of a call as the receive
        // size. An octet of 0x87 gives the pair {7, 8}, hence 128 octets to receive and 256 to
        // send.
        plan.qos.packet_sizes = std::array<std::uint8_t, 2>{low_half(p.packet_sizes), high_half(p.packet_sizes)};
        plan.qos.window_sizes = std::array<std::uint8_t, 2>{p.window_sizes[1], p.window_sizes[0]};
    }
    return plan;
}

/// The mode that the profile bits allow, or none; the option bits the mode cannot carry are cleared.
Mode choose_mode(std::uint8_t bits, std::uint16_t& option) {
    // With signalling allowed the 1984 facilities win over the 1980 block, so a profile with both
    // bits gives dte_facilities and leaves the option untouched. Signalling with neither version
    // bit yields no mode; it does not fall back to plain.
    if ((bits & profile_bit::signalling) != 0) {
        if ((bits & profile_bit::x25_1984) != 0) return Mode::dte_facilities;
        if ((bits & profile_bit::x25_1980) != 0) {
            option &= static_cast<std::uint16_t>(~option_bit::user_options);
            return Mode::block_in_call;
        }
        return Mode::none;
    }
    // Without signalling either version bit is enough for a plain call, at the price of the
    // expedited option.
    if ((bits & (profile_bit::x25_1980 | profile_bit::x25_1984)) != 0) {
        option &= static_cast<std::uint16_t>(~option_bit::expedited);
        return Mode::plain;
    }
    return Mode::none;
}

/// The parts of one call as they are assembled.
struct Call {
    Octets facilities;
    Octets user_data;
    bool fits = true;
};

/// Facility 0x01 with `value`, when it says anything.
void put_charging_and_select(Octets& facilities, std::uint8_t value) {
    const std::uint8_t parameter[1]{value};
    put_element(facilities, facility::reverse_charging, parameter);
}

/// Assembles the call for the mode; the context's mode and state follow from it.
int assemble(ConsContext* ctx, const CallPlan& plan, const Octets& dte_elements, Call& call) {
    // The user data is read but left in the context, because a later attempt over another route
    // has to code it again, perhaps in a different mode.
    const Octets data = ctx->user_data ? kesta::service::buffer_octets(*ctx->user_data) : Octets{};
    const std::uint8_t reverse = plan.profile.reverse_charging ? reverse_charging_bit : 0;
    switch (ctx->mode) {
    case Mode::plain:
        if (data.size() > plain_call_data) return reason::no_room;
        if (reverse != 0) put_charging_and_select(call.facilities, reverse);
        call.user_data = data;
        ctx->state = State::calling;
        return 0;
    case Mode::block_in_call: {
        // The DTE elements open the block and the user data follows as its last element. UINT8_MAX
        // bounds that data because an element's length has to fit one octet.
        Octets block = dte_elements;
        if (!data.empty()) {
            if (data.size() > UINT8_MAX) return reason::no_room;
            put_element(block, block_element::user_data, data);
        }
        // The extra 1 is the protocol octet put in front of the block. A block that fills the fast
        // select limit exactly is therefore one octet too long and takes the other branch.
        if ((ctx->profile & profile_bit::fast_select) != 0 && block.size() + 1 <= fast_select_data) {
            call.user_data = {block_protocol};
            append(call.user_data, block);
            put_charging_and_select(call.facilities, fast_select_bit | reverse);
            ctx->state = State::calling;
        } else {
            // The block does not fit the call, so the call user data only announces it and the
            // block waits in `pending_block` behind a connect-request head. The mode and the state
            // calling_80 record that the exchange is not finished when the call is accepted.
            ctx->mode = Mode::block_in_data;
            const auto head = block_head(BlockType::connect_request);
            Octets pending{head.begin(), head.end()};
            append(pending, block);
            ctx->pending_block = kesta::service::buffer_of(pending);
            call.user_data = {block_follows_call_data.begin(), block_follows_call_data.end()};
            if (reverse != 0) put_charging_and_select(call.facilities, reverse);
            ctx->state = State::calling_80;
        }
        // Both 1980 variants run under this timer, and its expiry ends the connection through
        // netmxfct. A configured time of 0 means no limit.
        if (CD_30.block_connect_time != 0) sett2(ctx->block_timer, netmxfct, CD_30.block_connect_time, ctx);
        return 0;
    }
    case Mode::dte_facilities: {
        const bool fast_select = (ctx->profile & profile_bit::fast_select) != 0;
        // The value starts out as fast select and loses its two top bits when the profile does not
        // allow that, which leaves just the reverse-charging bit if it was set.
        std::uint8_t value = fast_select_bit | reverse;
        if (!fast_select) {
            if (data.size() > plain_call_data) return reason::no_room;
            value &= 0x3F;
        }
        put_charging_and_select(call.facilities, value);
        // The marker has to stand between the two groups: what precedes it is for the network,
        // what follows is carried for the remote DTE.
        append(call.facilities, dte_marker);
        append(call.facilities, dte_elements);
        call.user_data = data;
        ctx->state = State::calling;
        return 0;
    }
    default: return route_error::no_mode;
    }
}

/// One attempt over one route: 0 with the call sent, else the attempt's error.
int attempt(ConsContext* ctx, const RouteAnswer& route) {
    // Tries one route from SAP check to SN-CONNECT. Every error return comes before a channel is
    // taken, so a failed attempt leaves no channel behind. It can leave a mode, a pending block or
    // a running block timer in the context; ngcnrq clears the last two before its next attempt,
    // and netabort does so at the end.
    ctx->attachment = local_attachment(route.attachment.sap);
    if (route.attachment.sap < 0 || xtstsap(0, SapSide::user, route.attachment.sap) != 0)
        return route_error::no_attachment;
    ctx->lower_sap = static_cast<std::int16_t>(route.attachment.sap);
    if ((route.attachment.word & low_semi_octet) != 0) return route_error::no_mode;
    // A profile bit survives only if the attachment allows it and the route does not disable it.
    // With 0x07 allowed and 0x02 disabled, 0x05 remains. A route without a profile masks nothing.
    const std::uint16_t route_bits = route.profile ? static_cast<std::uint8_t>(~route.profile->disabled) : 0xFFFF;
    ctx->profile = static_cast<std::uint8_t>(route.attachment.allowed & route_bits);
    // The mode has to be settled before anything is coded: the address extensions, the coding
    // situation and the layout of the call depend on it, and the option may lose bits here.
    ctx->mode = choose_mode(ctx->profile, ctx->option);
    if (ctx->mode == Mode::none) return route_error::no_mode;

    CallPlan plan = plan_of(route);
    prepare_qos(ctx, plan.qos, true);
    ctx->calling_snpa = route.attachment.own_address;
    ctx->called_snpa = route.next_hop;
    AddressExtensions extensions;
    const bool plain = ctx->mode == Mode::plain;
    if (const int error = extension_for(ctx->calling_nsap, plain, extensions.calling); error != 0) return error;
    if (const int error = extension_for(ctx->called_nsap, plain, extensions.called); error != 0) return error;

    Call call;
    const CodingSituation situation{ctx->profile, ctx->option, CodingSituation::Packet::call};
    if (const int error = code_network_facilities(call.facilities, plan.qos, &plan.profile, {}, situation); error != 0)
        return error;
    Octets dte_elements;
    // A plain call has nowhere to carry DTE facilities, so none are coded and the elements stay
    // empty.
    if (!plain) {
        if (const int error = code_dte_facilities(dte_elements, plan.qos, extensions, situation); error != 0)
            return error;
    }
    if (const int error = assemble(ctx, plan, dte_elements, call); error != 0) return error;
    // The check has to wait for assemble, which adds the charging facility, the marker and the DTE
    // elements to the network facilities coded earlier.
    if (call.facilities.size() > facility_budget) return reason::no_room;

    BufferChain facilities = facility_field(call.facilities);
    xtstsap(0, SapSide::user, ctx->lower_sap);
    chcb* channel = getchcb(SapSide::user, ctx->lower_sap);
    // The context and the channel are linked before the request goes out, so that an answer on the
    // channel finds its connection.
    attach_down(ctx, channel);
    // Receipt confirmation needs both the user's wish and the profile's leave. If either is
    // missing the option bit is cleared, so the context agrees with what the call asks for.
    const bool receipt = (ctx->profile & profile_bit::receipt_confirmation) != 0 &&
                         (ctx->option & option_bit::receipt_confirmation) != 0;
    if (!receipt) ctx->option &= static_cast<std::uint16_t>(~option_bit::receipt_confirmation);
    kesta::service::xsncon(channel, static_cast<std::uint32_t>(ctx->lower_sap), ctx->called_snpa, own_dte_address,
                           receipt ? 1 : 0, 0, CD_30.npdu_size, std::move(facilities),
                           kesta::service::buffer_of(call.user_data), sp::connect_request);
    return 0;
}

}  // namespace

void prepare_qos(ConsContext* ctx, QosRecord& qos, bool call) {
    // Only a response is trimmed: the priority to at most three octets, the end-to-end delay to
    // two octets or, when shorter, to none.
    if (!call) {
        if (qos.priority.size() > 3) qos.priority.length = 3;
        qos.end_to_end_delay.length = qos.end_to_end_delay.size() < 2 ? 0 : 2;
    }
    if (!qos.packet_sizes) return;
    // A size outside 16 to 4096 octets (X.25 clause 7.2.2.1) leaves the default in force.
    const auto size_of = [](std::uint8_t exponent, std::int32_t fallback) {
        return exponent >= 4 && exponent <= 12 ? std::int32_t{1} << exponent : fallback;
    };
    // The pair is read in opposite order for a call and a response. With {7, 8} a call receives
    // 128 octets and sends 256, while a response receives 256 and sends 128. An exponent of 3 or
    // 13 keeps the size already in the context.
    const auto [first, second] = *qos.packet_sizes;
    ctx->receive_packet_size = size_of(call ? first : second, ctx->receive_packet_size);
    ctx->send_packet_size = size_of(call ? second : first, ctx->send_packet_size);
}

void pncnrq(ConsContext*) {
    note_contexts_in_use();
    const auto request = kesta::service::parameters_of<kesta::service::NetworkConnect>(*GIP);
    // The SAP's own NSAP is stored with its length octet in front; it stands in as the calling
    // address when the request names none.
    const std::uint8_t* own = osismap(GSAP);
    const OctetSpan own_nsap{own + 1, own[0]};
    const OctetSpan calling = request.local.empty() ? own_nsap : request.local.view();
    // Without a free context there is nothing for netabort to release, so the refusal is reported
    // and indicated straight on the user's channel.
    if (ositxcb() != 0) {
        netruadm(calling, request.remote.view(), request.option, GCP->number(), reason::set_up_failure, origin::local);
        GIP->chain1.reset();
        kesta::service::xndis(GCP, reason::set_up_failure, {}, {}, np::disconnect_indication);
        return;
    }
    auto* ctx = static_cast<ConsContext*>(osigxcb());
    osigxxcb(ctx);
    attach_up(ctx, GCP);
    ctx->upper_sap = static_cast<std::int16_t>(GSAP);
    ctx->flags = context_flag::initiated;
    ctx->receive_packet_size = ctx->send_packet_size = CD_30.default_packet_size();
    // The user data of the parameter block comes first, then what chain 1 carries.
    Octets user_data = to_octets(request.user_data.view());
    append(user_data, octets_of_chain(GIP->chain1));
    GIP->chain1.reset();
    ctx->user_data = kesta::service::buffer_of(user_data);
    // The context and its channel are already linked here, so a bad address goes through netabort,
    // which reports, tells the user and releases. The context must not be touched after that call.
    if (!request.remote.valid() || !ctx->called_nsap.assign(request.remote.view()) ||
        !ctx->calling_nsap.assign(calling)) {
        netabort(ctx, reason::bad_nsap, origin::local);
        return;
    }
    ctx->option = request.option;
    if (CD_30.connect_time != 0) sett2(ctx->connect_timer, netimfct, CD_30.connect_time, ctx);
    if (const int error = ngcnrq(ctx, 0); error != 0) netabort(ctx, static_cast<std::uint8_t>(error), origin::local);
}

int ngcnrq(ConsContext* ctx, int error) {
    // Each attempt starts again from the options held on entry, since the mode chosen for one
    // route may clear bits that the next route can carry.
    const std::uint16_t requested_option = ctx->option;
    for (;;) {
        // A nonzero `error` on entry means that a call has already failed, as when pndiid passes
        // the reason of a clearing; it comes back unchanged when trying further routes is not
        // configured.
        if (error != 0 && !CD_30.next_route()) return error;
        if (ctx->in_1980_mode()) rstt(ctx->connect_timer);
        // The cookie of the last route makes the search go on behind it; 0 starts from the
        // beginning.
        const int after = ctx->routed && CD_30.next_route() ? ctx->route_cookie : 0;
        auto found = route_source().route(ctx->called_nsap.view(), ctx->upper_sap, after);
        // When the routes run out, the error of the last attempt tells more than the failed
        // search, which is returned only if nothing was tried.
        if (const int* failure = std::get_if<int>(&found)) return error != 0 ? error : *failure;
        const auto& route = std::get<RouteAnswer>(found);
        ctx->routed = true;
        ctx->route_cookie = route.cookie;
        ctx->option = requested_option;
        // What the previous attempt left behind must go first: its timer would otherwise end the
        // new call, and its block could be sent on it.
        rstt(ctx->block_timer);
        ctx->pending_block.reset();
        error = attempt(ctx, route);
        if (error == 0) return 0;
        // Without the next-route flag the same route would be found again.
        if (!CD_30.next_route()) return error;
    }
}

}  // namespace kesta::cons

/*
 * Routes interactions by direction and primitive number: user requests go through one table,
 * network events through a second and decoded TPDUs through a third. Before a TPDU is handled,
 * `tspec` matches it to its TC, and this step may itself move the TC to the NC the TPDU came in
 * on. The handlers share the current context `GCCP`, the interaction `GIP`, the cause word
 * `tcause` and one decoded record, so `proctr` sets the cause before it calls them. Other
 * functions here keep an NC's TCs in priority order, end contexts on errors and expired timers,
 * and write reports.
 */
#include "engine/transport/cons/entity.h"

#include <array>

#include "engine/admin/administration.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/primitives/address_criteria.h"
#include "engine/transport/primitives/transport_trace.h"
#include "engine/transport/tpdu/report_items.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;

using Handler = void (*)(trxcb* ctx);

/// The requests of a TC's user, by primitive number.
constexpr std::array<Handler, 7> tabinter{ptcnrq, ptcnrs, ptdtarq, ptdisrq, ptrdyrq, ptexprq, ptexrrq};
/// The events of the network entity, by primitive number.
constexpr std::array<Handler, 7> network_table{pnconid, pnconcf, pndtaid, pndsid, pnrdyid, pnrsid, pnrscf};
/// The TPDU handlers, by what the decoder found.
constexpr std::array<Handler, tabpdu_kind_count> tabpdu{tper, pcc,   pdr,   pdc,   pdt,  pak,    ped, pea,
                                                        pcr,  pdrop, pspcc, pspdr, tper, tinvck, prj, tper};

namespace tag {
constexpr int entity = 0x8105;
constexpr int network_connection = 0x0100;
constexpr int context = 0x0101;
constexpr int state = 0x810E;
constexpr int interaction = 0x8106;
constexpr int header = 0x8603;
constexpr int send_next = 0x0104;
constexpr int window_edge = 0x8100;
constexpr int ready_pending = 0x810A;
constexpr int busy = 0x810B;
constexpr int first_tc = 0x0105;
constexpr int tc_count = 0x0106;
constexpr int initiator = 0x0107;
constexpr int sap = 0x8108;
constexpr int nsap = 0x8604;
}  // namespace tag

// One record serves all handlers through `decoded()`. What a TC needs beyond the current TPDU,
// such as the peer's reference or the user data, has to be copied or moved into the context.
tpdu_dec decoded_record;

void release_chains(intcb& interaction) {
    osirelb(interaction.chain1);
    osirelb(interaction.chain2);
}

/// Whether the candidate TC, found by its reference, may move to the NC the TPDU arrived on.
bool may_join(const trxcb* tc, const trxcb* nc) {
    // The NC must be one the peer opened (`initiator` 0), on the same local network SAP and from
    // the same remote NSAP. Without the address test a reference alone could attach the TC to
    // another system's NC.
    return nc->sap == tc->tc().netsap && nc->initiator == 0 &&
           same_octets(nc->nc().remaddr.view(), tc->tc().remaddr.nsap.view());
}

/// Assigns a TC that has no NC, or comes from another, to the NC its TPDU arrived on.
void assign_to(trxcb* tc, trxcb* nc) {
    NetworkRole& network = nc->nc();
    ++network.nbtc;
    nc->clopt = clopt_bit::references;
    tc->tc().nc = nc;
    enqpr(nc, tc);
    // An NC that was left empty has its hold timer running. It is cancelled here because its
    // expiry in `tto` would end the NC now that it carries a TC again.
    rstt(nc->timer);
}

/// Takes a class 4 TC off its old NC, which starts its hold timer once left empty.
void leave_old_nc(trxcb* tc) {
    trxcb* old = tc->tc().nc;
    unlink_tc(old, tc);
    tc->tc().nc = nullptr;
    if (--old->nc().nbtc == 0) {
        sett2(old->timer, tto, tr_tim(false, old->nc().maxmux), old);
        // The empty NC must be ready for new connections: 0 for teletex, which runs class 0,
        // otherwise 0x20, without which `cr_malformed` turns down a CR for classes 2 to 4 that
        // offers no class 0 alternative.
        old->clopt = old->ttx != 0 ? 0 : clopt_bit::references;
    }
}

/// Spec operation 1: the TC a received TPDU belongs to, on the NC `GCCP`.
void find_connection(specpar& request) {
    request.sp_ctx = nullptr;
    auto* nc = static_cast<trxcb*>(GCCP);
    if (nc == nullptr || nc->is_tc()) return;
    const tpdu_dec& record = *request.decoded;
    const std::uint8_t code = record.hdr[1] & tpdu_code::type_mask;
    trxcb* found = nullptr;
    if (nc->clopt != 0) {
        trxcb* candidate = context_of(request.dst_ref);
        // The mask picks the TPDUs checked for their source reference: 0x80, 0xC0 and 0xD0 (DR, DC
        // and CC) all give 0x80, while 0xE0 and 0xF0 (CR and DT) give 0xA0 and pass unchecked. A
        // `remref` of 0 means the peer's reference is not known yet, so there is nothing to
        // compare.
        if (candidate != nullptr && (code & 0xA0) == 0x80 && candidate->tc().remref != 0 &&
            candidate->tc().remref != record.src_ref)
            candidate = nullptr;
        if (candidate != nullptr) {
            trxcb* own = candidate->tc().nc;
            if (own == nullptr) {
                if (may_join(candidate, nc)) {
                    assign_to(candidate, nc);
                    found = candidate;
                }
            } else if (own != nc) {
                // A TC that still has an NC may change it here in class 4 on the accepting side
                // only. For any other TC a TPDU on a foreign NC finds no connection.
                if (candidate->tc().class4() && candidate->initiator == 0 && may_join(candidate, nc)) {
                    leave_old_nc(candidate);
                    assign_to(candidate, nc);
                    found = candidate;
                }
            } else {
                found = candidate;
            }
        }
    } else if (trxcb* first = nc->nc().first; first != nullptr) {
        const TransportRole& tc = first->tc();
        // In class 0 the NC's first TC takes what arrives, except that a CC must name it: the
        // destination must be its own reference, and the source is compared once the peer's
        // reference is known.
        const bool refs_match = tc.locref == request.dst_ref && (tc.remref == 0 || tc.remref == record.src_ref);
        if (code != tpdu_code::cc || refs_match) found = first;
    }
    // A DR whose destination reference led nowhere is tried again by its source reference and the
    // remote NSAP, but counts only if that TC is on the NC the DR arrived on.
    if (found == nullptr && code == tpdu_code::dr) {
        trxcb* by_peer = t34ass();
        if (by_peer != nullptr && by_peer->tc().nc == nc) found = by_peer;
    }
    if (found == nullptr) return;
    std::uint8_t options = found->clopt;
    if (found->tc().class4()) options |= class_option::class4_marker;
    // Until a CC has set `remref`, the checksum option is no more than this side's proposal, so
    // the caller is not told that it applies.
    if (found->tc().remref == 0) options &= static_cast<std::uint8_t>(~clopt_bit::checksum);
    request.sp_ctx = found;
    request.sp_options = options;
}

/// Spec operation -2: whether the context matches the operator's find-context criteria.
void find_context(trxcb* ctx, const admin::ContextCriteria& criteria) {
    // The searching mark is cleared before the first test, so every early return leaves the
    // context marked as examined but not found. A null criterion matches everything, as do a SAP
    // below 1 and a channel number of 0 or less.
    ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::searching);
    if (!ctx->is_tc()) return;
    const TransportRole& tc = ctx->tc();
    if (!matches_transport_address(criteria.remote_address, tc.remaddr.tsel.view(), tc.remaddr.nsap.view())) return;
    if (criteria.local_sap != nullptr && *criteria.local_sap >= 1 && *criteria.local_sap != ctx->sap &&
        *criteria.local_sap != tc.netsap)
        return;
    if (criteria.high_channel != nullptr && *criteria.high_channel > 0 &&
        (tc.userch == nullptr || tc.userch->number() != *criteria.high_channel))
        return;
    if (criteria.low_channel != nullptr && *criteria.low_channel > 0 &&
        (tc.nc == nullptr || tc.nc->nc().netch == nullptr || tc.nc->nc().netch->number() != *criteria.low_channel))
        return;
    // The sixth criterion is the local transport address, the seventh the references, as for class 4 over CLNS.
    if (!matches_transport_address(criteria.option1, tc.ltsel.view(), selector_of(tc.netsap))) return;
    // The criterion is a length octet of 4 and two references, high octet first: 4, 1, 2, 0, 5
    // asks for local reference 258 and remote reference 5. With another length the references are
    // not tested.
    if (const std::uint8_t* references = criteria.option2; references != nullptr && references[0] == 4) {
        const std::uint16_t local = static_cast<std::uint16_t>(references[1] << 8 | references[2]);
        const std::uint16_t remote = static_cast<std::uint16_t>(references[3] << 8 | references[4]);
        if (local != tc.locref || remote != tc.remref) return;
    }
    ctx->entity_word |= admin::context_mark::found;
}

/// A network event for an NC; a row the table lacks (expedited and qualified data) is released and ignored.
void prctr2(CodeWord code) {
    tcause = from_network;
    const auto row = static_cast<std::size_t>(code & 0xFF);
    trxcb* ctx = current_connection<trxcb>();
    // A connect indication is the one event that may come without a context, since its NC does not
    // exist yet. An event that finds a TC instead of an NC is dropped, because the handlers in
    // this table work on the NC role.
    if (row >= network_table.size() || (ctx == nullptr && code != np::connect_indication) ||
        (ctx != nullptr && ctx->is_tc())) {
        release_chains(*GIP);
        return;
    }
    network_table[row](ctx);
}

// Selectors and addresses are views into the TC and the SAP table, so the result must be used up
// before the TC is released. A missing user channel, NC or network channel is shown as 0.
ConnectionIdentity identity_of(trxcb* tc) {
    const TransportRole& role = tc->tc();
    const trxcb* nc = role.nc;
    const chcb* netch = nc != nullptr ? nc->nc().netch : nullptr;
    return {tc->number,
            role.userch != nullptr ? role.userch->number() : 0,
            tc->sap,
            role.ltsel.view(),
            role.remaddr.tsel.view(),
            role.netsap,
            selector_of(role.netsap),
            role.remaddr.nsap.view(),
            nc != nullptr ? nc->number : 0,
            netch != nullptr ? netch->number() : 0};
}

void show_nc(trxcb* nc) {
    const NetworkRole& network = nc->nc();
    osibhdr(GLP->kind, GLP->entity_number, 0, 2);
    osibint(tag::first_tc, network.first != nullptr ? network.first->number : 0);
    osibint(tag::tc_count, network.nbtc);
    osibint(tag::initiator, nc->initiator);
    osibint(tag::ready_pending, network.rdypend ? 1 : 0);
    osibint(tag::busy, network.busy ? 1 : 0);
    osibint(tag::sap, nc->sap);
    // The address is written with its length in front: an NSAP of 7 octets gives 8 octets starting
    // with 7, and an empty one gives a single 0. The longest, 20 octets, fills the array.
    std::array<std::uint8_t, 21> remote{};
    remote[0] = static_cast<std::uint8_t>(network.remaddr.size());
    std::copy_n(network.remaddr.octets, network.remaddr.size(), remote.begin() + 1);
    osibbstr(tag::nsap, OctetSpan{remote}.first(1 + network.remaddr.size()));
}

}  // namespace

bool noenq = false;

tpdu_dec& decoded() {
    return decoded_record;
}

bool nc_open(const trxcb* tc) {
    const trxcb* nc = tc->tc().nc;
    return nc != nullptr && nc->state == nc_state::open;
}

// `kind` indexes the table unchecked, and `GCCP` must already be the context that kind's handler
// expects: the NC for `pcr`, the TC for `pcc`.
void dispatch_tpdu(tabpdu_kind kind) {
    tabpdu[static_cast<std::size_t>(kind)](static_cast<trxcb*>(GCCP));
}

void proctr() {
    const CodeWord code = GIP->code_word();
    // The `up` bit marks an event coming from the network entity below; without it the interaction
    // is a request from a user above.
    if ((code & code::up) != 0) {
        prctr2(code);
        return;
    }
    // A request of the user starts the cause word afresh, as a network event does: an end it brings about
    // reports its own cause, not what the event before it left there.
    tcause = 0;
    const auto row = static_cast<std::size_t>(code & 0xFF);
    trxcb* ctx = current_connection<trxcb>();
    if (row >= tabinter.size() || (ctx == nullptr && code != tp::connect_request) ||
        (ctx != nullptr && !ctx->is_tc())) {
        // A request for a connection that has already ended finds none, and is dropped with its data.
        release_chains(*GIP);
        return;
    }
    if (ctx != nullptr && code == tp::connect_request) {
        // A channel carries one TC: asking for another on it is an interface error, which ends the one it has, so
        // that no TC is left holding a channel another was given.
        release_chains(*GIP);
        tuer(ctx);
        return;
    }
    tabinter[row](ctx);
}

void tshow() {
    trxcb* ctx = current_connection<trxcb>();
    if (ctx == nullptr) return;
    if (!ctx->is_tc()) {
        show_nc(ctx);
        return;
    }
    const TransportRole& tc = ctx->tc();
    trepdcnx(ctx, false);
    osibint(tag::send_next, tc.sndnxt);
    osibint(tag::window_edge, tc.sndupw);
    osibint(tag::window_edge, tc.rcvnxt);
    osibint(tag::state, tc.rcvcdt);
    osibint(tag::ready_pending, tc.rcvq.ready_pending() ? 1 : 0);
    osibint(tag::busy, tc.busy ? 1 : 0);
}

void terror() {
    trxcb* ctx = current_connection<trxcb>();
    if (ctx == nullptr) return;
    // The cause is cleared so that the end reported for this error does not carry the cause of an
    // earlier event.
    tcause = 0;
    if (ctx->is_tc()) {
        tsmdis(kesta::service::transport_reason::local_refusal, dr_reason::normal, ctx);
    } else {
        ctx->reason = kesta::service::transport_reason::local_refusal;
        tkillall(ctx);
    }
    // The current context may have been released by the calls above, so nothing may reach it
    // through `GCCP` afterwards.
    GCCP = nullptr;
}

int tspec(int code, void* argument) {
    // Codes not listed and null arguments have no effect, and the code is handed back unchanged in
    // every case.
    switch (code) {
    case spec_find_connection:
        if (argument != nullptr) find_connection(*static_cast<specpar*>(argument));
        break;
    case spec_code::find_context:
        if (trxcb* ctx = current_connection<trxcb>(); ctx != nullptr && argument != nullptr)
            find_context(ctx, *static_cast<const admin::ContextCriteria*>(argument));
        break;
    default: break;
    }
    return code;
}

void tto() {
    auto* ctx = static_cast<trxcb*>(GCCP);
    // One expiry routine serves both roles. A TC, or an NC that still has its network channel, has
    // run out of time and is ended; an NC without a channel was lost and had been waiting to be
    // opened again.
    if (ctx->is_tc() || ctx->nc().netch != nullptr) {
        tcause = 0;
        ctx->reason = kesta::service::transport_reason::protocol_error;
        tkillall(ctx);
        return;
    }
    // A lost NC whose re-opening is due.
    if (xtstsap(0, SapSide::user, ctx->sap) == 0) {
        request_network_connection(ctx);
        return;
    }
    // The network SAP cannot take a connection now, so re-opening is given up and the loss is put
    // down to the network.
    tcause = from_network;
    tkillall(ctx);
}

// Changes the list alone: `nbtc` and the TC's `nc` pointer stay as they are. `leave_old_nc`
// adjusts both itself, while `pcc` relinks a TC in place and needs them unchanged.
void unlink_tc(trxcb* nc, trxcb* tc) {
    NetworkRole& network = nc->nc();
    TransportRole& role = tc->tc();
    (role.prev != nullptr ? role.prev->tc().next : network.first) = role.next;
    (role.next != nullptr ? role.next->tc().prev : network.last) = role.prev;
    role.next = nullptr;
    role.prev = nullptr;
}

// Lower priority values come first and equal ones keep their order of arrival: a TC of priority 3
// entering a list of 1, 3, 3, 7 goes just before the 7. The TC must not be on a list already, as
// its links are overwritten.
void enqpr(trxcb* nc, trxcb* tc) {
    NetworkRole& network = nc->nc();
    TransportRole& role = tc->tc();
    trxcb* after = network.first;
    while (after != nullptr && after->tc().prio <= role.prio) after = after->tc().next;
    role.next = after;
    role.prev = after != nullptr ? after->tc().prev : network.last;
    (role.prev != nullptr ? role.prev->tc().next : network.first) = tc;
    (after != nullptr ? after->tc().prev : network.last) = tc;
}

void trepdcnx(trxcb* tc, bool ending) {
    const TransportRole& role = tc->tc();
    report_connection({.released = 193, .failed = 194}, identity_of(tc),
                      {role.status, tc->state, role.tpdusz, role.locref, role.remref, tc}, ending);
}

void report_event(trxcb* ctx, int record_class, int code, std::int32_t interaction_code, OctetSpan header) {
    // The NC is chosen from the weakest source to the strongest: the one of the last decoded TPDU,
    // then the TC's own, then the context itself if it is an NC. It is written only when no
    // interaction code is given.
    auto* nc = static_cast<trxcb*>(decoded_record.nc_ctx);
    if (ctx != nullptr && ctx->is_tc() && ctx->tc().nc != nullptr) nc = ctx->tc().nc;
    if (ctx != nullptr && !ctx->is_tc()) nc = ctx;
    osibhdr(GLP->kind, GLP->entity_number, record_class, code);
    osibint(tag::entity, GLP->entity_number);
    if (interaction_code != 0) {
        osibint(tag::interaction, interaction_code);
    } else {
        osibint(tag::network_connection, nc != nullptr ? nc->number : 0);
    }
    osibint(tag::context, ctx != nullptr ? ctx->number : 0);
    osibint(tag::state, ctx != nullptr ? ctx->state : 0);
    if (!header.empty()) osibbstr(tag::header, header);
    osibflush(0);
}

void report_established(trxcb* tc, int code) {
    // The stored status lacks the state, which is added from bit 24 up: state 5 (open) adds
    // 0x05000000, giving 0x45000000 together with the established bit.
    tstatus = tc->tc().status | (static_cast<std::uint64_t>(tc->state) << 24);
    osibhdr(GLP->kind, GLP->entity_number, 193, code);
    tmbid(identity_of(tc));
    tmbpi(tc->tc().tpdusz, tc->tc().locref, tc->tc().remref);
    if (code != 7) tmbsi(tc);
    osibflush(0);
}

void count_retransmissions(trxcb* tc, std::int64_t amount) {
    count32(tc, counter::dts_retransmitted, amount);
    // The block is optional, hence the test for null and for a first 16-bit counter. That counter
    // wraps, so 65535 plus 1 gives 0.
    if (tc->counters != nullptr && tc->counters->count16 > 0)
        tc->counters->counters16[0] = static_cast<std::uint16_t>(tc->counters->counters16[0] + amount);
}

EntityConfiguration transport_entity_configuration() {
    EntityConfiguration configuration = configured_entities[2];
    // The kind has to be that of `trxcb`, because the establishment code casts each context it
    // gets from `osigxcb` to that type. It is set on a copy, so the configured table keeps its
    // entry.
    configuration.context_kind = context_kind<trxcb>();
    return configuration;
}

void attach_transport_entity(lecb& entity) {
    // The record is linked, not copied: the entity's code reads `CD_40` directly, and a changed
    // setting counts from the next time it is read.
    entity.configuration = &CD_40;
    entity.event = proctr;
    entity.show = tshow;
    entity.error = terror;
    entity.spec = tspec;
    entity.entity_counters = {0, 0};
    entity.context_counters = {0, 0};
    entity.contexts_keep_counters = 0;
    tabitf[kernel::service::transport] = titf;
}

}  // namespace kesta::transport::cons

/*
 * Ties the network entity to the kernel: incoming interactions are dispatched by primitive number,
 * and the configured octets are turned into working sizes and times. attach_cons_entity installs
 * the hooks and points the entity at CD_30, the record shared by the hooks, the routing timer and
 * the group lookup. The start code of netspe must derive the settings first, then build the ES-IS
 * tables from them, then arm the timer, which re-arms itself from there on. After restore_defaults
 * the next start builds the tables again.
 */
#include "engine/network/cons/entity.h"

#include <array>

#include "engine/admin/administration.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/cons/esis_routes.h"
#include "engine/network/cons/handlers.h"
#include "engine/network/cons/routes.h"

namespace kesta::cons {
namespace {

using namespace kernel;

constexpr std::array<ParameterLabel, setting::count> labels{{
    {"NPDU size (256*n)", 1, 40},
    {"Pool grcbs (*10)", 0, 255},
    {"Pool rccbs (*10)", 1, 255},
    {"Pool recbs (*10)", 0, 255},
    {"Time-out cnx (*10s)", 0, 60},
    {"Time-out cnx x25-80 (*10s)", 0, 30},
    {"Time-out dcn x25-80 (*10s)", 0, 30},
    {"Def x25 pkt size (2**n)", 4, 12},
}};

/// SN- indications from below, by primitive number.
constexpr std::array<Handler, 9> up_table{pncnid, pncncf, pndtid, pnrdid, pnexid, pnerid, pnrsid, pnrscf, pndiid};
/// N- requests and responses from the user, by primitive number.
constexpr std::array<Handler, 10> down_table{pncnrq, pncnrs, pndtrq, pndirq, pnrdrq,
                                             pnrsrq, pnrsrs, pnexrq, pnerrq, pnqdrq};

/// The routing timer's period for each tick index of the engine clock, and the half-seconds it stands for: the
/// routing tables count in units of five delay units.
constexpr std::array<std::int64_t, 5> routing_period{5, 5, 10, 50, 100};
constexpr std::array<int, 5> routing_units{1, 1, 2, 10, 20};

// Clamps the engine's tick index to the table, so -1 gives 0 and 7 gives 4. The bound is the size
// of routing_period, and routing_units is read with the same index, so both arrays must keep the
// same length.
std::size_t clock_index() {
    return std::min<std::size_t>(static_cast<std::size_t>(std::max<int>(GCB.tick_index, 0)), routing_period.size() - 1);
}

/// `nribtim`: re-arms itself and moves the routing tables' timers on.
void nribtim() {
    // The period is looked up at every expiry, so a changed tick index takes effect at the next
    // re-arming.
    sett2(CD_30.routing_timer, nribtim, routing_period[clock_index()], &CD_30);
    const int units = routing_units[clock_index()];
    esis_routes().advance_timers(units);
    // The active source may be the ES-IS tables themselves; without this test they would be
    // advanced twice per expiry.
    if (&route_source() != &esis_routes()) route_source().advance_timers(units);
}

/// Ten seconds in the timer's units.
constexpr std::int64_t ten_seconds = 100;

// Zero means "not configured" and returns the fallback unscaled: a pool octet of 3 gives 30, while
// 0 gives 32.
std::uint32_t or_default(std::uint8_t value, std::uint32_t factor, std::uint32_t fallback) {
    return value == 0 ? fallback : value * factor;
}

/// An NSAP of the selection: one whose first octet is 0xFF matches anything.
bool nsap_matches(const std::uint8_t* wanted, const Nsap& nsap) {
    if (wanted == nullptr || wanted[0] == 0xFF) return true;
    return same_octets(OctetSpan{wanted + 1, wanted[0]}, nsap.view());
}

// A null pointer or a number below 1 places no restriction.
bool number_matches(const std::int32_t* wanted, std::int32_t value) {
    return wanted == nullptr || *wanted < 1 || *wanted == value;
}

// A missing channel counts as 0, which no criterion of 1 or more can match.
int channel_number(const chcb* channel) {
    return channel != nullptr ? channel->number() : 0;
}

}  // namespace

ConsConfiguration CD_30;

ConsConfiguration::ConsConfiguration() {
    shown = {labels, values, flag_octets};
    settings = &shown;
}

void ConsConfiguration::restore_defaults() {
    // Stopped first, because its handler works on the tables cleared below.
    rstt(routing_timer);
    values = {8, 3, 3, 3, 30, 25, 20, 7};
    flag_octets = {0x01, 0x00};
    started = false;
    line_groups.clear();
    esis_routes().clear();
    // Comes last because it reads the octets set above: 8 * 256 gives an NPDU size of 2048, and 30
    // * 100 a connect time of 3000.
    derive();
}

void ConsConfiguration::derive() {
    npdu_size = or_default(values[setting::npdu_size], 256, 2048);
    pool_sizes = {or_default(values[setting::pool_gri], 10, 32), or_default(values[setting::pool_route_cache], 10, 32),
                  or_default(values[setting::pool_route_records], 10, 32)};
    connect_time = or_default(values[setting::connect_time], ten_seconds, 300 * 10);
    block_connect_time = or_default(values[setting::block_connect_time], ten_seconds, 250 * 10);
    block_clear_time = or_default(values[setting::block_clear_time], ten_seconds, 200 * 10);
}

// A line that joined another line's group yields the group's first SAP; a SAP without an entry
// stands for itself.
int ConsConfiguration::group_of(int sap) const {
    const auto group = line_groups.find(sap);
    return group != line_groups.end() ? group->second : sap;
}

void netproc() {
    const CodeWord code = GIP->code_word();
    auto* ctx = current_connection<ConsContext>();
    const std::size_t row = code & 0xFF;
    // The kernel delivers only the codes of the two services; anything else is dropped with its data.
    if ((code & code::up) != 0) {
        if (row < up_table.size()) up_table[row](ctx);
    } else if (row < down_table.size()) {
        down_table[row](ctx);
    }
    // Frees whatever the handler left in place. A handler that keeps the data must move the chain
    // out before it returns.
    GIP->chain1.reset();
    GIP->chain2.reset();
}

void netshow() {
    if (const auto* ctx = current_connection<ConsContext>()) report_shown(ctx);
}

void netcan() {
    if (auto* ctx = current_connection<ConsContext>())
        netabort(ctx, ctx->in_set_up() ? reason::set_up_failure : reason::data_phase_release, origin::local);
}

int netspe(int code, void* argument) {
    if (code == spec_code::start) {
        CD_30.derive();
        // A repeated start refreshes the derived values but neither rebuilds the tables nor arms a
        // second timer.
        if (!CD_30.started) {
            const RoutingSettings settings{CD_30.npdu_size,
                                           {CD_30.pool_sizes[0], CD_30.pool_sizes[1], CD_30.pool_sizes[2]}};
            esis_routes().start(*GLP, settings, CD_30.line_groups);
            sett2(CD_30.routing_timer, nribtim, routing_period[clock_index()], &CD_30);
        }
        CD_30.started = true;
        return 0;
    }
    if (code != spec_code::find_context) return 0;
    auto* ctx = current_connection<ConsContext>();
    if (ctx == nullptr || argument == nullptr) return 0;
    const auto& criteria = *static_cast<const admin::ContextCriteria*>(argument);
    // The searching mark is removed from each context examined, matching or not; only a match then
    // gains the found mark.
    ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::searching);
    // The local SAP may name either side of the connection, the network SAP above or the line
    // below.
    const bool sap_matches = criteria.local_sap == nullptr || *criteria.local_sap < 1 ||
                             *criteria.local_sap == ctx->upper_sap || *criteria.local_sap == ctx->lower_sap;
    if (nsap_matches(criteria.remote_address, ctx->called_nsap) && sap_matches &&
        number_matches(criteria.high_channel, channel_number(ctx->up)) &&
        number_matches(criteria.low_channel, channel_number(ctx->down)) &&
        nsap_matches(criteria.option2, ctx->calling_nsap)) {
        ctx->entity_word |= admin::context_mark::found;
    }
    return 0;
}

EntityConfiguration cons_entity_configuration() {
    // Works on a copy, so the shared table of configured entities keeps its own context kind.
    EntityConfiguration configuration = configured_entities[1];
    configuration.context_kind = context_kind<ConsContext>();
    return configuration;
}

void attach_cons_entity(lecb& entity) {
    entity.configuration = &CD_30;
    entity.event = netproc;
    entity.show = netshow;
    entity.error = netcan;
    entity.spec = netspe;
    // Counter blocks are kept only when the stack's configuration asks for them.
    tabitf[kernel::service::connection_network] = nitf;
}

void note_contexts_in_use() {
    cntcb* counters = GLP->counters;
    // Does nothing without counters, or when the block is too short to hold the peak.
    if (counters == nullptr || counters->count16 <= counter::peak_contexts) return;
    const auto in_use = static_cast<std::uint16_t>(GLP->configured_contexts - GLP->free_contexts);
    std::uint16_t& peak = counters->counters16[counter::peak_contexts];
    peak = std::max(peak, in_use);
}

}  // namespace kesta::cons

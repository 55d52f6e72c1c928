// The connection reports of the class 4 entity on the operator channel, and its show record.
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/transport/class4/entity.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/primitives/connection_report.h"
#include "engine/transport/tpdu/report_items.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;

namespace tag {
constexpr int entity = 0x8105;
constexpr int network_sap = 0x0100;
constexpr int context = 0x0101;
constexpr int state = 0x810E;
constexpr int interaction = 0x8106;
constexpr int header = 0x8603;
constexpr int send_next = 0x0104;
constexpr int window_edge = 0x8100;
constexpr int ready_pending = 0x810A;
constexpr int busy = 0x810B;
}  // namespace tag

OctetSpan local_nsap(const t4xcb* ctx) {
    const int index = ctx->netsap & 0xFF;
    if (sap_at(index) == nullptr) return {};
    const std::uint8_t* selector = osismap(index);
    return {selector + 1, selector[0]};
}

ConnectionIdentity identity_of(const t4xcb* ctx) {
    return {ctx->number,
            ctx->userch != nullptr ? ctx->userch->number() : 0,
            ctx->sap,
            ctx->ltsel.view(),
            ctx->remaddr.tsel.view(),
            ctx->netsap,
            local_nsap(ctx),
            ctx->remaddr.nsap.view(),
            0,
            0};
}

}  // namespace

void t4rpcd(t4xcb* ctx, bool ending) {
    report_connection({.released = 1, .failed = 2}, identity_of(ctx),
                      {ctx->status, ctx->state, ctx->tpdusz, ctx->locref, ctx->remref, ctx}, ending);
}

void t4show() {
    t4xcb* ctx = current_connection<t4xcb>();
    if (ctx == nullptr) return;
    t4rpcd(ctx, false);
    osibint(tag::send_next, static_cast<std::int32_t>(ctx->sndnxt & 0x7FFF));
    osibint(tag::window_edge, static_cast<std::int32_t>(ctx->sndupw & 0x7FFF));
    osibint(tag::window_edge, static_cast<std::int32_t>(ctx->rcvnxt & 0x7FFF));
    osibint(tag::state, static_cast<std::int32_t>(ctx->rcvupw & 0x7FFF));
    osibint(tag::ready_pending, ctx->rcvq.ready_pending() ? 1 : 0);
    osibint(tag::busy, ctx->busy ? 1 : 0);
}

void report_event(t4xcb* ctx, int record_class, int code, OctetSpan header) {
    osibhdr(GLP->kind, GLP->entity_number, record_class, code);
    osibint(tag::entity, GLP->entity_number);
    osibint(tag::network_sap, ctx != nullptr ? ctx->netsap : 0);
    osibint(tag::context, ctx != nullptr ? ctx->number : 0);
    osibint(tag::state, ctx != nullptr ? ctx->state : 0);
    if (!header.empty()) osibbstr(tag::header, header);
    osibflush(0);
}

void report_interface_error(const t4xcb* ctx) {
    constexpr int error_class = 2;
    constexpr int interface_error = 4;
    osibhdr(GLP->kind, GLP->entity_number, error_class, interface_error);
    osibint(tag::entity, GLP->entity_number);
    osibint(tag::interaction, GIP != nullptr ? GIP->code_word() : 0);
    osibint(tag::context, ctx->number);
    osibint(tag::state, ctx->state);
    osibflush(0);
}

void report_established(t4xcb* ctx) {
    ctx->status = (ctx->status & ~status_options) | established_bit | established_options_of(ctx->clopt);
    count_entity16(counter::established);
    tstatus = ctx->status | (static_cast<std::uint64_t>(ctx->state) << 24);
    osibhdr(GLP->kind, GLP->entity_number, 1, 7);
    tmbid(identity_of(ctx));
    tmbpi(ctx->tpdusz, ctx->locref, ctx->remref);
    osibflush(0);
}

}  // namespace kesta::transport::class4

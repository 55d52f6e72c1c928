/*
 * Turns the life of a connection into administration records and event counts. Each report opens a
 * record with its class and code, writes tagged items and flushes it; the item writers name no
 * record, so nothing else may be written in between. Reports about a context share netctxsh, while
 * the two refusals have no context and write their items from their arguments. The
 * end-of-connection report reads the context's state and channels, so it has to run before these
 * are torn down, and a flag in the context keeps it from being written twice.
 */
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/network/cons/handlers.h"

namespace kesta::cons {
namespace {

using namespace kernel;

namespace tag {
inline constexpr int entity = 0x8105;
inline constexpr int context = 0x8103;
inline constexpr int state = 0x100;
inline constexpr int mode = 0x101;
inline constexpr int upper_sap = 0x102;
inline constexpr int lower_sap = 0x103;
inline constexpr int flags = 0x104;
inline constexpr int option = 0x105;
inline constexpr int reserved = 0x106;
inline constexpr int receive_size = 0x107;
inline constexpr int origin = 0x108;
inline constexpr int upper_channel = 0x8104;
inline constexpr int lower_channel = 0x8100;
inline constexpr int send_size = 0x8100;
inline constexpr int called_snpa = 0x60A;
inline constexpr int calling_snpa = 0x60B;
inline constexpr int called_nsap = 0x60C;
inline constexpr int calling_nsap = 0x60D;
}  // namespace tag

/// Report codes: (class, code).
struct ReportKind {
    int record_class;
    int code;
};
constexpr ReportKind shown{0, 1};
constexpr ReportKind established{1, 2};
constexpr ReportKind released{1, 4};
// Class 1 goes with establishment and normal release, class 2 with an abnormal end or a failed
// set-up.
constexpr ReportKind aborted{2, 5};
constexpr ReportKind failed{2, 3};

void header(ReportKind kind) {
    osibhdr(GLP->kind, GLP->entity_number, kind.record_class, kind.code);
}

/// The digits of an SN-address: the address less its length and kind octets.
OctetSpan snpa_digits(const SnAddress& address) {
    // An address of one octet or none has no digits and gives an empty span, which the callers
    // leave out of the record.
    return address.size() > 1 ? address.view().subspan(1) : OctetSpan{};
}

std::int32_t origin_word(std::uint8_t why, std::uint8_t from) {
    // Origin 0x12 with reason 0x05 gives 0x1205. Both octets are widened to int before the shift,
    // so nothing is lost.
    return from << 8 | why;
}

int channel_number(const chcb* channel) {
    // A channel that is missing or already detached shows as 0.
    return channel != nullptr ? channel->number() : 0;
}

}  // namespace

// Must run between header and osibflush. The order of the calls is the order of the items in the
// record.
void netctxsh(const ConsContext* ctx, std::uint8_t why, std::uint8_t from, bool with_counters) {
    osi2bint(tag::entity, GLP->entity_number, tag::context, ctx->number);
    osi2bint(tag::state, static_cast<std::int32_t>(ctx->state), tag::mode, static_cast<std::int32_t>(ctx->mode));
    osi2bint(tag::upper_sap, ctx->upper_sap, tag::lower_sap, ctx->lower_sap);
    osibxhdr(0);
    const OctetSpan called = snpa_digits(ctx->called_snpa);
    const OctetSpan calling = snpa_digits(ctx->calling_snpa);
    if (!called.empty()) osibbstr(tag::called_snpa, called);
    if (!calling.empty()) osibbstr(tag::calling_snpa, calling);
    // The group is closed only if it holds at least one address; before a route is chosen both may
    // be missing.
    if (!called.empty() || !calling.empty()) osibxhdr(0);
    osibbstr(tag::called_nsap, ctx->called_nsap.view());
    osibbstr(tag::calling_nsap, ctx->calling_nsap.view());
    osibxhdr(0);
    osi2bint(tag::flags, ctx->flags, tag::origin, origin_word(why, from));
    osi2bint(tag::upper_channel, channel_number(ctx->up), tag::lower_channel, channel_number(ctx->down));
    osi2bint(tag::option, ctx->option, tag::reserved, 0);
    osi2bint(tag::receive_size, ctx->receive_packet_size, tag::send_size, ctx->send_packet_size);
    // A context may have no counter block, so the request for counters alone is not enough.
    if (with_counters && ctx->counters != nullptr) {
        osibxhdr(0);
        admin::admcntr(ctx->counters, false);
    }
}

void netabadm(ConsContext* ctx, std::uint8_t why, std::uint8_t from) {
    if (ctx->has(context_flag::reported)) return;
    // Set before anything is written; later calls for this context, such as the one in netabort
    // after pndiid has reported, return at once and count nothing.
    ctx->set(context_flag::reported);
    ReportKind kind = failed;
    // The phase decides first: a connection still in set-up is reported as failed whatever the
    // reason. After that, a normal reason means released and any other aborted. Exactly one
    // counter is raised, and the traffic counters are added only after set-up.
    if (!ctx->in_set_up()) {
        kind = why == reason::normal ? released : aborted;
        count_event(ctx->attachment, why == reason::normal ? counter::normal_releases : counter::abnormal_releases);
    } else {
        count_event(ctx->attachment, counter::set_up_failures);
    }
    header(kind);
    netctxsh(ctx, why, from, !ctx->in_set_up());
    osibflush(0);
}

void report_shown(const ConsContext* ctx) {
    header(shown);
    netctxsh(ctx, 0, 0, false);
    osibflush(0);
}

void report_established(ConsContext* ctx) {
    // The event is counted here and not by the caller, so each call adds one and must be made once
    // per connection.
    count_event(ctx->attachment, counter::established);
    header(established);
    netctxsh(ctx, 0, 0, false);
    osibflush(0);
}

void netruadm(OctetSpan calling, OctetSpan called, std::uint16_t option, int channel, std::uint8_t why,
              std::uint8_t from) {
    // The request got no context, so the record has no context number, state or mode, and the SAP
    // is taken from the current interaction.
    header(failed);
    osi2bint(tag::entity, GLP->entity_number, tag::upper_sap, GSAP);
    osi2bint(tag::upper_channel, channel, tag::flags, 1);
    osi2bint(tag::option, option, tag::origin, origin_word(why, from));
    osibxhdr(0);
    osibbstr(tag::called_nsap, called);
    osibbstr(tag::calling_nsap, calling);
    osibflush(0);
}

void netrpadm(int sap, int channel, const Nsap& calling, const Nsap& called, const SnAddress& calling_snpa,
              const SnAddress& local_snpa, std::uint8_t why, std::uint8_t from) {
    header(failed);
    osi2bint(tag::entity, GLP->entity_number, tag::lower_sap, sap);
    osi2bint(tag::upper_channel, channel, tag::flags, 0);
    osibint(tag::origin, origin_word(why, from));
    osibxhdr(0);
    // The call is incoming, so the local address is the called one and the remote address the
    // calling one. Addresses that the call did not bring are left out.
    if (const OctetSpan local = snpa_digits(local_snpa); !local.empty()) osibbstr(tag::called_snpa, local);
    if (const OctetSpan remote = snpa_digits(calling_snpa); !remote.empty()) osibbstr(tag::calling_snpa, remote);
    osibxhdr(0);
    if (!called.empty()) osibbstr(tag::called_nsap, called.view());
    if (!calling.empty()) osibbstr(tag::calling_nsap, calling.view());
    osibflush(0);
}

}  // namespace kesta::cons

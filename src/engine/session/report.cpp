/*
 * Writes the record of a session connection: a header, a fixed run of tagged identifying items
 * and, for a connection that has ended, its counters or a reason word. `sreprt` picks class and
 * code from the mode, the connection state and the reason, moves the matching entity counter and
 * packs the context into two attribute words. `smbid` then writes the identifying items and
 * `smbdi` the reason. Both add to the record begun by `osibhdr`, so they run after it and before
 * `osibflush`.
 */
#include "engine/session/report.h"

#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/session/handlers.h"

namespace kesta::session {
namespace {

using namespace kernel;

constexpr std::uint16_t entity_tag = 0x8105;
constexpr std::uint16_t connection_tag = 0x8103;
constexpr std::uint16_t channel_tag = 0x8104;
constexpr std::uint16_t sap_tag = 0x8108;
constexpr std::uint16_t selector_tag = 0x8605;
constexpr std::uint16_t address_tag = 0x8604;
constexpr std::uint16_t attributes_tag = 0x500;
constexpr std::uint16_t reason_tag = 0x501;

constexpr std::uint8_t empty_string = 0;

/// A length-prefixed string as an item holding its length octet and its octets.
void prefixed_item(std::uint16_t tag, const std::uint8_t* string) {
    // A null string becomes a single zero length octet, so the item is still written and the items
    // after it keep their positions.
    if (string == nullptr) string = &empty_string;
    osibbstr(tag, OctetSpan{string, 1u + string[0]});
}

/// Every state from 3 on counts as established, except a CN waiting for its response.
bool counts_as_established(int connection_state) {
    return connection_state >= state::releasing && connection_state != state::connect_indicated;
}

/// The strings of `scaddr`: session selector, transport selector, NSAP.
const std::uint8_t* address_string(const sescb* ctx, int index) {
    // Skipping a string means adding its length octet and its length. With lengths 2 and 1 at the
    // front, string 1 starts at 1 + 2 = 3 and string 2 at 3 + 1 + 1 = 5.
    std::size_t position = 0;
    for (int i = 0; i < index; ++i) position += 1u + ctx->scaddr[position];
    return position < ctx->scaddr.size() ? &ctx->scaddr[position] : &empty_string;
}

}  // namespace

std::uint32_t quality_bits(std::uint8_t quality) {
    // Bits 1 to 3 move to 12 to 14, bit 6 to bit 4, and bits 4 and 5 to 0 and 1; bits 0 and 7 are
    // dropped. So 0x7E becomes 0x7000 | 0x10 | 0x03 = 0x7013. The result stays below bit 24, which
    // leaves the top octet free for the token bits in `sreprt`.
    return static_cast<std::uint32_t>(((quality & 0x0E) << 11) | ((quality & 0x40) >> 2) | ((quality & 0x30) >> 4));
}

void smbid(const ConnectionItems& items) {
    // Several tags occur more than once, so a reader can tell such items apart by order alone.
    // Selectors go local then remote, but addresses go remote then local.
    osi2bint(entity_tag, GLP->entity_number, connection_tag, items.connection);
    osi2bint(channel_tag, items.channel, sap_tag, items.session_sap);
    prefixed_item(selector_tag, items.local_selector);
    prefixed_item(selector_tag, items.remote_selector);
    osibint(sap_tag, items.transport_sap);
    // The local pair comes from the transport SAP's address: [total][TSEL length][TSEL][NSAP length][NSAP].
    const std::uint8_t* local_tsel = &empty_string;
    const std::uint8_t* local_nsap = &empty_string;
    if (sap_at(items.transport_sap) != nullptr) {
        const std::uint8_t* address = nsapresolvess(items.transport_sap);
        const std::size_t total = address[0];
        // The first test proves that the NSAP length octet lies inside the address before the
        // second one reads it. With a TSEL of 2 and an NSAP of 3 octets, the total must reach 4
        // and then 7, and the NSAP string starts at `address + 4`. If either test fails, both
        // local strings stay empty.
        if (total >= 1u + address[1] + 1u && total >= 1u + address[1] + 1u + address[2 + address[1]]) {
            local_tsel = address + 1;
            local_nsap = address + 2 + address[1];
        }
    }
    prefixed_item(address_tag, items.remote_tsel);
    prefixed_item(address_tag, local_tsel);
    prefixed_item(address_tag, items.remote_nsap);
    prefixed_item(address_tag, local_nsap);
    osibint(channel_tag, items.transport_channel);
    osibint(attributes_tag, static_cast<std::int32_t>(items.attr1));
    osibint(attributes_tag, static_cast<std::int32_t>(items.attr2));
}

void smbdi(std::int32_t reason) {
    osibint(reason_tag, reason);
}

void sreprt(sescb* ctx, int mode, std::int32_t reason) {
    using namespace connection_report;
    // Class, code and attributes all follow from the state found here, so a caller has to report
    // before it moves the context to its next state.
    const bool was_established = counts_as_established(ctx->scstate);
    int record_class = 0;
    int code = show_code;
    if (mode == 2) {
        record_class = normal;
        code = connection_report::established;
        count_entity(counter::established);
    } else if (mode == 1) {
        if (!was_established) {
            record_class = abnormal;
            code = refused;
            count_entity(counter::refused);
        } else if (reason == 0) {
            record_class = normal;
            code = released;
            count_entity(counter::released);
        } else {
            record_class = abnormal;
            code = aborted;
            count_entity(counter::aborted);
        }
    }
    // The counters have already moved, so an event that nobody listens to is still counted. Mode
    // 0, the show record, is built regardless.
    if (mode != 0 && !report_reaches_anyone()) return;
    const bool user_reported = ctx->scstate != state::idle && ctx->scstate != state::closing && ctx->scup != nullptr;
    // The top octet holds the state in its low five bits, 0x20 for the accepting side and 0x40 for
    // established: state 3 with both gives 0x63. A state value of 32 or more would run into these
    // flags.
    std::uint32_t attr1 =
        static_cast<std::uint32_t>(ctx->scstate) | (ctx->scaccept ? 0x20u : 0u) | (was_established ? 0x40u : 0u);
    attr1 = attr1 << 24 | static_cast<std::uint32_t>(ctx->scexpok) << 18 |
            static_cast<std::uint32_t>(ctx->scver) << 16 | static_cast<std::uint32_t>(ctx->scfuh) << 8 | ctx->scful;
    // A refused connection shows the proposed token setting; otherwise the octet holds the
    // available tokens that this side owns.
    const std::uint8_t top = (mode == 1 && !was_established) ? ctx->sctkpos : (ctx->sctkown & ctx->sctkav);
    const std::uint32_t attr2 = static_cast<std::uint32_t>(top) << 24 | quality_bits(ctx->scqos);
    osibhdr(entity_kind, GLP->entity_number, record_class, code);
    smbid({ctx->number, user_reported ? ctx->scup->number() : 0, ctx->scssap,
           ctx->scssap != -1 && sap_at(ctx->scssap) ? osismap(ctx->scssap) : nullptr, address_string(ctx, 0),
           ctx->sctsap, address_string(ctx, 1), address_string(ctx, 2), ctx->scdown ? ctx->scdown->number() : 0, attr1,
           attr2});
    // A refusal carries its reason even when it is zero. The end of an established connection
    // carries its counters first, and a reason if it is not zero.
    if (mode == 1 && !was_established) smbdi(reason);
    if (mode == 1 && was_established) {
        admin::admcntr(ctx->counters, false);
        if (reason != 0) smbdi(reason);
    }
    // The show record is left unflushed for the caller.
    if (mode != 0) osibflush(0);
}

}  // namespace kesta::session

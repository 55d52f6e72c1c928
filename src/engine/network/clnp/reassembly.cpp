// Reassembly (ISO 8473 clause 6.8) of the NSDUs for local NSAPs, and the CLNP timer that ages the contexts and
// drives the ES-IS timers. A context lives at most as long as its first segment's lifetime.
#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <utility>

#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/transport/class4/configuration.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;

/// One received run of contiguous data: its segments' buffers linked in order, joined only once the NSDU is whole,
/// so that a segment added at either end costs the same however many came before it.
struct Piece {
    BufferChain data;
    bcb* last = nullptr;
    std::uint32_t length = 0;

    explicit Piece(BufferChain segment)
        : data(std::move(segment)), last(data.get()), length(static_cast<std::uint32_t>(data->length)) {}

    /// Links `other`, which starts where this piece ends, behind it.
    void extend(Piece&& other) {
        last->next = other.data.release();
        last = other.last;
        length += other.length;
    }
};

/// The pieces by offset.
using Pieces = std::map<std::uint32_t, Piece>;

std::uint32_t end_of(const Pieces::value_type& piece) {
    return piece.first + piece.second.length;
}

struct Reassembly {
    std::uint16_t data_unit_identifier = 0;
    Nsap source;
    bool last_seen = false;
    std::uint8_t priority = 0;
    std::int32_t remaining_lifetime = 0;  ///< In units of 500 ms.
    std::uint32_t total = 0;              ///< Data octets of the whole NSDU.
    std::uint32_t missing = 0;
    int sap = -1;
    std::uint32_t sap_word = 0;
    Pieces pieces;       ///< Contiguous pieces are merged.
    BufferChain header;  ///< The first segment's, kept when it allowed error reports.

    ~Reassembly() {
        for (auto& [offset, piece] : pieces) osirelb(piece.data);
        osirelb(header);
    }
};

/// The CLNP timer's period (tenths of a second) and the lifetime it takes off per run, by tick-length index.
constexpr std::array<std::int32_t, 5> timer_period{5, 5, 10, 50, 100};
constexpr std::array<std::int32_t, 5> timer_decrement{1, 1, 2, 10, 20};

std::list<Reassembly> contexts;
timcb clnp_timer;
std::int32_t period = 0;
std::int32_t decrement = 0;
bool started = false;

Verdict interference(const ReceivedPdu& pdu) {
    return {pdu.header.reports_allowed ? Action::report : Action::discard, Reason::reassembly_interference,
            Refusal::none};
}

std::list<Reassembly>::iterator find(const ReceivedPdu& pdu, int sap) {
    return std::ranges::find_if(contexts, [&](const Reassembly& context) {
        return context.data_unit_identifier == pdu.header.data_unit_identifier && context.sap == sap &&
               context.source == pdu.header.source;
    });
}

/// The segment's single buffer: a buffer behind it carries nothing of the segment.
BufferChain segment_buffer(BufferChain& data) {
    BufferChain behind{std::exchange(data->next, nullptr)};
    osirelb(behind);
    return std::move(data);
}

/// Fits the segment among the pieces; false on overlap, which is interference. A segment lying wholly inside a
/// piece is a duplicate and is set aside in `duplicate`.
bool insert(Reassembly& context, std::uint32_t offset, BufferChain& data, bool& duplicate) {
    const std::uint32_t end = offset + static_cast<std::uint32_t>(data->length);
    auto after = context.pieces.upper_bound(offset);
    if (after != context.pieces.begin()) {
        const auto& before = *std::prev(after);
        if (end <= end_of(before)) {
            duplicate = true;
            return true;
        }
        if (offset < end_of(before)) return false;
    }
    if (after != context.pieces.end() && end > after->first) return false;
    auto placed = context.pieces.try_emplace(after, offset, segment_buffer(data));
    if (after != context.pieces.end() && end == after->first) {
        placed->second.extend(std::move(after->second));
        context.pieces.erase(after);
    }
    if (placed != context.pieces.begin()) {
        auto before = std::prev(placed);
        if (end_of(*before) == offset) {
            before->second.extend(std::move(placed->second));
            context.pieces.erase(placed);
        }
    }
    return true;
}

void expire() {
    sett2(clnp_timer, expire, period, nullptr);
    for (auto context = contexts.begin(); context != contexts.end();) {
        context->remaining_lifetime -= decrement;
        if (context->remaining_lifetime > 0) {
            ++context;
            continue;
        }
        count(context->sap_word, Counter::lifetime_expired);
        if (context->header)
            send_error_report(context->sap_word, context->source.view(), std::move(context->header), context->priority,
                              Reason::lifetime_expired_in_reassembly);
        context = contexts.erase(context);
    }
    if (routing().tick != nullptr) routing().tick(decrement);
}

}  // namespace

Reassembled reassemble(ReceivedPdu& pdu, int sap) {
    const ClnpHeader& header = pdu.header;
    const auto segment = static_cast<std::uint32_t>(pdu.data ? pdu.data->length : 0);
    const std::uint32_t total = header.total_length - header.header_length;
    Reassembled result;
    if (segment == total) {
        if (header.segment_offset != 0 || !header.last) {
            result.verdict = Verdict{header.reports_allowed ? Action::report : Action::discard, Reason::not_specified,
                                     Refusal::header_error};
            return result;
        }
        result.data = std::move(pdu.data);
        result.source = header.source;
        return result;
    }
    if (header.segment_offset + segment > total) {
        result.verdict = interference(pdu);
        count(pdu.sap_word, Counter::reassembly_interference);
        return result;
    }
    auto context = find(pdu, sap);
    if (context == contexts.end()) {
        const auto limit =
            static_cast<std::size_t>(transport::class4::CD_41.value(transport::class4::setting::reassembly)) * 10;
        if (contexts.size() >= limit) {
            count(pdu.sap_word, Counter::no_reassembly_context);
            result.verdict =
                Verdict{header.reports_allowed ? Action::report : Action::discard, Reason::congestion, Refusal::none};
            return result;
        }
        Reassembly& fresh = contexts.emplace_back();
        fresh.data_unit_identifier = header.data_unit_identifier;
        fresh.source = header.source;
        fresh.last_seen = header.last;
        fresh.remaining_lifetime = header.lifetime + decrement;
        fresh.total = total;
        fresh.missing = total - segment;
        fresh.sap = sap;
        fresh.sap_word = pdu.sap_word;
        fresh.pieces.try_emplace(header.segment_offset, segment_buffer(pdu.data));
        if (header.reports_allowed) {
            fresh.header = std::move(pdu.header_chain);
            fresh.priority = header.priority.value_or(0);
        } else {
            osirelb(pdu.header_chain);
        }
        result.verdict = Verdict{Action::handled, Reason::not_specified, Refusal::none};
        return result;
    }
    bool duplicate = false;
    if (context->total != total || !insert(*context, header.segment_offset, pdu.data, duplicate)) {
        contexts.erase(context);
        count(pdu.sap_word, Counter::reassembly_interference);
        result.verdict = interference(pdu);
        return result;
    }
    if (duplicate) {
        result.verdict = Verdict{Action::discard, Reason::not_specified, Refusal::none};
        return result;
    }
    context->last_seen = context->last_seen || header.last;
    context->missing -= segment;
    if (context->missing > 0) {
        osirelb(pdu.header_chain);
        result.verdict = Verdict{Action::handled, Reason::not_specified, Refusal::none};
        return result;
    }
    if (context->pieces.size() == 1 && context->pieces.begin()->first == 0 && context->last_seen) {
        result.data = single_buffer(std::move(context->pieces.begin()->second.data));
        result.source = context->source;
        contexts.erase(context);
        return result;
    }
    contexts.erase(context);
    count(pdu.sap_word, Counter::reassembly_interference);
    result.verdict = interference(pdu);
    return result;
}

void clear_reassembly() {
    contexts.clear();
    rstt(clnp_timer);
    started = false;
    period = 0;
}

void start_timer() {
    if (started) return;
    if (period == 0) {
        const auto index = static_cast<std::size_t>(std::clamp<int>(GCB.tick_index, 0, timer_period.size() - 1));
        period = timer_period[index];
        decrement = timer_decrement[index];
        osibhdr(GLP->kind, GLP->entity_number, report::done_class, report::timer_started);
        osibint(report::item::number, decrement);
        osibflush(0);
    }
    started = true;
    sett2(clnp_timer, expire, period, nullptr);
}

}  // namespace kesta::network::clnp

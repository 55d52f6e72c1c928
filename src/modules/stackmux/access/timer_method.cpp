/*
 * Drives the engine clock from a ticker stream linked below the multiplexer. Linking ties the
 * stream to a timer SAP by storing it as that SAP's provider context and asks the unit for ticks.
 * Ticks then arrive on the lower read queue, where the service procedure steps the clock and runs
 * the engine. Engine open and close reach the stream through the same SAP, so they send nothing
 * while no stream is linked.
 */
#include "modules/stackmux/access/timer_method.h"

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/timer_wheel.h"
#include "messages/ticker_protocol.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/run_loop.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

using ticker::TickerCode;
using ticker::TickerMsg;

// The result is empty when no block can be allocated, so callers test it before sending.
streams::Message timer_message(TickerCode code, std::uint16_t value) {
    streams::Message message = streams::message_of(streams::M_PROTO, octets_of(TickerMsg{code, be16{value}}));
    return message;
}

/// The root SAP of the method: the first of its chain once the engine has started, else the first root SAP of
/// `LE_0` with the timer method in the table.
int timer_sap() {
    // The chain gives nothing before the engine has started, yet a stream may be linked by then,
    // hence the scan of the table. That scan includes index `sapnb` itself.
    if (int chained = first_lower_sap(kernel::access_method::timer); chained >= 0) return chained;
    for (int index = 0; index <= kernel::sapnb; ++index) {
        const kernel::SapEntry* sap = kernel::sap_at(index);
        if (sap != nullptr && sap->state == kernel::sap_state::root && sap->provider != nullptr &&
            sap->provider->entity_number == kernel::entity_number::lower_boundary &&
            sap->lower_access == kernel::access_method::timer)
            return index;
    }
    return -1;
}

/// Sends a start or stop down the timer stream of the current SAP, when one is linked.
void command_current_stream(TickerCode code, std::uint16_t value) {
    // Open and close take no arguments: the SAP they act on is the one `GSAP` names at the time of
    // the call.
    const kernel::SapEntry* sap = kernel::sap_at(kernel::GSAP);
    auto* stream = sap != nullptr ? static_cast<Lctx*>(sap->provider_context) : nullptr;
    if (stream == nullptr || stream->lower_write_queue == nullptr) return;
    if (streams::Message message = timer_message(code, value))
        streams::putnext(stream->lower_write_queue, std::move(message));
}

bool is_tick(const streams::MessageBlock& message) {
    if (message.type() != streams::M_PROTO) return false;
    // The block is cut to the record's size first, so a longer one is still recognised by its
    // code.
    auto record = read_record<TickerMsg>(message.data().first(std::min(message.size(), sizeof(TickerMsg))));
    return record && record->code == TickerCode::tick;
}

}  // namespace

const AccessMethodDesc dscTIMER{
    .name = "LAM_TIMER",
    .engine = {.open = OsiOpenTmr, .close = OsiCloseTmr},
    .lower_read_service = OsiSrvTmr,
    .link = OsiLinkTmr,
    .unlink = OsiUnlinkTmr,
};

void OsiSrvTmr(streams::Queue* queue) {
    // The queue is drained on each run. Other messages, and ticks that come before the engine has
    // started, are dropped rather than kept for later.
    while (streams::Message message = streams::getq(queue)) {
        // One clock step a tick, whatever its count of missed ones: missed ticks are not caught up.
        if (is_tick(*message) && kernel::engine_started()) {
            // The clock moves first, so that the engine run that follows sees the new time.
            kernel::ositime();
            ActivateKesta();
        }
    }
}

void OsiOpenTmr() {
    command_current_stream(TickerCode::start, timer_period);
}

void OsiCloseTmr() {
    command_current_stream(TickerCode::stop, 0);
}

int OsiLinkTmr(streams::Queue*, streams::Message&, Lctx& stream) {
    trace("[OsiLinkTmr]: BGN(entry:%p)", static_cast<void*>(&stream));
    // The start message is allocated before anything is changed, so a refusal for want of memory
    // leaves the SAP and the stream as they were.
    streams::Message start = timer_message(TickerCode::start, timer_period);
    if (!start) {
        trace("[OsiLinkTmr]: ALLOCB failed - end");
        return method_result::refused;
    }
    const int index = timer_sap();
    if (index < 0) {
        trace("[OsiLinkTmr]: Sap for LAM_TIMER don't exist");
        return method_result::refused;
    }
    stream.set_sap(static_cast<std::int16_t>(index));
    kernel::sap_at(index)->provider_context = &stream;
    // Linking sends its own start because an engine open that came earlier found no stream to
    // command.
    streams::putnext(stream.lower_write_queue, std::move(start));
    trace("[OsiLinkTmr]: end");
    return method_result::done;
}

int OsiUnlinkTmr(streams::Queue*, streams::Message&, Lctx& stream) {
    trace("[OsiUnlinkTmr]: BGN(entry:%p)", static_cast<void*>(&stream));
    // The context is cleared only if it is still this stream; a later link to the same SAP may
    // have replaced it, and that one must keep working.
    if (kernel::SapEntry* sap = kernel::sap_at(stream.sap()); sap != nullptr && sap->provider_context == &stream)
        sap->provider_context = nullptr;
    trace("[OsiUnlinkTmr]: END");
    return method_result::done;
}

}  // namespace kesta::stackmux

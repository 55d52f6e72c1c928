#include "modules/stackmux/access/rfc1006/engine_side.h"

#include <fmt/printf.h>

#include "base/octet_reader.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/transport_primitives.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/message_block.h"

namespace kesta::rfc1006 {
namespace {

namespace code = service::transport_primitive;
using service::buffer_octets;
using service::buffer_of;

/// The multiplexer's module id in the kernel's trace log; the method logs as its sub-id 1 at level 9.
constexpr std::uint16_t multiplexer_log_id = 1;
constexpr int trace_level = 9;

/// The method's up-calls go out as the lower boundary entity's.
void as_lower_boundary() {
    kernel::GLP = kernel::GCB.first_entity;
    kernel::GDCP = kernel::GLP != nullptr ? kernel::GLP->configuration : nullptr;
}

void run_engine() {
    if (kernel::driver.run_engine != nullptr) kernel::driver.run_engine();
}

/// Received data shorter than this goes up in frames, which cost little at that size; longer data in one block.
constexpr std::size_t one_block_from = 512;

/// Whether the engine's buffers are as they should be: no shortage, and the frame pool full. Otherwise received data
/// goes up in frames, as every buffer used to: the frames that the engine releases refill the pool, and a shortage
/// is met as the frames meet it.
bool buffers_at_ease() {
    return kernel::GCBM.shortage.empty() && kernel::GCBM.frame_count >= kernel::GCBM.frame_pool_size;
}

/// A received TSDU's octets as an engine buffer of one block over their own storage, which the layers above and the
/// stream head take in one piece rather than as a chain of frames, each a block of its own; in frames when they are
/// few, when the buffers are not at ease or when no such block can be had.
kernel::BufferChain received_buffer(Octets&& octets) {
    if (octets.size() < one_block_from || !buffers_at_ease()) return buffer_of(octets);
    streams::Message block = streams::message_over(streams::MessageType::M_DATA, octets);
    if (!block) return buffer_of(octets);
    if (kernel::BuildBuf(block) && kernel::GBP != nullptr)
        return kernel::BufferChain{std::exchange(kernel::GBP, nullptr)};
    // The block keeps the octets: they go up in frames from where it holds them.
    return block ? buffer_of(block->data()) : kernel::BufferChain{};
}

/// The data of an interaction's first chain, which the method consumes.
Octets take_user_data(kernel::intcb& interaction) {
    Octets data = interaction.chain1 ? buffer_octets(*interaction.chain1) : Octets{};
    kernel::osirelb(interaction.chain1);
    kernel::osirelb(interaction.chain2);
    return data;
}

/// The T-CONNECT request's addresses; empty when a length octet reaches past its field or a limit.
std::optional<ConnectRequest> read_connect_request(const service::TransportConnect& parameters) {
    const auto remote = service::read_transport_address(parameters.remote);
    OctetReader local{parameters.local.octets};
    const auto leading = local.length_prefixed();  // written empty by every transport user
    const auto local_tsel = local.length_prefixed();
    if (!remote || !leading || !local_tsel || local_tsel->size() > service::tsel_limit) return std::nullopt;
    ConnectRequest request;
    request.class_options = parameters.class_options;
    request.remote_tsel = remote->tsel;
    request.remote_nsap = remote->nsap;
    request.local_tsel = *local_tsel;
    return request;
}

}  // namespace

std::optional<int> EngineTransportUser::find_called(int lower_sap, OctetSpan tsel) {
    CountedOctets<255> selector;
    if (!selector.assign(tsel)) return std::nullopt;
    const int found = kernel::osibuild(lower_sap, &selector.length);
    if (found < 0) return std::nullopt;
    return found;
}

bool EngineTransportUser::open_channel(Rk6Context& context, int sap_index) {
    kernel::chcb* channel = nullptr;
    if (kernel::osicreate(context.lower_context, &channel, kernel::SapSide::provider, sap_index) != 0) return false;
    context.channel = channel;
    return true;
}

Octets EngineTransportUser::sap_selector(int sap_index) {
    const std::uint8_t* selector = kernel::osismap(sap_index);
    if (selector == nullptr) return {};
    return Octets(selector + 1, selector + 1 + selector[0]);
}

void EngineTransportUser::connect_indication(Rk6Context& context, const event::ConnectIndication& indication) {
    const auto remote = service::transport_address(indication.calling_tsel, context.peer_address());
    const auto local = service::local_transport_address(indication.called_tsel);
    if (!remote || !local) return;
    as_lower_boundary();
    service::xtcon(context.channel, static_cast<std::uint32_t>(indication.sap_index), indication.size, 0, 0, *remote,
                   buffer_of(indication.user_data), &*local, code::connect_indication);
    run_engine();
}

void EngineTransportUser::connect_confirm(Rk6Context& context, const event::ConnectConfirm& confirm) {
    as_lower_boundary();
    service::xtacc(context.channel, 0, confirm.size, buffer_of(confirm.user_data), code::connect_confirm);
    run_engine();
}

void EngineTransportUser::data_indication(Rk6Context& context, Octets data, bool end_of_tsdu) {
    as_lower_boundary();
    kernel::xferb(context.channel, received_buffer(std::move(data)), {}, end_of_tsdu ? service::end_of_tsdu : 0,
                  code::data_indication);
    run_engine();
}

void EngineTransportUser::ready_indication(Rk6Context& context) {
    as_lower_boundary();
    kernel::xfer(context.channel, 0, code::ready_indication);
    run_engine();
}

void EngineTransportUser::disconnect_indication(kernel::chcb* channel, std::uint8_t reason) {
    if (channel == nullptr) return;
    as_lower_boundary();
    kernel::xferb(channel, {}, {}, reason, code::disconnect_indication);
    run_engine();
}

void EngineTransportUser::attach(Rk6Context& context) {
    as_lower_boundary();
    kernel::osiconnect(context.lower_context, context.channel);
}

void EngineTransportUser::detach(Rk6Context&, kernel::chcb* channel) {
    // The provider side falls back to the lower boundary's configuration block, which names no connection.
    if (channel != nullptr && kernel::GCB.first_entity != nullptr)
        channel->provider.context = kernel::GCB.first_entity->configuration;
}

namespace {

/// The engine's timers count in tenths of a second.
constexpr std::int64_t tenths_per_second = 10;

/// The expiry of a context's wait for a CR; the context is the current one.
void cr_wait_ended() {
    static_cast<Rk6Context*>(kernel::GCCP)->cr_overdue();
}

}  // namespace

void EngineTransportUser::start_cr_wait(Rk6Context& context, int seconds) {
    // Armed from TCP's side too, outside any dispatch: the timer runs as the lower boundary's, and what was
    // current stays so.
    const auto entity = std::exchange(kernel::GLP, kernel::GCB.first_entity);
    kernel::sett2(context.cr_timer, cr_wait_ended, seconds * tenths_per_second, &context);
    kernel::GLP = entity;
}

void EngineTransportUser::stop_cr_wait(Rk6Context& context) {
    kernel::rstt(context.cr_timer);
}

namespace {

/// An event line is logged whatever the trace filter says; the others are traces.
int log_flags(std::string_view line) {
    return streams::SL_TRACE | (line.starts_with(event_prefix) ? streams::SL_ERROR : 0);
}

}  // namespace

void EngineTransportUser::log(std::string_view line) {
    if (streams::trace_wanted(multiplexer_log_id, trace_level, log_flags(line))) log_made(std::string{line});
}

void EngineTransportUser::log_made(std::string line) {
    // The line is made already: it goes to the log as it stands, not formatted again.
    const int flags = log_flags(line);
    if (streams::trace_wanted(multiplexer_log_id, trace_level, flags))
        streams::log_entry(
            {streams::LogEntry::Kind::trace, trace_level, multiplexer_log_id, 1, flags, std::move(line)});
}

bool EngineTransportUser::tracing() const {
    return streams::trace_wanted(multiplexer_log_id, trace_level, streams::SL_TRACE);
}

void down_interaction(Rfc1006Method& method, Rk6Context* context, kernel::intcb& interaction, kernel::chcb* channel,
                      int sap_index) {
    const kernel::CodeWord word = interaction.code_word();
    if (word == code::connect_request) {
        const auto parameters = service::parameters_of<service::TransportConnect>(interaction);
        auto request = read_connect_request(parameters);
        Octets user_data = take_user_data(interaction);
        if (!request) {
            method.user().log(fmt::sprintf("[RK6]: ERR chan#0x%x/sap#%d: ETCONRQ denied, address too long.",
                                           channel != nullptr ? channel->number() : 0, sap_index));
            method.user().disconnect_indication(channel, service::transport_reason::interface_error);
            return;
        }
        request->channel = channel;
        request->sap_index = sap_index;
        request->user_data = std::move(user_data);
        method.connect_request(std::move(*request));
        return;
    }
    const std::uint8_t value = interaction.parameters[0];
    if (word == code::data_request && context != nullptr) {
        // The TSDU is read where it lies, in the fragments of the interaction's first buffer, which are released
        // once the method has sent it.
        const kernel::bcb* buffer = interaction.chain1.get();
        const TsduOctets tsdu = buffer != nullptr ? TsduOctets{buffer->first_fragment,
                                                               static_cast<std::size_t>(std::max(buffer->length, 0))}
                                                  : TsduOctets{};
        method.data_request(*context, tsdu, value);
        kernel::osirelb(interaction.chain1);
        kernel::osirelb(interaction.chain2);
        return;
    }
    Octets data = take_user_data(interaction);
    if (context == nullptr) {
        method.user().log(fmt::sprintf("[RK6]: WAR chan#0x%x/sap#%d: Event dropped, no connection (0x%x).",
                                       channel != nullptr ? channel->number() : 0, sap_index, word));
        return;
    }
    switch (word) {
    case code::connect_response: method.connect_response(*context, std::move(data)); break;
    case code::ready_request: method.ready_request(*context); break;
    case code::disconnect_request: method.disconnect_request(*context); break;
    default:
        method.user().log(fmt::sprintf("[RK6]: WAR chan#0x%x/sap#%d: Kesta event ignored, unexpected value (0x%x).",
                                       channel != nullptr ? channel->number() : 0, sap_index, word));
    }
}

}  // namespace kesta::rfc1006

/*
 * Converts user data between STREAMS messages and engine buffer chains, looks up SAP options and
 * the provider's TIDU setting, and resets a stream's data-phase state. The indication handlers
 * take an engine chain through stream_data, then peek at and strip its selector prefix with
 * leading_octets and drop_leading.
 */
#include "modules/stackmux/tpi/engine_side.h"

#include <algorithm>

#include "engine/kernel/engine.h"
#include "engine/kernel/entity_settings.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/stream_messages.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;

constexpr std::size_t selector_options = 1;
constexpr std::uint8_t long_selectors = 0x01;

/// The transport entity's parameter that holds the TIDU size factor.
constexpr std::string_view tidu_factor_label = "IDU size (512*n+1100)";
constexpr std::uint16_t tidu_base = 1100;
constexpr std::uint16_t tidu_step = 512;

}  // namespace

std::optional<kernel::BufferChain> engine_buffer(Message& data) {
    if (!kernel::BuildBuf(data)) return std::nullopt;
    // BuildBuf leaves its result in the global GBP; the exchange nulls it so that the returned
    // chain is the sole owner.
    return kernel::BufferChain{std::exchange(kernel::GBP, nullptr)};
}

Message stream_data(kernel::BufferChain& chain) {
    Message data;
    for (kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
        if (Message part = kernel::MakeStreamBuf(*buffer)) linkb(data, std::move(part));
    chain.reset();
    return data;
}

bool has_long_selectors(int sap_index) {
    const kernel::SapEntry* sap = kernel::sap_at(sap_index);
    return sap != nullptr && (sap->options[selector_options] & long_selectors) != 0;
}

std::uint16_t configured_tidu(int sap_index) {
    const kernel::SapEntry* sap = kernel::sap_at(sap_index);
    const kernel::lecb* provider = sap != nullptr ? sap->provider : nullptr;
    const kernel::EntitySettings* settings =
        provider != nullptr && provider->configuration != nullptr ? provider->configuration->settings : nullptr;
    std::uint16_t factor = 0;
    if (settings != nullptr) {
        // Labels and values are matched by index, so the loop stops at the shorter list; with a
        // repeated label the last one wins.
        for (std::size_t at = 0; at < settings->labels.size() && at < settings->values.size(); ++at)
            if (settings->labels[at].label == tidu_factor_label) factor = settings->values[at];
    }
    // A factor of 2 gives 1100 + 1024 = 2124; 125 is the largest whose result (65100) fits 16
    // bits.
    return static_cast<std::uint16_t>(tidu_base + tidu_step * factor);
}

// Trs_Tpi_up compares the record's channel with GCP before passing data on, so both copies must
// change together.
void set_channel(AdmCb& stream, kernel::chcb* channel) {
    tpi_record(stream).channel = channel;
    stream.retry.channel = channel;
}

void start_data_phase(TpiRecord& record) {
    // Plain assignment also clears was_expedited_ready left from an earlier connection.
    record.queue_flags = queue_flag::ready | queue_flag::expedited_ready;
    record.expedited_queued = 0;
    freemsg(std::move(record.expedited_fragment));
}

// Can run twice for one connection, when tell_disconnection finds no block and is retried later.
void discard_data_phase(AdmCb& stream) {
    TpiRecord& record = tpi_record(stream);
    if (stream.write_queue != nullptr) flushq(stream.write_queue, FLUSHALL);
    if (stream.read_queue != nullptr) flushq(stream.read_queue, FLUSHDATA);
    record.expedited_queued = 0;
    record.queue_flags &= static_cast<std::uint16_t>(~queue_flag::was_expedited_ready);
    freemsg(std::move(record.expedited_fragment));
}

Octets leading_octets(const MessageBlock* chain, std::size_t limit) {
    Octets octets;
    for (const MessageBlock* block = chain; block != nullptr && octets.size() < limit; block = block->b_cont) {
        const auto data = block->data();
        // With a limit of 16, two blocks of 10 octets yield 10 and then 6.
        const std::size_t taken = std::min(data.size(), limit - octets.size());
        octets.insert(octets.end(), data.begin(), data.begin() + static_cast<long>(taken));
    }
    return octets;
}

void drop_leading(Message& chain, std::size_t count) {
    while (chain && count > 0) {
        const std::size_t taken = std::min(chain->size(), count);
        chain->b_rptr += taken;
        count -= taken;
        // A block that was empty from the start is freed here too, which keeps the loop advancing.
        if (chain->empty()) {
            // The rest is detached first, because freemsg frees a whole chain.
            Message rest = unlinkb(chain);
            freemsg(std::exchange(chain, std::move(rest)));
        }
    }
}

}  // namespace kesta::stackmux::tpi

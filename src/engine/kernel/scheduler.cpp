#include "engine/kernel/scheduler.h"

#include <algorithm>
#include <utility>

#include "base/scope.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {

ZombieChannels zomb_chan;

namespace {

void insert(ElementQueue& queue, QueueElement* element) {
    if (element->is_priority()) {
        QueueElement* after = queue.last_priority;
        QueueElement* before = after ? after->next : queue.head;
        element->previous = after;
        element->next = before;
        (after ? after->next : queue.head) = element;
        (before ? before->previous : queue.tail) = element;
        queue.last_priority = element;
        return;
    }
    element->previous = queue.tail;
    element->next = nullptr;
    (queue.tail ? queue.tail->next : queue.head) = element;
    queue.tail = element;
}

void remove(ElementQueue& queue, QueueElement* element) {
    if (queue.last_priority == element) queue.last_priority = element->previous;
    (element->previous ? element->previous->next : queue.head) = element->next;
    (element->next ? element->next->previous : queue.tail) = element->previous;
    element->next = element->previous = nullptr;
}

bool held_back_by_shortage(const lecb& receiver) {
    return shortage_in_force() && receiver.shortage_exemption == 0;
}

}  // namespace

QueueElement* obaenq(QueueElement* element) {
    if (element->kind() != element::bare_interaction && static_cast<ChannelSide*>(element)->empty()) {
        osiexit(stop::magic_mismatch);
    }
    insert(GCB.active, element);
    return element;
}

QueueElement* obadeq(QueueElement* element) {
    remove(GCB.active, element);
    return element;
}

QueueElement* obsenq(QueueElement* element) {
    insert(GCB.suspended, element);
    return element;
}

QueueElement* obsdeq(QueueElement* element) {
    remove(GCB.suspended, element);
    return element;
}

void leave_queues(ChannelSide& side) {
    if (side.has(side_flag::active)) obadeq(&side);
    if (side.has(side_flag::suspended)) obsdeq(&side);
    side.set(side_flag::active | side_flag::suspended, false);
}

void join_active(ChannelSide& side) {
    if (side.has(side_flag::suspended)) {
        obsdeq(&side);
        side.set(side_flag::suspended, false);
    }
    if (!side.has(side_flag::active)) {
        obaenq(&side);
        side.set(side_flag::active);
    }
}

void join_suspended(ChannelSide& side) {
    if (side.has(side_flag::active)) {
        obadeq(&side);
        side.set(side_flag::active, false);
    }
    if (!side.has(side_flag::suspended)) {
        obsenq(&side);
        side.set(side_flag::suspended);
    }
}

void Susp2Act() {
    ElementQueue& suspended = GCB.suspended;
    if (suspended.empty()) return;
    for (QueueElement* element = suspended.head; element != nullptr; element = element->next) {
        element->flags = (element->flags | side_flag::active) & ~(side_flag::suspended | side_flag::stopped);
    }
    ElementQueue& active = GCB.active;
    QueueElement* first_ordinary = suspended.last_priority ? suspended.last_priority->next : suspended.head;
    if (QueueElement* last = suspended.last_priority) {
        QueueElement* after = active.last_priority;
        QueueElement* before = after ? after->next : active.head;
        suspended.head->previous = after;
        (after ? after->next : active.head) = suspended.head;
        last->next = before;
        (before ? before->previous : active.tail) = last;
        active.last_priority = last;
    }
    if (first_ordinary != nullptr) {
        first_ordinary->previous = active.tail;
        (active.tail ? active.tail->next : active.head) = first_ordinary;
        active.tail = suspended.tail;
    }
    suspended = {};
}

intcb* ComplexEnq(intcb* interaction, ChannelSide* side) {
    interaction->next = nullptr;
    if (side->empty()) {
        side->first_waiting = side->last_waiting = interaction;
        return interaction;
    }
    if (!interaction->is_priority()) {
        side->last_waiting->next = interaction;
        side->last_waiting = interaction;
        return interaction;
    }
    intcb* last_priority = nullptr;
    for (intcb* waiting = side->first_waiting; waiting != nullptr && waiting->is_priority();
         waiting = static_cast<intcb*>(waiting->next)) {
        last_priority = waiting;
    }
    if (last_priority == nullptr) {
        interaction->next = side->first_waiting;
        side->first_waiting = interaction;
    } else {
        interaction->next = last_priority->next;
        last_priority->next = interaction;
        if (side->last_waiting == last_priority) side->last_waiting = interaction;
    }
    return interaction;
}

ChannelSide* purge(ChannelSide* side) {
    intcb* waiting = std::exchange(side->first_waiting, nullptr);
    side->last_waiting = nullptr;
    while (waiting != nullptr) relinter(std::exchange(waiting, static_cast<intcb*>(waiting->next)));
    return side;
}

void recycle(intcb* interaction) {
    if (interaction->is_static()) return;
    // Chains the receiver did not take are its to drop; a pooled interaction carries none.
    interaction->chain1.reset();
    interaction->chain2.reset();
    InteractionPool& pool = interaction->is_short_form() ? GCB.short_pool : GCB.long_pool;
    if (pool.count < pool.ceiling) {
        interaction->magic = pooled_interaction_magic;
        interaction->flags =
            interaction->is_short_form() ? interaction_flag::pooled_short : interaction_flag::pooled_long;
        interaction->previous = nullptr;
        interaction->next = pool.first;
        pool.first = interaction;
        ++pool.count;
        return;
    }
    interaction->~intcb();
    OI_release(interaction);
}

void relinter(intcb* interaction) {
    osirelb(interaction->chain1);
    osirelb(interaction->chain2);
    check_magic(*interaction);
    recycle(interaction);
}

void release_channel(chcb& channel) {
    if (channel.state() == ChannelState::released) return;
    for (ChannelSide* side : {&channel.user, &channel.provider}) {
        purge(side);
        leave_queues(*side);
    }
    if (SapEntry* sap = sap_at(channel.sap_index)) {
        --sap->channels;
        if (sap->channels == 0 && sap->is_dynamic()) SapNoChan(sap->index);
    }
    lecb& provider = *channel.provider.entity;
    (channel.previous_channel ? channel.previous_channel->next_channel : provider.first_channel) = channel.next_channel;
    (channel.next_channel ? channel.next_channel->previous_channel : provider.last_channel) = channel.previous_channel;
    Slot& slot = provider.channel_table[channel.number()];
    slot = {static_cast<std::int16_t>(channel.number()), provider.free_channel_slots};
    provider.free_channel_slots = &slot;
    ++provider.free_channels;

    // A released channel stays readable until the run ends, so that its closing interaction can be delivered. Its
    // links in the provider's list are free now and chain it among the zombies.
    channel.set_state(ChannelState::released);
    channel.previous_channel = nullptr;
    channel.next_channel = zomb_chan.first;
    zomb_chan.first = &channel;
}

namespace {

bool holds_rfc1006_connection(const ChannelSide& provider_side) {
    const lecb& provider = *provider_side.entity;
    if (provider.entity_number != 0 || provider_side.context == nullptr ||
        provider_side.context == provider.configuration) {
        return false;
    }
    return lower_connection(*static_cast<xcb*>(provider_side.context)).kind == rfc1006_connection;
}

void free_zombies() {
    while (chcb* channel = zomb_chan.first) {
        zomb_chan.first = channel->next_channel;
        OsiChnFree(channel);
    }
}

/// Prepares every buffer of a chain for its new owner: sound, rewound, owned by `GLP`.
void rewind_chain(bcb* buffer) {
    mgc_chk_bf(buffer);
    for (; buffer != nullptr; buffer = buffer->next) {
        buffer->cursor_fragment = buffer->first_fragment;
        buffer->cursor = buffer->first_fragment ? buffer->first_fragment->b_rptr : nullptr;
        buffer->owner = GLP;
    }
}

void DspRst(intcb& interaction) {
    rewind_chain(interaction.chain1.get());
    rewind_chain(interaction.chain2.get());
}

/// Makes the receiver of a bare interaction current; false when a shortage discards it.
bool address_connectionless(intcb& interaction) {
    const SapEntry& sap = *interaction.sap;
    GSAP = sap.index;
    const bool up = travels_up(interaction.code_word());
    GLP = up ? sap.user : sap.provider;
    GCCP = up ? sap.user_context : sap.provider_context;
    return interaction.is_priority() || !held_back_by_shortage(*GLP);
}

}  // namespace

void mgc_chk_bf(const bcb* first) {
    for (const bcb* buffer = first; buffer != nullptr; buffer = buffer->next) check_magic(*buffer);
}

void OsiChnFree(chcb* channel) {
    if (holds_rfc1006_connection(channel->provider) && driver.close_rfc1006_channel != nullptr) {
        driver.close_rfc1006_channel(static_cast<xcb*>(channel->provider.context));
    }
    OsiMfree(channel);
}

int pexeci(chcb* channel, intcb* interaction) {
    HistoryEntry& entry = history.current();
    bool traced = false;
    if (channel != nullptr) {
        GSAP = channel->sap_index;
        entry.sap_index = static_cast<std::uint16_t>(channel->sap_index);
        entry.channel_number = channel->number();
        traced = channel->provider.has(side_flag::traced);
    } else {
        entry.channel_number = 0;
        const bool runs = address_connectionless(*interaction);
        entry.sap_index = static_cast<std::uint16_t>(GSAP);
        if (!runs) {
            relinter(interaction);
            GIP = nullptr;
            return 0;
        }
        traced = interaction->is_traced();
    }
    DspRst(*interaction);
    if (traced) InDspDbg(GCCP, GSAP, channel);
    GDCP = GLP->configuration;
    entry.code_word = interaction->code_word();
    history.advance();

    if (GLP->is_boundary()) {
        HILIGIP = interaction;
        return 1;
    }
    GLP->event();
    if (GIP == nullptr) return 0;
    check_magic(*GIP);
    recycle(GIP);
    return 0;
}

int osiact(intcb** leaving, int* unused) {
    while (QueueElement* element = GCB.active.head) {
        if (element->kind() == element::bare_interaction) {
            auto* interaction = static_cast<intcb*>(element);
            check_magic(*interaction);
            obadeq(element);
            GIP = interaction;
            GCP = nullptr;
            if (pexeci(nullptr, interaction) != 0) break;
            continue;
        }
        auto& side = *static_cast<ChannelSide*>(element);
        chcb& channel = *side.channel;
        intcb* interaction = side.first_waiting;
        GIP = interaction;
        GLP = side.entity;
        GCCP = side.context;
        check_magic(*interaction);
        check_magic(channel);

        const bool stopped = side.has(side_flag::stopped);
        if (!interaction->is_priority() && (stopped || held_back_by_shortage(*side.entity))) {
            obadeq(&side);
            side.set(side_flag::active, false);
            if (!stopped) {
                obsenq(&side);
                side.set(side_flag::suspended);
            }
            continue;
        }
        side.first_waiting = static_cast<intcb*>(interaction->next);
        interaction->next = nullptr;
        if (side.first_waiting == nullptr) {
            side.last_waiting = nullptr;
            obadeq(&side);
            side.set(side_flag::active, false);
        }

        const CodeWord word = interaction->code_word();
        if (!is_data_phase(word)) {
            if (is_set_up(word)) {
                channel.set_state(ChannelState::connected);
            } else if (channel.state() == ChannelState::both_closing) {
                channel.set_state(ChannelState::closing);
            } else {
                release_channel(channel);
                tstfin(channel.provider.entity);
            }
        }
        GCP = &channel;
        if (pexeci(&channel, interaction) != 0) break;
    }
    *leaving = std::exchange(HILIGIP, nullptr);
    *unused = 0;
    if (!GCB.active.empty()) return 1;
    if (*leaving != nullptr) return 0;
    free_zombies();
    SapClnUp();
    return 0;
}

namespace {

constexpr int dispatch_code = 9;
constexpr int parameters_code = 73;
constexpr int buffer_dump_code = 74;
constexpr int code_word_tag = 0x8106;
constexpr int channel_number_tag = 0x8104;
constexpr int context_number_tag = 0x8103;
constexpr int entity_number_tag = 0x0107;
constexpr int parameter_octets_tag = 0x0605;
constexpr int fragment_tag = 0x0125;
constexpr int flag_tag = 0x840C;
constexpr int buffer_length_tag = 0x0126;
constexpr int piece_tag = 0x0606;
constexpr std::size_t parameter_item_limit = 32;
constexpr std::size_t piece_limit = 28;
constexpr std::size_t dump_unit = 128;

void write_raw_parameters(const intcb& interaction) {
    osibhdr(kernel_reporter, kernel_reporter, 0, parameters_code);
    const OctetSpan parameters{interaction.parameters.data(), interaction.parameter_length()};
    for (std::size_t at = 0; at < parameters.size(); at += parameter_item_limit) {
        osibbstr(parameter_octets_tag, parameters.subspan(at, std::min(parameter_item_limit, parameters.size() - at)));
    }
    osibflush(0);
}

/// One record of a traced buffer: its data, piece by piece, up to `limit` octets.
void dump_buffer(int chain_number, const bcb& buffer, std::size_t limit) {
    osibhdr(kernel_reporter, kernel_reporter, 0, buffer_dump_code);
    const char more_buffers = buffer.next != nullptr ? 'S' : '_';
    const char truncated = static_cast<std::size_t>(buffer.length) > limit ? 'T' : '_';
    std::size_t dumped = 0;
    bool first_group = true;
    int fragment_index = 0;
    for (const streams::MessageBlock* fragment = buffer.first_fragment; fragment != nullptr && dumped < limit;
         fragment = fragment->b_cont, ++fragment_index) {
        OctetSpan data = fragment->data();
        while (!data.empty() && dumped < limit) {
            const std::size_t size = std::min({piece_limit, data.size(), limit - dumped});
            if (!first_group) osibxhdr(0);
            first_group = false;
            osibint(fragment_tag, chain_number * 10 + fragment_index);
            osibchar(flag_tag, more_buffers);
            osibchar(flag_tag, truncated);
            osibint(buffer_length_tag, buffer.length);
            osibbstr(piece_tag, data.first(size));
            data = data.subspan(size);
            dumped += size;
        }
    }
    osibflush(0);
}

void dump_chain(int chain_number, const bcb* buffer) {
    const auto limit = static_cast<std::size_t>(GCB.trace_dump_size) * dump_unit;
    for (; buffer != nullptr; buffer = GCB.trace_whole_chains != 0 ? buffer->next : nullptr) {
        dump_buffer(chain_number, *buffer, limit);
    }
}

}  // namespace

void InDspDbg(void* context, int sap_index, chcb* channel) {
    ++unsomode;
    ScopeExit restore{[] { --unsomode; }};
    const intcb& interaction = *GIP;
    const bool has_context = channel != nullptr && context != nullptr && context != GLP->configuration;
    osibhdr(kernel_reporter, kernel_reporter, 0, dispatch_code);
    osibint(code_word_tag, interaction.code_word());
    osibint(channel_number_tag, channel ? channel->number() : 0);
    osibint(context_number_tag, has_context ? static_cast<xcb*>(context)->number : 0);
    osibint(entity_number_tag, GLP->entity_number);
    osibflush(0);

    const SapEntry* sap = sap_at(sap_index);
    const std::uint8_t service = sap ? sap->service : service::none;
    if (service < tabitf.size() && tabitf[service] != nullptr) {
        tabitf[service]();
    } else {
        write_raw_parameters(interaction);
    }
    if (GCB.trace_dump_size != 0) {
        dump_chain(1, interaction.chain1.get());
        dump_chain(2, interaction.chain2.get());
    }
}

intcb* DspDbg(intcb* interaction, void* context, int sap_index, chcb* channel) {
    ScopedValue current_interaction{GIP, interaction};
    ScopedValue current_sap{GSAP, sap_index};
    InDspDbg(context, sap_index, channel);
    return interaction;
}

}  // namespace kesta::kernel

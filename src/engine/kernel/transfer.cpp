/*
 * Opens channels between the two entities of a SAP and moves interactions over them or straight to
 * a SAP. A test reserves a block in slot 0 of the provider's table and the creation consumes it;
 * `osixfer` then works out direction, trace and priority and lets `Transfer` act on the channel's
 * state. An interaction ends up taken by the receiver's hook, waiting on a side or released. The
 * current entity `GLP` decides who is sending, so it must be right before a call.
 */
#include "engine/kernel/transfer.h"

#include <new>

#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {

static_assert(sizeof(intcb) <= interaction_block_size - engine_block_header,
              "an interaction of either form fits the block that the engine's memory gives it");

namespace {

/// Items and codes of the transfer traces.
constexpr int channel_transfer_code = 13;
constexpr int connectionless_transfer_code = 51;
constexpr int connectionless_refusal_code = 52;
constexpr int transfer_trace_class = 192;
constexpr int code_word_tag = 0x8106;
constexpr int channel_number_tag = 0x8104;
constexpr int sap_index_tag = 0x8108;

/// The channel block made by the last creating test, for `getchcb`.
chcb* tstchp = nullptr;

bool may_use(const SapEntry& sap, SapSide side) {
    return side == SapSide::provider ? GLP == sap.provider : GLP == sap.user;
}

bool usable(const SapEntry& sap) {
    return sap.user != nullptr && sap.provider != nullptr && sap.state == sap_state::open && sap.user->is_active() &&
           sap.provider->is_active();
}

// The entry and the caller's place on it are checked before the SAP's condition, so a wrong caller
// gets `bad_sap` even when the SAP is also closed.
int refusal_of(int sap_index, SapSide side) {
    SapEntry* sap = sap_at(sap_index);
    if (sap == nullptr || !may_use(*sap, side)) return channel_refusal::bad_sap;
    if (!usable(*sap)) return channel_refusal::not_usable;
    return 0;
}

/// Reserves a channel block in slot 0 of the provider's table.
int reserve_channel(lecb& provider) {
    if (shortage_in_force() && !provider.shortage_exemption) return channel_refusal::no_resources;
    if (provider.free_channels <= 0) return channel_refusal::no_resources;
    Slot& reserved = provider.channel_table[0];
    // A block left by an earlier test that led to no creation is used again, so repeated tests
    // hold at most one block for each provider. The free count is not lowered here: a test
    // promises a slot only until the next creation.
    if (reserved.pointer == nullptr) reserved.pointer = OsiMalloc(sizeof(chcb), MemoryClass::connections);
    return reserved.pointer == nullptr ? channel_refusal::no_resources : 0;
}

void make_channel(SapEntry& sap) {
    lecb& provider = *sap.provider;
    Slot& reserved = provider.channel_table[0];
    if (reserved.pointer == nullptr) osiexit(stop::no_channel);
    // Emptying slot 0 hands the block over to the channel, so the next creation needs a new test
    // first and stops the engine without one.
    chcb* channel = ::new (std::exchange(reserved.pointer, nullptr)) chcb{};

    // Free slots form a list through their `pointer` fields, and `value` holds the channel number
    // together with the `fresh_slot` mark. The next link and the number must both be read before
    // the slot is overwritten with the channel. An empty list is not tested here, because the
    // reserving test has already refused when no channel was free.
    Slot& slot = *provider.free_channel_slots;
    provider.free_channel_slots = static_cast<Slot*>(slot.pointer);
    const auto number = static_cast<std::uint16_t>(slot.value & ~fresh_slot);
    slot = {0, channel};
    --provider.free_channels;

    channel->previous_channel = provider.last_channel;
    (provider.last_channel ? provider.last_channel->next_channel : provider.first_channel) = channel;
    provider.last_channel = channel;

    for (ChannelSide* side : {&channel->user, &channel->provider}) {
        side->magic = channel_magic;
        side->channel = channel;
    }
    channel->set_state(ChannelState::created);
    channel->user.own_word = number;
    channel->user.entity = sap.user;
    channel->user.context = sap.user->configuration;
    channel->user.flags = element::user_side | (provider.trace != 0 ? side_flag::traced : 0);
    channel->provider.entity = &provider;
    channel->provider.context = provider.configuration;
    channel->provider.flags = element::provider_side;
    channel->sap_index = sap.index;
    ++sap.channels;
    tstchp = channel;
}

/// Writes the transfer trace when the SAP, the whole engine or the channel is traced, and notes the decision in the
/// provider side for the dispatch.
void decide_trace(const intcb& interaction, chcb& channel, const SapEntry& sap) {
    const bool traced = sap.trace != 0 || GCB.trace_all != 0 || channel.traced();
    if (traced) {
        osibhdr(kernel_reporter, kernel_reporter, transfer_trace_class, channel_transfer_code);
        osibint(code_word_tag, interaction.code_word());
        osibint(channel_number_tag, channel.number());
        osibint(sap_index_tag, channel.sap_index);
        osibflush(0);
    }
    // The flag is written in both cases, since `deliver` copies it into the interaction either
    // way.
    channel.provider.set(side_flag::traced, traced);
}

/// An abrupt end, and the expedited primitive of the service in its direction, overtake ordinary interactions.
void mark_priority(intcb& interaction, const SapEntry& sap, bool up) {
    // Priority is only ever added here, so a mark the builder has set stays. A service without an
    // extension gets it from the abrupt-end bits alone. It has to be settled before the state
    // machine runs, which chooses between waiting and overtaking by it.
    const CodeWord word = interaction.code_word();
    bool priority = (word & code::abrupt_end) != 0;
    if (const ServiceExtension* extension = service_extension(sap.service)) {
        priority = priority || primitive_of(word) == (up ? extension->expedited_up : extension->expedited_down);
    }
    if (priority) interaction.flags |= interaction_flag::priority;
}

/// Queues the interaction alone on the side, which joins the active queue; what waited there is released.
void queue_alone(ChannelSide& side, intcb* interaction) {
    // The purge comes first because the two pointers are then overwritten, and whatever still hung
    // on them would be lost. A null interaction leaves the side empty and out of the active queue,
    // which is what a service without error interactions gets.
    purge(&side);
    if (interaction == nullptr) return;
    interaction->next = nullptr;
    side.first_waiting = side.last_waiting = interaction;
    join_active(side);
}

struct Transfer {
    intcb& interaction;
    chcb& channel;
    ChannelSide& receiver;  ///< R: the side that receives the interaction.
    ChannelSide& sender;    ///< S: the side that queues toward the sender.
    DirectCallHook hook;

    bool up() const { return &receiver == &channel.user; }

    /// Offers the interaction to the receiver's direct-call hook, when nothing waits ahead of it, else queues it.
    void deliver(bool direct_call) {
        // The hook is tried only on an empty, running side, otherwise this interaction would pass
        // those already waiting. A non-zero result means the hook has taken the interaction over
        // and it must not be touched again; zero means it is still ours and is queued as usual.
        if (direct_call && hook != nullptr && receiver.empty() && !receiver.has(side_flag::stopped)) {
            interaction.flags = channel.provider.has(side_flag::traced) ? interaction.flags | interaction_flag::traced
                                                                        : interaction.flags & ~interaction_flag::traced;
            if (hook(&interaction, &channel) != 0) return;
        }
        ComplexEnq(&interaction, &receiver);
        join_active(receiver);
    }

    /// Flow control: a stopped receiver only queues; during a shortage a receiver without exemption is suspended.
    void check(bool direct_call) {
        // The stop is tested before the shortage: a stopped side joins neither queue and its
        // interactions wait until `ChanActive`, whereas a suspended side is put on the queue for
        // the shortage.
        if (receiver.has(side_flag::stopped)) {
            ComplexEnq(&interaction, &receiver);
        } else if (shortage_in_force() && receiver.entity->shortage_exemption == 0) {
            ComplexEnq(&interaction, &receiver);
            join_suspended(receiver);
        } else {
            deliver(direct_call);
        }
    }

    /// Data on a connected channel: an expedited interaction overtakes the ordinary ones.
    void deliver_connected(bool direct_call) {
        // Expedited data skips `check`, so neither a stop nor a shortage holds it back. If an
        // expedited interaction is already at the front, the new one just lines up, with no hook
        // call that could reverse the two.
        if (!interaction.is_priority()) return check(direct_call);
        if (receiver.first_waiting != nullptr && receiver.first_waiting->is_priority()) {
            ComplexEnq(&interaction, &receiver);
        } else {
            deliver(direct_call);
        }
    }

    void run() {
        // The code word is copied now because some branches release the interaction and still need
        // to decide by it.
        const CodeWord word = interaction.code_word();
        const bool ends = (word & code::ends) != 0;
        switch (channel.state()) {
        case ChannelState::created:
            queue_alone_first();
            channel.set_state(ChannelState::requested);
            return;
        case ChannelState::requested:
            if (ends) {
                // The ending interaction was never queued on the channel, so it has to be released
                // separately from the channel.
                relinter(&interaction);
                return release_channel(channel);
            }
            return check(false);
        case ChannelState::connected:
            if (is_abrupt_end(word)) {
                // An abort makes everything waiting in both directions pointless. The sender's
                // side is now empty and leaves the queues, while the receiver's side is about to
                // get the abort itself. Without a direct call the abort always goes through the
                // queue.
                purge(&receiver);
                purge(&sender);
                leave_queues(sender);
                channel.set_state(ChannelState::closing);
                return deliver_connected(false);
            }
            return deliver_connected(true);
        case ChannelState::closing:
        case ChannelState::both_closing:
            // Nothing is delivered once a channel is closing. Late data is dropped without effect.
            // Another interaction counts as an entity's answer: in `closing` it was the last one
            // awaited and the channel goes; in `both_closing` the first answer also discards what
            // waited for its sender and moves to `closing`, and the second releases the channel.
            relinter(&interaction);
            if (is_data_phase(word)) return;
            if (channel.state() == ChannelState::closing) return release_channel(channel);
            purge(&sender);
            leave_queues(sender);
            channel.set_state(ChannelState::closing);
            return;
        case ChannelState::released:
            // The receiver of a channel's end may still answer on it during the same run.
            relinter(&interaction);
            return;
        }
    }

    /// The connection request of a new channel.
    void queue_alone_first() {
        // The side is overwritten without a purge because a channel in `created` has had no
        // interaction yet. The hook is not offered the request either; it goes to the active
        // queue, or to the suspended one if a shortage holds the receiver and the request has no
        // priority.
        interaction.next = nullptr;
        receiver.first_waiting = receiver.last_waiting = &interaction;
        if (interaction.is_priority() || !shortage_in_force() || receiver.entity->shortage_exemption != 0) {
            join_active(receiver);
        } else {
            join_suspended(receiver);
        }
    }

    /// The sender found no memory: the channel is broken with the service's error interactions to both entities.
    void run_without_memory() {
        // This is the shared spare, so it is never queued or released here. Only its code word
        // matters, and the buffers its builder attached are given back at once so that the next
        // user finds it empty.
        interaction.chain1.reset();
        interaction.chain2.reset();
        for (ChannelSide* side : {&receiver, &sender}) {
            // A side waiting for the shortage to end is taken off that queue first, so that it can
            // join the active queue with its error interaction.
            if (side->has(side_flag::suspended)) {
                obsdeq(side);
                side->set(side_flag::suspended, false);
            }
        }
        const ServiceExtension* extension = service_extension(saptable[channel.sap_index]->service);
        // The error follows the direction of travel: if the lost interaction was going up to the
        // user, the receiver is the user and gets `error_up`, while the provider that sent it gets
        // `error_down`.
        intcb* receiver_error = extension ? (up() ? extension->error_up : extension->error_down) : nullptr;
        intcb* sender_error = extension ? (up() ? extension->error_down : extension->error_up) : nullptr;
        const bool ends = (interaction.code_word() & code::ends) != 0;
        switch (channel.state()) {
        case ChannelState::connected:
            purge(&receiver);
            purge(&sender);
            leave_queues(receiver);
            leave_queues(sender);
            // The sender's error answers the interaction that could not go, so it comes ahead of the receiver's news
            // of the break.
            if (!ends) queue_alone(sender, sender_error);
            queue_alone(receiver, receiver_error);
            // An entity that was ending the channel anyway is told nothing, so only the receiver's
            // answer is awaited. Otherwise both get an error and two answers are needed, which is
            // what `both_closing` counts.
            channel.set_state(ends ? ChannelState::closing : ChannelState::both_closing);
            return;
        case ChannelState::created:
        case ChannelState::requested:
            // The connection request may still be waiting, so it is withdrawn instead of reporting
            // an error to the receiver. An end then finishes the channel; with anything else the
            // sender gets its error and `closing` waits for its answer.
            purge(&receiver);
            leave_queues(receiver);
            if (ends) return release_channel(channel);
            queue_alone(sender, sender_error);
            channel.set_state(ChannelState::closing);
            return;
        case ChannelState::closing:
        case ChannelState::both_closing:
            // The counterpart of the closing states in `run`, but here only an end counts as an
            // answer; anything else that found no memory is simply dropped.
            if (!ends) return;
            if (channel.state() == ChannelState::closing) return release_channel(channel);
            purge(&sender);
            leave_queues(sender);
            channel.set_state(ChannelState::closing);
            return;
        case ChannelState::released: return;
        }
    }
};

}  // namespace

int xtstsap(int create, SapSide side, int sap_index, int /*unused*/) {
    // Creation repeats the SAP checks but not those for shortage and free channels. It relies on
    // the reserving test made just before, with nothing run in between, and treats a refusal at
    // this point as an engine error.
    if (const int refusal = refusal_of(sap_index, side); refusal != 0) {
        if (create != 0) osiexit(stop::no_entity_for_channel);
        return refusal;
    }
    SapEntry& sap = *saptable[sap_index];
    if (create == 0) return reserve_channel(*sap.provider);
    make_channel(sap);
    return 0;
}

chcb* getchcb(SapSide side, int sap_index) {
    xtstsap(1, side, sap_index);
    // The result is passed through `tstchp` and cleared on reading, so no later call can pick up
    // an old channel.
    return std::exchange(tstchp, nullptr);
}

int osicreate(void* context, chcb** channel, SapSide side, int sap_index) {
    // The boundary entity stays current after the return, on success and on refusal alike. A
    // refusal leaves `*channel` unwritten.
    GLP = side == SapSide::provider ? GCB.first_entity : GCB.upper_boundary;
    if (const int refusal = xtstsap(0, side, sap_index); refusal != 0) return refusal;
    *channel = getchcb(side, sap_index);
    (side == SapSide::provider ? (*channel)->provider : (*channel)->user).context = context;
    return 0;
}

void osiconnect(void* context, chcb* channel) {
    check_magic(*channel);
    (GLP->entity_number != 0 ? channel->user : channel->provider).context = context;
}

intcb* get_interaction(std::size_t parameter_size) {
    const bool short_form = parameter_size <= short_form_limit;
    // A new block is tried first and the pools are kept as a reserve. The result is never null:
    // with both sources empty the caller gets the spare, fills it in like any other, and the
    // transfer notices it by `is_spare`.
    if (void* block = OI_alloc(static_cast<std::int32_t>(parameter_size))) {
        auto* interaction = ::new (block) intcb{};
        interaction->magic = interaction_magic;
        interaction->flags = short_form ? interaction_flag::pooled_short : interaction_flag::pooled_long;
        return interaction;
    }
    InteractionPool& pool = short_form ? GCB.short_pool : GCB.long_pool;
    if (pool.first != nullptr) {
        intcb* interaction = pool.first;
        pool.first = static_cast<intcb*>(interaction->next);
        --pool.count;
        // The top bit of the magic word is set before the check, so the check sees the word with
        // it on. A pool record is not constructed anew: links, SAP and parameters are cleared, but
        // its flags are left as they are.
        interaction->magic |= 0x80000000;
        check_magic(*interaction);
        interaction->next = interaction->previous = nullptr;
        interaction->sap = nullptr;
        interaction->parameters.fill(0);
        return interaction;
    }
    return &GCB.spare;
}

namespace {

intcb* one_octet_interaction(std::uint8_t value, CodeWord code) {
    intcb* interaction = get_interaction(1);
    interaction->parameter_length() = 1;
    interaction->parameters[0] = value;
    interaction->code_word() = code;
    return interaction;
}

}  // namespace

chcb* xfer(chcb* channel, std::uint8_t value, CodeWord code) {
    return osixfer(one_octet_interaction(value, code), channel);
}

chcb* xferb(chcb* channel, BufferChain chain1, BufferChain chain2, std::uint8_t value, CodeWord code) {
    intcb* interaction = one_octet_interaction(value, code);
    interaction->chain1 = std::move(chain1);
    interaction->chain2 = std::move(chain2);
    return osixfer(interaction, channel);
}

chcb* osixfer(intcb* interaction, chcb* channel) {
    check_magic(*interaction);
    check_magic(*channel);
    if (channel->state() == ChannelState::released) {
        relinter(interaction);
        return channel;
    }
    const SapEntry& sap = *saptable[channel->sap_index];
    decide_trace(*interaction, *channel, sap);

    ChannelSide& receiver = channel->receiving_side(GLP);
    // Comparing the receiver with the user side gives the direction, which in turn picks the
    // receiving entity's hook: `dcup` for an interaction going up to the user, `dcdw` for one
    // going down to the provider.
    const bool up = &receiver == &channel->user;
    Transfer transfer{*interaction, *channel, receiver, channel->other_side(receiver),
                      up ? receiver.entity->dcup : receiver.entity->dcdw};
    // The spare branches off before `mark_priority`, which would otherwise leave a priority mark
    // on a record that later callers share.
    if (interaction->is_spare()) {
        transfer.run_without_memory();
        return channel;
    }
    mark_priority(*interaction, sap, up);
    transfer.run();
    return channel;
}

namespace {

/// Refuses a connectionless transfer: a line in the debug text ring, and the interaction released.
int refuse(intcb* interaction, std::string_view line) {
    debug_ring.append(line);
    relinter(interaction);
    return 0;
}

}  // namespace

int osiyfer(intcb* interaction, int sap_index) {
    check_magic(*interaction);
    SapEntry* sap = sap_at(sap_index);
    if (sap == nullptr || sap->state != sap_state::open) return refuse(interaction, "osiyfer, relinter, 1\n");

    const bool up = GLP == sap->provider;
    lecb* receiver = up ? sap->user : sap->provider;
    const bool traced = sap->trace != 0 || GCB.trace_all != 0;
    if (traced) {
        osibhdr(kernel_reporter, kernel_reporter, transfer_trace_class, connectionless_transfer_code);
        osibint(code_word_tag, interaction->code_word());
        osibint(sap_index_tag, sap_index);
        osibflush(0);
    }
    interaction->flags =
        traced ? interaction->flags | interaction_flag::traced : interaction->flags & ~interaction_flag::traced;

    const bool entities_active =
        sap->user != nullptr && sap->provider != nullptr && sap->user->is_active() && sap->provider->is_active();
    // During a shortage an exempt receiver or a priority interaction still gets through. Without a
    // channel there is no side to suspend, so everything else is refused instead of being held for
    // later.
    const bool may_run = receiver != nullptr &&
                         (!shortage_in_force() || receiver->shortage_exemption != 0 || interaction->is_priority());
    if (interaction->is_spare() || !entities_active || !may_run) {
        osibhdr(kernel_reporter, kernel_reporter, transfer_trace_class, connectionless_refusal_code);
        osibflush(0);
        return refuse(interaction, "osiyfer, relinter, 2\n");
    }
    // With no channel to lead back to the SAP, the interaction carries it along; it is set before
    // the hook, which receives a null channel.
    interaction->sap = sap;
    DirectCallHook hook = up ? receiver->dcup : receiver->dcdw;
    if (hook != nullptr && hook(interaction, nullptr) != 0) return 1;
    // Here the interaction itself enters the active queue, where channels enter by their sides, so
    // its kind bits must not mark it as a side.
    interaction->flags &= ~element::kind_mask;
    obaenq(interaction);
    return 1;
}

namespace {

ChannelSide& own_receiving_side(chcb& channel) {
    return GLP == channel.user.entity ? channel.user : channel.provider;
}

}  // namespace

void ChanSusp(chcb* channel, intcb* interaction, int /*unused*/) {
    ChannelSide& side = own_receiving_side(*channel);
    if (interaction != nullptr) {
        // The interaction goes back to the front, ahead of those that arrived later, so the order
        // is kept. On an empty side it is also the last one, and `last_waiting` has to follow or
        // the next append would miss it.
        interaction->next = side.first_waiting;
        side.first_waiting = interaction;
        if (side.last_waiting == nullptr) side.last_waiting = interaction;
    }
    if (side.has(side_flag::active)) {
        obadeq(&side);
        side.set(side_flag::active, false);
    }
    side.set(side_flag::stopped);
}

void ChanActive(chcb* channel) {
    ChannelSide& side = own_receiving_side(*channel);
    // An empty side stays out of the active queue; with the stop lifted, its next interaction
    // brings it in through `deliver`.
    if (!side.empty()) join_active(side);
    side.set(side_flag::stopped, false);
}

}  // namespace kesta::kernel

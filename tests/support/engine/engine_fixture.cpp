/*
 * Assembles an engine inside one test, drives it by hand and takes it apart again. The constructor
 * resets the engine's global state, the test then adds entities and SAPs, `start` boots, and `run`
 * and `tick` turn the scheduler and the clock. Scripted hooks are plain functions: they reach the
 * running test through two file-level pointers and find their own entity from GLP. What they are
 * given is copied into vectors that the test compares afterwards. As all this state is global,
 * only one fixture can be alive at a time.
 */
#include "support/engine/engine_fixture.h"

#include <algorithm>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/service/interaction_builder.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/kernel_log.h"

namespace kesta::kernel::test {
namespace {

// Set by the constructor and cleared by the destructor. The hooks and the log sink use them
// unchecked, so the engine may call those only while a fixture lives.
EngineTest* current = nullptr;
std::deque<ScriptedEntity>* scripted = nullptr;
Octets report_buffer(report_buffer_size);

// Finds the entity by address, which stays valid because a deque does not move its elements when
// it grows at the end. The entity must belong to the fixture: the search result is dereferenced
// unchecked.
ScriptedEntity& scripted_of(const lecb* entity) {
    return *std::find_if(scripted->begin(), scripted->end(), [&](auto& e) { return &e.entity == entity; });
}

// Gathers the fragments of the first buffer only; later buffers of the chain are left out. An
// absent chain and an empty buffer both give no octets.
Octets first_buffer(const BufferChain& chain) {
    Octets octets;
    if (!chain) return octets;
    for (const streams::MessageBlock* fragment = chain->first_fragment; fragment; fragment = fragment->b_cont) {
        append(octets, fragment->data());
    }
    return octets;
}

// Parameters and buffers are copied, so the record outlives the interaction. Channel and context
// are bare pointers taken from the dispatch globals and may be stale once the dispatch is over.
Delivery delivery_of(const intcb& interaction, const lecb* entity) {
    return {entity ? entity->entity_number : -1,
            interaction.code_word(),
            Octets(interaction.parameters.begin(), interaction.parameters.begin() + interaction.parameter_length()),
            first_buffer(interaction.chain1),
            first_buffer(interaction.chain2),
            GCP,
            GSAP,
            GCCP,
            interaction.chain2 ? interaction.chain2->pri1 : 0};
}

void scripted_event() {
    ScriptedEntity& entity = scripted_of(GLP);
    // Recorded before the script runs, so a script that counts deliveries finds its own among
    // them. The script receives a reference into the vector, good only until another delivery is
    // added.
    current->deliveries.push_back(delivery_of(*GIP, GLP));
    if (entity.on_event) entity.on_event(current->deliveries.back());
}

int scripted_spec(int code, void* argument) {
    ScriptedEntity& entity = scripted_of(GLP);
    return entity.on_spec ? entity.on_spec(code, argument) : code;
}

/// Engine blocks in use: interactions and buffers, pooled or not, but not the spare buffer control blocks, whose
/// number a shortage changes.
std::size_t held_blocks() {
    return engine_block_count() - static_cast<std::size_t>(GCBM.buffer_count);
}

void keep_report(OctetSpan message) {
    // The copy comes first, because the same buffer is lent out again for the next report.
    current->reports.push_back(to_octets(message));
    lend_report_buffer(report_buffer);
}

}  // namespace

EngineTest::EngineTest() {
    current = this;
    scripted = &entities_;
    KmxInitMem();
    GCBM = {};
    EDB = {};
    GCB = EngineControl{};
    history = {};
    reset_timer_wheel();
    reset_sap_table();
    settic(default_tick_index);
    bmr = {};
    // Has to follow the clearing of `bmr`, which would wipe the hook out.
    bmr.binexit = keep_report;
    lend_report_buffer(report_buffer);
    streams::set_log_sink([](const streams::LogEntry& entry) {
        if (entry.kind == streams::LogEntry::Kind::common_error) current->console.push_back(entry.text);
    });
}

EngineTest::~EngineTest() {
    // Allocation failures that a test left switched on must not disturb the teardown. Contexts and
    // channels go next, while their entities and tables still exist; the engine's memory goes
    // last.
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
    streams::stop_failing_allocations(streams::Allocator::kernel_memory);
    for (ScriptedEntity& scripted_entity : entities_) {
        GLP = &scripted_entity.entity;
        while (xcb* context = scripted_entity.entity.first_context) osirxcb(context);
        while (chcb* channel = scripted_entity.entity.first_channel) release_channel(*channel);
    }
    int unused = 0;
    intcb* leaving = nullptr;
    // Both queues are blanked before the last call of `osiact`, so that no waiting interaction is
    // handed to an entity during teardown.
    GCB.active = {};
    GCB.suspended = {};
    osiact(&leaving, &unused);
    release_engine_tables();
    reset_sap_table();
    reset_timer_wheel();
    OsiRelMem();
    GCB = EngineControl{};
    GLP = nullptr;
    GIP = nullptr;
    GCP = nullptr;
    GCCP = nullptr;
    GDCP = nullptr;
    bmr = {};
    // The sink writes through `current`, so it is removed before that pointer is cleared.
    streams::set_log_sink(nullptr);
    // Stricter than `nothing_held`, which compares with the count after the start: here the memory
    // has been given back, so not one block may remain.
    EXPECT_EQ(engine_block_count(), 0u);
    current = nullptr;
    scripted = nullptr;
}

ScriptedEntity& EngineTest::add_entity(const EntitySpec& spec) {
    ScriptedEntity& added = entities_.emplace_back();
    configure(added.entity, {spec.number,
                             static_cast<std::uint8_t>(spec.number),
                             "test",
                             spec.channels,
                             spec.contexts,
                             context_kind<ScriptedConnection>(),
                             static_cast<std::int16_t>(spec.boundary ? -1 : 8),
                             {no_service, no_service, no_service, no_service, no_service, no_service, no_service},
                             spec.reserve_access,
                             spec.shortage_exemption});
    added.entity.configuration = &added.configuration;
    added.entity.event = scripted_event;
    added.entity.spec = scripted_spec;
    // Entities form a single list in the order they were added. With a third entity the size is 3,
    // so element 1, the second entity, gets the link to it. The newest is the upper boundary until
    // another is added.
    if (entities_.size() == 1) {
        GCB.first_entity = &added.entity;
    } else {
        entities_[entities_.size() - 2].entity.next = &added.entity;
    }
    GCB.upper_boundary = &added.entity;
    return added;
}

ScriptedEntity& EngineTest::add_configured_entity(const EntityConfiguration& configuration) {
    ScriptedEntity& added =
        add_entity(EntitySpec{configuration.number, configuration.channels, configuration.contexts});
    EntityConfiguration scripted_configuration = configuration;
    // Replaced because scripts expect their contexts to be `ScriptedConnection`, whatever kind the
    // stack's own configuration names.
    scripted_configuration.context_kind = context_kind<ScriptedConnection>();
    // The second `configure` brings in the remaining settings. It relies on the list link and
    // hooks from `add_entity` staying in place.
    configure(added.entity, scripted_configuration);
    return added;
}

lecb& EngineTest::add_layer(const EntityConfiguration& configuration, const LayerHooks& hooks,
                            ConfigurationHead* configuration_block) {
    ScriptedEntity& added =
        add_entity(EntitySpec{configuration.number, configuration.channels, configuration.contexts});
    lecb& layer = added.entity;
    configure(layer, configuration);
    // Without a block of its own the layer keeps the head inside the `ScriptedEntity`, so the
    // pointer is not null.
    if (configuration_block != nullptr) layer.configuration = configuration_block;
    // All the scripted hooks are replaced, even by null ones, so what this layer is given does not
    // appear in `deliveries`.
    layer.event = hooks.event;
    layer.show = hooks.show;
    layer.error = hooks.error;
    layer.spec = hooks.spec;
    layer.dcup = hooks.dcup;
    layer.dcdw = hooks.dcdw;
    return layer;
}

SapEntry& EngineTest::add_sap(const SapSpec& spec) {
    // Selectors and SAPs are kept in deques because the SAP points to its selector and the table
    // is given the SAP itself; adding more must not move them.
    Selector& selector = selectors_.emplace_back(make_selector(Selector::capacity, spec.selector));
    SapEntry& sap = saps_.emplace_back();
    sap.index = static_cast<std::int16_t>(spec.index);
    // Both entities must have been added before the SAP: `entity` does not check that its search
    // succeeded.
    sap.user = &entity(spec.user).entity;
    sap.provider = &entity(spec.provider).entity;
    sap.parent = static_cast<std::int16_t>(spec.parent);
    sap.service = spec.service;
    sap.selector = &selector;
    sap.selector_flags = spec.flags;
    sap.mount = spec.mount;
    sap.state = spec.state;
    sap.upper_access = spec.upper_access;
    install_sap(sap);
    return sap;
}

void EngineTest::start() {
    osiboot();
    osiinit();
    // Taken after the boot, so that blocks the engine keeps for itself are part of the baseline
    // and not reported as held.
    blocks_before_ = held_blocks();
}

ScriptedEntity& EngineTest::entity(int number) {
    return *std::find_if(entities_.begin(), entities_.end(), [&](auto& e) { return e.entity.entity_number == number; });
}

void EngineTest::act_as(int number) {
    // Only the entity and its configuration change; the current channel, context and interaction
    // stay as the last dispatch left them.
    GLP = &entity(number).entity;
    GDCP = GLP->configuration;
}

void EngineTest::run() {
    try {
        for (;;) {
            intcb* leaving = nullptr;
            int unused = 0;
            const int more = osiact(&leaving, &unused);
            if (leaving != nullptr) {
                // Copied before `relinter` gives the interaction back.
                left.push_back(delivery_of(*leaving, GLP));
                relinter(leaving);
            }
            // Both conditions are needed: a call may hand out a leaving interaction and report no
            // more work, and then one further call must confirm that nothing is left.
            if (more == 0 && leaving == nullptr) return;
        }
    } catch (const EngineStop& stop) {
        // A stop ends this run but does not fail the test, so a test that expects none has to
        // check `stops`. Work still queued stays there.
        ++stops;
        last_stop = stop.code();
    }
}

void EngineTest::tick(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        try {
            ositime();
        } catch (const EngineStop& stop) {
            ++stops;
            last_stop = stop.code();
        }
        // Runs even if the clock itself stopped the engine, so one tick can add two to `stops`.
        run();
    }
}

BufferChain EngineTest::chain_of(OctetSpan octets) {
    BufferChain chain;
    // A refused buffer returns early just as empty input does, so a test that makes allocations
    // fail gets no error from here.
    if (octets.empty() ||
        nosigetb(chain, static_cast<std::int32_t>(octets.size()), Placement::room_in_front) != BufferStatus::done) {
        return chain;
    }
    osigwkb(*chain, static_cast<std::int32_t>(octets.size()), Xcopyosi, octets.data());
    return chain;
}

std::vector<Octets> ReportRecord::values(std::uint16_t tag) const {
    std::vector<Octets> found;
    for (const ReportItem& item : items) {
        if (item.tag == tag) found.push_back(item.value);
    }
    return found;
}

std::string ReportRecord::text(std::uint16_t tag) const {
    for (const ReportItem& item : items) {
        // A value without a NUL is taken whole, as `find` then returns `npos`. A missing tag and
        // an empty text look the same to the caller.
        if (item.tag == tag) return std::string(as_text(item.value).substr(0, as_text(item.value).find('\0')));
    }
    return {};
}

std::vector<ReportRecord> records_of(const std::vector<Octets>& messages) {
    constexpr std::size_t header_size = 8;
    std::vector<ReportRecord> records;
    for (const Octets& message : messages) {
        // A record is an eight-octet header and then items, ended by a zero octet. An item is a
        // two-octet tag, a length octet and the value: 01 02 03 61 62 63 gives tag 0x0102 with the
        // three octets 61 62 63. A group mark is a single octet, so no tag may begin with that
        // octet or with zero.
        OctetSpan rest{message};
        while (rest.size() >= header_size) {
            ReportRecord& record = records.emplace_back();
            record.kind = rest[3];
            record.number = rest[4];
            record.record_class = rest[5];
            record.code = rest[6];
            const bool more = (rest[7] & 0x80) != 0;
            rest = rest.subspan(header_size);
            while (!rest.empty() && rest[0] != 0) {
                if (rest[0] == group_mark_item) {
                    record.items.push_back({group_mark_item, {}});
                    rest = rest.subspan(1);
                    continue;
                }
                // A cut-off item ends the whole parse: the record keeps the items read so far, and
                // later messages are not looked at.
                if (rest.size() < 3 || rest.size() < 3u + rest[2]) return records;
                record.items.push_back(
                    {static_cast<std::uint16_t>(rest[0] << 8 | rest[1]), to_octets(rest.subspan(3, rest[2]))});
                rest = rest.subspan(3u + rest[2]);
            }
            if (!rest.empty()) rest = rest.subspan(1);
            // The top bit of the header's last octet announces another record in the same message;
            // without it, any octets left over are ignored.
            if (!more) break;
        }
    }
    return records;
}

intcb* EngineTest::interaction_of(CodeWord code, OctetSpan parameters, BufferChain chain1, BufferChain chain2) {
    return kesta::service::build(code, parameters, std::move(chain1), std::move(chain2));
}

chcb* EngineTest::open_channel(int sap_index, int opener, SapSide side) {
    act_as(opener);
    // A refusal returns before a channel is taken, but the opener stays the current entity either
    // way.
    if (xtstsap(0, side, sap_index) != 0) return nullptr;
    return getchcb(side, sap_index);
}

namespace {

::testing::AssertionResult queue_sound(const ElementQueue& queue, std::uint8_t membership, const char* name) {
    // One walk collects the last element and the last priority element seen, then compares them
    // with what the queue records. For an empty queue both are null, so the recorded pointers must
    // be null too.
    const QueueElement* previous = nullptr;
    const QueueElement* last_priority = nullptr;
    bool ordinary_seen = false;
    for (const QueueElement* element = queue.head; element != nullptr; element = element->next) {
        if (element->previous != previous) return ::testing::AssertionFailure() << name << ": a broken back link";
        if (element->is_priority()) {
            if (ordinary_seen) return ::testing::AssertionFailure() << name << ": a priority element behind others";
            last_priority = element;
        } else {
            ordinary_seen = true;
        }
        // A bare interaction has no side flags to check; every other kind is taken to be a
        // `ChannelSide`.
        if (element->kind() != element::bare_interaction) {
            const auto& side = *static_cast<const ChannelSide*>(element);
            // Both bits are masked, so a side flagged for the two queues at once fails as well.
            if ((side.flags & (side_flag::active | side_flag::suspended)) != membership) {
                return ::testing::AssertionFailure() << name << ": a side whose flags name another queue";
            }
            if (side.empty()) return ::testing::AssertionFailure() << name << ": a side with nothing waiting";
        }
        previous = element;
    }
    if (queue.tail != previous) return ::testing::AssertionFailure() << name << ": the tail is not the last element";
    if (queue.last_priority != last_priority) {
        return ::testing::AssertionFailure() << name << ": the last priority element is not the one recorded";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult EngineTest::queues_sound() {
    if (auto active = queue_sound(GCB.active, side_flag::active, "active queue"); !active) return active;
    return queue_sound(GCB.suspended, side_flag::suspended, "suspended queue");
}

::testing::AssertionResult EngineTest::nothing_held() const {
    if (!GCB.active.empty() || !GCB.suspended.empty()) return ::testing::AssertionFailure() << "a queue is not empty";
    if (zomb_chan.first != nullptr) return ::testing::AssertionFailure() << "a released channel was not freed";
    if (EDB.head != nullptr) return ::testing::AssertionFailure() << "a buffer was not released";
    for (const ScriptedEntity& scripted_entity : entities_) {
        const lecb& e = scripted_entity.entity;
        // The count and the list are kept separately, so each is checked: either could be wrong
        // alone.
        if (e.free_channels != e.configured_channels || e.first_channel != nullptr) {
            return ::testing::AssertionFailure() << "entity " << e.entity_number << " still provides a channel";
        }
        if (e.free_contexts != e.configured_contexts || e.first_context != nullptr) {
            return ::testing::AssertionFailure() << "entity " << e.entity_number << " still holds a context";
        }
    }
    if (GCB.long_pool.count != GCB.long_pool.ceiling || GCB.short_pool.count != GCB.short_pool.ceiling) {
        return ::testing::AssertionFailure() << "an interaction pool is not full";
    }
    // Meaningful only after `start`, which sets the baseline.
    if (held_blocks() != blocks_before_) {
        return ::testing::AssertionFailure() << held_blocks() << " engine blocks held, not " << blocks_before_;
    }
    const DynamicSapCensus saps = dynamic_sap_census();
    if (saps.free != saps.records) return ::testing::AssertionFailure() << "a dynamic SAP is still mounted";
    return ::testing::AssertionSuccess();
}

}  // namespace kesta::kernel::test

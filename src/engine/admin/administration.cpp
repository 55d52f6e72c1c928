#include "engine/admin/administration.h"

#include <algorithm>
#include <new>
#include <optional>

#include "engine/admin/definitions.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"

namespace kesta::admin {
namespace {

using namespace kernel;

constexpr std::uint8_t absent = 0xFF;
constexpr int whole_group = 8;

void letter_item(int tag, char letter) {
    osibchar(tag, letter);
}

/// How many SAPs the table held at the first search.
std::optional<int> sap_count;

int number_of(const lecb* entity) {
    return entity ? entity->entity_number : -1;
}

/// The number of a channel side's context, or 0 while it holds its entity's configuration block.
int context_number(const ChannelSide& side) {
    if (!side.context || !side.entity || side.context == side.entity->configuration) return 0;
    return static_cast<const xcb*>(side.context)->number;
}

EntitySettings* settings_of(const lecb& entity) {
    return entity.configuration ? entity.configuration->settings : nullptr;
}

/// The characters of an entity's title, without its length octet.
std::span<const std::uint8_t> title_octets(const lecb& entity) {
    return {entity.title + 1, entity.title[0]};
}

// The kernel's own requests.

/// A selector as a counted string, its length octet included; empty for a SAP or alias without one.
void selector_item(const Selector* selector) {
    if (selector)
        osibbstr(item::selector, OctetSpan{selector->prefixed(), 1u + selector->length()});
    else
        osibbstr(item::selector, {});
}

void sap_report_group(const SapEntry& sap, bool with_address) {
    osi2bint(item::sap, sap.index, item::parent, sap.parent);
    osi2bint(item::first_child, sap.first_child, item::companion, sap.next_sibling);
    osi2bint(item::sap_state, sap.state, item::user_entity, number_of(sap.user));
    osi2bint(item::provider_entity, number_of(sap.provider), item::service, sap.service);
    osi2bint(item::upper_access, sap.upper_access, item::companion, sap.lower_access);
    osibxhdr(0);
    selector_item(sap.selector);
    osibbstr(item::private_value, std::span{sap.subnetwork}.first(4));
    osibint(item::channel, sap.channels);
    osibbstr(item::feature_mask, sap.options);
    osibint(item::mount_flags, sap.mount);
    for (const auto* alias = sap.aliases; alias; alias = alias->next) {
        osibxhdr(0);
        selector_item(alias->selector);
    }
    if (with_address) {
        const auto* address = nsapresolvess(sap.index);
        osibxhdr(0);
        osibbstr(item::address, OctetSpan{address, 1u + address[0]});
    }
}

void pool_report() {
    if (!GCB.buffer_pools) {
        kernel_record(answer::refused_now);
        return;
    }
    const auto& pools = *GCB.buffer_pools;
    kernel_record(answer::frame_pool);
    osi2bint(item::elements_allocated, pools.reserved_a, item::free_count, pools.frame_count);
    osi2bint(item::element_size, pools.frame_size, item::per_allocation, pools.frame_pool_size);
    kernel_record(answer::buffer_pool);
    osi2bint(item::buffers_allocated, pools.reserved_b, item::free_count, pools.buffer_count);
    osibint(item::per_allocation, pools.configured_buffer_pool_size);
    kernel_record(answer::stream_frames);
    osi2bint(item::frames_allocated, 0, item::free_count, 0);
    osibxhdr(0);
    osi2bint(item::frame_bytes, pools.frame_bytes, item::free_count, pools.frame_count);
}

int buffers_held_by(int entity) {
    int count = 0;
    for (const auto* buffer = EDB.head; buffer; buffer = buffer->list_next)
        if (entity == kernel_entity || (buffer->owner && buffer->owner->entity_number == entity)) ++count;
    return count;
}

void list_entities() {
    kernel_record(answer::entities);
    for (const auto* entity = GCB.first_entity; entity; entity = entity->next) {
        if (entity != GCB.first_entity) osibxhdr(0);
        osi2bint(item::entity, entity->entity_number, item::entity_kind, entity->kind);
        osibcstr(item::entity_name, entity->entity_name());
    }
}

void kernel_show(char sub_letter, std::int32_t index) {
    switch (sub_letter) {
    case 'C':
    case 'c': oadshs(sub_letter == 'C', index & 0xFF, (index >> 8) & 0xFF); return;
    case 'b': kernel_record(answer::buffers_held, item::number, buffers_held_by(index)); return;
    case 'e': list_entities(); return;
    case 'r': pool_report(); return;
    default: kernel_record(answer::unknown_show, item::letter, sub_letter); return;
    }
}

void kernel_vary(char sub_letter, std::int32_t index) {
    auto* sap = sap_at(index);
    if (!sap || sap->state == sap_state::root) {
        kernel_record(answer::no_such_sap, item::number, index);
        return;
    }
    switch (sub_letter) {
    case 'S':
    case 's':
        sap->state = sub_letter == 'S' ? sap_state::open : sap_state::stopped;
        kernel_record(answer::sap_varied);
        osi2bint(item::sap, index, item::sap_state, sap->state);
        return;
    case 'T':
    case 't':
        sap->trace = sub_letter == 'T';
        kernel_record(answer::sap_varied);
        osibint(item::sap, index);
        letter_item(item::vary_letter, sub_letter);
        return;
    default: kernel_record(answer::unknown_vary, item::letter, sub_letter); return;
    }
}

void adm99(char letter, char sub_letter, std::int32_t index) {
    switch (letter) {
    case 'd':
        GCB.trace_all = sub_letter == 'y';
        kernel_record(answer::dispatch_trace);
        letter_item(item::letter, sub_letter);
        return;
    case 'm':
        GCB.trace_whole_chains = sub_letter == 'y' || sub_letter == 'Y';
        GCB.trace_dump_size = static_cast<std::int16_t>(index);
        kernel_record(answer::trace_mode);
        letter_item(item::subchain_letter, sub_letter);
        osibint(item::data_length, index);
        return;
    case 's': kernel_show(sub_letter, index); return;
    case 'v': kernel_vary(sub_letter, index); return;
    default: kernel_record(answer::unknown_request, item::letter, letter); return;
    }
}

// Requests to an entity, which `osiverent` has made `GLP`.

void set_flag(lecb& entity, char letter, char sub_letter, std::int32_t flag) {
    auto* settings = settings_of(entity);
    int group = sub_letter - '0';
    if (!settings || flag < 0 || flag > whole_group || group < 0 ||
        group >= static_cast<int>(settings->flag_groups.size())) {
        kernel_record(answer::flag_refused);
        return;
    }
    auto mask = static_cast<std::uint8_t>(flag == whole_group ? 0xFF : 0x80 >> flag);
    auto& octet = settings->flag_groups[static_cast<std::size_t>(group)];
    octet = letter == 'F' ? octet | mask : octet & ~mask;
    kernel_record(answer::flag_set);
    osibbstr(item::flag_group, {&octet, 1});
}

void parameter_items(const EntitySettings& settings, std::size_t number) {
    const auto& label = settings.labels[number];
    osibcstr(item::parameter_label, label.label);
    osi2bint(item::parameter_number, static_cast<std::int32_t>(number), item::parameter_value, label.minimum);
    osi2bint(item::parameter_value, settings.values[number], item::companion, label.maximum);
}

/// Whether a parameter that stands for a time would be at least one tick with the value `value`.
bool lasts_a_tick(const EntitySettings& settings, std::size_t number, int value) {
    const auto& label = settings.labels[number];
    if (label.flags == 0) return true;
    auto time = value * label.multiplier();
    if ((label.flags & label_flag::adds_previous) && number > 0)
        time += settings.values[number - 1] * settings.labels[number - 1].multiplier();
    if ((label.flags & label_flag::adds_next) && number + 1 < settings.labels.size())
        time += settings.values[number + 1] * settings.labels[number + 1].multiplier();
    return time / std::max<int>(GCB.tick_length, 1) >= 1;
}

void set_parameter(lecb& entity, char sub_letter, std::int32_t value) {
    auto* settings = settings_of(entity);
    int number = sub_letter - '0';
    if (!settings || number < 0 || number >= static_cast<int>(settings->labels.size()) ||
        number >= static_cast<int>(settings->values.size())) {
        kernel_record(answer::unknown_parameter);
        osi2bint(item::number, number, item::entity, entity.entity_number);
        osibflush(0);
        return;
    }
    auto index = static_cast<std::size_t>(number);
    const auto& label = settings->labels[index];
    if (value < label.minimum || value > label.maximum || !lasts_a_tick(*settings, index, value)) {
        kernel_record(answer::value_refused);
        return;
    }
    settings->values[index] = static_cast<std::uint8_t>(value);
    kernel_record(answer::parameter_set);
    parameter_items(*settings, index);
}

void entity_summary(lecb& entity, std::int32_t reset) {
    kernel_record(answer::entity_summary);
    osibint(item::entity, entity.entity_number);
    osi2bint(item::free_contexts, entity.free_contexts, item::in_use,
             entity.configured_contexts - entity.free_contexts);
    osi2bint(item::free_channels, entity.free_channels, item::in_use,
             entity.configured_channels - entity.free_channels);
    letter_item(item::entity_state, static_cast<char>(entity.state()));

    kernel_record(answer::entity_parameters);
    const auto* settings = settings_of(entity);
    if (settings) {
        auto count = std::min(settings->labels.size(), settings->values.size());
        for (std::size_t number = 0; number < count; ++number) {
            if (number > 0) osibxhdr(0);
            parameter_items(*settings, number);
        }
        if (!settings->flag_groups.empty()) {
            kernel_record(answer::flag_groups);
            for (const auto& group : settings->flag_groups) osibbstr(item::flag_group, {&group, 1});
        }
    }
    admcntr(entity.counters, true);
    if (reset == 1 && entity.counters) {
        auto* counters = entity.counters;
        std::fill_n(counters->counters16, counters->count16, 0);
        std::fill_n(counters->counters32, counters->count32, 0);
    }
    if (entity.title) {
        kernel_record(answer::entity_title);
        osibbstr(item::title, title_octets(entity));
    }
    osibeols(0);
}

/// How a request names a slot of a channel or context table, and the answers when it names none in use.
struct SlotRequest {
    Slot* table;
    int configured;
    std::int32_t number;
    int out_of_range;  ///< answered with the number
    int not_in_use;    ///< answered with the number under `number_tag` and empty octets, or like `out_of_range`
    int number_tag = 0;
};

/// The channel or context in the slot; null, with the answer written, when there is none in use.
void* block_in_slot(const SlotRequest& request) {
    if (request.number < 1 || request.number > request.configured) {
        kernel_record(request.out_of_range, item::number, request.number);
        return nullptr;
    }
    if (!engine_started() || !request.table) {
        kernel_record(answer::refused_now);
        return nullptr;
    }
    const auto& slot = request.table[request.number];
    if (!slot.free()) return slot.pointer;
    if (request.number_tag) {
        kernel_record(request.not_in_use, request.number_tag, request.number);
        osibbstr(item::not_in_use, {});
    } else {
        kernel_record(request.not_in_use, item::number, request.number);
    }
    return nullptr;
}

void channel_report(lecb& entity, std::int32_t number) {
    auto* channel = static_cast<chcb*>(
        block_in_slot({entity.channel_table, entity.configured_channels, number, answer::no_such_channel,
                       answer::channel_not_in_use, item::reported_channel}));
    if (!channel) return;
    GCP = channel;
    kernel_record(answer::channel);
    osibint(item::reported_channel, channel->number());
    letter_item(item::channel_state, static_cast<char>(channel->state()));
    osi2bint(item::user_side_entity, number_of(channel->user.entity), item::companion, context_number(channel->user));
    osi2bint(item::provider_side_entity, number_of(channel->provider.entity), item::companion,
             context_number(channel->provider));
}

void context_report(lecb& entity, std::int32_t number) {
    auto* context =
        static_cast<xcb*>(block_in_slot({entity.context_table, entity.configured_contexts, number,
                                         answer::no_such_context, answer::context_not_in_use, item::reported_context}));
    if (!context) return;
    GCCP = context;
    kernel_record(answer::context);
    osi2bint(item::reported_context, context->number, item::context_state,
             static_cast<std::int32_t>(context->entity_word_private));
    admcntr(context->counters, true);
    if (entity.show) entity.show();
    osibeols(0);
}

void admshow(lecb& entity, char sub_letter, std::int32_t index) {
    switch (sub_letter) {
    case 'e': entity_summary(entity, index); return;
    case 'h': channel_report(entity, index); return;
    case 'x': context_report(entity, index); return;
    default: kernel_record(answer::unknown_show, item::letter, sub_letter); return;
    }
}

void call_spec(lecb& entity, int code, void* argument) {
    if (!engine_started() || !entity.spec) return;
    GLP = &entity;
    GDCP = entity.configuration;
    entity.spec(code, argument);
}

/// Makes the channel's SAP and provider-side context current and calls the entity's error hook.
void break_channel(lecb& entity, chcb& channel) {
    GIP = nullptr;
    GCP = &channel;
    GSAP = channel.sap_index;
    GCCP = channel.provider.context;
    GLP = &entity;
    GDCP = entity.configuration;
    entity.error();
}

void stop_entity(lecb& entity, void* argument) {
    kernel_record(answer::entity_off);
    osibint(item::entity, entity.entity_number);
    if (entity.is_active()) {
        call_spec(entity, spec_code::stop, argument);
        entity.configuration->state = entity_state::stop_requested;
    }
    tstfin(&entity);
}

void force_entity(lecb& entity) {
    if (entity.error) {
        for (auto* channel = entity.first_channel; channel;) {
            auto* next = channel->next_channel;
            if (channel->state() == ChannelState::connected) break_channel(entity, *channel);
            channel = next;
        }
    }
    if (entity.state() == entity_state::closed) {
        kernel_record(answer::entity_closed);
        osibint(item::entity, entity.entity_number);
    } else {
        kernel_record(answer::entity_off);
        osibint(item::entity, entity.entity_number);
        call_spec(entity, spec_code::stop, LPDUP);
        entity.configuration->state = entity_state::stop_requested;
        tstfin(&entity);
    }
    osibeols(0);
}

void vary_channel(lecb& entity, char sub_letter, std::int32_t number) {
    auto* in_slot = block_in_slot(
        {entity.channel_table, entity.configured_channels, number, answer::no_such_channel, answer::no_such_channel});
    if (!in_slot) return;
    auto& channel = *static_cast<chcb*>(in_slot);
    if (sub_letter == 'c') {
        if (!entity.error) {
            kernel_record(answer::no_error_hook);
            return;
        }
        break_channel(entity, channel);
        kernel_record(answer::channel_closed, item::channel, number);
        return;
    }
    channel.user.set(side_flag::traced, sub_letter == 'T');
    kernel_record(answer::trace_varied);
    osibint(item::channel, number);
    letter_item(item::vary_letter, sub_letter);
}

void admvary(lecb& entity, char sub_letter, std::int32_t index) {
    switch (sub_letter) {
    case 'E':
        if (!entity.is_active()) {
            call_spec(entity, spec_code::start, nullptr);
            entity.configuration->state = entity_state::active;
        }
        kernel_record(answer::entity_on, item::number, entity.entity_number);
        return;
    case 'T':
    case 't':
        if (index != 0) {
            vary_channel(entity, sub_letter, index);
            return;
        }
        entity.trace = sub_letter == 'T';
        kernel_record(answer::trace_varied);
        osibint(item::channel, 0);
        letter_item(item::vary_letter, sub_letter);
        return;
    case 'c': vary_channel(entity, sub_letter, index); return;
    case 'e':
        stop_entity(entity, nullptr);
        osibeols(0);
        return;
    case 'f': force_entity(entity); return;
    default: kernel_record(answer::unknown_vary, item::letter, sub_letter); return;
    }
}

bool selector_matches(const SapEntry& sap, const std::uint8_t* wanted) {
    if (!wanted || wanted[0] == absent) return true;
    static constexpr std::uint8_t empty[1] = {0};
    return Xosicmp(sap.selector ? sap.selector->prefixed() : empty, wanted);
}

bool sap_matches(const SapEntry& sap, const SapSearch& search) {
    if (search.higher != SapSearch::any_higher && number_of(sap.user) != search.higher) return false;
    if (search.lower != SapSearch::any_lower && number_of(sap.provider) != search.lower) return false;
    if (search.service != SapSearch::any_service && sap.service != search.service) return false;
    if (!selector_matches(sap, search.selector)) return false;
    if (search.parent != SapSearch::any_parent && sap.parent != search.parent) return false;
    if (search.built_on != SapSearch::any_child) {
        const auto* child = sap_at(search.built_on);
        if (!child || child->parent != sap.index) return false;
    }
    return true;
}

int count_saps() {
    return static_cast<int>(std::ranges::count_if(saptable, [](const SapEntry* sap) { return sap != nullptr; }));
}

}  // namespace

void kernel_record(int code, int record_class) {
    osibhdr(kernel_reporter, kernel_reporter, record_class, code);
}

void kernel_record(int code, int tag, std::int32_t value) {
    kernel_record(code);
    osibint(tag, value);
}

void forget_sap_count() {
    sap_count.reset();
}

int percentage(std::int32_t part, std::int32_t whole) {
    return whole > 0 ? part * 100 / whole : 0;
}

void osiadm(int entity, char letter, char sub_letter, std::int32_t index) {
    if (entity == kernel_entity) {
        adm99(letter, sub_letter, index);
    } else if (osiverent(entity)) {
        auto& current = *GLP;
        GDCP = current.configuration;
        switch (letter) {
        case 'F':
        case 'f': set_flag(current, letter, sub_letter, index); break;
        case 'p': set_parameter(current, sub_letter, index); break;
        case 's': admshow(current, sub_letter, index); break;
        case 'v': admvary(current, sub_letter, index); break;
        default: kernel_record(answer::unknown_entity_request, item::letter, letter); break;
        }
    }
    osibflush(0);
}

const cntcb* admcntr(const cntcb* block, bool header_first) {
    if (!block || (block->count16 == 0 && block->count32 == 0)) return block;
    if (header_first) kernel_record(answer::counters);
    counter_items({block->counters16, block->count16}, {block->counters32, block->count32});
    return block;
}

void counter_items(std::span<const std::uint16_t> counters16, std::span<const std::uint32_t> counters32) {
    constexpr std::uint32_t shown_bits = 0x7FFFFFFF;
    for (std::size_t i = 0; i < counters16.size(); ++i)
        osiblong(i == 0 ? item::first_counter16 : item::next_counter, counters16[i]);
    for (std::size_t i = 0; i < counters32.size(); ++i)
        osiblong(i == 0 ? item::first_counter32 : item::next_counter, counters32[i] & shown_bits);
}

void oadshs(bool with_addresses, int first, int last) {
    last = std::min(last, sapnb);
    bool any = false;
    for (int index = std::max(first, 0); index <= last; ++index) {
        const auto* sap = sap_at(index);
        if (!sap) continue;
        if (any)
            osibxhdr(0);
        else
            kernel_record(answer::sap);
        any = true;
        sap_report_group(*sap, with_addresses);
    }
    if (!any) kernel_record(answer::no_such_sap, item::number, first > sapnb ? first : last);
    osibflush(0);
}

void oshthh() {
    kernel_record(answer::thresholds, resource_class);
    if (const auto* pools = GCB.buffer_pools) {
        osi2bint(item::low_element_threshold, pools->frame_low_threshold, item::threshold_share,
                 percentage(pools->frame_low_threshold, pools->frame_pool_size));
        osi2bint(item::low_buffer_threshold, pools->buffer_low_threshold, item::threshold_share,
                 percentage(pools->buffer_low_threshold, pools->buffer_pool_size));
        osi2bint(item::high_element_threshold, pools->frame_refill_target, item::threshold_share,
                 percentage(pools->frame_refill_target, pools->frame_pool_size));
        osi2bint(item::high_buffer_threshold, pools->buffer_refill_target, item::threshold_share,
                 percentage(pools->buffer_refill_target, pools->buffer_pool_size));
    }
    osibflush(0);
}

void osiprad(int index) {
    kernel_record(answer::texts);
    const auto* sap = sap_at(index);
    const std::uint8_t* address = sap ? nsapresolvess(index) : nullptr;
    bool sound = address != nullptr;
    if (address) {
        // The address is a list of counted components; their lengths must stay inside its total length.
        OctetSpan rest{address + 1, address[0]};
        for (std::size_t at = 0; sound && at < rest.size();) {
            std::size_t length = rest[at];
            if (at + 1 + length > rest.size()) sound = false;
            at += 1 + length;
        }
        for (std::size_t at = 0; sound && at < rest.size(); at += 1 + rest[at]) {
            if (at > 0) osibxhdr(0);
            osibbstr(item::address, rest.subspan(at + 1, rest[at]));
        }
    }
    if (!sound) osibcstr(item::unknown_address, "??");
    osibflush(0);
}

void osfsap(const SapSearch& search) {
    if (!sap_count) sap_count = count_saps();
    int found = 0;
    int index = std::max(search.offset, 0);
    for (; index <= sapnb && found < search.asked; ++index) {
        auto* sap = sap_at(index);
        if (!sap) continue;
        sap->selector_flags &= ~selector_flag::search_mark;
        if (sap_matches(*sap, search)) {
            sap->selector_flags |= selector_flag::search_mark;
            ++found;
        }
    }
    kernel_record(answer::sap_search);
    osi2bint(item::searched_total, *sap_count, item::continue_at, index);
    osibint(item::found, found);
    for (int marked = std::max(search.offset, 0); marked < index; ++marked) {
        const auto* sap = sap_at(marked);
        if (!sap || !sap->has(selector_flag::search_mark)) continue;
        if (search.show == 'y' || search.show == 'Y') {
            oadshs(search.show == 'Y', marked, marked);
        } else {
            osibxhdr(0);
            osibint(item::sap, marked);
        }
    }
    osibeols(0);
    osibflush(0);
}

void osfctx(const ContextSearch& search) {
    if (!engine_started()) {
        kernel_record(answer::refused_now);
        osibflush(0);
        return;
    }
    if (!osiverent(search.entity)) {
        kernel_record(answer::unknown_entity);
        osibflush(0);
        return;
    }
    auto& entity = *GLP;
    bool hook_searches = entity.spec != nullptr;
    if (hook_searches) {
        GDCP = entity.configuration;
        ::new (LPDUP)
            ContextCriteria{search.remote_address, &search.local_sap, &search.high_channel, &search.low_channel,
                            &search.quality,       search.option1,    search.option2};
    }
    int first = std::max(search.offset, 1);
    int found = 0;
    int continue_at = 0;
    int last_match = first - 1;
    for (int number = first; number <= entity.configured_contexts; ++number) {
        auto& slot = entity.context_table[number];
        if (slot.free()) continue;
        auto* context = static_cast<xcb*>(slot.pointer);
        GCCP = context;
        if (hook_searches) {
            context->entity_word |= context_mark::searching;
            GLP = &entity;
            entity.spec(spec_code::find_context, LPDUP);
            if (context->entity_word & context_mark::searching) {
                // This entity does not take part in searches: every context counts as found.
                context->entity_word &= ~context_mark::searching;
                hook_searches = false;
            }
        }
        if (!hook_searches) context->entity_word |= context_mark::found;
        if (!(context->entity_word & context_mark::found)) continue;
        if (found == search.asked) {
            context->entity_word &= ~context_mark::found;
            continue_at = last_match + 1;
            break;
        }
        ++found;
        last_match = number;
    }
    kernel_record(answer::context_search);
    osi2bint(item::searched_total, entity.configured_contexts - entity.free_contexts, item::continue_at, continue_at);
    osibint(item::found, found);
    for (int number = first; number <= last_match; ++number) {
        auto& slot = entity.context_table[number];
        if (slot.free()) continue;
        auto* context = static_cast<xcb*>(slot.pointer);
        if (!(context->entity_word & context_mark::found)) continue;
        context->entity_word &= ~context_mark::found;
        if (search.show == 'y') {
            osiadm(search.entity, 's', 'x', number);
        } else {
            osibxhdr(0);
            osibint(item::found_context, number);
        }
    }
    osibeols(0);
    osibflush(0);
}

}  // namespace kesta::admin

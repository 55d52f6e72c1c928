#include "engine/admin/definitions.h"

#include <algorithm>

#include "engine/admin/administration.h"
#include "engine/admin/kernel_tree.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"

namespace kesta::admin {
namespace {

using namespace kernel;

constexpr std::uint8_t absent = 0xFF;
constexpr std::size_t feature_octets = 4;
constexpr std::size_t private_octets = 4;

/// Answers with a record that has no items.
void answer_with(int code) {
    kernel_record(code);
    osibflush(0);
}

/// The octets of a counted value as the command reader stored it; empty when it was not given.
OctetSpan counted(const std::uint8_t* value) {
    if (!value || value[0] == absent) return {};
    return {value + 1, value[0]};
}

bool given(const std::uint8_t* value) {
    return value && value[0] != absent;
}

/// Whether `parent` lies in the subtree of `sap` (itself included): making it the parent would close a loop, and
/// building the SAP's address would never end.
bool would_loop(int sap, int parent) {
    for (int steps = 0, at = parent; at >= 0 && steps < sap_table_size; ++steps) {
        if (at == sap) return true;
        const auto* entry = sap_at(at);
        if (!entry) return false;
        at = entry->parent;
    }
    return false;
}

/// Stores a selector where a SAP keeps one: it must fit the storage, and a SAP without storage takes only the empty
/// selector.
bool store_selector(Selector* storage, OctetSpan selector) {
    if (!storage) return selector.empty();
    if (selector.size() > storage->maximum()) return false;
    storage->assign(selector);
    return true;
}

void sap_report_or_refusal(bool done, int sap) {
    if (done)
        oadshs(false, sap, sap);
    else
        answer_with(answer::sap_refused);
}

void show_entity(int entity) {
    osiadm(entity, 's', 'e', 0);
}

void text_answer(std::string_view label, OctetSpan octets) {
    kernel_record(answer::texts);
    osibcstr(item::text, label);
    osibbstr(item::text_octets, octets);
    osibflush(0);
}

}  // namespace

int osiverc() {
    if (!engine_started()) return 1;
    answer_with(answer::refused_now);
    return 0;
}

void ostsap(int sap, int parent, const std::uint8_t* selector, int higher, int lower, int service) {
    if (!osiverc() || !osiverent(lower)) return;
    auto* provider = GLP;
    if (!osiverent(higher)) return;
    auto* user = GLP;
    auto* entry = sap_at(sap);
    bool done = entry && sap_at(parent) && given(selector) && !would_loop(sap, parent) &&
                store_selector(entry->selector, counted(selector));
    if (done) {
        entry->user = user;
        entry->provider = provider;
        entry->parent = static_cast<std::int16_t>(parent);
        entry->service = static_cast<std::uint8_t>(service);
    }
    sap_report_or_refusal(done, sap);
}

void ostent(int entity, int contexts, int channels, int counters) {
    if (!osiverc() || !osiverent(entity)) return;
    auto& sized = *GLP;
    size_contexts(sized, contexts);
    contexts = sized.configured_contexts;
    sized.free_channels = sized.configured_channels = static_cast<std::int16_t>(channels);
    sized.contexts_keep_counters =
        static_cast<std::int16_t>(counters >= 0 && counters <= contexts ? counters : contexts);
    show_entity(entity);
}

void ostpol(int buffers, int element_size, int elements) {
    auto* pools = GCB.buffer_pools;
    if (engine_started() || !pools) {
        answer_with(answer::refused_now);
        return;
    }
    auto low_elements = percentage(pools->frame_low_threshold, pools->frame_pool_size);
    auto high_elements = percentage(pools->frame_refill_target, pools->frame_pool_size);
    auto low_buffers = percentage(pools->buffer_low_threshold, pools->buffer_pool_size);
    auto high_buffers = percentage(pools->buffer_refill_target, pools->buffer_pool_size);
    pools->buffer_pool_size = buffers;
    pools->frame_pool_size = elements;
    pools->frame_size = (element_size + 7) / 8 * 8;
    osiadm(kernel_entity, 's', 'r', 0);
    ostthh(low_elements, low_buffers, high_elements, high_buffers);
}

void ostint(int count) {
    if (!osiverc()) return;
    GCB.long_pool.count = static_cast<std::int16_t>(count);
    answer_with(answer::interactions_defined);
}

void ostpre(const std::uint8_t* text) {
    if (!osiverc()) return;
    interpreter().set_prefix(as_text(counted(text)));
    answer_with(answer::prefix_defined);
}

void ostsfpr(int sap, const std::uint8_t* selector, const std::uint8_t* private_value) {
    auto* entry = sap_at(sap);
    bool done = entry != nullptr;
    if (done && selector) done = given(selector) && store_selector(entry->selector, counted(selector));
    if (done && private_value) std::copy_n(private_value, private_octets, entry->subnetwork.begin());
    sap_report_or_refusal(done, sap);
}

void ostali(int sap, const std::uint8_t* selector, int position) {
    auto* entry = sap_at(sap);
    auto* alias = entry ? entry->aliases : nullptr;
    for (int at = 1; alias && at < position; ++at) alias = alias->next;
    bool done = alias && alias->selector && given(selector) && store_selector(alias->selector, counted(selector));
    sap_report_or_refusal(done, sap);
}

void ostltit(int entity, const std::uint8_t* title) {
    if (!osiverc() || !osiverent(entity)) return;
    auto& titled = *GLP;
    auto text = counted(title);
    // The title is a length-prefixed string; the octet before it holds its maximum length.
    if (!titled.title || !given(title) || text.size() > titled.title[-1]) {
        answer_with(answer::title_refused);
        return;
    }
    titled.title[0] = static_cast<std::uint8_t>(text.size());
    std::ranges::copy(text, titled.title + 1);
    show_entity(entity);
}

void ostxsf(int sap, const std::uint8_t* mask) {
    auto* entry = sap_at(sap);
    if (entry) std::copy_n(mask, feature_octets, entry->options.begin());
    sap_report_or_refusal(entry != nullptr, sap);
}

void ostthh(int low_elements, int low_buffers, int high_elements, int high_buffers) {
    auto* pools = GCB.buffer_pools;
    if (!pools) {
        answer_with(answer::refused_now);
        return;
    }
    auto elements = pools->frame_pool_size;
    auto buffers = pools->buffer_pool_size;
    auto share = [](int hundredths, std::int32_t pool) { return hundredths * pool / 100; };
    auto low = low_elements ? share(low_elements, elements) : pools->frame_low_threshold;
    auto high = high_elements != 1 ? share(high_elements, elements) : pools->frame_refill_target;
    auto low_b = low_buffers ? share(low_buffers, buffers) : pools->buffer_low_threshold;
    auto high_b = high_buffers != 1 ? share(high_buffers, buffers) : pools->buffer_refill_target;
    bool elements_kept = low_elements == 0 && high_elements == 1;
    bool buffers_kept = low_buffers == 0 && high_buffers == 1;

    // A refusal record shows each refused pair, high first, under the tags that the threshold report gives the
    // other pool's pair. That is the record's published layout, which readers of code 54 are given, so it stays.
    bool refused = false;
    if (!elements_kept && low >= high) {
        kernel_record(answer::thresholds_refused, resource_class);
        osi2bint(item::high_buffer_threshold, high, item::threshold_share, percentage(high, elements));
        osi2bint(item::low_buffer_threshold, low, item::threshold_share, percentage(low, elements));
        refused = true;
    }
    if (!buffers_kept && low_b >= high_b) {
        kernel_record(answer::thresholds_refused, resource_class);
        osi2bint(item::high_element_threshold, high_b, item::threshold_share, percentage(high_b, buffers));
        osi2bint(item::low_element_threshold, low_b, item::threshold_share, percentage(low_b, buffers));
        refused = true;
    }
    if (elements_kept && buffers_kept) {
        low = elements / 4;
        high = elements / 2;
        low_b = buffers / 4;
        high_b = buffers / 2;
    } else if (refused) {
        osibflush(0);
        return;
    }
    pools->frame_low_threshold = low;
    pools->buffer_low_threshold = low_b;
    pools->frame_refill_target = low < high ? high : low + 1;
    pools->buffer_refill_target = low_b < high_b ? high_b : low_b + 1;
    oshthh();
}

void set_user_data(std::array<std::uint8_t, 5>& cell, const std::uint8_t* value) {
    auto octets = counted(value);
    cell[0] = static_cast<std::uint8_t>(std::min(octets.size(), cell.size() - 1));
    std::copy_n(octets.begin(), cell[0], cell.begin() + 1);
    show_user_data();
}

void show_user_data() {
    struct Shown {
        std::string_view label;
        const UserDataCell& cell;
    };
    for (auto [label, cell] : {Shown{"Default User data is ", osiudt}, Shown{"Alt1 User data is ", osiudt1},
                               Shown{"Alt2 User data is ", osiudt2}, Shown{"Alt3 User data is ", osiudt3},
                               Shown{"Alt4 User data is ", osiudt4}})
        text_answer(label, std::span{cell}.subspan(1, std::min<std::size_t>(cell[0], cell.size() - 1)));
}

void set_all_subnetworks(const std::uint8_t* value) {
    auto octets = counted(value);
    allsubn[0] = static_cast<std::uint8_t>(std::min<std::size_t>(octets.size(), 1));
    allsubn[1] = octets.empty() ? 0 : octets[0];
    show_all_subnetworks();
}

void show_all_subnetworks() {
    kernel_record(answer::texts);
    osibcstr(item::text, allsubn[1] != 0 ? "Using Default IS on all subnet " : "Using Default IS on default subnet ");
    osibflush(0);
}

void answer_mount(int result) {
    kernel_record(answer::sap_path);
    osibcstr(item::heading, "Mount : ");
    osibint(result >= 0 ? item::sap : item::number, result);
    osibflush(0);
}

void answer_mark(int sap, int depth, int result) {
    kernel_record(answer::sap_path);
    osibcstr(item::heading, "Mark : ");
    if (result != 0) {
        osibint(item::number, result);
    } else {
        const auto* entry = sap_at(sap);
        for (int level = 0; entry && level < depth; ++level) {
            osibint(item::sap, entry->index);
            entry = sap_at(entry->parent);
        }
    }
    osibflush(0);
}

}  // namespace kesta::admin

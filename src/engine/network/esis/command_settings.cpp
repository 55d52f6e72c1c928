// Subnetwork settings, the reservation of table records, the subnetworks' definition, and attachments up and down.
#include "engine/network/esis/command_operations.h"

namespace kesta::network::esis {
namespace {

constexpr int done = 0;
constexpr int no_memory = 3;
constexpr int not_found = 4;

/// Val-Mode of "define".
namespace definition_mode {
inline constexpr int define_named = 0;
inline constexpr int undefine_named = 1;
inline constexpr int define = 2;
inline constexpr int undefine = 3;
}  // namespace definition_mode

std::uint16_t period_or(std::int32_t given, std::uint16_t current) {
    return given == 0 ? current : static_cast<std::uint16_t>(given);
}

}  // namespace

void set_subnetwork(const CommandTarget& target, const SubnetworkSettings& settings) {
    Subnetwork* subnetwork = target.block.select(static_cast<std::int32_t>(settings.subnetwork));
    if (!subnetwork) return answer(target, command_code::set_subnetwork, not_found);
    subnetwork->partial = settings.partial;
    subnetwork->flags = settings.flags;
    subnetwork->protocol_subset = settings.protocol > 3 ? 2 : settings.protocol;
    subnetwork->features = static_cast<std::uint16_t>(settings.features & feature::all);
    subnetwork->is_hello_period = period_or(settings.is_period, subnetwork->is_hello_period);
    subnetwork->es_hello_period = period_or(settings.es_period, subnetwork->es_hello_period);
    subnetwork->local_holding_time = period_or(settings.local_holding_time, subnetwork->local_holding_time);
    answer(target, command_code::set_subnetwork, done);
}

void reserve_records(const CommandTarget& target, std::int64_t selector, std::int32_t elements,
                     std::int32_t end_systems, std::int32_t intermediate_systems, std::int32_t rules) {
    Subnetwork* subnetwork = target.block.select(static_cast<std::int32_t>(selector));
    if (!subnetwork) return answer(target, command_code::reserve_records, not_found);
    // Memory that cannot be had refuses the reservation that asked for it, and those after it.
    const bool reserved =
        subnetwork->rule_pool.reserve(static_cast<std::size_t>(std::max(rules, 0))) &&
        subnetwork->element_pool.reserve(static_cast<std::size_t>(std::max(elements, 0))) &&
        subnetwork->end_systems.entries.reserve(static_cast<std::size_t>(std::max(end_systems, 0))) &&
        subnetwork->intermediate_systems.entries.reserve(static_cast<std::size_t>(std::max(intermediate_systems, 0)));
    answer(target, command_code::reserve_records, reserved ? done : no_memory);
}

void define_subnetwork(const CommandTarget& target, std::int64_t selector, std::int32_t mode, std::int32_t key,
                       OctetSpan id) {
    Subnetwork* subnetwork = target.block.select(static_cast<std::int32_t>(selector));
    if (!subnetwork) return answer(target, command_code::define_subnetwork, not_found);
    switch (mode) {
    case definition_mode::undefine_named:
    case definition_mode::define_named:
    default:
        subnetwork->key = static_cast<std::uint16_t>(key & 0x7fff);
        subnetwork->id.assign(id.first(std::min(id.size(), decltype(subnetwork->id)::capacity)));
        if (mode == definition_mode::undefine_named)
            subnetwork->state &= ~subnetwork_state::defined;
        else
            subnetwork->state |= subnetwork_state::defined;
        break;
    case definition_mode::define: subnetwork->state |= subnetwork_state::defined; break;
    case definition_mode::undefine: subnetwork->state &= ~subnetwork_state::defined; break;
    }
    answer(target, command_code::define_subnetwork, done);
}

void raise_attachment(const CommandTarget& target, std::int32_t number, std::optional<OctetSpan> snpa) {
    const int outcome = number < 0 ? not_found : target.block.attachment_up(static_cast<std::size_t>(number), snpa);
    answer(target, command_code::attachment_up, outcome);
}

void lower_attachment(const CommandTarget& target, std::int32_t number) {
    const int outcome = number < 0 ? not_found : target.block.attachment_down(static_cast<std::size_t>(number));
    answer(target, command_code::attachment_down, outcome);
}

}  // namespace kesta::network::esis

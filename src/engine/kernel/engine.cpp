/*
 * Defines the global control block, the dispatch history and the service extension table, with
 * helpers that check magics, find entities and set their sizes. `configure` copies a configuration
 * into an entity and leaves the context counts to `size_contexts`. The static error interactions
 * are tied to services through `srv_ext`, where they are found by service number and direction.
 */
#include "engine/kernel/engine.h"

#include <algorithm>
#include <initializer_list>

#include "engine/kernel/stop.h"

namespace kesta::kernel {

EngineControl::EngineControl() {
    buffer_pools = &GCBM;
    // The spare is needed when no interaction can be allocated, so it is stamped here in advance;
    // `check_magic` stops the engine on one without the magic.
    spare.magic = interaction_magic;
    spare.flags = interaction_flag::spare;
}

EngineControl GCB;
DispatchHistory history;

void check_magic(const intcb& interaction) {
    if (interaction.magic != interaction_magic) osiexit(stop::magic_mismatch);
}

void check_magic(const chcb& channel) {
    if (channel.user.magic != channel_magic || channel.provider.magic != channel_magic) osiexit(stop::magic_mismatch);
}

bool shortage_in_force() {
    return GCB.buffer_pools != nullptr && !GCB.buffer_pools->shortage.empty();
}

lecb* find_entity(int number) {
    for (lecb* entity = GCB.first_entity; entity != nullptr; entity = entity->next) {
        if (entity->entity_number == number) return entity;
    }
    return nullptr;
}

void configure(lecb& entity, const EntityConfiguration& configuration) {
    entity.entity_number = configuration.number;
    entity.kind = configuration.kind;
    entity.name = {};
    // At most size - 1 characters are copied, so the cleared array keeps a NUL at its end when a
    // long name is cut.
    std::copy_n(configuration.name.begin(), std::min(configuration.name.size(), entity.name.size() - 1),
                entity.name.begin());
    entity.configured_channels = entity.free_channels = configuration.channels;
    // Must be set before `size_contexts`, which reads it as the cap.
    entity.most_contexts = configuration.most_contexts;
    size_contexts(entity, configuration.contexts);
    entity.context_kind = configuration.context_kind;
    entity.maximum_header = configuration.maximum_header;
    entity.service_bytes = configuration.service_bytes;
    entity.reserve_access = configuration.reserve_access ? 1 : 0;
    entity.shortage_exemption = configuration.shortage_exemption ? 1 : 0;
}

// Caps the count only when `most_contexts` is positive: a cap of 100 turns 250 into 100, a cap of
// 0 leaves 250. The free count is set to the full count, so contexts already taken would count as
// free again.
void size_contexts(lecb& entity, int contexts) {
    if (entity.most_contexts > 0) contexts = std::min(contexts, static_cast<int>(entity.most_contexts));
    entity.configured_contexts = entity.free_contexts = static_cast<std::int16_t>(contexts);
}

namespace {

/// A static interaction that breaks a channel towards one entity.
struct ErrorInteraction : intcb {
    ErrorInteraction(CodeWord word, std::initializer_list<std::uint8_t> parameter_octets) {
        magic = interaction_magic;
        flags = interaction_flag::static_block | interaction_flag::priority;
        code_word() = word;
        parameter_length() = static_cast<std::uint8_t>(parameter_octets.size());
        std::copy(parameter_octets.begin(), parameter_octets.end(), parameters.begin());
    }
};

// The high octet holds the direction, 0x14 up and 0x24 down, and the low octet the primitive, so
// 0x1403 and 0x2403 are the same disconnect both ways.
constexpr CodeWord disconnect_up = 0x1403;
constexpr CodeWord disconnect_down = 0x2403;
constexpr CodeWord reset_up = 0x1408;
constexpr CodeWord reset_down = 0x2408;
constexpr CodeWord provider_abort_up = 0x1407;

ErrorInteraction network_error_up{disconnect_up, {0x20, 0x00}};
ErrorInteraction network_error_down{disconnect_down, {0x20, 0x00}};
ErrorInteraction x25_error_up{reset_up, {0, 0, 0}};
ErrorInteraction x25_error_down{reset_down, {0, 0, 0}};
ErrorInteraction transport_error_up{disconnect_up, {0xFC}};
ErrorInteraction transport_error_down{disconnect_down, {}};
ErrorInteraction session_error_up{provider_abort_up, {0xFD}};
ErrorInteraction session_error_down{disconnect_down, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
ErrorInteraction acse_error_up{provider_abort_up, {0xFE}};
ErrorInteraction acse_error_down{disconnect_down, {}};
ErrorInteraction rose_error_up{provider_abort_up, {0xFE}};
ErrorInteraction rose_error_down{disconnect_down, {}};

ServiceExtension ext_con{4, 4, &network_error_up, &network_error_down};
// This extension and the next have no interaction to break a channel with, so a non-null extension
// does not promise a non-null `error_up`.
ServiceExtension ext_cln{0, 0, nullptr, nullptr};
ServiceExtension ext_cls{0, 0, nullptr, nullptr};
ServiceExtension ext_cos{3, 3, &x25_error_up, &x25_error_down};
ServiceExtension ext_tra{4, 4, &transport_error_up, &transport_error_down};
ServiceExtension ext_ses{26, 24, &session_error_up, &session_error_down};
ServiceExtension ext_acs{26, 24, &acse_error_up, &acse_error_down};
ServiceExtension ext_ros{26, 24, &rose_error_up, &rose_error_down};

std::array<ServiceExtension*, service_count> service_extensions() {
    // Slots not set below stay null. Each service number in the default tree's rows, apart from 0,
    // has its slot filled here.
    std::array<ServiceExtension*, service_count> table{};
    table[1] = &ext_con;
    table[2] = &ext_cln;
    table[3] = &ext_cls;
    table[4] = &ext_cos;
    table[7] = &ext_tra;
    table[8] = &ext_ses;
    table[28] = &ext_acs;
    table[29] = &ext_ros;
    return table;
}

}  // namespace

std::array<ServiceExtension*, service_count> srv_ext = service_extensions();

}  // namespace kesta::kernel

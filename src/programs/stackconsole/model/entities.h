// The console's picture of the engine's layer entities: one record per entity as the engine last reported it,
// the defaults the console compares against, and the context and channel pools that the configuration file
// gives each entity.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "lib/cmd/administration.h"
#include "lib/cmd/connection.h"

namespace kesta::console {

inline constexpr int entity_positions = 7;
inline constexpr int most_pool_size = 1024;

/// The entities in position order: the upper boundary, presentation, session, the two transports, the network
/// entity over X.25, the lower boundary.
inline constexpr std::array<int, entity_positions> entity_numbers{80, 60, 50, 41, 40, 30, 0};

/// The position of an entity number, or nothing.
std::optional<int> entity_position(int number);

/// The pool sizes that the configuration file sets for one entity; nothing where it sets none.
struct PoolSizes {
    std::optional<int> contexts;
    std::optional<int> channels;
};

class EntityModel {
public:
    EntityModel();

    /// Reads every entity from the engine and loads the console's defaults into it. An entity the engine does
    /// not answer for stays without parameters; when it answers for none, the engine error is thrown. A default
    /// the engine does not accept stays 0.
    void load(cmd::ConnectionContext& ctx);

    /// `kesta_force`: stops every entity at once, from the network entity up to the upper boundary (the lower
    /// boundary is left running); an entity that refuses is passed over.
    void force_stop(cmd::ConnectionContext& ctx);

    cmd::EntityRecord& at_position(int position);
    const cmd::EntityRecord& at_position(int position) const;
    /// `get_desc`: the record of 30, 40, 41, 50 or 60.
    cmd::EntityRecord& by_number(int number);
    const cmd::EntityRecord& by_number(int number) const;

    /// `init_ctx`: no pool sizes.
    void clear_pools() { pools_ = {}; }
    /// `store_ctx` for the configuration file; other entity numbers are passed over.
    void store_pools(int entity, int contexts, int channels);
    /// `Xent_ctx_set`, `Xent_chn_set`: at most 1024.
    int set_contexts(int position, int contexts);
    int set_channels(int position, int channels);
    /// `Xent_ctx_new`, `Xent_chn_new`: the configured size, else the engine's allocated count.
    int new_contexts(int position) const;
    int new_channels(int position) const;
    /// `Xent_ctx_default`, `Xent_chn_default`.
    static int default_contexts(int position);
    static int default_channels(int position);

    /// `Fm_ent_save`: the parameters and flags of one entity that differ from the console's defaults.
    std::string parameter_section(int number) const;
    /// `Fm_ctx_save`: for the running engine (backup file) its allocated counts, else the configured ones.
    std::string pool_section(bool running_engine) const;

private:
    std::array<cmd::EntityRecord, entity_positions> records_{};
    std::array<PoolSizes, entity_positions> pools_{};
};

}  // namespace kesta::console

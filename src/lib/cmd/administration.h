// A typed view of the engine's layer entities and service access points: one entity record per entity (its
// parameters with their ranges, flag groups, contexts, channels, state and title), filled and changed through
// the engine's "show ent", "var ent" and "var  ent" commands, and SAP records read and changed through "show sap",
// "vary sap", "def suffix" and "def alias". Diagnostics go to standard error; callers see 0 or 1.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/cmd/commands.h"

namespace kesta::cmd {

inline constexpr std::size_t most_parameters = 20;
inline constexpr std::size_t most_flag_groups = 10;
inline constexpr std::size_t title_room = 41;     ///< a length octet, up to 39 octets, a NUL
inline constexpr std::size_t selector_room = 80;  ///< a length octet and the octets
inline constexpr std::size_t most_aliases = 3;

/// One parameter of an entity.
struct ParameterRecord {
    std::array<char, 80> area{};  ///< not used by the library
    std::int16_t maximum = 0;
    std::int16_t minimum = 0;
    std::int16_t default_value = 0;
    std::int16_t current = 0;
    std::int16_t save_mark = 0;  ///< nonzero when the parameter is to be written to the configuration file
};

/// The entity states.
inline constexpr char entity_running = 'a';
inline constexpr char entity_stopped = 'c';

/// The library's copy of a layer entity.
struct EntityRecord {
    std::array<char, 80> name{};
    std::int16_t number = 0;
    std::int16_t parameter_count = 0;
    std::array<ParameterRecord, most_parameters> parameters{};
    std::int16_t flag_group_count = 0;
    std::array<std::uint8_t, most_flag_groups> flags{};
    std::array<std::uint8_t, most_flag_groups> default_flags{};
    std::array<std::uint8_t, most_flag_groups> flag_save_marks{};
    std::int16_t contexts_allocated = 0;
    std::int16_t contexts_in_use = 0;
    std::int16_t channels_allocated = 0;
    std::int16_t channels_in_use = 0;
    char state = 0;
    std::array<std::uint8_t, title_room> title{};
};

/// `sap_record`: the library's copy of a SAP table entry.
struct sap_record {
    std::int16_t number = 0;
    std::int16_t parent = 0;
    std::int16_t first_child = 0;
    std::int16_t next_sibling = 0;
    std::int16_t state = 0;  ///< 0 on, 1 off, 2 the root of a lower access method
    std::int16_t user_entity = 0;
    std::int16_t provider_entity = 0;
    std::int16_t service = 0;
    std::int16_t high_access_method = 0;
    std::int16_t lower_access_method = 0;
    std::array<std::uint8_t, selector_room> selector{};
    std::array<std::uint8_t, 4> attachment{};
    std::int16_t channel_count = 0;
    std::array<std::uint8_t, 4> flag_octets{};
    std::int16_t mount_word = 0;
    std::int16_t alias_count = 0;
    std::array<std::array<std::uint8_t, selector_room>, most_aliases> aliases{};
};

/// `nb_buf`: the `single` argument of the next entity command.
extern std::int16_t nb_buf;

// Entity record access, without a command.
void ent_init(EntityRecord& record, std::string_view name, int number);
void ent_save_clean(EntityRecord& record);
int ent_status_get(const EntityRecord& record);
void ent_status_set(EntityRecord& record, char state);
inline int ent_num(const EntityRecord& record) {
    return record.number;
}
inline int ent_parm_nb(const EntityRecord& record) {
    return record.parameter_count;
}
inline int ent_flag_nb(const EntityRecord& record) {
    return record.flag_group_count;
}
inline int ent_ctx_all(const EntityRecord& record) {
    return record.contexts_allocated;
}
inline int ent_ctx_buzy(const EntityRecord& record) {
    return record.contexts_in_use;
}
inline int ent_chn_all(const EntityRecord& record) {
    return record.channels_allocated;
}
inline int ent_chn_buzy(const EntityRecord& record) {
    return record.channels_in_use;
}
inline const std::uint8_t* ent_title(const EntityRecord& record) {
    return record.title.data();
}

/// What `parm_get_val` reads and `parm_save` does.
namespace parameter_field {
inline constexpr int current = 1, minimum = 2, maximum = 3, default_value = 4;
}
namespace save_operation {
inline constexpr int get = 1, set = 2, clear = 3;
}

// Parameter and flag access, without a command; a bad index prints and changes nothing, and they return 0.
int parm_init(EntityRecord& record, int n, int value);
int parm_init_dflt(EntityRecord& record, int n, int value);
int parm_get_val(const EntityRecord& record, int n, int& value, int what);
int parm_save(EntityRecord& record, int n, int operation);
int flag_init(EntityRecord& record, int group, int flag, int value);
int flag_init_dflt(EntityRecord& record, int group, int flag, int value);
int flag_save(EntityRecord& record, int group, int flag, int value);
int flag_get(const EntityRecord& record, int group, int flag, int& value);
int flag_get_dflt(const EntityRecord& record, int group, int flag, int& value);
int flag_save_get(const EntityRecord& record, int group, int flag);

// Commands: 0 success, 1 failure.
int ent_update(ConnectionContext& ctx, EntityRecord& record);
int ent_small(ConnectionContext& ctx, EntityRecord& record);
int ent_force(ConnectionContext& ctx, EntityRecord& record, int force);
int ent_start(ConnectionContext& ctx, EntityRecord& record);
int parm_set_val(ConnectionContext& ctx, EntityRecord& record, int n, int value, int use_default);
int flag_set(ConnectionContext& ctx, EntityRecord& record, int group, int flag, int value);
int flag_set_dflt(ConnectionContext& ctx, EntityRecord& record, int group, int flag);

/// The forms of `sap_show`: 1 a range in one message, 2 a range, 3 every SAP.
namespace sap_show_mode {
inline constexpr int range_single = 1, range = 2, all = 3;
}
/// What `sap_var` does: 1 on, 2 off, 3 trace on, 4 trace off.
namespace sap_operation {
inline constexpr int on = 1, off = 2, trace_on = 3, trace_off = 4;
}

/// Reads SAPs from..to into `records`, which must hold every SAP of the range; `count` the SAPs stored.
int sap_show(ConnectionContext& ctx, std::span<sap_record> records, int from, int to, int mode, int& count);
int sap_var(ConnectionContext& ctx, int sap, int operation);
/// `text` is "H" and hexadecimal digits, or "C" and characters.
int sap_suf(ConnectionContext& ctx, int sap, std::string_view text);
int sap_alias(ConnectionContext& ctx, int sap, std::string_view text, int n);
void sap_init(std::span<sap_record> records);

}  // namespace kesta::cmd

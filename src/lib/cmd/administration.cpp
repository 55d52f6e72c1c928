#include "lib/cmd/administration.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/printf.h>

namespace kesta::cmd {

std::int16_t nb_buf = 0;

namespace {

/// The answer codes and items of the engine's kernel records.
namespace code {
inline constexpr int entity_parameters = 1;
inline constexpr int parameter_set = 2;
inline constexpr int entity_summary = 5;
inline constexpr int sap = 7;
inline constexpr int sap_varied = 10;
inline constexpr int unknown_parameter = 14;
inline constexpr int unknown_entity = 15;
inline constexpr int no_such_sap = 17;
inline constexpr int entity_title = 27;
inline constexpr int entity_on = 30;
inline constexpr int entity_off = 31;
inline constexpr int entity_closed = 34;
inline constexpr int sap_refused = 37;
inline constexpr int flag_groups = 44;
inline constexpr int flag_set = 45;
inline constexpr int flag_refused = 46;
inline constexpr int value_refused = 48;
inline constexpr int counters = 76;
}  // namespace code

namespace tag {
inline constexpr std::uint16_t number = 0x8100;
inline constexpr std::uint16_t free_contexts = 0x100;
inline constexpr std::uint16_t free_channels = 0x101;
inline constexpr std::uint16_t in_use = 0x102;
inline constexpr std::uint16_t entity = 0x8105;
inline constexpr std::uint16_t state = 0x40D;
inline constexpr std::uint16_t label = 0x202;
inline constexpr std::uint16_t parameter_number = 0x117;
inline constexpr std::uint16_t value = 0x118;
inline constexpr std::uint16_t maximum = 0x810E;
inline constexpr std::uint16_t title = 0x8606;
inline constexpr std::uint16_t flag_group = 0x8701;
inline constexpr std::uint16_t sap = 0x8108;
inline constexpr std::uint16_t parent = 0x10B;
inline constexpr std::uint16_t first_child = 0x8109;
inline constexpr std::uint16_t sibling_or_lower = 0x810E;
inline constexpr std::uint16_t sap_state = 0x10C;
inline constexpr std::uint16_t user_entity = 0x10E;
inline constexpr std::uint16_t provider_entity = 0x10F;
inline constexpr std::uint16_t service = 0x110;
inline constexpr std::uint16_t high_access_method = 0x111;
inline constexpr std::uint16_t selector = 0x8605;
inline constexpr std::uint16_t attachment = 0x600;
inline constexpr std::uint16_t channel_count = 0x8104;
inline constexpr std::uint16_t flag_octets = 0x60D;
inline constexpr std::uint16_t mount_word = 0x128;
}  // namespace tag

constexpr std::uint8_t kernel_entity = 99;
constexpr std::uint8_t clnp_entity = 41;

/// Releases an answer on every way out.
class HeldAnswer {
public:
    HeldAnswer() = default;
    HeldAnswer(const HeldAnswer&) = delete;
    ~HeldAnswer() { relosibuf(list); }
    bmr_list list;
};

/// The first record's entity octet and answer code; nothing when the answer has no record.
struct Header {
    std::uint8_t layer, entity, code, flags;
};
std::optional<Header> header_of(const bmr_list& answer) {
    if (!answer.record) return std::nullopt;
    const auto* r = answer.record;
    return Header{r[record_octet::layer], r[record_octet::entity], r[record_octet::code], r[record_octet::flags]};
}

bool is_kernel_answer(const std::optional<Header>& header, int answer_code) {
    return header && header->entity == kernel_entity && header->code == answer_code;
}

bool ends_list(const std::optional<Header>& header) {
    return header && (header->flags & record_flag::end_of_list);
}

/// Sends a command; on failure prints "<failure line>" with the error text.
bool exchange(ConnectionContext& ctx, const std::string& text, bmr_list& answer, int single, const char* failure) {
    std::string error;
    if (kesta_cmd(ctx, text, answer, &error, single) == 0) return true;
    std::fprintf(stderr, failure, error.c_str());
    return false;
}

/// The integer value of the next item with `tag`.
std::optional<std::uint32_t> integer(bmr_list& answer, std::uint16_t tag) {
    TlvItem item;
    if (get_tlv(answer, tag, &item) != 0) return std::nullopt;
    return item.number();
}

/// The raw value of the next item with `tag`, into an area; nothing when it is missing or does not fit.
bool octets_into(bmr_list& answer, std::uint16_t tag, std::span<std::uint8_t> area) {
    TlvItem item;
    if (get_tlv(answer, tag, &item) != 0 || item.length() > area.size()) return false;
    std::ranges::fill(area, 0);
    std::ranges::copy(item.value, area.begin());
    return true;
}

bool valid_parameter(const EntityRecord& record, int n) {
    return n >= 0 && n < record.parameter_count;
}

bool valid_flag(const EntityRecord& record, int group, int flag) {
    return group >= 0 && group < record.flag_group_count && flag >= 0 && flag < 8;
}

std::uint8_t flag_bit(int flag) {
    return static_cast<std::uint8_t>(1u << (7 - flag));
}

void set_bit(std::uint8_t& octet, int flag, bool on) {
    if (on)
        octet |= flag_bit(flag);
    else
        octet &= static_cast<std::uint8_t>(~flag_bit(flag));
}

/// The summary record of "show ent": the entity, its pools and its state.
bool read_summary(bmr_list& answer, EntityRecord& record) {
    auto entity = integer(answer, tag::entity);
    if (!entity || *entity != static_cast<std::uint32_t>(record.number)) return false;
    auto free_contexts = integer(answer, tag::free_contexts);
    auto contexts_in_use = integer(answer, tag::in_use);
    auto free_channels = integer(answer, tag::free_channels);
    auto channels_in_use = integer(answer, tag::in_use);
    TlvItem state;
    if (!free_contexts || !contexts_in_use || !free_channels || !channels_in_use ||
        get_tlv(answer, tag::state, &state) != 0 || state.value.empty())
        return false;
    // The engine tells the free slots; what the entity has allocated is those and the ones in use.
    record.contexts_allocated = static_cast<std::int16_t>(*free_contexts + *contexts_in_use);
    record.contexts_in_use = static_cast<std::int16_t>(*contexts_in_use);
    record.channels_allocated = static_cast<std::int16_t>(*free_channels + *channels_in_use);
    record.channels_in_use = static_cast<std::int16_t>(*channels_in_use);
    record.state = static_cast<char>(state.value[0]);
    return true;
}

/// The parameter list: per parameter its label, number, minimum, current value and maximum.
bool read_parameters(bmr_list& answer, EntityRecord& record) {
    record.parameter_count = -1;
    int read = 0;
    for (TlvItem label; get_tlv(answer, tag::label, &label) == 0; ++read) {
        auto number = integer(answer, tag::parameter_number);
        auto minimum = integer(answer, tag::value);
        auto current = integer(answer, tag::value);
        auto maximum = integer(answer, tag::maximum);
        if (!number || *number != static_cast<std::uint32_t>(read) || !minimum || !current || !maximum) return false;
        if (static_cast<std::size_t>(read) >= most_parameters) continue;
        auto& parameter = record.parameters[static_cast<std::size_t>(read)];
        parameter.minimum = static_cast<std::int16_t>(*minimum);
        parameter.current = static_cast<std::int16_t>(*current);
        parameter.maximum = static_cast<std::int16_t>(*maximum);
    }
    record.parameter_count = static_cast<std::int16_t>(std::min<std::size_t>(read, most_parameters));
    return true;
}

bool read_title(bmr_list& answer, EntityRecord& record) {
    TlvItem title;
    if (get_tlv(answer, tag::title, &title) != 0) return false;
    auto kept = title.value.first(std::min<std::size_t>(title.length(), title_room - 2));
    record.title.fill(0);
    record.title[0] = static_cast<std::uint8_t>(kept.size());
    std::ranges::copy(kept, record.title.begin() + 1);
    return true;
}

void read_flag_groups(bmr_list& answer, EntityRecord& record) {
    std::size_t read = 0;
    for (TlvItem group; get_tlv(answer, tag::flag_group, &group) == 0;)
        if (read < most_flag_groups) record.flags[read++] = static_cast<std::uint8_t>(group.number());
    record.flag_group_count = static_cast<std::int16_t>(read);
}

/// Whether `ent_force` (true) or `ent_start` accepts one record of the answer.
bool accepted(bmr_list& answer, int entity, bool force) {
    auto header = header_of(answer);
    bool marked = ends_list(header);
    if (header->layer == 0) return true;
    if (header->layer == clnp_entity) return force ? marked : true;
    if (header->layer != kernel_entity) return force ? marked : marked || header->entity == clnp_entity;
    if (header->code == code::unknown_entity) {
        std::fputs(force ? "ent_force  : Invalid Entity number\n" : "ent_start  : Invalid Entity number\n", stderr);
        return false;
    }
    if (header->code == code::entity_off || header->code == code::entity_closed) {
        if (!force) return marked;
        auto number = integer(answer, tag::entity);
        return number && *number == static_cast<std::uint32_t>(entity);
    }
    if (header->code == code::entity_on) {
        if (force) return marked;
        auto number = integer(answer, tag::number);
        return number && *number == static_cast<std::uint32_t>(entity);
    }
    return marked;
}

/// `ent_force` and `ent_start`: every record of the answer must be accepted.
int switch_entity(ConnectionContext& ctx, EntityRecord& record, bool force, const char* word, const char* failure) {
    HeldAnswer answer;
    if (!exchange(ctx, fmt::sprintf("var  ent %d %s", record.number, word), answer.list, 0, failure)) return 1;
    if (!answer.list.record) return 1;
    for (;;) {
        if (!accepted(answer.list, record.number, force)) return 1;
        if (get_next_bmr(answer.list) != 0) break;
    }
    record.state = force ? entity_stopped : entity_running;
    return 0;
}

/// One SAP's group of items; false when it is incomplete.
bool read_sap(bmr_list& answer, sap_record& sap) {
    sap = sap_record{};
    struct Field {
        std::uint16_t tag;
        std::int16_t sap_record::*field;
    };
    constexpr Field before_selector[] = {
        {tag::sap, &sap_record::number},
        {tag::parent, &sap_record::parent},
        {tag::first_child, &sap_record::first_child},
        {tag::sibling_or_lower, &sap_record::next_sibling},
        {tag::sap_state, &sap_record::state},
        {tag::user_entity, &sap_record::user_entity},
        {tag::provider_entity, &sap_record::provider_entity},
        {tag::service, &sap_record::service},
        {tag::high_access_method, &sap_record::high_access_method},
        {tag::sibling_or_lower, &sap_record::lower_access_method},
    };
    for (auto [tag, field] : before_selector) {
        auto value = integer(answer, tag);
        if (!value) return false;
        sap.*field = static_cast<std::int16_t>(*value);
    }
    // The selector item carries its own length octet: it is kept as it is.
    if (!octets_into(answer, tag::selector, sap.selector) || !octets_into(answer, tag::attachment, sap.attachment))
        return false;
    auto channels = integer(answer, tag::channel_count);
    if (!channels || !octets_into(answer, tag::flag_octets, sap.flag_octets)) return false;
    sap.channel_count = static_cast<std::int16_t>(*channels);
    auto mount = integer(answer, tag::mount_word);
    if (!mount) return false;
    sap.mount_word = static_cast<std::int16_t>(*mount);
    for (std::uint16_t next; next_tlv_id(answer, &next) == 0 && next == (tag::selector & 0x7FFF);) {
        TlvItem alias;
        get_next_tlv(answer, &alias);
        if (static_cast<std::size_t>(sap.alias_count) >= most_aliases) continue;
        if (alias.length() > selector_room) return false;
        std::ranges::copy(alias.value, sap.aliases[static_cast<std::size_t>(sap.alias_count++)].begin());
    }
    return true;
}

/// `sap_suf` and `sap_alias`: a text of the H or C form sent in a definition command.
int define_selector(ConnectionContext& ctx, int sap, std::string_view text, const std::string& command,
                    const char* name) {
    if (text.empty() || (text[0] != 'H' && text[0] != 'C')) {
        std::fprintf(stderr, "%s : Invalid Suffix Format\n", name);
        return 1;
    }
    HeldAnswer answer;
    if (!exchange(ctx, command, answer.list, 1, (std::string{name} + " Error :%s\n").c_str())) return 1;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::sap)) {
        auto number = integer(answer.list, tag::sap);
        return number && *number == static_cast<std::uint32_t>(sap) ? 0 : 1;
    }
    if (is_kernel_answer(header, code::no_such_sap) || is_kernel_answer(header, code::sap_refused)) {
        std::fprintf(stderr, "%s  : Invalid SAP Number or Suffix\n", name);
        return 1;
    }
    return ends_list(header) ? 0 : 1;
}

}  // namespace

void ent_init(EntityRecord& record, std::string_view name, int number) {
    record = EntityRecord{};
    std::size_t kept = std::min(name.size(), record.name.size() - 1);
    std::copy_n(name.begin(), kept, record.name.begin());
    record.number = static_cast<std::int16_t>(number);
}

void ent_save_clean(EntityRecord& record) {
    for (int i = 0; i < record.parameter_count; ++i) record.parameters[static_cast<std::size_t>(i)].save_mark = 0;
    record.flag_save_marks.fill(0);
}

int ent_status_get(const EntityRecord& record) {
    return record.state != entity_running ? 1 : 0;
}

void ent_status_set(EntityRecord& record, char state) {
    record.state = state;
}

int parm_init(EntityRecord& record, int n, int value) {
    if (!valid_parameter(record, n)) {
        std::fputs("parm_init: Invalid parm number\n", stderr);
        return 0;
    }
    auto& parameter = record.parameters[static_cast<std::size_t>(n)];
    if (value < parameter.minimum || value > parameter.maximum)
        std::fprintf(stderr, "parm_init : Invalid parm %d value\n", n);
    else
        parameter.current = static_cast<std::int16_t>(value);
    return 0;
}

int parm_init_dflt(EntityRecord& record, int n, int value) {
    if (!valid_parameter(record, n)) {
        std::fputs("parm_init_dflt : Invalid parm number\n", stderr);
        return 0;
    }
    auto& parameter = record.parameters[static_cast<std::size_t>(n)];
    if (value < parameter.minimum || value > parameter.maximum)
        std::fprintf(stderr, "parm_init_dflt : Invalid parm %d value\n", n);
    else
        parameter.default_value = static_cast<std::int16_t>(value);
    return 0;
}

int parm_get_val(const EntityRecord& record, int n, int& value, int what) {
    if (!valid_parameter(record, n)) {
        std::fprintf(stderr, "parm_get : Invalid parm Number %d \n", n);
        return 0;
    }
    const auto& parameter = record.parameters[static_cast<std::size_t>(n)];
    switch (what) {
    case parameter_field::current: value = parameter.current; break;
    case parameter_field::minimum: value = parameter.minimum; break;
    case parameter_field::maximum: value = parameter.maximum; break;
    case parameter_field::default_value: value = parameter.default_value; break;
    default: break;
    }
    return 0;
}

int parm_save(EntityRecord& record, int n, int operation) {
    if (!valid_parameter(record, n)) {
        std::fprintf(stderr, "parm_save : Invalid parm Number %d \n", n);
        return 0;
    }
    auto& mark = record.parameters[static_cast<std::size_t>(n)].save_mark;
    if (operation == save_operation::get) return mark;
    if (operation == save_operation::set) mark = 1;
    if (operation == save_operation::clear) mark = 0;
    return 0;
}

namespace {

/// The flag functions without a command: one octet of a table, checked group and flag.
int flag_write(EntityRecord& record, std::array<std::uint8_t, most_flag_groups> EntityRecord::*table, int group,
               int flag, int value, const char* message) {
    if (!valid_flag(record, group, flag)) {
        std::fputs(message, stderr);
        return 0;
    }
    set_bit((record.*table)[static_cast<std::size_t>(group)], flag, value == 1);
    return 0;
}

int flag_read(const EntityRecord& record, const std::array<std::uint8_t, most_flag_groups> EntityRecord::*table,
              int group, int flag, int& value, const char* message) {
    if (!valid_flag(record, group, flag)) {
        std::fputs(message, stderr);
        return 0;
    }
    value = ((record.*table)[static_cast<std::size_t>(group)] & flag_bit(flag)) ? 1 : 0;
    return 0;
}

}  // namespace

int flag_init(EntityRecord& record, int group, int flag, int value) {
    return flag_write(record, &EntityRecord::flags, group, flag, value, "flag_init : Invalid group or flag number\n");
}

int flag_init_dflt(EntityRecord& record, int group, int flag, int value) {
    return flag_write(record, &EntityRecord::default_flags, group, flag, value,
                      "flag_init_dflt : Invalid group or flag number\n");
}

int flag_save(EntityRecord& record, int group, int flag, int value) {
    return flag_write(record, &EntityRecord::flag_save_marks, group, flag, value,
                      "flag_save : Invalid group or flag number\n");
}

int flag_get(const EntityRecord& record, int group, int flag, int& value) {
    return flag_read(record, &EntityRecord::flags, group, flag, value, "flag_get : Invalid group or flag number\n");
}

int flag_get_dflt(const EntityRecord& record, int group, int flag, int& value) {
    return flag_read(record, &EntityRecord::default_flags, group, flag, value,
                     "flag_get_dflt : Invalid group or flag number\n");
}

int flag_save_get(const EntityRecord& record, int group, int flag) {
    int value = 0;
    flag_read(record, &EntityRecord::flag_save_marks, group, flag, value,
              "flag_save_get : Invalid group or flag number\n");
    return value;
}

int ent_update(ConnectionContext& ctx, EntityRecord& record) {
    HeldAnswer answer;
    if (!exchange(ctx, fmt::sprintf("show ent %d all", record.number), answer.list, nb_buf, "ent_update Error :%s\n"))
        return 1;
    nb_buf = 0;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::unknown_entity)) {
        std::fputs("ent_update  : Invalid Entity number\n", stdout);
        return 1;
    }
    if (!is_kernel_answer(header, code::entity_summary) || !read_summary(answer.list, record)) return 1;
    while (get_next_bmr(answer.list) == 0) {
        header = header_of(answer.list);
        if (is_kernel_answer(header, code::entity_parameters)) {
            if (!read_parameters(answer.list, record)) return 1;
        } else if (is_kernel_answer(header, code::entity_title)) {
            if (!read_title(answer.list, record)) return 1;
        } else if (is_kernel_answer(header, code::flag_groups)) {
            read_flag_groups(answer.list, record);
        } else if (is_kernel_answer(header, code::counters)) {
            // The engine reports the entity's counters too; the record keeps none of them.
        } else if (!ends_list(header)) {
            return 1;
        }
    }
    return 0;
}

int ent_small(ConnectionContext& ctx, EntityRecord& record) {
    nb_buf = 1;
    return ent_update(ctx, record);
}

int ent_force(ConnectionContext& ctx, EntityRecord& record, int force) {
    return switch_entity(ctx, record, true, force ? "force" : "off", "ent_force Error :%s\n");
}

int ent_start(ConnectionContext& ctx, EntityRecord& record) {
    return switch_entity(ctx, record, false, "on", "ent_update Error :%s\n");
}

int parm_set_val(ConnectionContext& ctx, EntityRecord& record, int n, int value, int use_default) {
    if (n < 0 || n >= record.parameter_count) {
        std::fputs("parm_set : Invalid parm Number\n", stderr);
        return 1;
    }
    auto& parameter = record.parameters[static_cast<std::size_t>(n)];
    int wanted = use_default ? parameter.default_value : value;
    if (wanted < parameter.minimum || wanted > parameter.maximum) {
        std::fputs("parm_set : Invalid parm value\n", stderr);
        return 1;
    }
    HeldAnswer answer;
    if (!exchange(ctx, fmt::sprintf("var ent %d parm %d %d", record.number, n, wanted), answer.list, 1,
                  "parm_set_val  Error :%s\n"))
        return 1;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::unknown_parameter)) {
        std::fputs("parm_set_val: Invalid parmeter number\n", stderr);
        return 1;
    }
    if (is_kernel_answer(header, code::value_refused)) {
        std::fputs("parm_set_val: Invalid parmeter value\n", stderr);
        return 1;
    }
    if (!is_kernel_answer(header, code::parameter_set)) return 1;
    TlvItem label;
    if (get_tlv(answer.list, tag::label, &label) != 0) return 1;
    auto number = integer(answer.list, tag::parameter_number);
    auto minimum = integer(answer.list, tag::value);
    auto current = integer(answer.list, tag::value);
    auto maximum = integer(answer.list, tag::maximum);
    if (!number || *number != static_cast<std::uint32_t>(n) || !minimum || !current || !maximum) return 1;
    parameter.minimum = static_cast<std::int16_t>(*minimum);
    parameter.current = static_cast<std::int16_t>(*current);
    parameter.maximum = static_cast<std::int16_t>(*maximum);
    return 0;
}

int flag_set(ConnectionContext& ctx, EntityRecord& record, int group, int flag, int value) {
    if (!valid_flag(record, group, flag)) {
        std::fputs("flag_set : Invalid FLag Number/Group\n", stderr);
        return 1;
    }
    auto& octet = record.flags[static_cast<std::size_t>(group)];
    if (((octet & flag_bit(flag)) != 0) == (value != 0)) return 0;
    HeldAnswer answer;
    if (!exchange(ctx, fmt::sprintf("var ent %d flag %d %d %s", record.number, group, flag, value ? "on" : "off"),
                  answer.list, 1, "flag_set Error :%s\n"))
        return 1;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::flag_refused)) {
        std::fprintf(stderr, "flag_set : Invalid flag number %d\n", flag);
        return 1;
    }
    if (!is_kernel_answer(header, code::flag_set)) return 1;
    auto group_octet = integer(answer.list, tag::flag_group);
    if (!group_octet) return 1;
    octet = static_cast<std::uint8_t>(*group_octet);
    return 0;
}

int flag_set_dflt(ConnectionContext& ctx, EntityRecord& record, int group, int flag) {
    if (!valid_flag(record, group, flag)) {
        std::fputs("flag_set_dflt : Invalid group or flag number\n", stderr);
        return 0;
    }
    int value = (record.default_flags[static_cast<std::size_t>(group)] & flag_bit(flag)) ? 1 : 0;
    return flag_set(ctx, record, group, flag, value);
}

int sap_show(ConnectionContext& ctx, std::span<sap_record> records, int from, int to, int mode, int& count) {
    nb_buf = mode == sap_show_mode::range_single ? 1 : 0;
    std::string text = mode == sap_show_mode::all ? std::string{"show sap"} : fmt::sprintf("show sap %d %d", from, to);
    HeldAnswer answer;
    if (!exchange(ctx, text, answer.list, nb_buf, "sap_show Error :%s\n")) return 1;
    int stored = 0;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::sap)) {
        TlvItem next;
        while (static_cast<std::size_t>(stored) < records.size() && scan_tlv(answer.list, tag::sap, &next) == 0 &&
               read_sap(answer.list, records[static_cast<std::size_t>(stored)]))
            ++stored;
    } else if (is_kernel_answer(header, code::no_such_sap)) {
        std::fputs("sap_show : Invalid SAP Number\n", stderr);
    }
    count = stored;
    return 0;
}

int sap_var(ConnectionContext& ctx, int sap, int operation) {
    constexpr const char* forms[] = {"vary sap %d on", "vary sap %d off", "vary sap %d trace on",
                                     "vary sap %d trace off"};
    if (operation < sap_operation::on || operation > sap_operation::trace_off) return 1;
    HeldAnswer answer;
    if (!exchange(ctx, fmt::sprintf(forms[operation - 1], sap), answer.list, 1, "sap_var Error :%s\n")) return 1;
    auto header = header_of(answer.list);
    if (is_kernel_answer(header, code::sap_varied)) {
        auto number = integer(answer.list, tag::sap);
        return number && *number == static_cast<std::uint32_t>(sap) && integer(answer.list, tag::sap_state) ? 0 : 1;
    }
    if (is_kernel_answer(header, code::no_such_sap)) {
        std::fputs("sap_var  : Invalid SAP Number\n", stderr);
        return 1;
    }
    return ends_list(header) ? 0 : 1;
}

int sap_suf(ConnectionContext& ctx, int sap, std::string_view text) {
    return define_selector(ctx, sap, text, fmt::sprintf("def suffix %d %s", sap, std::string{text}), "sap_suf");
}

int sap_alias(ConnectionContext& ctx, int sap, std::string_view text, int n) {
    return define_selector(ctx, sap, text, fmt::sprintf("def alias %d %s %d", sap, std::string{text}, n), "sap_alias");
}

void sap_init(std::span<sap_record> records) {
    std::ranges::fill(records, sap_record{});
}

}  // namespace kesta::cmd

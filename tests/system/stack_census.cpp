#include "stack_census.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "lib/cmd/administration.h"
#include "lib/cmd/answers.h"
#include "lib/cmd/connection.h"

namespace kesta::test {
namespace {

using cmd::bmr_list;
using cmd::TlvItem;

/// The kernel's records, by code, and the tags of their items.
namespace kernel_record {
constexpr std::uint8_t frame_pool = 3;
constexpr std::uint8_t buffer_block_pool = 4;
constexpr std::uint8_t buffers_held = 50;
constexpr std::uint8_t entity_list = 70;
constexpr std::uint8_t channel = 6;
constexpr std::uint8_t context = 12;
}  // namespace kernel_record
namespace item {
constexpr std::uint16_t free_count = 0x0103;
constexpr std::uint16_t entity_number = 0x0105;
constexpr std::uint16_t number = 0x0100;
}  // namespace item

/// The entity number that asks the kernel itself.
constexpr int kernel_entity = 99;
/// More SAPs than any configuration defines.
constexpr std::size_t sap_room = 1024;

/// The answer of one text command, released when it goes.
struct Answer {
    bmr_list list;
    ~Answer() { cmd::relosibuf(list); }
};

std::uint8_t code_of(const bmr_list& answer) {
    return answer.record != nullptr ? answer.record[cmd::record_octet::code] : 0;
}

/// The numbers of the items with `tag` in the current record, in order.
std::vector<long> numbers(bmr_list& answer, std::uint16_t tag) {
    std::vector<long> found;
    TlvItem value;
    while (cmd::get_tlv(answer, tag, &value) == 0) found.push_back(static_cast<long>(value.number()));
    return found;
}

long first(const std::vector<long>& values) {
    return values.empty() ? -1 : values.front();
}

/// The number of the first item with `tag` in the first record with `code` of a command's answer; -1 when there
/// is none. An answer of one message is read as such (`single`), so that it is not taken for the end of a longer
/// one.
long reported(cmd::ConnectionContext& ctx, std::string_view command, std::uint8_t code, std::uint16_t tag,
              std::string& error, int single = 0) {
    Answer answer;
    if (cmd::kesta_cmd(ctx, command, answer.list, &error, single) != 0) return -1;
    cmd::rewind_answer(answer.list);
    do {
        if (code_of(answer.list) == code) return first(numbers(answer.list, tag));
    } while (cmd::get_next_bmr(answer.list) == 0);
    error = fmt::format("no record {} in the answer to \"{}\"", code, command);
    return -1;
}

bool read_pools(cmd::ConnectionContext& ctx, EngineCensus& census, std::string& error) {
    census.spare_frames = reported(ctx, "show buf", kernel_record::frame_pool, item::free_count, error);
    census.spare_buffer_blocks = reported(ctx, "show buf", kernel_record::buffer_block_pool, item::free_count, error);
    census.buffers_held =
        reported(ctx, fmt::format("show used {}", kernel_entity), kernel_record::buffers_held, item::number, error, 1);
    return census.spare_frames >= 0 && census.spare_buffer_blocks >= 0 && census.buffers_held >= 0;
}

/// The numbers of the layer entities, from the kernel's list.
std::vector<int> entity_numbers(cmd::ConnectionContext& ctx, std::string& error) {
    Answer answer;
    std::vector<int> entities;
    if (cmd::kesta_cmd(ctx, fmt::format("show ent {} all", kernel_entity), answer.list, &error, 0) != 0) return {};
    cmd::rewind_answer(answer.list);
    do {
        if (code_of(answer.list) != kernel_record::entity_list) continue;
        for (long number : numbers(answer.list, item::entity_number)) entities.push_back(static_cast<int>(number));
    } while (cmd::get_next_bmr(answer.list) == 0);
    if (entities.empty()) error = "no entity list";
    return entities;
}

bool read_entities(cmd::ConnectionContext& ctx, EngineCensus& census, std::string& error) {
    for (int number : entity_numbers(ctx, error)) {
        cmd::EntityRecord entity;
        cmd::ent_init(entity, "census", number);
        if (cmd::ent_update(ctx, entity) != 0) {
            error = fmt::format("entity {} gave no summary", number);
            return false;
        }
        census.entities_in_use[number] = {entity.contexts_in_use, entity.channels_in_use};
    }
    return !census.entities_in_use.empty();
}

bool read_saps(cmd::ConnectionContext& ctx, EngineCensus& census, std::string& error) {
    std::vector<cmd::sap_record> saps(sap_room);
    int count = 0;
    if (cmd::sap_show(ctx, saps, 0, 0, cmd::sap_show_mode::all, count) != 0) {
        error = "no SAP report";
        return false;
    }
    for (int index = 0; index < count; ++index)
        if (saps[index].channel_count != 0) census.sap_channels[saps[index].number] = saps[index].channel_count;
    return true;
}

/// One line of a command's answer: each record's code, then its items.
std::string answer_line(bmr_list& answer) {
    std::string line;
    cmd::rewind_answer(answer);
    do {
        line += fmt::format("[{}]", code_of(answer));
        for (TlvItem value; cmd::get_next_tlv(answer, &value) == 0;) {
            const bool numeric = value.type() % 2 == 1;
            line +=
                fmt::format(" {:04x}={}", value.tag, numeric ? std::to_string(value.number()) : to_hex(value.value));
        }
    } while (cmd::get_next_bmr(answer) == 0);
    return line;
}

/// The reports of the slots of one kind ("ctx" or "cnx") that an entity has in use.
std::string slots_in_use(cmd::ConnectionContext& ctx, int entity, std::string_view kind, std::uint8_t in_use,
                         int slots) {
    std::string text;
    for (int slot = 0; slot <= slots; ++slot) {
        Answer answer;
        std::string error;
        if (cmd::kesta_cmd(ctx, fmt::format("show ent {} {} {}", entity, kind, slot), answer.list, &error, 0) != 0) {
            text += fmt::format("{} {}: {}\n", kind, slot, error);
            continue;
        }
        cmd::rewind_answer(answer.list);
        if (code_of(answer.list) == in_use) text += fmt::format("{} {}: {}\n", kind, slot, answer_line(answer.list));
    }
    return text;
}

/// Whether every count of `counts` is at most what `bounds` has under the same key (0 where it has none).
template <class Count>
bool at_most(const std::map<int, Count>& counts, const std::map<int, Count>& bounds) {
    return std::ranges::all_of(counts, [&](const auto& entry) {
        const auto bound = bounds.find(entry.first);
        return bound == bounds.end() ? entry.second <= Count{} : entry.second <= bound->second;
    });
}

/// Runs `ask` on an operator attachment of the engine of $KESTA_ROOT; false, with the reason, when there is none.
template <typename Ask>
bool with_operator(Ask ask, std::string& error) {
    cmd::ConnectionContext ctx;
    if (cmd::kesta_init(cmd::transport_kind::device, &error) != 0 ||
        cmd::kesta_connect(std::string{cmd::engine_device}.c_str(), nullptr, &ctx, &error) != 0)
        return false;
    ask(ctx);
    std::string ignored;
    cmd::kesta_disconnect(ctx, &ignored);
    return true;
}

/// The number of context slots of an entity; 0 when it gave no summary.
int context_slots(cmd::ConnectionContext& ctx, int entity) {
    cmd::EntityRecord record;
    cmd::ent_init(record, "census", entity);
    return cmd::ent_update(ctx, record) == 0 ? record.contexts_allocated : 0;
}

}  // namespace

bool EngineCensus::holds_what(const EngineCensus& other) const {
    const auto pairs_at_most = [](const std::pair<int, int>& count, const std::pair<int, int>& bound) {
        return count.first <= bound.first && count.second <= bound.second;
    };
    const bool entities = std::ranges::all_of(entities_in_use, [&](const auto& entry) {
        const auto bound = other.entities_in_use.find(entry.first);
        return bound != other.entities_in_use.end() && pairs_at_most(entry.second, bound->second);
    });
    return buffers_held <= other.buffers_held && spare_frames >= other.spare_frames &&
           spare_buffer_blocks >= other.spare_buffer_blocks && entities && at_most(sap_channels, other.sap_channels);
}

std::string EngineCensus::shown() const {
    std::string text = fmt::format("{} buffers held, {} spare frames, {} spare buffer blocks\n", buffers_held,
                                   spare_frames, spare_buffer_blocks);
    for (const auto& [entity, in_use] : entities_in_use)
        text += fmt::format("entity {}: {} contexts and {} channels in use\n", entity, in_use.first, in_use.second);
    for (const auto& [sap, channels] : sap_channels) text += fmt::format("SAP {}: {} channels\n", sap, channels);
    return text;
}

std::optional<EngineCensus> take_census(std::string* why) {
    std::string error;
    cmd::ConnectionContext ctx;
    std::optional<EngineCensus> census;
    if (cmd::kesta_init(cmd::transport_kind::device, &error) == 0 &&
        cmd::kesta_connect(std::string{cmd::engine_device}.c_str(), nullptr, &ctx, &error) == 0) {
        census.emplace();
        if (!read_pools(ctx, *census, error) || !read_entities(ctx, *census, error) || !read_saps(ctx, *census, error))
            census.reset();
        std::string ignored;
        cmd::kesta_disconnect(ctx, &ignored);
    }
    if (!census && why != nullptr) *why = error;
    return census;
}

std::string held_by(int entity) {
    std::string text;
    std::string error;
    const bool answered = with_operator(
        [&](cmd::ConnectionContext& ctx) {
            cmd::EntityRecord record;
            cmd::ent_init(record, "census", entity);
            if (cmd::ent_update(ctx, record) != 0) {
                text = fmt::format("entity {} gave no summary\n", entity);
                return;
            }
            text = slots_in_use(ctx, entity, "ctx", kernel_record::context, record.contexts_allocated) +
                   slots_in_use(ctx, entity, "cnx", kernel_record::channel, record.channels_allocated);
        },
        error);
    return answered ? text : "the engine does not answer: " + error;
}

std::vector<ClassFourConnection> class_four_connections() {
    // The items of a class 4 connection's report (ISO 8073 references and the NSAPs, local first).
    constexpr std::uint16_t reference_item = 0x0600;
    constexpr std::uint16_t nsap_item = 0x0604;
    // The status word: its mark of an established connection, and from then on the checksum among its options.
    constexpr std::uint16_t status_item = 0x0508;
    constexpr std::uint64_t established = 0x40000000;
    constexpr std::uint64_t checksum_option = 0x40000;
    constexpr int class_four_entity = 41;
    std::vector<ClassFourConnection> connections;
    std::string error;
    with_operator(
        [&](cmd::ConnectionContext& ctx) {
            const int slots = context_slots(ctx, class_four_entity);
            for (int slot = 0; slot <= slots; ++slot) {
                Answer answer;
                std::string ignored;
                if (cmd::kesta_cmd(ctx, fmt::format("show ent {} ctx {}", class_four_entity, slot), answer.list,
                                   &ignored, 0) != 0)
                    continue;
                cmd::rewind_answer(answer.list);
                if (code_of(answer.list) != kernel_record::context) continue;
                std::vector<Octets> references;
                std::vector<Octets> nsaps;
                std::optional<std::uint64_t> status;
                do {
                    for (TlvItem value; cmd::get_next_tlv(answer.list, &value) == 0;) {
                        if (value.tag == reference_item) references.push_back(to_octets(value.value));
                        if (value.tag == nsap_item) nsaps.push_back(to_octets(value.value));
                        if (value.tag == status_item && !status) status = static_cast<std::uint64_t>(value.number());
                    }
                } while (cmd::get_next_bmr(answer.list) == 0);
                if (references.size() < 2 || references[0].size() != 2 || references[1].size() != 2 ||
                    nsaps.size() < 2 || nsaps[1].empty())
                    continue;
                connections.push_back({static_cast<std::uint16_t>(references[0][0] << 8 | references[0][1]),
                                       static_cast<std::uint16_t>(references[1][0] << 8 | references[1][1]),
                                       to_hex(OctetSpan{nsaps[1]}.subspan(1)),
                                       !status || (*status & established) == 0 || (*status & checksum_option) != 0});
            }
        },
        error);
    return connections;
}

long status_kilobytes(pid_t process, const std::string& field) {
    std::ifstream status{"/proc/" + std::to_string(process) + "/status"};
    const std::string wanted = field + ":";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(wanted)) return std::stol(line.substr(wanted.size()));
    return -1;
}

}  // namespace kesta::test

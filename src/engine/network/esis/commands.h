// The operator's "E2I" commands on the ES-IS and routing tables, in the text form ("e2i show sbn 41 100 -1") and the
// binary form (table class 6). Every command names an entity and one of its subnetwork SAPs, whose ES-IS block it
// shows or changes, and writes one answer: records of the entity's kind and number with code 13, whose item 0x109
// holds (result << 8) + the command's code.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/kernel/entity.h"
#include "engine/network/esis/block.h"

namespace kesta::network::esis {

/// `e2iinc`: places the "E2I" tree among the engine's text commands and the binary table among its tables, once
/// for the engine's life (`forget_commands` undoes the mark when the engine is made anew).
void register_commands();
void forget_commands();

/// The codes of the commands, as their answers carry them.
namespace command_code {
inline constexpr int show_subnetworks = 16;
inline constexpr int show_mapping_rules = 17;
inline constexpr int show_routing_entries = 18;
inline constexpr int show_route_cache = 19;
inline constexpr int show_end_systems = 20;
inline constexpr int show_intermediate_systems = 21;
inline constexpr int add_mapping_rule = 33;
inline constexpr int add_routing_entry = 34;
inline constexpr int add_end_system = 36;
inline constexpr int add_intermediate_system = 37;
inline constexpr int add_route = 38;
inline constexpr int delete_mapping_rules = 49;
inline constexpr int delete_routing_entries = 50;
inline constexpr int delete_end_systems = 52;
inline constexpr int delete_intermediate_systems = 53;
inline constexpr int delete_route = 54;
inline constexpr int set_subnetwork = 64;
inline constexpr int reserve_records = 65;
inline constexpr int define_subnetwork = 66;
inline constexpr int route_test = 80;
inline constexpr int relay_test = 96;
inline constexpr int attachment_up = 129;
inline constexpr int attachment_down = 130;
}  // namespace command_code

/// The binary table's class.
inline constexpr std::int16_t binary_class = 6;

/// Tags of the items of the answers.
namespace answer_item {
inline constexpr int result = 0x109;
inline constexpr int examined = 0x10A;
inline constexpr int subnetwork = 0x10B;
inline constexpr int second = 0x10C;
inline constexpr int identifier = 0x10D;
inline constexpr int last = 0x810E;
inline constexpr int further = 0x8100;
inline constexpr int bits = 0x8101;
inline constexpr int snpa = 0x601;
inline constexpr int nsap = 0x602;
inline constexpr int title = 0x603;
inline constexpr int mask = 0x604;
inline constexpr int result_octets = 0x605;
inline constexpr int private_octets = 0x606;
}  // namespace answer_item

/// The answer record code of every E2I answer, and of the refusal of an unknown entity.
inline constexpr int answer_code = 13;
inline constexpr int unknown_entity_code = 15;
/// The result of a refused entity and SAP check.
inline constexpr int refused_sap = 14;

/// The entity and block a command works on, once `vertp4` let it pass.
struct CommandTarget {
    kernel::lecb& entity;
    EsisBlock& block;
};

/// `vertp4`: checks the entity and SAP of a command; on refusal the answer is written and flushed.
std::optional<CommandTarget> check_target(std::int32_t entity, std::int32_t sap, int code);

/// `SelEntry`: whether an entry selector chooses an entry identifier (group in bits 10-14, number in bits 0-9).
bool selects_entry(std::int64_t selector, std::uint16_t identifier);

/// A "Subnet" selector for the displays and deletions, where -1 is every subnetwork.
inline bool selects_subnetwork(std::int64_t selector, const Subnetwork& subnetwork) {
    return selector == -1 || subnetwork.selected_by(static_cast<std::int32_t>(selector));
}

}  // namespace kesta::network::esis

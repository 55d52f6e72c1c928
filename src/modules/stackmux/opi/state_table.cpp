#include "modules/stackmux/opi/state_table.h"

#include <array>

namespace kesta::stackmux::opi {
namespace {

using namespace kesta::opi;
using enum ActionKind;

// The action lists (`OpiCreatCrg`, `OpiFindCnx`, ...).
constexpr StateAction create_connection[] = {{locate, state::packet_registration}, {create, state::packet_connection}};
constexpr StateAction find_connection[] = {{locate, state::packet_connection}};
constexpr StateAction find_registration[] = {{locate, state::packet_registration}};
constexpr StateAction create_registration[] = {{create, state::packet_registration}};
constexpr StateAction create_operator[] = {{create, state::packet_operator}};
constexpr StateAction find_operator[] = {{locate, state::packet_operator}};
constexpr StateAction init_connection[] = {{init, state::connected}};
constexpr StateAction init_registration[] = {{init, state::registered}};
constexpr StateAction init_operator[] = {{init, state::operator_registered}};

// Masks that admit several states at once.
constexpr StateCode open_or_holding = 0x1103;
constexpr StateCode registered_or_connected = 0x210C;
constexpr StateCode open_or_operator = 0x5105;

constexpr std::size_t rows = 10;

constexpr std::array<StateRow, rows> packet_table{{
    {state::holds_contexts, create_connection},  // connect request
    {state::holds_contexts, find_connection},    // other connection events
    {state::holds_contexts, find_registration},  // unused
    {state::holds_contexts, find_registration},  // connectionless events
    {0, {}},                                     // management 0x20-0x3F with a connect bit: none defined
    {0, {}},                                     // 0x4222, 0x4421
    {open_or_holding, create_registration},      // 0x4141
    {state::holds_contexts, find_registration},  // 0x4242 to 0x4247
    {open_or_holding, create_operator},          // 0x4161
    {state::holds_contexts, find_operator},      // 0x4262 to 0x4267
}};

constexpr std::array<StateRow, rows> basic_table{{
    {state::registered, init_connection},
    {state::connected, {}},
    {registered_or_connected, {}},
    {registered_or_connected, {}},
    {open_or_operator, {}},
    {open_or_operator, {}},
    {state::open, init_registration},
    {registered_or_connected, {}},
    {state::open, init_operator},
    {state::operator_registered, {}},
}};

}  // namespace

std::size_t state_row_index(EventCode event, std::uint16_t type) {
    std::size_t kind = ((type & message_type::MSG_EVENT) && (event & event_bit::connect)) ? 0 : 1;
    std::size_t family;
    if (event & event_bit::management)
        family = ((event & 0xE0u) >> 4) + 2;
    else
        family = (event & event_bit::phases) ? 0 : 2;
    return std::min(kind + family, rows - 1);
}

const StateRow* check_state(StateCode current, EventCode event, std::uint16_t type) {
    const auto& table = (type & message_type::MSG_PKT) ? packet_table : basic_table;
    const auto& row = table[state_row_index(event, type)];
    return row.admits(current) ? &row : nullptr;
}

}  // namespace kesta::stackmux::opi

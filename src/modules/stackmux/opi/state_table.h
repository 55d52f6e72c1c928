// The registration state machine that the down path consults for every message: the state codes of OPI streams and
// contexts, and the tables `OpiStaMrg` (packet form) and `OpiStaSrg` (basic form) that say, for each kind of event,
// which states admit it and which contexts must be located, created or initialised before its handler runs.
#pragma once

#include <cstdint>
#include <span>

#include "messages/opi.h"

namespace kesta::stackmux::opi {

/// A context's state word: class in bits 12-15, form in bits 8-11, situation in bits 0-7.
using StateCode = std::uint32_t;

namespace state {
inline constexpr StateCode open = 0x1101;                 ///< A stream without registration.
inline constexpr StateCode holds_contexts = 0x1102;       ///< A stream with packet-form or operator registrations.
inline constexpr StateCode registered = 0x2104;           ///< Basic form: registered, no connection.
inline constexpr StateCode connected = 0x2108;            ///< Basic form: registered, with its one connection.
inline constexpr StateCode packet_registration = 0x2204;  ///< A separate registration context.
inline constexpr StateCode packet_connection = 0x2208;    ///< A separate connection context of a registration.
inline constexpr StateCode operator_registered = 0x4104;  ///< Basic form: registered as operator.
inline constexpr StateCode packet_operator = 0x4208;      ///< A separate operator registration context.
inline constexpr StateCode in_error = 0xE000;
inline constexpr StateCode closed = 0xE001;
}  // namespace state

/// What a state action does.
enum class ActionKind : std::uint8_t { locate = 1, create = 2, init = 5 };

/// One step of a row's action list.
struct StateAction {
    ActionKind kind;
    StateCode context_kind;
};

/// A row of a state table: the states it admits and what is done before the handler runs.
struct StateRow {
    StateCode mask = 0;
    std::span<const StateAction> actions;

    /// Whether the row admits a context in `state`: a shared bit in each of the class, form and situation parts.
    bool admits(StateCode state) const {
        auto shared = mask & state;
        return (shared & 0xF000) && (shared & 0x0F00) && (shared & 0x00FF);
    }
};

/// The row of an event in either table (0 to 9).
std::size_t state_row_index(kesta::opi::EventCode event, std::uint16_t type);

/// `OsiCheckState`: the row of the form's table that admits the state, or null.
const StateRow* check_state(StateCode state, kesta::opi::EventCode event, std::uint16_t type);

}  // namespace kesta::stackmux::opi

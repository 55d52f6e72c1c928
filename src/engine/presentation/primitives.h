// `PstPrimitive`: the presentation entity's primitive numbers, the low 7 bits of the code words between the entity
// and its users. Numbers 5 to 28 are those of the session primitives that carry them.
#pragma once

#include <cstdint>

#include "engine/kernel/interaction.h"

namespace kesta::presentation {

using kernel::CodeWord;

/// Requests and responses from the users.
namespace request {
inline constexpr int connect = 0;
inline constexpr int connect_accept = 1;
inline constexpr int data = 2;
inline constexpr int user_abort = 3;
inline constexpr int connect_refuse = 4;
inline constexpr int release = 5;
inline constexpr int release_response = 6;
inline constexpr int typed_data = 13;
inline constexpr int ready = 24;
inline constexpr int give_control_response = 25;
inline constexpr int expedited = 26;
inline constexpr int expedited_ready = 27;
inline constexpr int release_not_terminated = 28;
inline constexpr int provider_abort = 32;
inline constexpr int rose_invoke = 33;
inline constexpr int rose_reject = 36;
inline constexpr int last_connection_primitive = 36;
}  // namespace request

/// Bit of a down code word: the user speaks the session service through the entity (X.410-1984 mode).
inline constexpr CodeWord x410_mode_bit = 0x40;
/// Bit of data-phase code words that the entity keeps in the session code it sends.
inline constexpr CodeWord ready_wanted_bit = 0x80;

}  // namespace kesta::presentation

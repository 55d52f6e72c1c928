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
inline constexpr int give_tokens = 7;
inline constexpr int please_tokens = 8;
inline constexpr int give_control = 9;
inline constexpr int capability_data = 10;
inline constexpr int capability_data_response = 11;
inline constexpr int exception_report = 12;
inline constexpr int typed_data = 13;
inline constexpr int sync_minor = 14;
inline constexpr int sync_minor_response = 15;
inline constexpr int activity_start = 16;
inline constexpr int activity_resume = 17;  ///< Also P-RESYNCHRONIZE, by the type octet.
inline constexpr int sync_major = 18;
inline constexpr int sync_major_response = 19;
inline constexpr int activity_interrupt = 20;
inline constexpr int activity_discard = 21;
inline constexpr int activity_interrupt_response = 22;
inline constexpr int activity_discard_response = 23;
inline constexpr int ready = 24;
inline constexpr int give_control_response = 25;
inline constexpr int expedited = 26;
inline constexpr int expedited_ready = 27;
inline constexpr int release_not_terminated = 28;
inline constexpr int alter_context = 29;
inline constexpr int alter_context_response = 30;
inline constexpr int ready_alter = 31;
inline constexpr int provider_abort = 32;
inline constexpr int rose_invoke = 33;
inline constexpr int rose_reject = 36;
inline constexpr int last_connection_primitive = 36;
}  // namespace request

/// The exchanges awaiting their confirmation, in the pending byte of a connection; what the session delivers
/// meanwhile that they make obsolete is discarded.
namespace pending {
inline constexpr std::uint8_t exception_report = 0x01;
inline constexpr std::uint8_t activity_discard = 0x02;
inline constexpr std::uint8_t activity_interrupt = 0x04;
/// A resynchronisation of type set (0x82), abandon (0x81) or restart (0x80).
inline constexpr std::uint8_t resynchronize_set = 0x08;
inline constexpr std::uint8_t resynchronize_abandon = 0x10;
inline constexpr std::uint8_t resynchronize_restart = 0x20;
}  // namespace pending

/// Bit of a down code word: the user speaks the session service through the entity (X.410-1984 mode).
inline constexpr CodeWord x410_mode_bit = 0x40;
/// Bit of data-phase code words that the entity keeps in the session code it sends.
inline constexpr CodeWord ready_wanted_bit = 0x80;

}  // namespace kesta::presentation

// The engine stop: every inconsistency the engine detects ends it, and the host goes on without it.
//
// `osiexit` reports the stop and throws `EngineStop`, which the outermost entry into the module catches. Nothing after
// the call runs, so its callers need no code for its return.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace kesta::kernel {

/// Why the engine stopped. The codes below 21 have texts of their own; the layers use higher ones.
using StopCode = std::int32_t;

namespace stop {
inline constexpr StopCode length_error = 0;           ///< An operator text of 256 characters or more.
inline constexpr StopCode no_control_block = 1;       ///< A fixed table or a reserved block is exhausted.
inline constexpr StopCode no_buffer_block = 2;        ///< Not raised.
inline constexpr StopCode no_entity_for_channel = 3;  ///< A channel made after a refusal.
inline constexpr StopCode no_channel = 4;             ///< A channel made without a reserved block.
inline constexpr StopCode no_element_memory = 5;      ///< An element pool could not grow, and must.
inline constexpr StopCode no_start_memory = 6;        ///< No memory for the pools and tables at start.
inline constexpr StopCode timer_error = 7;            ///< A timer armed with a zero delay.
inline constexpr StopCode release_error = 8;          ///< A context that does not match its slot or entity.
inline constexpr StopCode channel_error = 9;          ///< Not raised.
inline constexpr StopCode magic_mismatch = 10;        ///< A record with a wrong magic number; no spare buffer block.
inline constexpr StopCode memory_error = 11;          ///< A skip beyond the end of a buffer.
inline constexpr StopCode layer_error = 12;           ///< The text of every code from 21 up.
inline constexpr StopCode inconsistent_configuration = 20;  ///< The SAP table does not match the access methods.
inline constexpr StopCode duplication_failure = 41;         ///< A message block could not be duplicated.
inline constexpr StopCode frame_pool_empty = 44;            ///< No frame in the pool, or no way to retry for one.
}  // namespace stop

/// The text that reports a stop code; codes outside the table share the text of `stop::layer_error`.
std::string_view stop_text(StopCode code);

/// The engine has stopped. Thrown by `osiexit` only, and caught once, where the host entered the engine.
class EngineStop : public std::exception {
public:
    explicit EngineStop(StopCode code) : code_(code) {}

    StopCode code() const { return code_; }
    std::string_view text() const { return stop_text(code_); }
    const char* what() const noexcept override { return stop_text(code_).data(); }

private:
    StopCode code_;
};

/// Reports the stop to the operator and the console, marks the engine down, switches the lower access methods off
/// (except after a failed configuration check, which comes before they are on) and unwinds.
[[noreturn]] void osiexit(StopCode code);

/// The host's part of a stop, once the report is written: console message, engine-down mark, access methods off,
/// unwinding. Only `osiexit` calls it.
[[noreturn]] void Xconfreport(StopCode code, std::string_view text);

}  // namespace kesta::kernel

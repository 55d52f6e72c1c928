// Messages of the engine to the host's console.
#pragma once

#include <functional>
#include <string_view>

namespace kesta::kernel {

/// Writes a warning to the console: something went wrong that the system survives.
void console_warning(std::string_view text);

/// Writes an internal fault to the console. On a kernel these halt the machine; here they stop the engine only,
/// and the host goes on.
[[noreturn]] void internal_fault(std::string_view text);

/// Where console messages go; standard error unless a test or the host says otherwise.
using ConsoleSink = std::function<void(std::string_view)>;
void set_console_sink(ConsoleSink sink);

}  // namespace kesta::kernel

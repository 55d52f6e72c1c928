// Messages of the engine to the host's console.
#pragma once

#include <string_view>

namespace kesta::kernel {

/// Writes a warning to the console: something went wrong that the system survives.
void console_warning(std::string_view text);

/// Writes an internal fault, one that no input can cause, to the console and stops the engine; the host goes on.
[[noreturn]] void internal_fault(std::string_view text);

}  // namespace kesta::kernel

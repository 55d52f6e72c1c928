#include "engine/kernel/console.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

void to_standard_error(std::string_view text) {
    fmt::print(stderr, "{}\n", text);
}

ConsoleSink& sink() {
    static ConsoleSink current = to_standard_error;
    return current;
}

}  // namespace

void console_warning(std::string_view text) {
    sink()(text);
}

void internal_fault(std::string_view text) {
    console_warning(text);
    osiexit(stop::memory_error);
}

void set_console_sink(ConsoleSink sink_to_use) {
    sink() = sink_to_use ? std::move(sink_to_use) : to_standard_error;
}

}  // namespace kesta::kernel

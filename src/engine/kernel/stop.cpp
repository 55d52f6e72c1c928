#include "engine/kernel/stop.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>

namespace kesta::kernel {
namespace {

/// The texts of the stop codes, by code.
constexpr std::array<std::string_view, 21> xmes{
    "Length error",
    "No CB available",
    "No memory for buffer CB alloc",
    "Unable to find lecb (getchcb)",
    "No channel (getchcb)",
    "No memory for buffer DE alloc",
    "No memory for initial CB alloc",
    "TU error",
    "Release/Locate Error",
    "Channel Error",
    "Magic number mismatch",
    "Memory mngmt error",
    "See Layer error code",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Inconsistent KESTA-STREAMS configuration",
};

}  // namespace

std::string_view stop_text(StopCode code) {
    if (code < 0 || static_cast<std::size_t>(code) >= xmes.size()) return xmes[stop::layer_error];
    return xmes[static_cast<std::size_t>(code)];
}

void osiexit(StopCode code) { Xconfreport(code, stop_text(code)); }

void Xconfreport(StopCode code, std::string_view text) {
    fmt::print(stderr, "KESTA CRASH [{}]: {}\n", code, text);
    throw EngineStop{code};
}

}  // namespace kesta::kernel

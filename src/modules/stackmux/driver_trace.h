// The multiplexer's traces: `strlog` module id 1, level 9, with the trace flag; each text begins with the name of
// the routine that writes it, in brackets.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {

inline constexpr std::uint16_t multiplexer_log = 1;
inline constexpr int trace_level = 9;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(multiplexer_log, 0, trace_level, streams::SL_TRACE, format, arguments...);
}

}  // namespace kesta::stackmux

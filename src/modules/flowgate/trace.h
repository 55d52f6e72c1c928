// The flow-control module's log: traces at level 9, refusals and shortages at level 8 as errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/streams/kernel_log.h"

namespace kesta::flowgate {

inline constexpr std::uint16_t flowgate_log = 7;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(flowgate_log, 1, 9, streams::SL_TRACE, format, arguments...);
}

template <class... Arguments>
void report(std::string_view format, const Arguments&... arguments) {
    streams::strlog(flowgate_log, 1, 8, streams::SL_ERROR, format, arguments...);
}

/// A pointer as the traces print it.
inline std::uintptr_t address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

}  // namespace kesta::flowgate

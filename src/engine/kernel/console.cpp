#include "engine/kernel/console.h"

#include "engine/kernel/stop.h"
#include "platform/streams/kernel_log.h"

namespace kesta::kernel {

void console_warning(std::string_view text) {
    streams::cmn_err(streams::CE_WARN, "%s", text);
}

void internal_fault(std::string_view text) {
    console_warning(text);
    osiexit(stop::memory_error);
}

}  // namespace kesta::kernel

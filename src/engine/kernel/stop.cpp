/*
 * Reports a stop in a fixed order: the operator's report, the console warning, then an
 * `EngineStop` thrown to the host. `osiexit` looks the text up once and passes it on, so report
 * and console agree, and the exception later finds its text in the same table through `stop_text`.
 */
#include "engine/kernel/stop.h"

#include <fmt/format.h>

#include <array>
#include "engine/kernel/console.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/report_writer.h"

namespace kesta::kernel {
namespace {

// The report of a stop.
constexpr int stop_record_class = 199;
constexpr int stop_record_code = 32;
constexpr int stop_code_tag = 0x8109;
constexpr int stop_text_tag = 0x206;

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
    // The sign is tested before the cast to an unsigned size. Codes 41 and -1 both get entry 12,
    // the layer text, while 20 still has the last entry to itself.
    if (code < 0 || static_cast<std::size_t>(code) >= xmes.size()) return xmes[stop::layer_error];
    return xmes[static_cast<std::size_t>(code)];
}

void osiexit(StopCode code) {
    std::string_view text = stop_text(code);
    osibhdr(kernel_reporter, kernel_reporter, stop_record_class, stop_record_code);
    osibint(stop_code_tag, code);
    osibcstr(stop_text_tag, text);
    osibflush(0);
    Xconfreport(code, text);
}

void Xconfreport(StopCode code, std::string_view text) {
    console_warning(fmt::format("KESTA CRASH [{}]: {}", code, text));
    osibflush(0);
    LPDUP = nullptr;
    if (code != stop::inconsistent_configuration) OsiLienOff(0);
    throw EngineStop{code};
}

}  // namespace kesta::kernel

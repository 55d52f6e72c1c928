/*
 * Passes each error text to one handler shared by the whole program, or prints it on standard
 * error while that handler is empty.
 */
#include "programs/stackconsole/toolkit/errors.h"

#include <cstdio>
#include <string>
#include <utility>

namespace kesta::console::toolkit {
namespace {

ErrorReport& current_report() {
    // Built on first use, so an error reported during static initialisation finds it ready.
    static ErrorReport report;
    return report;
}

}  // namespace

void report_error(std::string_view text, std::string_view class_name) {
    if (current_report()) return current_report()(text, class_name);
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(class_name.size()), class_name.data(),
                 static_cast<int>(text.size()), text.data());
}

void set_error_report(ErrorReport report) {
    current_report() = std::move(report);
}

}  // namespace kesta::console::toolkit

// The toolkit's error report: a text and the class of object that made it.
#pragma once

#include <functional>
#include <string_view>

namespace kesta::console::toolkit {

using ErrorReport = std::function<void(std::string_view text, std::string_view class_name)>;

/// Reports an error of an object of the given class; by default on standard error.
void report_error(std::string_view text, std::string_view class_name);

/// Replaces the report (a test records what is said); an empty one restores the default.
void set_error_report(ErrorReport report);

}  // namespace kesta::console::toolkit

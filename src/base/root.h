// The root directory. Every absolute path lies under $KESTA_ROOT, so several nodes can share one machine.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

/// $KESTA_ROOT without a trailing slash: empty when the root is the system's own.
std::string root_directory();

/// Where `path` really is: an absolute one under the root, a relative one as it stands.
std::string rooted(std::string_view path);

}  // namespace kesta

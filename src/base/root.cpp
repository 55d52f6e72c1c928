#include "base/root.h"

#include <cstdlib>

namespace kesta {

std::string root_directory() {
    // A program that runs with more rights than its caller must not let the caller choose its files.
    const char* setting = secure_getenv("KESTA_ROOT");
    std::string root = setting ? setting : "";
    while (root.ends_with('/')) root.pop_back();
    return root;
}

std::string rooted(std::string_view path) {
    if (!path.starts_with('/')) return std::string{path};
    return root_directory().append(path);
}

}  // namespace kesta

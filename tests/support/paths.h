// Where tests find things, and the private root that each one works in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta::test {

/// A file of the source tree, such as "etc/init.d/stackplumb".
std::string source_path(std::string_view relative);

/// A file of the build tree, such as "usr/bin/framereader".
std::string build_path(std::string_view relative);

/// A capture of real equipment, from $KESTA_CAPTURES or ../shared/captures; tests skip when it is not there.
std::optional<std::string> capture_path(std::string_view name);

/// A new root with the stack's writable directories, removed at the end. It is $KESTA_ROOT from the start.
class TemporaryRoot {
public:
    TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    ~TemporaryRoot();

    /// Makes this root $KESTA_ROOT again, where a test has several.
    void select() const;

    /// Where an absolute path lies in this root.
    std::string path(std::string_view absolute = {}) const { return directory_ + std::string{absolute}; }

    /// Writes a file, making its directories.
    void write(std::string_view absolute, std::string_view contents) const;
    std::optional<std::string> read(std::string_view absolute) const;

private:
    std::string directory_;
};

}  // namespace kesta::test

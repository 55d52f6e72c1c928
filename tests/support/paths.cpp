/*
 * Resolves paths in the source, build and capture folders, and gives a test a private directory
 * tree that KESTA_ROOT points to.
 */
#include "support/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"

namespace kesta::test {

namespace fs = std::filesystem;

std::string source_path(std::string_view relative) {
    return fs::path{KESTA_SOURCE_DIR} / relative;
}

std::string build_path(std::string_view relative) {
    return fs::path{KESTA_BUILD_DIR} / relative;
}

std::optional<std::string> capture_path(std::string_view name) {
    const char* folder = std::getenv("KESTA_CAPTURES");
    auto path = fs::path{folder ? folder : source_path("../shared/captures")} / name;
    if (!fs::exists(path)) return std::nullopt;
    return path;
}

TemporaryRoot::TemporaryRoot() : directory_(fs::temp_directory_path() / "kesta-test-XXXXXX") {
    // `mkdtemp` replaces the X's in the string itself, so `directory_` holds the real name from
    // here on.
    if (!mkdtemp(directory_.data())) throw std::system_error(errno, std::generic_category(), directory_);
    for (auto folder :
         {"/tmp", "/usr/tmp", "/var/log", "/var/run", "/var/DARIvave/stackplumb", "/etc/DARIvave/stackplumb"})
        fs::create_directories(path(folder));
    select();
}

TemporaryRoot::~TemporaryRoot() {
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which in a destructor
    // would end the program.
    fs::remove_all(directory_, ignored);
}

void TemporaryRoot::select() const {
    setenv("KESTA_ROOT", directory_.c_str(), 1);
}

void TemporaryRoot::write(std::string_view absolute, std::string_view contents) const {
    fs::path file = path(absolute);
    fs::create_directories(file.parent_path());
    if (!replace_file(file, contents)) throw std::system_error(errno, std::generic_category(), file);
}

std::optional<std::string> TemporaryRoot::read(std::string_view absolute) const {
    return read_file(path(absolute));
}

}  // namespace kesta::test

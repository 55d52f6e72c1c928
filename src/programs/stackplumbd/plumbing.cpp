/*
 * Looks up and closes declared devices, and logs errors beneath a line that places them in the
 * configuration; fail() goes through warn() and then throws.
 */
#include "programs/stackplumbd/plumbing.h"

#include <fmt/format.h>

namespace kesta::plumb {

DeviceEntry* DeviceList::find(const std::string& name) {
    for (auto& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

void DeviceList::close_all(StreamCalls& streams) {
    // The entry becomes -1 as its stream is closed, so a later close skips it.
    for (auto& entry : entries_)
        if (entry.stream >= 0) streams.close(std::exchange(entry.stream, -1));
}

void Plumbing::position() const {
    placed_line = line();
    log.error(fmt::format("{}: error in {} at line {}", settings.program_name, settings.config_path, line()));
}

void Plumbing::warn(const std::string& message) const {
    if (placed_line != line()) position();
    log.error(message);
}

void Plumbing::fail(const std::string& message) const {
    warn(message);
    throw DaemonExit{1};
}

void Plumbing::close(DeviceEntry& entry) const {
    if (entry.stream >= 0) streams.close(std::exchange(entry.stream, -1));
}

}  // namespace kesta::plumb

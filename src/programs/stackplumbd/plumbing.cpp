#include "programs/stackplumbd/plumbing.h"

#include <fmt/format.h>

namespace kesta::plumb {

DeviceEntry* DeviceList::find(const std::string& name) {
    for (auto& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

void DeviceList::close_all(StreamCalls& streams) {
    for (auto& entry : entries_)
        if (entry.stream >= 0) streams.close(std::exchange(entry.stream, -1));
}

void Plumbing::position() const {
    log.error(fmt::format("{}: error in {} at line {}", settings.program_name, settings.config_path, line()));
}

void Plumbing::fail(const std::string& message) const {
    position();
    fail_unplaced(message);
}

void Plumbing::fail_unplaced(const std::string& message) const {
    log.error(message);
    throw DaemonExit{1};
}

void Plumbing::close(DeviceEntry& entry) const {
    if (entry.stream >= 0) streams.close(std::exchange(entry.stream, -1));
}

}  // namespace kesta::plumb

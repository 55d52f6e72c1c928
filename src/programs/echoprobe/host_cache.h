// echoprobe's host cache: 100 slots of a host name and its NSAP text in a file of 15004 octets, mapped shared and
// written through the mapping, locked for each look-up and update. The configured file is tried first, then one
// under /tmp, which is used only when it is a regular file of the caller's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::echoprobe {

inline constexpr const char* configured_cache = "/etc/DARIvave/stackplumb/echoprobe.conf";
inline constexpr const char* fallback_cache = "/tmp/echoprobe.conf";

class HostCache {
public:
    HostCache() = default;
    HostCache(const HostCache&) = delete;
    HostCache& operator=(const HostCache&) = delete;
    ~HostCache();

    /// `getnsap`: the NSAP text recorded for a name; nothing when it is not there or no cache can be had.
    std::optional<std::string> getnsap(std::string_view name);
    /// `setnsap`: records a name's NSAP text, in its slot or in the next; a name too long for a slot, or a
    /// cache that cannot be had, records nothing.
    void setnsap(std::string_view name, std::string_view nsap);

    /// `open_hostmap`: maps the file at a real path, made when missing; false when it cannot be had or is not
    /// a cache file.
    bool open_hostmap(const std::string& path, bool only_own);

    struct Slot;
    struct File;

private:
    bool mapped();

    int descriptor_ = -1;
    File* map_ = nullptr;
    bool tried_ = false;
};

}  // namespace kesta::echoprobe

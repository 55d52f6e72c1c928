#include "programs/echoprobe/host_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/files.h"
#include "base/root.h"

namespace kesta::echoprobe {
namespace {

constexpr std::size_t cache_size = 15004;
constexpr std::uint32_t slots = 100;
constexpr std::size_t slot_size = 150;
constexpr std::size_t name_room = 50;
constexpr std::size_t nsap_room = 100;

std::uint8_t* name_of(std::uint8_t* map, std::uint32_t slot) {
    return map + 4 + slot_size * slot;
}
std::uint8_t* nsap_of(std::uint8_t* map, std::uint32_t slot) {
    return name_of(map, slot) + name_room;
}

/// A text of a slot: up to its NUL, and never past its room.
std::string_view slot_text(const std::uint8_t* field, std::size_t room) {
    auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, room));
    return {reinterpret_cast<const char*>(field), end ? static_cast<std::size_t>(end - field) : room};
}

std::uint32_t next_slot(const std::uint8_t* map) {
    return static_cast<std::uint32_t>(map[0]) << 24 | map[1] << 16 | map[2] << 8 | map[3];
}

void set_next_slot(std::uint8_t* map, std::uint32_t slot) {
    map[0] = static_cast<std::uint8_t>(slot >> 24);
    map[1] = static_cast<std::uint8_t>(slot >> 16);
    map[2] = static_cast<std::uint8_t>(slot >> 8);
    map[3] = static_cast<std::uint8_t>(slot);
}

/// Holds the file's lock for the whole of a look-up or an update.
class FileLock {
public:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {
        lseek(descriptor_, 0, SEEK_SET);
        while (lockf(descriptor_, F_LOCK, 0) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        lseek(descriptor_, 0, SEEK_SET);
        lockf(descriptor_, F_ULOCK, 0);
    }

private:
    int descriptor_;
};

/// Holds the interrupt and quit signals while a slot is written.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGQUIT);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

}  // namespace

HostCache::~HostCache() {
    if (map_) munmap(map_, cache_size);
    if (descriptor_ >= 0) close(descriptor_);
}

bool HostCache::open_hostmap(const std::string& path, bool only_own) {
    FileDescriptor file;
    bool made = false;
    if (only_own) {
        file = open_own_file(path, O_RDWR);
        if (!file && errno == ENOENT) {
            file = FileDescriptor{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
            made = static_cast<bool>(file);
        }
    } else {
        file = FileDescriptor{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
        if (!file && errno == ENOENT) {
            file = FileDescriptor{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
            made = static_cast<bool>(file);
        }
    }
    if (!file) return false;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (made && ftruncate(file.get(), cache_size) != 0) return false;
    // A file of another size is not a cache: it is left as it is.
    if (!made && static_cast<std::size_t>(status.st_size) != cache_size) return false;
    void* map = mmap(nullptr, cache_size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<std::uint8_t*>(map);
    if (made) std::memset(map_, 0, cache_size);
    descriptor_ = file.release();
    return true;
}

bool HostCache::mapped() {
    if (!tried_) {
        tried_ = true;
        if (!open_hostmap(rooted(configured_cache), false)) open_hostmap(rooted(fallback_cache), true);
    }
    return map_ != nullptr;
}

std::optional<std::string> HostCache::getnsap(std::string_view name) {
    if (!mapped()) return std::nullopt;
    FileLock lock{descriptor_};
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        auto recorded = slot_text(name_of(map_, slot), name_room);
        if (!recorded.empty() && recorded == name) return std::string{slot_text(nsap_of(map_, slot), nsap_room)};
    }
    return std::nullopt;
}

void HostCache::setnsap(std::string_view name, std::string_view nsap) {
    if (name.empty() || name.size() >= name_room || nsap.size() >= nsap_room || !mapped()) return;
    FileLock lock{descriptor_};
    std::uint32_t slot = 0;
    for (; slot < slots; ++slot) {
        auto recorded = slot_text(name_of(map_, slot), name_room);
        if (recorded.empty() || recorded == name) break;
    }
    bool found = slot < slots && slot_text(name_of(map_, slot), name_room) == name;
    std::uint32_t next = next_slot(map_);
    // A next-slot word the file cannot hold is taken as the first slot.
    if (next >= slots) next = 0;
    if (!found) slot = next;
    {
        HeldSignals held;
        std::memset(name_of(map_, slot), 0, slot_size);
        std::memcpy(name_of(map_, slot), name.data(), name.size());
        std::memcpy(nsap_of(map_, slot), nsap.data(), nsap.size());
        if (!found) set_next_slot(map_, (next + 1) % slots);
        msync(map_, cache_size, MS_SYNC | MS_INVALIDATE);
    }
}

}  // namespace kesta::echoprobe

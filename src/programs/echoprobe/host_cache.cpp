#include "programs/echoprobe/host_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/endian.h"
#include "base/files.h"
#include "base/root.h"

namespace kesta::echoprobe {
namespace {
constexpr std::size_t name_room = 50;
constexpr std::size_t nsap_room = 100;
constexpr std::size_t slot_count = 100;
}  // namespace

/// The cache file, as it is mapped: the next slot to fill, then the slots, each text NUL-terminated in its field
/// (a name that fills its field is too long to be recorded).
struct HostCache::Slot {
    std::array<char, name_room> name;
    std::array<char, nsap_room> nsap;
};
struct HostCache::File {
    be32 next_slot;
    std::array<Slot, slot_count> slots;
};
static_assert(sizeof(HostCache::File) == 15004);

namespace {

/// A text of a field: up to its NUL, and never past the field.
template <std::size_t room>
std::string_view field_text(const std::array<char, room>& field) {
    return {field.begin(), std::find(field.begin(), field.end(), '\0')};
}

template <std::size_t room>
void set_field(std::array<char, room>& field, std::string_view text) {
    field.fill('\0');
    std::ranges::copy(text.substr(0, room - 1), field.begin());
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
    if (map_) munmap(map_, sizeof(File));
    if (descriptor_ >= 0) close(descriptor_);
}

bool HostCache::open_hostmap(const std::string& path, bool only_own) {
    FileDescriptor file =
        only_own ? open_own_file(path, O_RDWR) : FileDescriptor{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    const bool made = !file && errno == ENOENT;
    if (made) file = FileDescriptor{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!file) return false;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (made && ftruncate(file.get(), sizeof(File)) != 0) return false;
    // A file of another size is not a cache: it is left as it is.
    if (!made && static_cast<std::size_t>(status.st_size) != sizeof(File)) return false;
    void* map = mmap(nullptr, sizeof(File), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<File*>(map);
    if (made) std::memset(map, 0, sizeof(File));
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
    if (name.empty() || !mapped()) return std::nullopt;
    FileLock lock{descriptor_};
    for (const Slot& slot : map_->slots)
        if (field_text(slot.name) == name) return std::string{field_text(slot.nsap)};
    return std::nullopt;
}

void HostCache::setnsap(std::string_view name, std::string_view nsap) {
    if (name.empty() || name.size() >= name_room || nsap.size() >= nsap_room || !mapped()) return;
    FileLock lock{descriptor_};
    auto& slots = map_->slots;
    // The used slots come first; the first empty one ends them.
    auto slot = std::ranges::find_if(slots, [&](const Slot& each) {
        const auto recorded = field_text(each.name);
        return recorded.empty() || recorded == name;
    });
    const bool found = slot != slots.end() && field_text(slot->name) == name;
    // A next-slot word the file cannot hold is taken as the first slot.
    const std::uint32_t next = map_->next_slot < slot_count ? map_->next_slot.value() : 0;
    HeldSignals held;
    if (!found) {
        slot = slots.begin() + next;
        map_->next_slot = static_cast<std::uint32_t>((next + 1) % slot_count);
    }
    set_field(slot->name, name);
    set_field(slot->nsap, nsap);
    msync(map_, sizeof(File), MS_SYNC | MS_INVALIDATE);
}

}  // namespace kesta::echoprobe

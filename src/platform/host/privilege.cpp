/*
 * Judges a process by its user first and its groups second, and collects this process's own
 * identity in the form that the rule takes.
 */
#include "platform/host/privilege.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kesta::host {

bool PrivilegeRule::admits(const ProcessIdentity& process) const {
    if (admits_user(process.user)) return true;
    if (!admin_group) return false;
    // The primary group is compared on its own because the supplementary list need not contain it.
    return process.group == *admin_group || std::ranges::count(process.supplementary_groups, *admin_group) > 0;
}

ProcessIdentity own_identity() {
    ProcessIdentity process{geteuid(), getegid(), {}};
    auto& groups = process.supplementary_groups;
    // EINVAL: the list grew between the two calls, so it is asked for again.
    for (int count = getgroups(0, nullptr); count > 0; count = getgroups(0, nullptr)) {
        groups.resize(static_cast<std::size_t>(count));
        if (int found = getgroups(count, groups.data()); found >= 0) {
            // The list may have shrunk since it was counted, so unfilled entries are cut off; left
            // in, they would read as group 0.
            groups.resize(static_cast<std::size_t>(found));
            return process;
        }
        if (errno != EINVAL) break;
    }
    groups.clear();
    return process;
}

}  // namespace kesta::host

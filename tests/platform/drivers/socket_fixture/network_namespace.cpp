/*
 * Moves the process into a fresh network namespace at each call and sets up links there through
 * the ip command. A caller that is not root first becomes root in a new user namespace, because
 * CLONE_NEWNET needs CAP_SYS_ADMIN. That step is taken once and holds for later calls.
 */
#include "platform/drivers/socket_fixture/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/files.h"

namespace kesta::test {
namespace {

bool inside_user_namespace = false;

bool write_proc(const char* path, const std::string& text) {
    FileDescriptor file{::open(path, O_WRONLY | O_CLOEXEC)};
    return file && write_all(file.get(), text);
}

/// Maps the caller's ids to root inside a new user namespace, which gives it the network capabilities there.
std::optional<std::string> become_root_inside() {
    // Read before unshare: until the maps are written, the new namespace shows the overflow ids
    // instead.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return std::string{"unshare(CLONE_NEWUSER): "} + std::strerror(errno);
    // An unprivileged gid_map is refused until setgroups is denied, so the order matters. For uid
    // 1000 the uid map is "0 1000 1": one id, 1000 outside and 0 inside.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"))
        return std::string{"user namespace maps: "} + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> enter_network_namespace() {
    if (!inside_user_namespace && geteuid() != 0) {
        if (auto why_not = become_root_inside()) return why_not;
        inside_user_namespace = true;
    }
    if (unshare(CLONE_NEWNET) != 0) return std::string{"unshare(CLONE_NEWNET): "} + std::strerror(errno);
    // Loopback starts down in a new namespace; this first use of ip also shows whether the command
    // works.
    if (!run_ip("link set lo up")) return std::string{"the ip command does not work here"};
    return std::nullopt;
}

bool namespaces_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view{ci} == "true";
}

bool run_ip(const std::string& arguments) {
    const std::string command = "ip " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A missing ip makes the shell exit with 127, which counts as failure here.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> make_veth_pair(const std::string& name, const std::string& peer) {
    if (!run_ip("link add " + name + " type veth peer name " + peer)) return "cannot make veth " + name;
    if (!run_ip("link set " + name + " up") || !run_ip("link set " + peer + " up")) return "cannot set " + name + " up";
    return std::nullopt;
}

}  // namespace kesta::test

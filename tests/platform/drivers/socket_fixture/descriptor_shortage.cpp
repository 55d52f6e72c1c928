/*
 * Lowers the soft descriptor limit to the lowest free number, runs both callbacks under it, then
 * puts the saved limit back.
 */
#include "platform/drivers/socket_fixture/descriptor_shortage.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kesta::test {

bool run_without_descriptors(const std::function<void()>& turn, const std::function<void()>& later) {
    constexpr int turns = 50;
    constexpr int seconds = 3;
    rlimit before{};
    if (getrlimit(RLIMIT_NOFILE, &before) != 0) return false;
    const int lowest_free = dup(0);
    if (lowest_free < 0) return false;
    close(lowest_free);
    rlimit none_left = before;
    // New descriptors take the lowest free number: with 0 to 6 open, a limit of 7 leaves none to
    // give.
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (setrlimit(RLIMIT_NOFILE, &none_left) != 0) return false;
    for (int i = 0; i < turns; ++i) turn();
    for (int i = 0; i < seconds; ++i) later();
    return setrlimit(RLIMIT_NOFILE, &before) == 0;
}

}  // namespace kesta::test

/*
 * Fills the call table with the streams client's functions and helpers, using thin wrappers to fix
 * the ioctl command or resource that a table entry does not take.
 */
#include "lib/assoc/system_calls.h"

namespace kesta::assoc {

namespace {

int push_module(int fd, const char* module) {
    return str_ioctl(fd, I_PUSH, module);
}

int flush_stream(int fd, int which) {
    return str_ioctl(fd, I_FLUSH, which);
}

int read_open_file_limit(rlimit* limit) {
    return getrlimit(RLIMIT_NOFILE, limit);
}

}  // namespace

SystemCalls streams_calls() {
    // The entries are positional, so their order must match the members of SystemCalls.
    return {str_open,      str_close,     str_stat,           push_module,          flush_stream,
            str_putmsg,    str_getmsg,    str_poll,           read_open_file_limit, str_putmsgs,
            str_open_node, str_put_chain, str_getmsg_and_next};
}

SystemCalls system_calls = streams_calls();

}  // namespace kesta::assoc

// stackplumbd: builds the stack's streams from its configuration at boot and takes them down at SIGTERM.
#include <csignal>

#include "base/files.h"
#include "programs/stackplumbd/daemon.h"

int main(int argc, char** argv) {
    // Its background process outlives its starter, whose pipes it must not keep open.
    kesta::close_inherited_descriptors();
    // A logging daemon that dies must not take the stack with it: a write to its mailbox then just fails.
    std::signal(SIGPIPE, SIG_IGN);
    kesta::plumb::DaemonLog log;
    return kesta::plumb::run_daemon(argc, argv, kesta::plumb::host_streams(), log);
}

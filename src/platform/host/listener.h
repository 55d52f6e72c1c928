// The host's listening socket: each program's connection becomes a session.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "base/files.h"
#include "platform/host/peer.h"
#include "platform/host/session.h"

namespace kesta::host {

class Listener {
public:
    /// Serves `socket`, a listening socket from `host_link::listen_for_streams`.
    Listener(asio::io_context& loop, FileDescriptor socket, SessionTable& sessions, PrivilegeRule rule);

    void start();
    void stop();

private:
    /// Accepts every connection waiting; false when the host has run short of descriptors or memory.
    bool accept_all();

    asio::io_context& loop_;
    asio::posix::stream_descriptor socket_;
    asio::steady_timer pause_;
    SessionTable& sessions_;
    PrivilegeRule rule_;
};

}  // namespace kesta::host

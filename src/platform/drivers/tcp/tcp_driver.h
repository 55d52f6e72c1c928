// /dev/tcp: the transport provider interface over non-blocking IPv4 TCP sockets, as a clone driver.
//
// Each stream carries one endpoint: bound, listening (several connection indications outstanding, answered by
// T_CONN_RES with the acceptor's id), or connected. A stream serves connection after connection, with a new
// socket each time. Received data goes up before the T_ORDREL_IND or T_DISCON_IND behind it; data written in one
// turn of the loop leaves in one system call; flow control holds both ways.
#pragma once

#include "platform/streams/registry.h"

namespace kesta::tcp {

/// The driver's linkage, named "tcp".
const streams::ModuleLinkage& tcp_driver();

}  // namespace kesta::tcp

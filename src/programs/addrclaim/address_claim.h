// addrclaim: binds an endpoint of the connectionless transport provider to the local node's address for one
// service, as its hosts and services files give it, and closes it again; the status tells whether the provider
// took the address.
#pragma once

namespace kesta::addrclaim {

/// The whole program: 0 when the bind succeeded, 1 on every failure, with its message on standard error.
int claim_address(int argc, char** argv);

}  // namespace kesta::addrclaim

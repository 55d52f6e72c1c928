// The registration of an endpoint's presentation address with the engine (event 0x4141).
#pragma once

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// Registers `address` for the ACSE service on `fd`; 0 with the granted SAP in `*sap`, or -1 with ap_errno set.
/// The answer is awaited also on a non-blocking endpoint.
int register_address(int fd, int* sap, long role, const CodedAddress& address);

}  // namespace kesta::assoc

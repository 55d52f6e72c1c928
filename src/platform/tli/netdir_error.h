// The name-to-address error as the framework keeps it, for the code that reports through it.
#pragma once

namespace kesta::tli {

/// Sets the calling thread's `_nderror`, and the process's for objects that read the plain variable.
void set_netdir_error(int error);

}  // namespace kesta::tli

// What the calls of this process have cost the host. libstreams offers this to the stack's own libraries and
// programs (the benchmark counts what one association costs with it); it is not part of the installed interface.
#pragma once

extern "C" {

/// Trips to the host since the process started.
struct str_host_calls {
    unsigned long calls;   ///< Requests sent and connections made to the host, every one.
    unsigned long waited;  ///< Of those, the ones whose answer the caller waited for.
};

/// The trips of this process so far, all its threads and streams together.
void str_host_call_count(str_host_calls* count);
}

// Several puts in one exchange with the host. libstreams offers this to the stack's own libraries, which put the
// messages of one of their calls together (libassoc: a value's blocks and their segments); it is not part of the
// installed interface, so programs keep to str_putmsg.
#pragma once

#include <kesta/streams.h>

extern "C" {

/// One message for `str_putmsgs`.
struct strmsg {
    const strbuf* ctlptr;
    const strbuf* dataptr;
};

/// Sends `count` messages in order, as that many calls of `str_putmsg` with `flags` would, each with all that such
/// a call does and answers, but in fewer exchanges with the host. It stops at the first that fails: 0 when all
/// went, else -1 with that one's errno. `*sent`, when `sent` is not null, is the number that went. The messages of
/// one request go on credit when the stream's credit admits them all; else they all go in one request that waits
/// for its answer. The parts are sent from the caller's buffers where they lie, not copied first, and are the
/// caller's again when the call returns.
int str_putmsgs(int fd, const strmsg* messages, int count, int flags, int* sent);
}

// A put and the read of the answer it brings, in one exchange with the host where the stream allows. libstreams
// offers this to the stack's own libraries (libassoc registers an endpoint's address with it, try after try); it is
// not part of the installed interface, so programs keep to str_putmsg and str_getmsg.
#pragma once

#include "kesta/streams.h"

extern "C" {

/// Puts the ordinary message of `put_control` and `put_data` as `str_putmsg` does, then reads the next message as a
/// blocking `str_getmsg` does, whatever the stream's mode, with no signal ending the wait. The read's result, or -1
/// with errno: `*put_failed`, when not null, is then 1 if the put itself failed.
int str_put_and_await(int fd, const struct strbuf* put_control, const struct strbuf* put_data,
                      struct strbuf* read_control, struct strbuf* read_data, int* flags, int* put_failed);
}

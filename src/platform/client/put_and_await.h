// A put and the read of the answer it brings, in one exchange with the host where the stream allows. libstreams
// offers this to the stack's own libraries (libassoc registers an endpoint's address with it, try after try); it is
// not part of the installed interface, so programs keep to str_putmsg and str_getmsg.
#pragma once

#include "kesta/streams.h"

extern "C" {

/// Puts the ordinary message of `put_control` and `put_data` as `str_putmsg` does, then reads the next message as a
/// blocking `str_getmsg` does, whatever the stream's mode, with no signal ending the wait. The read's result, or -1
/// with errno: `*put_failed`, when not null, is then 1 if the put itself failed. A read part whose `maxlen` is above
/// 0 and whose `buf` is null fails with EFAULT, as the put, before anything is sent.
int str_put_and_await(int fd, const struct strbuf* put_control, const struct strbuf* put_data,
                      struct strbuf* read_control, struct strbuf* read_data, int* flags, int* put_failed);
}

extern "C" {

struct strmsg;

/// The answer that ends a chain of puts: the one whose control part holds `length` octets (at most 12) equal to
/// `octets` at `offset`.
struct str_answer_test {
    int offset;
    int length;
    const char* octets;
};

/// Puts `count` ordinary messages one by one as `str_put_and_await` does each, reading each one's answer before
/// the next goes, and stops at the first answer that fails, leaves part of it at the head, or meets `test`, or at
/// the last; where the stream allows, all of it is one exchange with the host. The last read's result, or -1 with
/// errno; `*tried`, when not null, is the index of the message whose put or answer ended it, and `*put_failed`
/// says, as for `str_put_and_await`, whether that put failed.
int str_put_chain(int fd, const struct strmsg* messages, int count, const struct str_answer_test* test,
                  struct strbuf* read_control, struct strbuf* read_data, int* flags, int* tried, int* put_failed);
}

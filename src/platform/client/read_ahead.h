// A read that takes the next message of the same interaction with it. libstreams offers this to the stack's own
// libraries (libassoc reads the messages of an interaction one after another within one call); it is not part of
// the installed interface, so programs keep to str_getmsg.
#pragma once

#include <kesta/streams.h>

extern "C" {

/// What a first message must say for the next to be read with it, and the room for that next one.
struct str_next_read {
    int offset;            /* the octet of the first's control part that tells */
    int mask;              /* its bits that say that more of the same interaction follows */
    struct strbuf control; /* room for the next message's control part, and its length as read */
    struct strbuf data;    /* room for its data part, and its length as read */
    int read;              /* set to 1 when the next message was read, else 0 */
};

/// Reads as `str_getmsg` does. When the message was read whole, is not of high priority, and its control part
/// has a bit of `next->mask` set in its octet at `next->offset`, and the next message is at the head already, is
/// ordinary and fits whole in the rooms of `next` and in what the first left of `dataptr`'s room (which must not
/// be 0), that one is read too, in the same exchange with the host, into `next`. Nothing else is read: not across
/// the end of an interaction, never a message that is not there yet, never one of high priority. The two parts
/// of the first read take at most STR_MAX_DATA octets together, a data part being read in part to keep to it.
int str_getmsg_and_next(int fd, struct strbuf* ctlptr, struct strbuf* dataptr, int* flagsp, struct str_next_read* next);
}

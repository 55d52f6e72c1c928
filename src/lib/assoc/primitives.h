// The primitive layer: the statuses its routines report, the messages they put and get on the endpoint's stream,
// and the senders and decoders of each primitive. All work on the current endpoint of `ag_gcb`.
#pragma once

#include <kesta/assoc.h>
#include <kesta/streams.h>

#include <cstdint>

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// The status word of the primitive routines, passed by pointer; 0 is success.
namespace status {
inline constexpr int again = 1;            ///< the stream is flow-controlled
inline constexpr int abort_arrived = 2;    ///< an abort indication replaced the interaction being read
inline constexpr int user_error = 3;       ///< the call was refused with `ap_errno` set
inline constexpr int unknown_send = 4;     ///< no sender for the primitive
inline constexpr int unknown_receive = 5;  ///< no decoder for the primitive
inline constexpr int interrupted = 6;      ///< a signal interrupted the system call
inline constexpr int pending_abort = 240;  ///< the association is gone; the next ap_rcv says so
inline constexpr int fatal = 241;          ///< the library drops the association
inline constexpr int reg_cancelled = 242;  ///< the engine withdrew the registration
}  // namespace status

/// The most user data one message of the stream carries; longer data parts go down in segments.
inline constexpr int segment_room = 4096;

/// A sender or decoder of one primitive.
using PrimitiveFunction = int (*)(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);

/// Puts one message of the current endpoint's primitive, cutting a long data part into segments and skipping those
/// an earlier call already put; 0, or -1 with `*pstatus` set.
int putmsg(strbuf* control, strbuf* data, int* pstatus);

/// The endpoint of `fd` for ap_snd (with its `sptype`) or ap_rcv (with null); null with `ap_errno` and the
/// diagnostic set when it names none, has no environment or is unbound.
Ecb* exchanging_endpoint(int fd, const unsigned long* sptype);

/// Closes the descriptor of the current endpoint, whose registration the engine cancelled, and frees its record.
void close_cancelled(int fd);

/// Refuses a request made in a state that does not allow it: `ap_errno` code 1, status `user_error`.
int refuse_in_state(int* pstatus);

/// Sending and receiving of normal data.
int p_data_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_data_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);

}  // namespace kesta::assoc

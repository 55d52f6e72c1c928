// The primitive layer: the statuses its routines report, the messages they put and get on the endpoint's stream,
// and the senders and decoders of each primitive. All work on the current endpoint of `ag_gcb`.
#pragma once

#include <span>

#include <kesta/assoc.h>
#include <kesta/streams.h>

#include <cstdint>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/trace.h"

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

/// One message that `putmsg` is to put.
struct PendingPut {
    strbuf* control;
    strbuf* data;
};

/// Puts the messages of one primitive, their segments as `putmsg` cuts them, in one exchange with the host; the
/// `putmsg` calls that follow while it lives, one for each message and in the same order, take what became of
/// theirs instead of putting it again, so that each does and tells what it would have.
class PutAhead {
public:
    explicit PutAhead(std::span<const PendingPut> puts);
    ~PutAhead();
    PutAhead(const PutAhead&) = delete;
    PutAhead& operator=(const PutAhead&) = delete;
};

/// The endpoint of `fd` for ap_snd (with its `sptype`) or ap_rcv (with null); null with `ap_errno` and the
/// diagnostic set when it names none, has no environment or is unbound.
Ecb* exchanging_endpoint(int fd, const unsigned long* sptype);

/// Closes the descriptor of the current endpoint, whose registration the engine cancelled, and frees its record.
void close_cancelled(int fd);

/// Refuse a request: made in a state that does not allow it (`ap_errno` code 1), with AP_MORE but no user data
/// (code 2), or without its parameters (EFAULT). Status `user_error`, always -1.
int refuse_in_state(int* pstatus);
int refuse_more_without_data(int flags, int* pstatus);
int refuse_null_cdata(int* pstatus);

/// The entry lines of a sender: its arguments, then, after the primitive's own members, the user buffer, the state
/// and the status.
void trace_sender_arguments(const CallTrace& trace, const void* cdata, const ap_ubuf_t* ubuf, int flags);
void trace_sender_state(const CallTrace& trace, const ap_ubuf_t* ubuf, const int* pstatus);

/// The entry lines of a decoder: its arguments, the user buffer and the state.
void trace_decoder_arguments(const CallTrace& trace, const void* cdata, const ap_ubuf_t* ubuf);

/// The checks a sender makes first, in this order: its state allows the primitive, AP_MORE comes with user data,
/// and, when `needs_cdata`, the parameters are there. True, with the refusal made, when one fails.
bool refuse_request(bool allowed, const ap_ubuf_t* ubuf, int flags, const void* cdata, bool needs_cdata, int* pstatus);

/// The call carries user data.
inline bool has_user_data(const ap_ubuf_t* ubuf) {
    return ubuf && ubuf->len > 0;
}

/// The messages of a primitive with a one-octet parameter, whose user data may come over several calls with
/// AP_MORE: the A-RELEASE and P-TOKEN requests and responses.
struct ShortPrimitive {
    std::uint16_t event;
    bool acknowledged;  ///< the first message asks the engine to acknowledge the primitive
    std::uint8_t parameter;
    const char* sytype;  ///< the name the trace gives the user data
};

/// Puts the call's message of the primitive; 0 with `sstate` 0 when the primitive is complete, or 3 when more
/// user data follows; -1 with `*pstatus` set.
int send_short_primitive(const ShortPrimitive& primitive, ap_ubuf_t* ubuf, int flags, int* pstatus);

/// Hands over as much of the user data that came with the interaction's first message as `ubuf` holds, and
/// clears `revent` once nothing of the interaction is left.
void deliver_first_segment(ap_ubuf_t* ubuf, const char* sytype);

// The senders and decoders of each primitive, for the dispatch of ap_snd and ap_rcv.
int a_assoc_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_assoc_rsp(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_assoc_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_assoc_cnf(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_data_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_data_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_abort_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_pabort_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_abort_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_pabort_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_release_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_release_rsp(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_release_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int a_release_cnf(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_tokenplease_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_tokengive_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_tokenplease_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);
int p_tokengive_ind(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus);

/// Flushes the stream and puts an A-P-ABORT request with the reason and event of `cdata`, whatever the state;
/// 0, or -1 with `*pstatus` set.
int put_provider_abort(const ap_cdata_t& cdata, int* pstatus);

/// Fills the `pabort_ind` member from the private reason and the provider reason octets of an A-P-ABORT
/// indication; 0xFF and 0xFF give the library's own abort, source 2 and reason 0.
ap_cdata_t* pabind_rsn(ap_cdata_t* cdata, std::uint8_t priv_rsn, std::uint8_t rsn);

/// Delivers the tokens that came with the last P-DATA indication as a P-TOKEN-GIVE indication.
void pdtokengive_ind(unsigned long* sptype, ap_cdata_t* cdata, ap_ubuf_t* ubuf, int* flags);

}  // namespace kesta::assoc

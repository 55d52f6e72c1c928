// ap_snd: hands a request or response to its sender, keeps the record of a primitive sent over several calls, and
// commits the state it leads to; and the putting of one message on the stream, in segments when it is long.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/assoc/connection.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/few_or_many.h"
#include "lib/assoc/freeing.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

namespace type = opi::message_type;

// These two events make a message urgent. It is put with RS_HIPRI and its progress is kept in
// `asoff` instead of `soff`, so an abort can overtake a half-sent primitive without disturbing
// that one's offset.
constexpr std::uint16_t abort_request_event = 0x2403;
constexpr std::uint16_t provider_abort_request_event = 0x2420;
/// `Pi1` marks of a data unit, which belong only to the first segment of a message.
constexpr std::uint16_t first_segment_marks = 0x08 | 0x10 | 0x20 | 0x40;
// Cleared from the later segments, so that one message raises its event and asks for its
// acknowledgement once.
constexpr std::uint16_t first_segment_types = type::MSG_ACK | type::MSG_EVENT | type::MSG_DESTR | type::MSG_BUF2;

opi::MessageHeader& header_of(const strbuf* control) {
    return *reinterpret_cast<opi::MessageHeader*>(control->buf);
}

/// The messages that one message of the stream goes down as: itself when its data part fits in one, else its
/// segments, each under a control part of its own (the first under the whole one, the rest under the basic header
/// alone), each marked for its place. Those before `psoff` went in an earlier call and are left out. The lists lie
/// in place for the few segments of a value's block, so that a value costs the heap nothing.
class Segments {
public:
    // Cuts the data every `segment_room` octets, counting from its start on every call. `psoff` is
    // a sum of whole segment lengths, so it falls on a cut again, provided that a repeated call
    // brings the same data. The data octets are not copied: the pieces point into the caller's
    // buffer, which must outlive this object.
    Segments(const strbuf* control, const strbuf* data, int psoff)
        : count_(segment_count(data)),
          control_octets_(count_ > 1 ? static_cast<std::size_t>(control->len) + count_ * opi::basic_header_size : 0),
          pieces_(count_),
          messages_(count_) {
        const std::span<Piece> pieces = pieces_.elements();
        if (count_ == 1) {
            pieces[0] = {*control, data ? *data : strbuf{}};
            made_ = 1;
            // Keeps a message without a data part apart from one whose data part is empty;
            // messages() then gives a null data pointer.
            absent_data_ = !data;
            return;
        }
        // A copy, so that marking the segments leaves the caller's header as it was.
        opi::MessageHeader header = header_of(control);
        const std::uint16_t type = header.Type, pi1 = header.Pi1;
        // The control parts lie one after another in one area, of the size made for them above.
        char* next_control = control_octets_.elements().data();
        for (int total = 0; total < data->len;) {
            const int left = data->len - total;
            const int length = left < segment_room ? left : segment_room;
            // With two and a half rooms of data the lengths are one room, one room and half a
            // room, and `last` holds for the third. For exactly two rooms it holds for the second,
            // so no empty segment follows.
            const bool last = left <= segment_room;
            if (total == 0) {
                // This branch is reached only with at least two segments, so more is sure to
                // follow the first.
                header.Type = static_cast<std::uint16_t>(type | type::MSG_MORE);
            } else {
                // A later segment is a fragment. The last one keeps MSG_MORE if the caller's
                // message had it, because the user's next call continues the same primitive; those
                // in between get it in any case.
                std::uint16_t continued = static_cast<std::uint16_t>((type | type::MSG_FRAG) & ~first_segment_types);
                if (last && !(type & type::MSG_MORE))
                    continued = static_cast<std::uint16_t>(continued & ~type::MSG_MORE);
                if (!last) continued |= type::MSG_MORE;
                header.Type = continued;
                header.Pi1 = static_cast<std::uint16_t>(pi1 & ~first_segment_marks);
            }
            // Segments below the offset are still walked, so that the cuts and marks of the others
            // come out as they did in the earlier call.
            if (total >= psoff) {
                const int control_length = total == 0 ? control->len : static_cast<int>(opi::basic_header_size);
                std::memcpy(next_control, control->buf, static_cast<std::size_t>(control_length));
                // Must follow the copy of the control part, which brings the caller's unmarked
                // header with it. The parameters after the header stay as copied.
                std::memcpy(next_control, &header, sizeof header);
                pieces[made_++] = {{control_length, control_length, next_control}, {length, length, data->buf + total}};
                next_control += control_length;
            } else {
                // putmsg() needs this number to know that the message has begun even if nothing
                // more goes in this call.
                ++skipped_;
            }
            total += length;
        }
    }
    // The messages point to the pieces, and the pieces into `control_octets_`. A copy would still
    // point into the original, so copying is barred, and moving with it.
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;

    /// The messages to put, valid while this lives.
    std::span<const strmsg> messages() {
        // Filled in at each call from the pieces. Only the first `made_` entries are valid, fewer
        // than `count_` when segments were skipped.
        const std::span<strmsg> messages = messages_.elements();
        const std::span<const Piece> pieces = pieces_.elements();
        for (std::size_t k = 0; k < made_; ++k)
            messages[k] = {&pieces[k].control, absent_data_ ? nullptr : &pieces[k].data};
        return messages.first(made_);
    }
    // The index counts the messages to put, not the segments of the whole: with two skipped, piece
    // 0 is the third segment.
    const strbuf& piece(int index) const { return pieces_.elements()[static_cast<std::size_t>(index)].data; }
    strbuf control(int index) const { return pieces_.elements()[static_cast<std::size_t>(index)].control; }
    int skipped() const { return skipped_; }
    /// How many messages there are to put.
    std::size_t size() const { return made_; }

private:
    /// A message to put: its control part (the caller's, or one in `control_octets_`) and its data.
    struct Piece {
        strbuf control;
        strbuf data;
    };
    /// The segments of a value's block of 8192 octets, and room for their control parts.
    static constexpr std::size_t few_segments = 4;
    static constexpr std::size_t few_control_octets = 256;

    // Rounds up, so two full rooms and one octet more make three segments. Absent or empty data
    // still makes one message, as the control part has to go.
    static std::size_t segment_count(const strbuf* data) {
        if (!data || data->len <= segment_room) return 1;
        return static_cast<std::size_t>((data->len + segment_room - 1) / segment_room);
    }

    // Must stay declared before the lists, for their initializers read it and members are
    // initialized in order of declaration.
    std::size_t count_;
    FewOrMany<char, few_control_octets> control_octets_;
    FewOrMany<Piece, few_segments> pieces_;
    FewOrMany<strmsg, few_segments> messages_;
    std::size_t made_ = 0;
    int skipped_ = 0;
    bool absent_data_ = false;
};

/// Segments that one call of the library put ahead in a single exchange with the host, for the `putmsg` calls
/// that follow to take in turn, as if each had put its own: how many are left of those that went, and the errno of
/// the one that did not.
struct SentAhead {
    int segments = 0;
    bool stopped = false;
    // Meaningful only when `stopped` is set.
    int error = 0;
};
// Set by PutAhead, used up by put_segments() and dropped by ~PutAhead. While it holds a value,
// puts of this thread are answered from it with no look at descriptor or content, so the putmsg()
// calls must follow in the order in which the messages were put ahead.
thread_local std::optional<SentAhead> sent_ahead;

/// Puts `messages` in order, or takes them from those put ahead; `sent` counts those that went. False, with errno,
/// when one did not.
bool put_segments(int fd, std::span<const strmsg> messages, int priority, int& sent) {
    const int count = static_cast<int>(messages.size());
    if (sent_ahead) {
        // If four segments went ahead and two messages of three segments follow, the first takes
        // three and succeeds. The second gets one, fails with the kept errno, and so can resume
        // after that segment.
        sent = std::min(count, sent_ahead->segments);
        sent_ahead->segments -= sent;
        if (sent == count) return true;
        // EIO stands for a put that asks for more than was put ahead although nothing had stopped.
        // putmsg() treats it as fatal.
        errno = sent_ahead->stopped ? sent_ahead->error : EIO;
        return false;
    }
    if (system_calls.putmsgs && count > 1)
        return system_calls.putmsgs(fd, messages.data(), count, priority, &sent) == 0;
    // `sent` is the caller's counter and is left at the index of the message that failed, which
    // equals the number that went.
    for (sent = 0; sent < count; ++sent)
        if (system_calls.putmsg(fd, messages[sent].ctlptr, messages[sent].dataptr, priority) != 0) return false;
    return true;
}

bool is_abort(unsigned long sptype) {
    return sptype == A_ABORT_REQ || sptype == A_PABORT_REQ;
}

/// The sender of `sptype`; null when the library has none.
PrimitiveFunction sender_of(unsigned long sptype) {
    switch (sptype) {
    case P_DATA_REQ: return p_data_req;
    case P_TOKENGIVE_REQ: return p_tokengive_req;
    case P_TOKENPLEASE_REQ: return p_tokenplease_req;
    case A_ASSOC_REQ: return a_assoc_req;
    case A_ASSOC_RSP: return a_assoc_rsp;
    case A_RELEASE_REQ: return a_release_req;
    case A_RELEASE_RSP: return a_release_rsp;
    case A_ABORT_REQ:
    // The choice rests on `asevent`, which ap_snd has set to the primitive before it comes here.
    case A_PABORT_REQ: return ag_gcb.pecb->asevent == A_ABORT_REQ ? a_abort_req : a_pabort_req;
    default: return nullptr;
    }
}

int proc_snd(unsigned long sptype, void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("ai_proc_snd", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("sptype = 0x%X", sptype);
    trace.on_entry("flags = 0x%X", flags);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    if (ubuf) {
        trace.on_entry("ubuf->len = %d", ubuf->len);
        trace.on_entry("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    }
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    PrimitiveFunction sender = sender_of(sptype);
    if (!sender) {
        *pstatus = status::unknown_send;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; *pstatus = AD_SND_REJ_PRIM", ecb.fd, sptype, ecb.env.ap_state);
        note("primitive not supported");
        return trace.fail(false);
    }
    int result = 0;
    // The return value is dropped and `result` alone decides. A sender therefore has to set a
    // status whenever it fails, or its failure would pass for success.
    sender(cdata, ubuf, flags, &result);
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", result);
    if (result == 0) return trace.exit(0);
    *pstatus = result;
    return trace.fail(false);
}

/// `proc_snd`, where memory that runs short gives the association up as any other failure of the library does.
int dispatch_send(unsigned long sptype, void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    // ap_snd has C linkage and its callers expect a return code, so the exception is turned into a
    // status here.
    try {
        return proc_snd(sptype, cdata, ubuf, flags, pstatus);
    } catch (const std::bad_alloc&) {
        const Ecb& ecb = *ag_gcb.pecb;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X", ecb.fd, sptype, ecb.env.ap_state);
        note("malloc() failed");
        *pstatus = status::fatal;
        return -1;
    }
}

/// Forgets a primitive that its first call left wholly unsent, so that another may follow.
void release_unsent(Ecb& ecb, unsigned long sptype) {
    // Zero state and offset mean that nothing of the primitive has reached the stream. If the
    // event stayed recorded, ap_snd would refuse any other primitive with AP_BADPRIM. For a normal
    // primitive `snd_cont` must be clear as well, since it marks a message as begun.
    if (is_abort(sptype) && ecb.asevent == sptype && ecb.asstate == 0 && ecb.asoff == 0) {
        ecb.asevent = 0;
    } else if (!is_abort(sptype) && ecb.sevent == sptype && ecb.sstate == 0 && ecb.soff == 0 &&
               !ecb.has(ecb_flag::snd_cont)) {
        ecb.sevent = 0;
    }
}

/// Acts on the status of a failed sender; always -1.
int fail_send(const CallTrace& trace, Ecb& ecb, int fd, unsigned long sptype, int result, bool first_call) {
    // Read up front because the cancel case frees the ECB.
    long state = ecb.env.ap_state;
    switch (result) {
    case status::again:
        // The recorded event, state and offset are kept, so the user has to repeat the call with
        // the same primitive, and it resumes where it stopped.
        ap_errno = AP_AGAIN;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = AP_AGAIN", fd, sptype, state);
        note(nullptr);
        trace.warn();
        break;
    case status::interrupted:
        ap_errno = EINTR;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = EINTR", fd, sptype, state);
        note(nullptr);
        trace.warn();
        break;
    case status::unknown_send:
        ap_errno = AP_BADPRIM;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = AP_BADPRIM", fd, sptype, state);
        if (first_call) release_unsent(ecb, sptype);
        break;
    case status::user_error:
        // `ap_errno` was set by whoever found the error and is left as it is.
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = 0x%X", fd, sptype, state, ap_errno);
        if (first_call) release_unsent(ecb, sptype);
        break;
    case status::pending_abort:
        // No mark is set here, as putmsg() sets `abort_pending` itself when it meets ENXIO.
        ap_errno = AP_HANGUP;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = AP_HANGUP", fd, sptype, state);
        note("connection aborted; a_pabort_ind in next ap_rcv()");
        break;
    case status::reg_cancelled:
        ap_errno = AP_BADF;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = AP_BADF", fd, sptype, state);
        note("fd closed because of registration cancel");
        // Comes last, because the ECB is gone afterwards and `ecb` must not be used again.
        close_cancelled(fd);
        break;
    default:
        ap_errno = AP_HANGUP;
        detail("fd = %d: sptype = 0x%X; ap_state = 0x%X; ap_errno = AP_HANGUP; status = 0x%X", fd, sptype, state,
               result);
        note("connection aborted; a_pabort_ind in next ap_rcv()");
        // From here on ap_snd refuses every call on the endpoint with AP_HANGUP while the mark
        // stands.
        set_pending(ecb_flag::abort_pending);
        pabort_down();
        break;
    }
    return trace.fail();
}

}  // namespace

// The order matters. The flush needs the descriptor open, and the marks are cleared while the ECB
// still exists. The endpoint is forgotten before the close, since the system may give the same
// number out again at once.
void close_cancelled(int fd) {
    system_calls.flush(fd, FLUSHRW);
    clear_pending(ecb_flag::abort_pending);
    clear_pending(ecb_flag::event_pending);
    --ag_gcb.cepcnt;
    free_ecb();
    forget_endpoint(fd);
    system_calls.close(fd);
}

Ecb* exchanging_endpoint(int fd, const unsigned long* sptype) {
    // The diagnostics of ap_snd name the primitive, those of ap_rcv only the descriptor; made only for a refusal.
    auto named = [&] {
        return sptype ? fmt::sprintf("fd = %d: sptype = 0x%X", fd, *sptype) : fmt::sprintf("fd = %d", fd);
    };
    const char* joint = sptype ? "; " : ": ";
    // Before the library is initialized no lookup is made, and the user gets the same AP_BADF as
    // for an unknown descriptor.
    Ecb* ecb = ag_gcb.lib_init ? lookup(fd) : nullptr;
    if (!ecb) {
        ap_errno = AP_BADF;
        detail("%s", named());
        note("invalid fd");
    } else if (!ecb->has(ecb_flag::env_init)) {
        ap_errno = library_error(6);
        detail("%s%senv_init = %d", named(), joint, 0);
        note("environment not initialized");
        ecb = nullptr;
    } else if (ecb->env.ap_state == AP_UNBOUND) {
        ap_errno = library_error(1);
        detail("%s%sap_state = AP_UNBOUND", named(), joint);
        note("invalid state");
        ecb = nullptr;
    }
    return ecb;
}

// `pstatus` tells ap_snd that the user is at fault, which keeps the association alive, and
// `ap_errno` tells the user why. The result is -1 in every case.
int refuse_in_state(int* pstatus) {
    *pstatus = status::user_error;
    ap_errno = library_error(1);
    detail("fd = %d: ap_state = 0x%X", ag_gcb.pecb->fd, ag_gcb.pecb->env.ap_state);
    note("unexpected primitive under this state");
    return -1;
}

void trace_sender_arguments(const CallTrace& trace, const void* cdata, const ap_ubuf_t* ubuf, int flags) {
    trace.on_entry("fd = %d", ag_gcb.pecb->fd);
    trace.on_entry("flags = 0x%X", flags);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
}

// Apart from trace_sender_arguments() so that a sender can trace its own parameters between the
// two, as the release senders do.
void trace_sender_state(const CallTrace& trace, const ap_ubuf_t* ubuf, const int* pstatus) {
    if (ubuf) {
        trace.on_entry("ubuf->len = %d", ubuf->len);
        trace.on_entry("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    }
    trace.on_entry("ap_state = 0x%X", ag_gcb.pecb->env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
}

int refuse_more_without_data(int flags, int* pstatus) {
    const Ecb& ecb = *ag_gcb.pecb;
    *pstatus = status::user_error;
    ap_errno = library_error(2);
    detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
    note("AP_MORE without user data");
    return -1;
}

int refuse_null_cdata(int* pstatus) {
    const Ecb& ecb = *ag_gcb.pecb;
    *pstatus = status::user_error;
    // Sets errno too, unlike the other refusals here.
    errno = EFAULT;
    ap_errno = EFAULT;
    detail("fd = %d: ap_state = 0x%X", ecb.fd, ecb.env.ap_state);
    note("unexpected NULL cdata");
    return -1;
}

// True means refused, with the status and `ap_errno` set. The first failed test decides: a null
// `cdata` in a wrong state is reported as the wrong state, not as EFAULT.
bool refuse_request(bool allowed, const ap_ubuf_t* ubuf, int flags, const void* cdata, bool needs_cdata, int* pstatus) {
    if (!allowed)
        refuse_in_state(pstatus);
    else if ((flags & AP_MORE) && !has_user_data(ubuf))
        refuse_more_without_data(flags, pstatus);
    else if (needs_cdata && !cdata)
        refuse_null_cdata(pstatus);
    else
        return false;
    return true;
}

// Sends one call's share of a primitive whose only parameter is a single octet. The first call
// sends header, octet and any data under the event; later calls send the bare header with their
// data as fragments. `sstate` carries the position between calls: 0 before the first and after the
// last, 3 in between.
int send_short_primitive(const ShortPrimitive& primitive, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    Ecb& ecb = *ag_gcb.pecb;
    constexpr std::size_t first_control_size = opi::basic_header_size + 2;
    constexpr int data_continues = 3;
    unsigned char control[first_control_size] = {};
    opi::MessageHeader& header = *reinterpret_cast<opi::MessageHeader*>(control);
    // Starts out as a message with more to follow; the mark is taken off below when this call is
    // the last.
    header.Type = type::MSG_OSIPI | type::MSG_MORE;
    header.Event = primitive.event;
    strbuf control_part{sizeof control, static_cast<int>(opi::basic_header_size), reinterpret_cast<char*>(control)};
    auto put = [&](strbuf* data) {
        if (putmsg(&control_part, data, pstatus) == 0) return true;
        if (*pstatus != status::again && *pstatus != status::interrupted) detail("ai_putmsg() failed");
        return false;
    };
    if (ecb.sstate == 0) {
        header.Type |= type::MSG_EVENT;
        if (primitive.acknowledged) header.Type |= type::MSG_ACK;
        // The parameter octet counts as part of the control part in the first message alone; later
        // ones end at the basic header.
        control_part.len = sizeof control;
        control[opi::basic_header_size] = primitive.parameter;
        // A call repeated after a partial put still has the mark set. Left standing, it would make
        // the test below add MSG_FRAG to the message that opens the primitive.
        ecb.flags &= ~ecb_flag::snd_cont;
        if (!has_user_data(ubuf)) {
            header.Type &= static_cast<std::uint16_t>(~type::MSG_MORE);
            if (!put(nullptr)) return -1;
            // putmsg() sets the mark after every successful put, but this primitive is complete.
            ecb.flags &= ~ecb_flag::snd_cont;
            return 0;
        }
    }
    // Only a continuing call gets this far without data, as a first call has returned above. It
    // cannot close the primitive with an empty part, and the fatal status gives the association
    // up.
    if (!has_user_data(ubuf)) {
        *pstatus = status::fatal;
        detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
        note("missing user data; ubuf = NULL or ubuf->len = 0");
        return -1;
    }
    if (ecb.has(ecb_flag::snd_cont)) header.Type |= type::MSG_FRAG;
    if (!(flags & AP_MORE)) header.Type &= static_cast<std::uint16_t>(~type::MSG_MORE);
    strbuf data{0, static_cast<int>(ubuf->len), reinterpret_cast<char*>(ubuf->buf)};
    // On failure `sstate` stays as it was, so a repeated call builds the same message and putmsg()
    // goes on from its offset.
    if (!put(&data)) return -1;
    dump_user_data(primitive.sytype, ubuf->buf, ubuf->len, AP_TRACE_ARGS);
    if (flags & AP_MORE) {
        // Any non-zero value would tell the senders that the primitive is open and its parameters
        // have gone.
        ecb.sstate = data_continues;
    } else {
        ecb.flags &= ~ecb_flag::snd_cont;
        ecb.sstate = 0;
    }
    return 0;
}

// Puts the messages of several coming putmsg() calls in one exchange and leaves the result in
// `sent_ahead`. It reports no failure itself: the putmsg() call whose message did not go reports
// it. When it returns early, the record stays empty and those calls put their messages themselves.
PutAhead::PutAhead(std::span<const PendingPut> puts) {
    if (!system_calls.putmsgs || puts.empty()) return;
    // One message that is not cut into segments is put by its own `putmsg`: there is nothing to put ahead of it.
    if (puts.size() == 1 && (!puts.front().data || puts.front().data->len <= segment_room)) return;
    Ecb& ecb = *ag_gcb.pecb;
    // The first message decides the priority and the offset for the whole batch.
    const std::uint16_t event = header_of(puts.front().control).Event;
    const bool urgent = event == abort_request_event || event == provider_abort_request_event;
    auto put_all = [&](std::span<const strmsg> messages) {
        int sent = 0;
        const bool stopped = system_calls.putmsgs(ecb.fd, messages.data(), static_cast<int>(messages.size()),
                                                  urgent ? RS_HIPRI : 0, &sent) != 0;
        // errno has to be taken right after the put, before another call can change it.
        sent_ahead = SentAhead{sent, stopped, errno};
    };
    // Messages that each go whole, as those of a primitive's set-up do, are put as they stand.
    constexpr std::size_t few = 16;
    const auto whole = [](const PendingPut& put) { return !put.data || put.data->len <= segment_room; };
    // An uncut message goes whole or not at all, so there is no offset to resume from and no
    // control part to build.
    if (puts.size() <= few && std::ranges::all_of(puts, whole)) {
        std::array<strmsg, few> messages;
        for (std::size_t k = 0; k < puts.size(); ++k) messages[k] = {puts[k].control, puts[k].data};
        put_all(std::span{messages}.first(puts.size()));
        return;
    }
    // The first may continue one that an earlier call left half put; the others start afresh. Each lies where it
    // is made, in place for the few messages of a value.
    constexpr std::size_t few_puts = 4;
    // Segments can be neither copied nor moved, so each is built inside its optional. The vector
    // has its full size from the start for the same reason.
    std::array<std::optional<Segments>, few_puts> few_segments;
    std::vector<std::optional<Segments>> many_segments(puts.size() > few_puts ? puts.size() : 0);
    const std::span<std::optional<Segments>> segments =
        many_segments.empty() ? std::span{few_segments}.first(puts.size()) : std::span{many_segments};
    std::size_t count = 0;
    for (std::size_t k = 0; k < puts.size(); ++k) {
        segments[k].emplace(puts[k].control, puts[k].data, k == 0 ? (urgent ? ecb.asoff : ecb.soff) : 0);
        count += segments[k]->size();
    }
    // With three segments of which two went earlier, one is left, and the following putmsg() can
    // put that one itself.
    if (count < 2) return;
    const FewOrMany<strmsg, few> message_list{count};
    const std::span<strmsg> messages = message_list.elements();
    std::size_t placed = 0;
    // The collected entries point into `segments`, which has to live until put_all() returns.
    for (std::optional<Segments>& message : segments)
        for (const strmsg& part : message->messages()) messages[placed++] = part;
    put_all(messages);
}

PutAhead::~PutAhead() {
    // What is left over must not answer a later, unrelated put, so the object has to live exactly
    // as long as the putmsg() calls it serves.
    sent_ahead.reset();
}

// Puts one message, whole or in segments, and keeps the progress in the ECB. Success returns 0
// with the offset back at 0. Failure sets `*pstatus` from errno and leaves the offset after the
// last segment that went, so that the same call can be repeated.
int putmsg(strbuf* control, strbuf* data, int* pstatus) {
    CallTrace trace("ai_putmsg", false);
    Ecb& ecb = *ag_gcb.pecb;
    opi::MessageHeader& header = header_of(control);
    const std::uint16_t event = header.Event;
    const bool urgent = event == abort_request_event || event == provider_abort_request_event;
    const int priority = urgent ? RS_HIPRI : 0;
    // A reference, so the changes below are kept in the ECB for the next call.
    int& psoff = urgent ? ecb.asoff : ecb.soff;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("ctlptr = 0x%X", reinterpret_cast<std::uintptr_t>(control));
    trace.on_entry("ctlptr->len = %d", control->len);
    trace.on_entry("ctlptr->buf = 0x%X", reinterpret_cast<std::uintptr_t>(control->buf));
    trace.on_entry("dataptr = 0x%X", reinterpret_cast<std::uintptr_t>(data));
    if (data) {
        trace.on_entry("dataptr->len = %d", data->len);
        trace.on_entry("dataptr->buf = 0x%X", reinterpret_cast<std::uintptr_t>(data->buf));
    }
    trace.on_entry("*psoff = %d", psoff);
    trace.on_entry("Event = 0x%X", event);
    trace.on_entry("Type = 0x%X", header.Type.value());
    trace.on_entry("flags = 0x%X", priority);
    trace.on_entry("sptype = 0x%X", ecb.asevent ? ecb.asevent : ecb.sevent);
    trace.on_entry("sstate = 0x%X", ecb.asevent ? ecb.asstate : ecb.sstate);
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    const bool internal = tracing(AP_TRACE_INTERNAL);
    auto show_data = [&](const char* title, const strbuf& part) {
        if (!internal) return;
        const int shown = part.len < ap_trace_max_udata ? part.len : ap_trace_max_udata;
        fmt::fprintf(ap_trace_fp, " >  %s = (%d/%d)\n", title, shown, part.len);
        hex_dump(reinterpret_cast<const unsigned char*>(part.buf), shown, 4);
    };
    // The control part may be shorter than the receive side's area, so only what it holds is shown.
    auto show_control = [&](const unsigned char* octets, int length) {
        print_message_header(octets);
        const int parameters = length - static_cast<int>(opi::basic_header_size);
        if (parameters > 0) hex_dump(octets + opi::basic_header_size, parameters, 4);
    };
    if (internal) {
        std::fputs("primitive header and parms area\n", ap_trace_fp);
        show_control(reinterpret_cast<const unsigned char*>(control->buf), control->len);
    }

    auto failed = [&]() {
        // Taken first, since the tracing below may change errno.
        int error = errno;
        switch (error) {
        case EAGAIN:
            *pstatus = status::again;
            detail("fd = %d: Event = 0x%X; putmsg() = -1; errno = EAGAIN", ecb.fd, event);
            trace.warn();
            break;
        case EINTR:
            *pstatus = status::interrupted;
            detail("fd = %d: Event = 0x%X; putmsg() = -1; errno = EINTR", ecb.fd, event);
            trace.warn();
            break;
        case ENXIO:
            *pstatus = status::pending_abort;
            // The stream is gone, so later ap_snd calls are to be refused until the user has
            // fetched the abort with ap_rcv.
            set_pending(ecb_flag::abort_pending);
            detail("fd = %d: Event = 0x%X; putmsg() = -1; errno = 0x%X", ecb.fd, event, error);
            break;
        default:
            *pstatus = status::fatal;
            detail("fd = %d: Event = 0x%X; putmsg() = -1; errno = 0x%X", ecb.fd, event, error);
            break;
        }
        note(nullptr);
        trace.on_exit("*psoff = %d", psoff);
        trace.on_exit("*pstatus = 0x%X", *pstatus);
        return trace.fail(false);
    };

    if (!data || data->len <= segment_room) {
        strmsg whole{control, data};
        int sent = 0;
        if (!put_segments(ecb.fd, {&whole, 1}, priority, sent)) return failed();
        if (data && data->len > 0) show_data("dataptr->buf", *data);
        // Tells send_short_primitive() that a further part of the primitive is a fragment.
        ecb.flags |= ecb_flag::snd_cont;
        psoff = 0;
        trace.on_exit("*psoff = %d", psoff);
        trace.on_exit("*pstatus = 0x%X", *pstatus);
        return trace.exit(0);
    }

    Segments segments{control, data, psoff};
    int sent = 0;
    const bool stopped = !put_segments(ecb.fd, segments.messages(), priority, sent);
    // Kept aside because the tracing in the loop may overwrite it before failed() reads it.
    const int error = errno;
    for (int i = 0; i < sent; ++i) {
        const strbuf& piece = segments.piece(i);
        // Suppose two of three segments go and then the stream is full: the offset stands at two
        // rooms and the status is `again`. The repeated call skips those two, puts the third and
        // sets the offset back to 0.
        psoff += piece.len;
        if (internal) {
            std::fputs("subdivided data:\n", ap_trace_fp);
            const strbuf& piece_control = segments.control(i);
            show_control(reinterpret_cast<const unsigned char*>(piece_control.buf), piece_control.len);
            show_data("databuf.buf", piece);
        }
    }
    // A segment that went, or one passed over as gone before, marks the message as begun.
    if (segments.skipped() + sent > 0) ecb.flags |= ecb_flag::snd_cont;
    errno = error;
    if (stopped) return failed();
    psoff = 0;
    trace.on_exit("*psoff = %d", psoff);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc

using namespace kesta::assoc;

// Checks the endpoint, records which primitive is in progress, lets its sender put this call's
// share, and commits the new state once a call without AP_MORE has succeeded. An abort has its own
// event, state and offset, which is why it may cut into a half-sent primitive.
extern "C" KESTA_ASSOC_EXPORT int ap_snd(int fd, unsigned long sptype, void* cdata, ap_ubuf_t* ubuf, int flags) {
    CallTrace trace("ap_snd", true);
    trace.argument("fd = %d", fd);
    trace.argument("sptype = 0x%X", sptype);
    trace.argument("flags = 0x%X", flags);
    trace.argument("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.argument("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    if (ubuf) {
        trace.argument("ubuf->len = %d", ubuf->len);
        trace.argument("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    }
    Ecb* found = exchanging_endpoint(fd, &sptype);
    if (!found) return trace.fail();
    Ecb& ecb = *found;
    trace.argument("ap_mstate = 0x%X", ecb.env.ap_mstate);
    trace.argument("ap_state = 0x%X", ecb.env.ap_state);
    // Holds for aborts too: the pending indication has to be received first.
    if (ecb.has(ecb_flag::abort_pending)) {
        ap_errno = AP_HANGUP;
        detail("fd = %d: sptype = 0x%X; pabort_up = %d", fd, sptype, 1);
        note("AP_HANGUP; post ap_rcv() for a_pabort_ind");
        return trace.fail();
    }
    bool first_call = false;
    // Looked at before the normal primitive, so once an abort has begun nothing but its own
    // continuation is let through.
    if (ecb.asevent != 0) {
        if (sptype != ecb.asevent) {
            ap_errno = AP_BADPRIM;
            detail("fd = %d: asevent = 0x%X; sptype = 0x%X", fd, ecb.asevent, sptype);
            note("no preemption in middle of an abort/pabort primitive");
            return trace.fail();
        }
    } else if (sptype == A_ABORT_REQ || sptype == A_PABORT_REQ) {
        // `sevent`, `sstate` and `soff` stay untouched here, even if a normal primitive is half
        // sent.
        ecb.asevent = sptype;
        ecb.asstate = 0;
        ecb.asoff = 0;
        first_call = true;
    } else if (ecb.sevent != 0) {
        if (sptype != ecb.sevent) {
            ap_errno = AP_BADPRIM;
            detail("fd = %d: sevent = 0x%X; sptype = 0x%X", fd, ecb.sevent, sptype);
            note("no preemption allowed for normal primitive");
            return trace.fail();
        }
    } else {
        // Recorded before the sender runs, because the senders read `sstate` and putmsg() reads
        // `soff`. If the first call is refused with nothing sent, release_unsent() takes the
        // record back.
        ecb.sevent = sptype;
        ecb.sstate = 0;
        ecb.soff = 0;
        first_call = true;
    }

    int result = 0;
    if (dispatch_send(sptype, cdata, ubuf, flags, &result) != 0)
        return fail_send(trace, ecb, fd, sptype, result, first_call);

    // The primitive is still open: `ap_state` keeps its old value, so the sender's state test
    // passes again, and the event stays recorded, so the next call must name the same primitive.
    if (flags & AP_MORE) {
        ecb.env.ap_mstate |= send_more_open;
        return trace.exit(0);
    }
    if (ecb.snxap_state == AP_IDLE) {
        clean_conn();
        ecb.env.ap_state = AP_IDLE;
    } else {
        // Opens the way for another primitive; while `sevent` is set, ap_snd accepts no other
        // normal one.
        ecb.sevent = 0;
        ecb.sstate = 0;
        ecb.env.ap_mstate &= ~send_more_open;
        // The sender has left the next state in `snxap_state`; this is where it takes effect.
        ecb.env.ap_state = ecb.snxap_state;
    }
    if (tracing(AP_TRACE_RESULTS)) {
        if (ubuf) trace.result("ubuf->len = %d", ubuf->len);
        trace.result("ap_mstate = 0x%X", ecb.env.ap_mstate);
        trace.result("ap_state = 0x%X", ecb.env.ap_state);
    }
    return trace.exit(0);
}

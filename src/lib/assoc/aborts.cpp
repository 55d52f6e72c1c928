// Ending an association abruptly: the A-ABORT request with the association's context identifier list and the
// user's abort data, the A-P-ABORT request, and the two abort indications.
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "base/octet_reader.h"
#include "base/octets.h"
#include "lib/assoc/connection.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

namespace type = opi::message_type;

// `a_abort_req` puts the first of these in the `Event` field of its messages, `put_provider_abort`
// the second.
constexpr std::uint16_t abort_event = 0x2403, provider_abort_event = 0x2420;
// The value of `Ecb::asstate` while the user data of an A-ABORT is going out. It outlives the
// call, so a later `a_abort_req` goes straight to the data; 0 means that no send is under way.
constexpr int abort_data_step = 3;
/// The reasons of an ARP PPDU (ISO 8823 clause 8.4.2) and the event identifiers it may name.
constexpr long max_abort_reason = 6, max_event_identifier = 32;
// Stands for an absent reason or event in both directions. It lies above both limits, 6 and 32, so
// it cannot be mistaken for a valid value.
constexpr std::uint8_t no_value = 0xff;
/// `Pi1` of an A-P-ABORT indication that reports an exception of the session.
constexpr std::uint16_t exception_report = 3;

/// The abstract syntax of ACSE, 2.2.1.0.1, as the contents octets of its identifier.
constexpr std::uint8_t acse_syntax[] = {0x52, 0x01, 0x00, 0x01};

/// One item of a coded definition or result list.
struct ContextItem {
    // The two octets of the context identifier, kept as they arrived: they are only compared and
    // copied, never joined into a number.
    std::uint8_t id_high = 0, id_low = 0;
    // Only bit 0x80 is looked at. An item without it makes either list function give up, except
    // that `identifier_list` skips the ACSE item before looking.
    std::uint8_t marker = 0;
    // Both spans point into the list being read and own nothing, so an item is good only as long
    // as that list.
    OctetSpan abstract_syntax;
    OctetSpan transfer_syntaxes;  ///< the entries [00][L][L octets], back to back
};

/// Reads an item; empty when it breaks the form. Lengths are signed octets, as the presentation entity reads them.
std::optional<ContextItem> read_item(OctetReader& in) {
    // Worked example: 0D 00 00 01 80 04 52 01 00 01 00 02 51 01. The length 13 covers five fixed
    // octets, four of abstract syntax and a transfer syntax entry of four. The result has
    // identifier 00 01, marker 0x80, the ACSE syntax and the entry 00 02 51 01.
    auto length = in.u8();
    // Five octets are the least an item can hold: form, two identifier octets, marker and syntax
    // length. A length above 127 would be negative as a signed octet.
    if (!length || *length > 127 || *length < 5) return std::nullopt;
    auto body = in.take(*length);
    if (!body) return std::nullopt;
    // Reading goes on inside the body alone, so a wrong inner length cannot run into the next item
    // of the list.
    OctetReader item(*body);
    ContextItem out;
    auto form = item.u8();
    // The declarators of one declaration are evaluated from left to right, so these reads follow
    // the order of the octets.
    auto high = item.u8(), low = item.u8(), marker = item.u8(), syntax_length = item.u8();
    if (!form || *form != 0 || !high || !low || !marker || !syntax_length || *syntax_length > 127) return std::nullopt;
    auto syntax = item.take(*syntax_length);
    if (!syntax) return std::nullopt;
    // The transfer syntaxes are taken unchecked and may be empty; `identifier_list` checks their
    // form when it walks them.
    out = {*high, *low, *marker, *syntax, item.take_rest()};
    return out;
}

bool is_acse(const ContextItem& item) {
    // The sizes are compared first, so that `memcmp` never reads past a shorter syntax and a
    // longer one with the same beginning does not match.
    return item.abstract_syntax.size() == sizeof acse_syntax &&
           std::memcmp(item.abstract_syntax.data(), acse_syntax, sizeof acse_syntax) == 0;
}

/// The identifier of the ACSE context in the definition list.
std::optional<std::pair<std::uint8_t, std::uint8_t>> find_acse_identifier(OctetSpan list) {
    OctetReader in(list);
    while (!in.empty()) {
        auto item = read_item(in);
        // One malformed or unmarked item ahead of ACSE's ends the search without a result. Items
        // behind ACSE's are not looked at.
        if (!item || !(item->marker & 0x80)) return std::nullopt;
        if (is_acse(*item)) return std::pair{item->id_high, item->id_low};
    }
    return std::nullopt;
}

/// The context identifier list of `list`: an entry [L + 4][identifier][00][L][syntax] for each transfer syntax of
/// every context but ACSE's. Empty when the list breaks the form.
std::optional<Octets> identifier_list(OctetSpan list, std::pair<std::uint8_t, std::uint8_t> acse) {
    Octets out;
    OctetReader in(list);
    while (!in.empty()) {
        auto item = read_item(in);
        if (!item) return std::nullopt;
        // ACSE is recognised by its identifier, not its syntax, and before the marker is tested,
        // so its item is left out whatever its marker says.
        if (item->id_high == acse.first && item->id_low == acse.second) continue;
        if (!(item->marker & 0x80)) return std::nullopt;
        OctetReader entries(item->transfer_syntaxes);
        while (!entries.empty()) {
            auto form = entries.u8();
            auto length = entries.u8();
            // The limit of 127 also keeps `*length + 4` at 131 or less, so the cast to one octet
            // below loses nothing.
            if (!form || *form != 0 || !length || *length > 127) return std::nullopt;
            auto syntax = entries.take(*length);
            if (!syntax) return std::nullopt;
            // The leading octet counts what follows it: two identifier octets, the zero, the
            // length and the syntax. Context 00 03 with transfer syntax 51 01 gives 06 00 03 00 02
            // 51 01. A context with two transfer syntaxes gives two entries with the same
            // identifier.
            out.insert(out.end(), {static_cast<std::uint8_t>(*length + 4), item->id_high, item->id_low, 0, *length});
            out.insert(out.end(), syntax->begin(), syntax->end());
        }
    }
    // A list that names only ACSE gives an empty but present value, which `build_cil` tells apart
    // from a malformed list.
    return out;
}

/// Builds the context identifier list of the association: from the definition list while it is being set up,
/// else from the result list. Empty, with the reason in the diagnostic, when there is none to send.
std::optional<Octets> build_cil() {
    CallTrace trace("ai_build_cil", false);
    Ecb& ecb = *ag_gcb.pecb;
    const ApEnvironment& env = ecb.env;
    const long state = env.ap_state;
    trace.on_entry("setflags.pcdl = %d", env.has(AP_PCDL) ? 1 : 0);
    trace.on_entry("setflags.pcdrl = %d", env.has(AP_PCDRL) ? 1 : 0);
    // Common end of the failures that have a reason to note: it marks the trace as failed and
    // yields the empty result, while the caller's status and `ap_errno` stay as they are.
    auto fail = [&](const char* why) -> std::optional<Octets> {
        note(why);
        trace.fail(false);
        return std::nullopt;
    };
    // A negative `len` would turn into a huge size here, so both lists are tested for `len > 0`
    // before they get this far.
    auto span_of = [](const CodedValue& value) { return OctetSpan(value.buf, static_cast<std::size_t>(value.len)); };
    // The definition list is needed in every state, even when the result list is the source,
    // because the ACSE identifier is looked up only in it.
    if (!env.has(AP_PCDL) || env.pcdl.len <= 0) {
        detail("fd = %d: ap_state = 0x%X, setflags.pcdl = 0", ecb.fd, state);
        return fail("ap_pcdl should have been set");
    }
    auto acse = find_acse_identifier(span_of(env.pcdl));
    if (!acse) {
        detail("fd = %d: ap_state = 0x%X", ecb.fd, state);
        return fail("failed to locate ACSE's Context Id from ap_pcdl");
    }
    const CodedValue* source = nullptr;
    // While the confirmation is awaited the definition list is used even if a result list is set;
    // while the response is awaited, only as long as none is set. In every other state the result
    // list must be there and not be empty.
    if (state == AP_WAIT_ASSOC_CNF || (state == AP_WAIT_ASSOC_RSP && !env.has(AP_PCDRL)))
        source = &env.pcdl;
    else if (env.has(AP_PCDRL) && env.pcdrl.len > 0)
        source = &env.pcdrl;
    if (!source) {
        detail("fd = %d: ap_state = 0x%X, setflags.pcdrl = 0", ecb.fd, state);
        return fail("ap_pcdrl should have been set");
    }
    std::optional<Octets> list;
    // Building the list allocates. Running out of memory is turned into an empty result here, so
    // that the abort can still go out without the list.
    try {
        list = identifier_list(span_of(*source), *acse);
    } catch (const std::bad_alloc&) {
        detail("fd = %d: malloc() = 0", ecb.fd);
        trace.fail(false);
        return std::nullopt;
    }
    if (!list) {
        detail("fd = %d: ap_state = 0x%X, setflags.pcdrl = %d", ecb.fd, state, env.has(AP_PCDRL) ? 1 : 0);
        return fail("failed to convert cil from pcdl/pcdrl");
    }
    // No context besides ACSE's is a success for the trace, but the caller gets the same empty
    // result as after a failure and sends no list.
    if (list->empty()) {
        trace.exit(0);
        return std::nullopt;
    }
    trace.on_exit("cxid_acse.b1 = 0x%X", acse->first);
    trace.on_exit("cxid_acse.b2 = 0x%X", acse->second);
    trace.on_exit("*lencil = %d", list->size());
    if (tracing(AP_TRACE_INTERNAL)) {
        std::fputs("hex dump of cil byte string\n", ap_trace_fp);
        hex_dump(list->data(), static_cast<int>(list->size()), 4);
    }
    trace.exit(0);
    return list;
}

void flush_both(const Ecb& ecb) {
    // A failed flush is only traced; the abort goes ahead all the same.
    if (system_calls.flush(ecb.fd, FLUSHRW) != 0) {
        detail("fd = %d: ap_state = 0x%X; ioctl(FLUSHRW) < 0; errno = %d", ecb.fd, ecb.env.ap_state, errno);
        note(nullptr);
    }
}

// Sets the caller's status, notes the reason and returns the failure value, so that a check can
// end its function in one statement. An `error` of 0 leaves `ap_errno` as it was.
int refuse(const CallTrace& trace, int* pstatus, int status_word, unsigned long error, const char* why) {
    *pstatus = status_word;
    if (error) ap_errno = error;
    note(why);
    return trace.fail(false);
}

/// Puts one message of the abort; on a failure other than flow control or a signal, says so.
int put_abort(strbuf& control, strbuf* data, int* pstatus) {
    // `data` may be null for a message with a control part only. `putmsg` sets `*pstatus`, which
    // is left for the caller to pass on; the two statuses that invite a retry are not reported,
    // but still return -1.
    if (putmsg(&control, data, pstatus) == 0) return 0;
    if (*pstatus != status::again && *pstatus != status::interrupted) detail("ai_putmsg() failed");
    return -1;
}

/// The reason and event octets of an A-P-ABORT request.
void pabreq_rsn(const ap_cdata_t& cdata, unsigned char* header) {
    // An unusable value does not stop the abort: it is sent as 0xff with a warning in the trace.
    // `header` must have room for two octets behind the basic header.
    CallTrace trace("ai_pabreq_rsn", false);
    const Ecb& ecb = *ag_gcb.pecb;
    const long rsn = cdata.pabort_req.rsn, evt = cdata.pabort_req.evt;
    trace.on_entry("cdata->pabort_req.rsn = 0x%X", rsn);
    trace.on_entry("cdata->pabort_req.evt = 0x%X", evt);
    if (ecb.env.has(AP_MODE_SEL)) trace.on_entry("ap_mode_sel = 0x%X", ecb.env.ap_mode_sel);
    auto invalid = [&](const char* why) {
        detail("fd = %d: pabort_req.rsn 0x%X; pabort_req.evt 0x%X", ecb.fd, rsn, evt);
        note(why);
        trace.warn();
    };
    unsigned char& reason = header[opi::basic_header_size];
    unsigned char& event = header[opi::basic_header_size + 1];
    // Reason 2 is sent as 02, reason 7 as FF with a warning, and `AP_ABSENT` as FF without one.
    if (rsn >= 0 && rsn <= max_abort_reason) {
        reason = static_cast<unsigned char>(rsn);
    } else {
        reason = no_value;
        if (rsn != AP_ABSENT) invalid("invalid pabort_req.rsn");
    }
    if (evt >= 0 && evt <= max_event_identifier) {
        event = static_cast<unsigned char>(evt);
    } else {
        event = no_value;
        if (evt != AP_ABSENT) invalid("invalid pabort_req.evt");
    }
    trace.on_exit("as_primhdr_pabreq->rsn = 0x%X", reason);
    trace.on_exit("as_primhdr_pabreq->evt = 0x%X", event);
    trace.exit_void();
}

// The two states in which there is nothing to abort; both requests and both indications are
// refused in them.
bool no_association(long state) {
    return state == AP_UNBOUND || state == AP_IDLE;
}

}  // namespace

int a_abort_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    // The user data may come in several calls. With `AP_MORE` on the first of two, that call sends
    // the identifier list and the first data part and leaves `asstate` at 3. The second call,
    // without `AP_MORE`, sends only its data, sets `asstate` to 0 and makes `AP_IDLE` the next
    // state.
    CallTrace trace("a_abort_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (cdata) trace.on_entry("abort_req.udata_length = %d", static_cast<ap_cdata_t*>(cdata)->abort_req.udata_length);
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    if (refuse_request(!no_association(ecb.env.ap_state), ubuf, flags, cdata, ecb.asstate == 0, pstatus))
        return trace.fail(false);
    const bool user_data = has_user_data(ubuf);
    unsigned char control[opi::basic_header_size] = {};
    // A view of `control`, which `control_part` points to as well: each change of `header.Type`
    // below shows in the next message put.
    auto& header = *reinterpret_cast<opi::MessageHeader*>(control);
    header.Type = type::MSG_OSIPI | type::MSG_MORE;
    header.Event = abort_event;
    strbuf control_part{sizeof control, sizeof control, reinterpret_cast<char*>(control)};

    // First call only. If putting the list fails, `asstate` is still 0, so a repeated call flushes
    // and builds the list again.
    if (ecb.asstate == 0) {
        flush_both(ecb);
        header.Type |= type::MSG_EVENT;
        ecb.flags &= ~ecb_flag::snd_cont;
        std::optional<Octets> list = build_cil();
        if (!list) {
            detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
            note("failed to build cil");
            trace.warn();
        }
        // With user data but no list there is no separate first message; `MSG_EVENT` then stays
        // set and goes out with the data.
        if (list || !user_data) {
            strbuf list_part{0, list ? static_cast<int>(list->size()) : -1,
                             list ? reinterpret_cast<char*>(list->data()) : nullptr};
            // Without user data this message is the whole abort, so nothing may be announced after
            // it.
            if (!user_data) header.Type &= static_cast<std::uint16_t>(~type::MSG_MORE);
            if (put_abort(control_part, list ? &list_part : nullptr, pstatus) != 0) return trace.fail(false);
            // The event has been announced by the message just put; the data message that may
            // follow must not announce it again.
            header.Type &= static_cast<std::uint16_t>(~type::MSG_EVENT);
        }
        if (user_data) {
            ecb.flags &= ~ecb_flag::snd_cont;
            header.Type &= static_cast<std::uint16_t>(~type::MSG_FRAG);
            // Set before the data is put: if that fails, a repeated call resumes with the data and
            // does not send the list twice. `udata_begun` is still set then, so the repeated part
            // is again marked as the first.
            ecb.asstate = abort_data_step;
            ecb.flags |= ecb_flag::udata_begun;
        }
    }
    // Entered by falling through from the first step as well as directly by a later call.
    if (ecb.asstate == abort_data_step) {
        // Only a later call can get here without data, as the first step moves on only when there
        // is some. `asstate` is left as it is.
        if (!user_data) {
            detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
            return refuse(trace, pstatus, status::fatal, 0, "missing user data; ubuf = NULL or ubuf->len = 0");
        }
        if (ecb.has(ecb_flag::udata_begun)) header.Type |= type::MSG_BUF2;
        if (ecb.has(ecb_flag::snd_cont)) header.Type |= type::MSG_FRAG;
        if (!(flags & AP_MORE)) header.Type &= static_cast<std::uint16_t>(~type::MSG_MORE);
        strbuf data{0, static_cast<int>(ubuf->len), reinterpret_cast<char*>(ubuf->buf)};
        if (put_abort(control_part, &data, pstatus) != 0) return trace.fail(false);
        dump_user_data("A_ABORT_REQ", ubuf->buf, ubuf->len, AP_TRACE_ARGS);
        // Cleared only once the part is accepted, so `MSG_BUF2` marks the first data part and none
        // after it.
        ecb.flags &= ~ecb_flag::udata_begun;
        if (!(flags & AP_MORE)) {
            ecb.flags &= ~ecb_flag::snd_cont;
            ecb.asstate = 0;
        }
    }
    // The next state is set only when the last message has gone; between data parts `snxap_state`
    // is left alone.
    if (ecb.asstate == 0) ecb.snxap_state = AP_IDLE;
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

int put_provider_abort(const ap_cdata_t& cdata, int* pstatus) {
    // Checks neither state nor arguments; `a_pabort_req` does that before it calls. On failure the
    // next state is left unchanged.
    Ecb& ecb = *ag_gcb.pecb;
    flush_both(ecb);
    // The two octets behind the basic header are those `pabreq_rsn` fills. `sizeof control`
    // includes them in the length sent.
    unsigned char control[opi::basic_header_size + 2] = {};
    auto& header = *reinterpret_cast<opi::MessageHeader*>(control);
    // A provider abort is a single message without data, so `MSG_MORE` is not set.
    header.Type = type::MSG_OSIPI | type::MSG_EVENT;
    header.Event = provider_abort_event;
    pabreq_rsn(cdata, control);
    ecb.flags &= ~ecb_flag::snd_cont;
    strbuf control_part{sizeof control, sizeof control, reinterpret_cast<char*>(control)};
    if (put_abort(control_part, nullptr, pstatus) != 0) return -1;
    ecb.snxap_state = AP_IDLE;
    return 0;
}

int a_pabort_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("a_pabort_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("cdata->pabort_req.rsn = %d", parameters->pabort_req.rsn);
        trace.on_entry("cdata->pabort_req.evt = %d", parameters->pabort_req.evt);
    }
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    if (no_association(ecb.env.ap_state)) {
        refuse_in_state(pstatus);
        return trace.fail(false);
    }
    // `cdata` is dereferenced from here on, so null is refused first; the tracing above tests it
    // for itself.
    if (!parameters) {
        refuse_null_cdata(pstatus);
        return trace.fail(false);
    }
    if (ubuf) {
        detail("fd = %d: ap_state = 0x%X; ubuf = 0x%X", ecb.fd, ecb.env.ap_state,
               reinterpret_cast<std::uintptr_t>(ubuf));
        return refuse(trace, pstatus, status::user_error, library_error(2), "ubuf must be set to NULL");
    }
    if (flags & AP_MORE) {
        detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
        return refuse(trace, pstatus, status::user_error, library_error(0x28), "no AP_MORE allowed");
    }
    // An A-ABORT whose last data part is still to come leaves `asstate` at 3 and is refused here,
    // before anything is flushed.
    if (ecb.asstate != 0) {
        detail("fd = %d: ap_state = 0x%X; asstate = 0x%X", ecb.fd, ecb.env.ap_state, ecb.asstate);
        return refuse(trace, pstatus, status::fatal, library_error(0x28), "no intermediate send state should exist");
    }
    if (put_provider_abort(*parameters, pstatus) != 0) return trace.fail(false);
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

ap_cdata_t* pabind_rsn(ap_cdata_t* cdata, std::uint8_t priv_rsn, std::uint8_t rsn) {
    // The standard reason wins when it is valid: `rsn` 2 gives source 2 and reason 2, whatever
    // `priv_rsn` says. Otherwise `priv_rsn` decides: `rsn` 0xff with `priv_rsn` 0xf1 gives source
    // 3 and reason 5. The event is reported as absent in both cases.
    CallTrace trace("ai_pabind_rsn", false);
    trace.on_entry("priv_rsn = 0x%X", priv_rsn);
    trace.on_entry("rsn = 0x%X", rsn);
    auto& out = cdata->pabort_ind;
    auto invalid = [&](const char* why) {
        detail("fd = %d: priv_rsn = 0x%X; rsn = 0x%X", ag_gcb.pecb ? ag_gcb.pecb->fd : -1, priv_rsn, rsn);
        note(why);
    };
    out.evt = AP_ABSENT;
    out.src = 2;
    if (rsn <= max_abort_reason) {
        out.rsn = rsn;
    } else {
        out.rsn = AP_ABSENT;
        // 0xff is the regular way to say that there is no reason. Any other value above 6 is
        // noted, and then handled the same way.
        if (rsn != no_value) invalid("invalid rsn");
    }
    if (out.rsn == AP_ABSENT) {
        // The stack's own reasons: a transport or network failure (src 4), the session (src 3), or presentation.
        struct Private {
            long src, rsn;
        };
        auto mapped = [&]() -> Private {
            switch (priv_rsn) {
            case 0xf0:
            case 0xf9: return {4, 0x85};
            case 0xf1:
            case 0xfa: return {3, 5};
            case 0xf3:
            case 0xf6:
            case 0xfc: return {4, 1};
            case 0xf4:
            case 0xf7:
            case 0xfd: return {3, 9};
            case 0xf2:
            case 0xf5:
            case 0xf8:
            case 0xfb:
            case 0xfe:
            case 0xff: return {2, 0};
            // Zero is noted as invalid, yet gives the same result as the group above. When neither
            // octet came, both are 0xff and the result is source 2, reason 0, with no note.
            case 0x00: invalid("invalid priv_rsn"); return {2, 0};
            // Codes not listed count as a transport or network failure, with the same result as
            // 0xf3.
            default: return {4, 1};
            }
        }();
        out.src = mapped.src;
        out.rsn = mapped.rsn;
    }
    trace.on_exit("pabort_ind.src = 0x%X", out.src);
    trace.on_exit("pabort_ind.rsn = 0x%X", out.rsn);
    trace.on_exit("pabort_ind.evt = 0x%X", out.evt);
    trace.exit_void();
    return cdata;
}

int a_abort_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_abort_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    const std::uint8_t source = ecb.rcvhdr[opi::basic_header_size];
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("puab->src = 0x%X", source);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    // Stored before the state is checked, so the source is filled in even when the indication is
    // refused.
    parameters.abort_ind.src = source;
    if (no_association(ecb.env.ap_state)) {
        detail("fd = %d: ap_state = 0x%X; puab->src = 0x%X", ecb.fd, ecb.env.ap_state, source);
        return refuse(trace, pstatus, status::fatal, 0, "unexpected primitive under this state");
    }
    ReceiveBuffer& buffer = *ecb.rbuf;
    buffer.offset = 0;
    std::size_t user_segment = 0;
    // The first data part is the peer's context identifier list, which the user does not get.
    if (reinterpret_cast<const opi::MessageHeader*>(ecb.rcvhdr)->Bln1 != 0 && !buffer.segments.empty()) {
        // With 40 octets received and a first segment of 12, the offset becomes 12, 28 octets
        // remain and the user's data is segment 1. The minimum keeps `rlen` from wrapping when the
        // segment claims more than was received.
        const std::uint32_t list = std::min(buffer.segments.front().length, buffer.rlen);
        buffer.rlen -= list;
        buffer.offset += list;
        user_segment = 1;
    }
    if (buffer.rlen > 0 && user_segment < buffer.segments.size()) {
        ReceiveBuffer::Segment& segment = buffer.segments[user_segment];
        // Data is appended behind what `ubuf` already holds. With room for 20 octets and a segment
        // of 28, 20 are copied and 8 stay counted in `rlen` and in the segment.
        const std::uint32_t n = std::min(ubuf->maxlen - ubuf->len, segment.length);
        std::memcpy(ubuf->buf + ubuf->len, buffer.area.data() + buffer.offset, n);
        dump_user_data("A_ABORT_IND", ubuf->buf + ubuf->len, n, AP_TRACE_RESULTS);
        ubuf->len += n;
        buffer.offset += n;
        buffer.rlen -= n;
        segment.length -= n;
    }
    // The event stays pending until the end of the primitive has arrived and no octet is left in
    // the buffer.
    if (ecb.has(ecb_flag::end_prim) && buffer.rlen == 0) ecb.revent = 0;
    ecb.rnxap_state = AP_IDLE;
    trace.on_exit("abort_ind.src = 0x%X", parameters.abort_ind.src);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

int a_pabort_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_pabort_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    // The driver's own indication carries only the private reason; a reason octet that did not come is none.
    const std::size_t reasons_at = opi::basic_header_size;
    // The length is tested for each octet by itself. If only the first came, `rsn` becomes 0xff
    // and `pabind_rsn` falls back on the private reason.
    const std::uint8_t priv_rsn = ecb.rcvlen > static_cast<int>(reasons_at) ? ecb.rcvhdr[reasons_at] : no_value;
    const std::uint8_t rsn = ecb.rcvlen > static_cast<int>(reasons_at + 1) ? ecb.rcvhdr[reasons_at + 1] : no_value;
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("ppab->priv_rsn = 0x%X", priv_rsn);
    trace.on_entry("ppab->rsn = 0x%X", rsn);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    if (tracing(AP_TRACE_INTERNAL | AP_TRACE_ERRORS)) {
        // With internal tracing on, the entry lines above have already shown these values; they
        // are repeated only when errors alone are traced.
        if (!tracing(AP_TRACE_INTERNAL)) {
            detail("fd = %d: ap_state = 0x%X; ppab->priv_rsn = 0x%X; ppab->rsn = 0x%X", ecb.fd, ecb.env.ap_state,
                   priv_rsn, rsn);
            note("provider abort indication");
        }
        trace_endpoint(ecb);
    }
    // Done ahead of the checks, so the caller's record holds source and reason even when the
    // indication is refused.
    pabind_rsn(&parameters, priv_rsn, rsn);
    if (no_association(ecb.env.ap_state)) {
        detail("fd = %d: ap_state = 0x%X; ppab->priv_rsn = 0x%X; ppab->rsn = 0x%X", ecb.fd, ecb.env.ap_state, priv_rsn,
               rsn);
        return refuse(trace, pstatus, status::fatal, 0, "unexpected primitive under this state");
    }
    const std::uint32_t rlen = ecb.rbuf ? ecb.rbuf->rlen : 0;
    // A provider abort carries no data and is complete in one piece, so octets left over or a
    // missing end are fatal. A null `rbuf` counts as no data.
    if (!ecb.has(ecb_flag::end_prim) || rlen != 0) {
        detail("fd = %d: ap_state = 0x%X; ppab->priv_rsn = 0x%X; ppab->rsn = 0x%X; rlen = %d; end_prim = %d", ecb.fd,
               ecb.env.ap_state, priv_rsn, rsn, rlen, ecb.has(ecb_flag::end_prim) ? 1 : 0);
        return refuse(trace, pstatus, status::fatal, 0, "unexpected primitive element(s)");
    }
    ecb.revent = 0;
    ecb.rnxap_state = AP_IDLE;
    // Written on each accepted indication, so a 1 from an earlier abort does not linger; a refused
    // one leaves it alone.
    ag_exception = reinterpret_cast<const opi::MessageHeader*>(ecb.rcvhdr)->Pi1 == exception_report ? 1 : 0;
    trace.on_exit("pabort_ind.src = 0x%X", parameters.pabort_ind.src);
    trace.on_exit("pabort_ind.rsn = 0x%X", parameters.pabort_ind.rsn);
    trace.on_exit("pabort_ind.evt = 0x%X", parameters.pabort_ind.evt);
    // `ubuf` receives nothing but is dereferenced here, so the caller must pass one even for this
    // indication.
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("ag_exception = 0x%X", ag_exception);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc

// ap_error: the text of each library code, and of the system's errno values.
#include <array>
#include <cstring>
#include <string_view>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

namespace {

// A text's position is its code's offset from AP_ERROR_BASE, so the order is fixed and a new text
// goes at the end, with the size raised to match. The last text, at offset 0x2b, just fills the
// 0x2c places; a larger size would leave empty texts that text_of returns as if valid.
constexpr std::array<std::string_view, 0x2c> library_texts{
    "No error",
    "Library in bad state for that command",
    "Bad length for user data",
    "Unrecognized primitive from user",
    "Abort indication received",
    "Request not completed",
    "No environment for that fd",
    "Not a presentation service endpoint",
    "Could not allocate enough memory",
    "Could not free structure members",
    "Bad value for environment attribute",
    "Attribute is not writable",
    "No such attribute",
    "Attribute is not readable",
    "Cdata field value invalid: tokens",
    "Cdata field value invalid: res",
    "Cdata field value invalid: diag",
    "Cdata field value invalid: res_src",
    "Cdata field value invalid: rsn",
    "Cdata field value invalid: event",
    "Cdata field value invalid: pabort_ind",
    "Cdata field value invalid: src",
    "Cdata field value invalid: resync_type",
    "Cdata field value invalid: sync_p_sn",
    "Cdata field value invalid: sync_type",
    "Unknown structure type ",
    "Invalid FILE pointer",
    "Attributes not saved due to more bit on",
    "Attributes not restored due to more bit on",
    "A mandatory attribute is not set",
    "Request invalid due to value of AP_ROLE",
    "Bad encoding choice in enveloping function",
    "Bad reference in enveloping function",
    "Request to bind to specified address denied",
    "Invalid PDU rejected",
    "A pending event requires attention",
    "Attribute parse failed",
    "Cdata field value invalid: act_id",
    "Cdata field value invalid: old_act_id",
    "Cdata field value invalid: old_connt_id",
    "Invalid flags for primitive",
    "Get environment before it being set",
    "Internal error",
    "Not twice on ap_init_inv()",
};

std::string_view text_of(unsigned long code) {
    // Unsigned subtraction wraps a code below the base round to a large offset, so one comparison
    // with the size rejects codes on either side of the table. The base plus 9 gives "Could not
    // free structure members".
    unsigned long n = code - AP_ERROR_BASE;
    if (n < library_texts.size()) return library_texts[n];
    if (code == 0) return library_texts[0];
    if (code >= AP_ERROR_BASE) return "Invalid error code";
    // What remains is below the base and is taken as an errno value. A later strerror call may
    // reuse its buffer, so the caller copies the text at once.
    return std::strerror(static_cast<int>(code));
}

}  // namespace

}  // namespace kesta::assoc

using namespace kesta::assoc;

extern "C" {
KESTA_ASSOC_EXPORT char* ag_erm = ag_gcb.erm;
}

// The text is built in the one buffer behind ag_erm, so a caller that wants to keep it must copy
// it before the next call.
extern "C" KESTA_ASSOC_EXPORT char* ap_error(void) {
    CallTrace trace("ap_error", true);
    trace.argument("ap_errno = 0x%X", ap_errno);
    std::string_view text = text_of(ap_errno);
    // The limit comes from the array, since sizeof ag_erm would be the size of a pointer. A longer
    // text is cut to leave room for the terminator.
    std::size_t length = std::min(text.size(), sizeof ag_gcb.erm - 1);
    std::memcpy(ag_erm, text.data(), length);
    ag_erm[length] = '\0';
    return trace.exit_text(ag_erm);
}

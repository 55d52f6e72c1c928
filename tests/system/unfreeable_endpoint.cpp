// A library that a test preloads into a responder that links libassoc: the first A-ASSOCIATE response it sends fails,
// and so does the abort that it then sends to free its endpoint of that association, each with "Could not allocate
// enough memory". So a responder meets an endpoint that the stack still serves but that cannot be freed of a failed
// association. Every other primitive goes to libassoc as it is.
#include <dlfcn.h>
#include <kesta/assoc.h>

namespace {

using Send = int(int, unsigned long, void*, ap_ubuf_t*, int);

/// The primitives refused, in the order they are met; each is refused once.
constexpr unsigned long refused[] = {A_ASSOC_RSP, A_ABORT_REQ};
constexpr int refusals = sizeof refused / sizeof refused[0];
int next_refusal = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int ap_snd(int fd, unsigned long sptype, void* cdata, ap_ubuf_t* ubuf,
                                                             int flags) {
    if (next_refusal < refusals && sptype == refused[next_refusal]) {
        ++next_refusal;
        ap_errno = AP_NOMEM;
        return -1;
    }
    static auto* const library_send = reinterpret_cast<Send*>(dlsym(RTLD_NEXT, "ap_snd"));
    return library_send(fd, sptype, cdata, ubuf, flags);
}

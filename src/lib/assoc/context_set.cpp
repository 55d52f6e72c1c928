#include "lib/assoc/context_set.h"

#include "lib/assoc/context_lists.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"

namespace kesta::assoc {

namespace {

constexpr std::uint8_t result_bits = 0x70;  ///< any of them: the context was not accepted

/// An array of `count` elements for the set; on failure the set is empty and ap_errno says why.
bool allocate(int count, ap_dcs_t* dcs) {
    void* memory = nullptr;
    if (apgmem(MemoryKind::context_set, count, &memory) != 0) {
        *dcs = {0, nullptr};
        ap_errno = AP_NOMEM;
        return false;
    }
    *dcs = {0, static_cast<ap_dcs_item_t*>(memory)};
    return true;
}

/// Frees what a failed derivation built, and says why it failed: memory ran short, or the list is malformed.
void give_up(ap_dcs_t* dcs, int built, CodingResult why) {
    void* memory = dcs->dcs;
    apfmem(MemoryKind::context_set, built, &memory);
    *dcs = {0, nullptr};
    if (why == no_room) {
        ap_errno = AP_NOMEM;
        return;
    }
    detail("Malformed context list in the environment");
    ap_errno = library_error(0x2a);
}

/// Reads a syntax at `p` within an item of which `rest` octets are left.
CodingResult read_syntax(const unsigned char* p, long rest, objid_t** objid) {
    long pos = 0;
    return static_cast<CodingResult>(filloid(p, &rest, objid, &pos));
}

/// An input list, on the argument level of the trace, under its heading when it has one.
void show_list(const char* heading, const CodedValue& list) {
    if (!tracing(AP_TRACE_ARGS)) return;
    if (heading != nullptr) std::fputs(heading, ap_trace_fp);
    print_value(ValueKind::stored_octets, &list);
}

/// The set made, on the result level of the trace. A set of no contexts holds no array, since ap_free releases the
/// elements of a set only when it counts some.
int made(const CallTrace& trace, ap_dcs_t* dcs) {
    if (dcs->size == 0) {
        void* memory = dcs->dcs;
        apfmem(MemoryKind::context_set, 0, &memory);
        dcs->dcs = nullptr;
    }
    if (tracing(AP_TRACE_RESULTS)) print_value(ValueKind::context_set, dcs);
    return trace.exit(0);
}

}  // namespace

int pcdl_dcs(const ApEnvironment& env, ap_dcs_t* dcs) {
    CallTrace trace("ai_pcdl_dcs", false);
    const CodedValue& list = env.pcdl;
    show_list(nullptr, list);
    int count = list.buf ? compabs(list.buf, list.len) : -1;
    if (count < 0) {
        *dcs = {0, nullptr};
        ap_errno = library_error(0x2a);
        return trace.fail();
    }
    if (!allocate(count, dcs)) return trace.fail();
    long at = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char* item = list.buf + at;
        long size = item[0];
        at += size + 1;
        // A context the presentation entity rejected is not in the set.
        if (item[1] == inline_form && rejected_by_provider(item[4])) continue;
        if (item[1] != inline_form || !(item[4] & abstract_marker)) {
            give_up(dcs, dcs->size, malformed);
            return trace.fail();
        }
        ap_dcs_item_t& element = dcs->dcs[dcs->size];
        element.pci = item[2] * 256 + item[3];
        long abstract = item[5];
        long after = 6 + abstract;  // the marker of the first transfer syntax
        CodingResult read = read_syntax(item + 5, size - 4, &element.a_sytx);
        if (read == coded)
            read = after + 1 > size || item[after] != inline_form
                       ? malformed
                       : read_syntax(item + after + 1, size - after, &element.t_sytx);
        if (read != coded) {
            give_up(dcs, dcs->size + 1, read);
            return trace.fail();
        }
        ++dcs->size;
    }
    return made(trace, dcs);
}

int pcdrl_dcs(const ApEnvironment& env, ap_dcs_t* dcs) {
    CallTrace trace("ai_pcdrl_dcs", false);
    const CodedValue& definitions = env.pcdl;
    const CodedValue& results = env.pcdrl;
    show_list("Associate PCDL:\n", definitions);
    show_list("Associate PCDRL:\n", results);
    int count = definitions.buf ? compabs(definitions.buf, definitions.len) : -1;
    int answered = results.buf ? compabs(results.buf, results.len) : -1;
    if (count < 0 || answered < 0) {
        *dcs = {0, nullptr};
        ap_errno = library_error(0x2a);
        return trace.fail();
    }
    if (!allocate(count, dcs)) return trace.fail();
    long definition_at = 0, result_at = 0;
    int accepted = 0;
    // Item i of the result list answers item i of the definition list; a shorter list ends the walk.
    for (int i = 0; i < count && i < answered; ++i) {
        const unsigned char* definition = definitions.buf + definition_at;
        const unsigned char* result = results.buf + result_at;
        definition_at += definition[0] + 1;
        result_at += result[0] + 1;
        if (result[4] & result_bits) continue;
        if (result[1] != inline_form || !(result[4] & abstract_marker)) {
            give_up(dcs, accepted, malformed);
            return trace.fail();
        }
        ap_dcs_item_t& element = dcs->dcs[accepted++];
        element.pci = result[2] * 256 + result[3];
        long skip = result[5];
        long marker = 6 + skip;
        CodingResult read = read_syntax(definition + 5, definition[0] - 4, &element.a_sytx);
        if (read == coded)
            read = marker + 1 > result[0] || result[marker] != inline_form
                       ? malformed
                       : read_syntax(result + marker + 1, result[0] - marker, &element.t_sytx);
        if (read != coded) {
            give_up(dcs, accepted, read);
            return trace.fail();
        }
        dcs->size = accepted;
    }
    return made(trace, dcs);
}

}  // namespace kesta::assoc

/*
 * Converts values between the structures of the programming interface and the flat byte forms held
 * in CodedValue and CodedAddress. A store call runs its coding routine inside a trace; the routine
 * checks and measures the input, fills a new buffer, and only then lets go of the old value, so a
 * refused store leaves the destination as it was. The load calls go the other way and build new
 * memory for the caller. Failures set ap_errno and return -1, and a stored length of -1 means
 * absent. A result list is checked against the stored definition list, so the definitions have to
 * be stored first.
 */
#include "lib/assoc/converters.h"

#include <cstdlib>
#include <cstring>

#include "base/octets.h"
#include "lib/assoc/context_lists.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"

namespace kesta::assoc {

namespace {

// Refuses a value that breaks a rule of its form, whether the caller gave it or it was found
// stored. The code below it reports a measured buffer that proved too short, or a stored context
// list that does not read back.
constexpr unsigned long bad_value = library_error(0x0a);
constexpr unsigned long internal_error = library_error(0x2a);

/// ISO 8327-1 clause 8.3.1.4: the parameter codes of the parts of a session connection identifier.
constexpr std::uint8_t user_ref_code = 10, comm_ref_code = 11, addtl_ref_code = 12;

// Returns -1 so that a converter can set ap_errno and leave in a single return statement.
int refuse(unsigned long code) {
    ap_errno = code;
    return -1;
}

// The inner call passes no format, so it resolves to the plain overload above and does not
// recurse.
template <typename... Args>
int refuse(unsigned long code, const char* format, const Args&... args) {
    detail(format, args...);
    return refuse(code);
}

// Takes ownership of `bytes`, which must come from the C allocator because release() hands it to
// std::free. The old buffer is freed first, so `bytes` must not be the buffer that `dst` already
// holds.
void replace(CodedValue& dst, unsigned char* bytes, long length) {
    release(dst);
    dst = {length, bytes};
}

/// A value given as absent: no bytes, length -1.
int store_absent(CodedValue& dst) {
    replace(dst, nullptr, -1);
    return 0;
}

// Asks for at least one octet, so a null return means memory ran out and an empty value still gets
// a real buffer. The zero fill matters to the load routines, which leave the data pointers of
// empty parts unset.
unsigned char* allocate(long length) {
    return static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(length > 0 ? length : 1), 1));
}

/// The length of an element of an address or identifier; a null one or one without octets is empty.
long element_length(const ap_octets_t* element) {
    // A positive length with null data also counts as 0, so the copying code never reads through a
    // null pointer.
    return element && element->length > 0 && element->data ? element->length : 0;
}

// Writes one length octet and the contents, and moves `out` past both: contents 41 42 43 become 03
// 41 42 43 and `out` advances by 4. The length must fit one octet, so callers check it against its
// limit first.
void copy_element(unsigned char*& out, const ap_octets_t* element) {
    long length = element_length(element);
    *out++ = static_cast<unsigned char>(length);
    if (length > 0) std::memcpy(out, element->data, static_cast<std::size_t>(length));
    out += length;
}

}  // namespace

void release(CodedValue& value) {
    std::free(value.buf);
    value = {};
}

void release(CodedAddress& address) {
    // code_paddr places both parts in one allocation that starts at psl.buf, with sad.buf pointing
    // into it. Freeing sad.buf as well would hand std::free a pointer it never gave out. Without a
    // psl buffer, sad.buf is taken as the start of its own block.
    if (address.psl.buf) {
        std::free(address.psl.buf);
    } else {
        std::free(address.sad.buf);
    }
    address = {};
}

namespace {

// Stores the contents octets without tag and length, which load_objid puts back: 06 03 2A 03 04 is
// stored as 2A 03 04 with length 3.
int code_objid(const objid_t* src, CodedValue& dst) {
    if (!src) return refuse(bad_value, "Null reference to an object identifier.");
    // An identifier of length 0 or less is stored as absent, whereas a null pointer was refused
    // above.
    if (src->length <= 0) return store_absent(dst);
    const unsigned char* contents = nullptr;
    long length = 0;
    if (!objid_contents(*src, &contents, &length))
        return refuse(bad_value, "Object identifier of length %d is no BER encoding.", src->length);
    auto* bytes = allocate(length);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    std::memcpy(bytes, contents, static_cast<std::size_t>(length));
    replace(dst, bytes, length);
    return 0;
}

// A null pointer or negative size is stored as absent, length -1. Size 0 is a present but empty
// value, length 0, and may come with null udata.
int code_any(const any_t* src, CodedValue& dst) {
    if (!src || src->size < 0) return store_absent(dst);
    if (src->size > 0 && !src->udata) return refuse(bad_value, "Null udata for a value of size %d.", src->size);
    auto* bytes = allocate(src->size);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    if (src->size > 0) std::memcpy(bytes, src->udata, static_cast<std::size_t>(src->size));
    replace(dst, bytes, src->size);
    return 0;
}

// Builds two parts: the p-selector behind its length octet, then the s-selector, t-selector and
// NSAP, each behind its own. Lengths 2, 1, 4 and 6 give psl = 3 and sad = 3 + 1 + 4 + 6 = 14, in
// one block of 17 octets.
int code_paddr(const ap_paddr_t* src, CodedAddress& dst) {
    if (!src) return refuse(bad_value, "Null reference to a presentation address.");
    long p = element_length(src->p_selector), s = element_length(src->s_selector);
    long t = element_length(src->t_selector);
    if (p > max_p_selector)
        return refuse(bad_value, "Length of p-selector %d is too long. Max = %d", p, max_p_selector);
    if (s > max_s_selector)
        return refuse(bad_value, "Length of s-selector %d is too long. Max = %d", s, max_s_selector);
    if (t > max_t_selector)
        return refuse(bad_value, "Length of t-selector %d is too long. Max = %d", t, max_t_selector);
    // The count must be exactly 1, so an address with no NSAP entry is refused too. An entry
    // without octets passes and is written as a single 0 length octet.
    if (src->n_nsaps != 1) return refuse(bad_value, "Cannot support multiple NSAPs.");
    long n = element_length(src->nsaps);
    if (n > max_nsap) return refuse(bad_value, "Length of nsap %d is too long. Max = %d", n, max_nsap);
    long psl = 1 + p;
    long sad = 3 + s + t + n;
    if (sad > max_session_address)
        return refuse(bad_value, "Total length of saddr %d is too long. Max = %d", sad, max_session_address);
    auto* bytes = allocate(psl + sad);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    unsigned char* out = bytes;
    copy_element(out, src->p_selector);
    copy_element(out, src->s_selector);
    copy_element(out, src->t_selector);
    copy_element(out, src->nsaps);
    release(dst);
    dst = {{psl, bytes}, {sad, bytes + psl}};
    return 0;
}

// Writes code, length and octets for each reference that has any, and leaves out the empty ones. A
// user reference of 4 octets and an additional one of 1 give 0A 04 and four octets, then 0C 01 and
// one, 9 in all. If every reference is empty the value is stored with length 0, not as absent.
int code_conn_id(const ap_conn_id_t* src, CodedValue& dst) {
    if (!src) return store_absent(dst);
    struct Part {
        const ap_octets_t* reference;
        std::uint8_t code;
        long limit;
        const char* text;
    };
    // The order of this table is the order of the parts in the stored form.
    const Part parts[] = {
        {src->user_ref, user_ref_code, max_user_ref, "Length of SS-user ref %d is too long. Max = %d"},
        {src->comm_ref, comm_ref_code, max_comm_ref, "Length of Comm-ref %d is too long. Max = %d"},
        {src->addtl_ref, addtl_ref_code, max_addtl_ref, "Length of ADDTL-REF %d is too long. Max = %d"},
    };
    long size = 0;
    for (const Part& part : parts) {
        long length = element_length(part.reference);
        if (length > part.limit) return refuse(bad_value, part.text, length, part.limit);
        // The 2 covers the code and length octets. The writing loop below must skip the same empty
        // parts as this sum, or the buffer and its recorded length would disagree with what is
        // written.
        if (length > 0) size += length + 2;
    }
    auto* bytes = allocate(size);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    unsigned char* out = bytes;
    for (const Part& part : parts) {
        if (element_length(part.reference) == 0) continue;
        *out++ = part.code;
        copy_element(out, part.reference);
    }
    replace(dst, bytes, size);
    return 0;
}

// Checks every pointer and sums the room before appcdl writes the list, so the writer gets a
// complete structure and a buffer of known size.
int code_cdl(const ap_cdl_t* src, CodedValue& dst) {
    if (!src || src->size_ap_cdl < 0) return store_absent(dst);
    if (src->size_ap_cdl > 0 && !src->m_ap_cdl) return refuse(bad_value, "Null list of contexts.");
    long size = 0;
    for (int i = 0; i < src->size_ap_cdl; ++i) {
        const ap_cdl_item_t& item = src->m_ap_cdl[i];
        if (!item.a_sytx) return refuse(bad_value, "Context %d has no abstract syntax.", i);
        if (item.size_t_sytx > 0 && !item.m_t_sytx) return refuse(bad_value, "Context %d has no transfer syntaxes.", i);
        // The 6 covers L, the form octet, two identifier octets, the mark and the syntax length;
        // each transfer syntax adds 2 for its 00 and length. Identifier lengths include tag and
        // length octets that are not written, so the sum is an upper bound: two identifiers of 5
        // octets, each with 3 of contents, reserve 18 and take 14.
        size += 6 + item.a_sytx->length;
        for (int j = 0; j < item.size_t_sytx; ++j) {
            if (!item.m_t_sytx[j]) return refuse(bad_value, "Context %d has a null transfer syntax.", i);
            size += item.m_t_sytx[j]->length + 2;
        }
    }
    auto* bytes = allocate(size);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    // Goes in as the room available and comes back as the octets written, which is the length
    // stored. The buffer pointer is passed by address too, so its value after the call is the one
    // to keep or free.
    long length = size;
    switch (appcdl(src, &length, &bytes)) {
    case coded: replace(dst, bytes, length); return 0;
    // The room was measured just above, so running out is reported as an internal error; an
    // identifier outside 0 to 65535 is the caller's bad value.
    case no_room: std::free(bytes); return refuse(internal_error, "Buffer too short while putting PCDL onto KESTA.");
    case wide_identifier: std::free(bytes); return refuse(bad_value, "Presentation context id too long.");
    default: std::free(bytes); return refuse(bad_value, "Error in formatting PCDL into byte stream.");
    }
}

// Needs the stored definition list because results answer contexts by position, and appcdrl reads
// that list along with the results.
int code_cdrl(const ap_cdrl_t* src, CodedValue& dst, const CodedValue& pcdl) {
    if (!src || src->size_ap_cdrl < 0) return store_absent(dst);
    if (src->size_ap_cdrl > 0 && !src->m_ap_cdrl) return refuse(bad_value, "Null list of results.");
    // With no stored definitions the count is 0, so only an empty result list passes; a malformed
    // definition list gives -1 and is refused. Two results for three contexts are accepted, three
    // for two are not.
    int definitions = pcdl.len > 0 && pcdl.buf ? compabs(pcdl.buf, pcdl.len) : 0;
    if (definitions < 0 || src->size_ap_cdrl > definitions)
        return refuse(bad_value, "Result list of %d elements answers %d contexts.", src->size_ap_cdrl, definitions);
    // An item takes 6 octets, and a transfer syntax adds a 00, a length octet and its contents.
    // The tag and length octets counted in the identifier's length make up for those two: an
    // encoding of 5 octets reserves 11, and 6 + 2 + 3 = 11 are written.
    long size = 0;
    for (int i = 0; i < src->size_ap_cdrl; ++i)
        size += 6 + (src->m_ap_cdrl[i].t_sytx ? src->m_ap_cdrl[i].t_sytx->length : 0);
    auto* bytes = allocate(size);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory while building PCDRL onto KESTA");
    long length = size;
    int result = appcdrl(pcdl.buf, pcdl.len, src, &length, bytes);
    if (result != coded) {
        std::free(bytes);
        return result == no_room ? refuse(internal_error, "PCDRL buffer too short to hold all elements.")
                                 : refuse(bad_value, "Error in formatting PCDRL onto KESTA form.");
    }
    replace(dst, bytes, length);
    return 0;
}

// No default context is stored as length 0 rather than -1; load_dcn reads both as two null names.
int code_dcn(const ap_dcn_t* src, CodedValue& dst) {
    if (!src) {
        replace(dst, nullptr, 0);
        return 0;
    }
    if (!src->a_sytx || !src->t_sytx) return refuse(bad_value, "Default context without both syntaxes.");
    // The 8 covers L, three zero octets, the 80 mark, the 00 before the transfer syntax and the
    // two syntax length octets. As with definition lists, the sum is an upper bound and appdc sets
    // the final length.
    long size = src->a_sytx->length + src->t_sytx->length + 8;
    auto* bytes = allocate(size);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory while build default context name onto KESTA.");
    long length = size;
    int result = appdc(src, &length, bytes);
    if (result != coded) {
        std::free(bytes);
        return result == no_room ? refuse(internal_error, "Buffer too short while putting Default Context onto KESTA")
                                 : refuse(bad_value, "Error in formatting the Default Context onto KESTA");
    }
    replace(dst, bytes, length);
    return 0;
}

/// Runs a conversion into the engine form with its trace: the value given on entry, the form stored on exit.
template <typename Given, typename Stored, typename Convert>
int store_traced(const char* name, ValueKind given, ValueKind stored, const Given* src, Stored& dst, Convert convert,
                 bool shows_endpoint = false) {
    CallTrace trace(name, false);
    if (shows_endpoint && ag_gcb.pecb) {
        trace.on_entry("fd = %d", ag_gcb.pecb->fd);
        trace.on_entry("sap = %d", ag_gcb.pecb->sap);
    }
    // Printed before the conversion, so a value that is then refused still shows in the trace; the
    // stored form is printed only after success.
    if (tracing(AP_TRACE_INTERNAL)) print_value(given, src);
    if (convert(src, dst) != 0) return trace.fail();
    if (tracing(AP_TRACE_INTERNAL)) print_value(stored, &dst);
    return trace.exit(0);
}

}  // namespace

int store_objid(const objid_t* src, CodedValue& dst) {
    return store_traced("ai_atos_objid_t", ValueKind::object_identifier, ValueKind::stored_octets, src, dst,
                        code_objid);
}

int store_any(const any_t* src, CodedValue& dst) {
    return store_traced("ai_atos_any_t", ValueKind::title, ValueKind::stored_octets, src, dst, code_any);
}

int store_paddr(const ap_paddr_t* src, CodedAddress& dst) {
    return store_traced("ai_atos_ap_paddr_t", ValueKind::presentation_address, ValueKind::stored_address, src, dst,
                        code_paddr);
}

int store_conn_id(const ap_conn_id_t* src, CodedValue& dst) {
    return store_traced("ai_atos_ap_conn_id_t", ValueKind::connection_id, ValueKind::stored_octets, src, dst,
                        code_conn_id);
}

// The list converters show the descriptor and SAP of the current endpoint, whose lists they code.
int store_cdl(const ap_cdl_t* src, CodedValue& dst) {
    return store_traced("ai_atos_ap_cdl_t", ValueKind::definition_list, ValueKind::stored_octets, src, dst, code_cdl,
                        true);
}

int store_cdrl(const ap_cdrl_t* src, CodedValue& dst, const CodedValue& pcdl) {
    // Binds the definition list, since store_traced calls its converter with just the source and
    // the destination.
    auto code = [&pcdl](const ap_cdrl_t* results, CodedValue& coded) { return code_cdrl(results, coded, pcdl); };
    return store_traced("ai_atos_ap_cdrl_t", ValueKind::result_list, ValueKind::stored_octets, src, dst, code, true);
}

int store_dcn(const ap_dcn_t* src, CodedValue& dst) {
    return store_traced("ai_atos_ap_dcn_t", ValueKind::default_context, ValueKind::stored_octets, src, dst, code_dcn);
}

// Unit n sits at bit 63 - n of the interface word, counted from the top, but from the lowest bit
// up in the stored octets: units 0 to 7 in fu1, 8 to 10 in fu0. Bits 63 and 54 are units 0 and 9,
// giving fu1 = 01 and fu0 = 02. Lower bits are ignored. The shifts need an unsigned long of 64
// bits.
FunctionalUnits store_sfu(unsigned long bits) {
    CallTrace trace("ai_atos_ap_sfu", false);
    if (tracing(AP_TRACE_INTERNAL)) {
        const long given = static_cast<long>(bits);
        print_value(ValueKind::long_value, &given);
    }
    FunctionalUnits units;
    for (int unit = 0; unit < 8; ++unit)
        if (bits & (1UL << (63 - unit))) units.fu1 = static_cast<std::uint8_t>(units.fu1 | (1u << unit));
    for (int unit = 8; unit < 11; ++unit)
        if (bits & (1UL << (63 - unit))) units.fu0 = static_cast<std::uint8_t>(units.fu0 | (1u << (unit - 8)));
    if (tracing(AP_TRACE_INTERNAL)) print_value(ValueKind::stored_units, &units);
    trace.exit(0);
    return units;
}

// The inverse of store_sfu: fu1 = 01 and fu0 = 02 give 0x8040000000000000. The upper five bits of
// fu0 are ignored.
unsigned long load_sfu(FunctionalUnits units) {
    unsigned long bits = 0;
    for (int unit = 0; unit < 8; ++unit)
        if (units.fu1 & (1u << unit)) bits |= 1UL << (63 - unit);
    for (int unit = 8; unit < 11; ++unit)
        if (units.fu0 & (1u << (unit - 8))) bits |= 1UL << (63 - unit);
    return bits;
}

int load_objid(const CodedValue& src, objid_t* dst) {
    // Cleared first, so an absent value comes back as an identifier of length 0.
    std::memset(dst, 0, sizeof *dst);
    if (src.len < 0 || !src.buf) return 0;
    // A peer's identifier has no bound: its length takes as many octets as it needs.
    const long header = objid_header_size(src.len);
    const long length = header + src.len;
    unsigned char* out = dst->b.short_buf;
    // The limit applies to the whole encoding: 10 contents octets and a 2-octet header make 12 and
    // stay in the structure, while 11 make 13 and go to allocated memory. Whoever reads or frees
    // the identifier must pick the buffer by the same length.
    if (length > short_objid_room) {
        out = allocate(length);
        if (!out) return refuse(AP_NOMEM, "Out of memory.");
        dst->b.long_buf = out;
    }
    // Fills exactly `header` octets, which is where the contents then start. For 200 contents
    // octets that is 06 81 C8, so they begin at offset 3.
    put_objid_header(out, src.len);
    std::memcpy(out + header, src.buf, static_cast<std::size_t>(src.len));
    // Set last, so that running out of memory above leaves length 0 and not a length without
    // octets.
    dst->length = length;
    return 0;
}

int load_any(const CodedValue& src, any_t* dst) {
    // Absent and empty stay apart on the way back: -1 gives size -1 and 0 gives size 0, both with
    // a null pointer.
    if (src.len < 0) {
        *dst = {-1, nullptr};
        return 0;
    }
    // ap_free releases a value's octets only when it has at least one, so an empty value is given none.
    if (src.len == 0) {
        *dst = {0, nullptr};
        return 0;
    }
    auto* bytes = allocate(src.len);
    if (!bytes) return refuse(AP_NOMEM, "Out of memory.");
    if (src.len > 0) std::memcpy(bytes, src.buf, static_cast<std::size_t>(src.len));
    *dst = {static_cast<int>(src.len), bytes};
    return 0;
}

int load_paddr(const CodedAddress& src, ap_paddr_t* dst) {
    // The shortest stored address has one length octet in the first part and three in the second,
    // all of them 0.
    if (src.psl.len < 1 || src.sad.len < 3 || !src.psl.buf || !src.sad.buf)
        return refuse(bad_value, "Stored address of %d and %d octets is malformed.", src.psl.len, src.sad.len);
    const unsigned char* sad = src.sad.buf;
    long p = signed_octet(src.psl.buf[0]);
    long s = signed_octet(sad[0]);
    if (p < 0 || p > max_p_selector || p + 1 > src.psl.len)
        return refuse(bad_value, "Length of P-SELECTOR %d is too long. Max = %d.", p, max_p_selector);
    // The 2 counts this selector's own length octet and the next one, so sad[1 + s] is read only
    // once it is known to lie inside the buffer. The check of the t-selector covers the NSAP's
    // length octet in the same way, so this order must be kept.
    if (s < 0 || s > max_s_selector || s + 2 > src.sad.len)
        return refuse(bad_value, "Length of S-SELECTOR %d is too long. Max = %d.", s, max_s_selector);
    long t = signed_octet(sad[1 + s]);
    if (t < 0 || t > max_t_selector || s + t + 3 > src.sad.len)
        return refuse(bad_value, "Length of T-SELECTOR %d is too long. Max = %d.", t, max_t_selector);
    long n = signed_octet(sad[2 + s + t]);
    if (n < 0 || n > max_nsap || s + t + n + 3 > src.sad.len)
        return refuse(bad_value, "Length of NSAP %d is too long. Max = %d.", n, max_nsap);
    if (s + t + n + 3 > max_session_address)
        return refuse(bad_value, "Length of SESSION ADDRESS %d is too long. Max = %d.", s + t + n + 3,
                      max_session_address);
    // One block holds the four records, then the octets they point to. The records come first
    // because they need the alignment that the allocator gives the start of a block. The other
    // pointers lead into the block and cannot be freed on their own.
    constexpr std::size_t records = 4 * sizeof(ap_octets_t);
    auto* block = allocate(static_cast<long>(records) + p + s + t + n);
    if (!block) return refuse(AP_NOMEM, "Out of memory.");
    auto* parts = reinterpret_cast<ap_octets_t*>(block);
    unsigned char* bytes = block + records;
    // An empty selector keeps the null data pointer of the zeroed block, while the NSAP is given a
    // pointer even when its length is 0. Parts of 2, 0, 4 and 6 octets land at offsets 0, 2, 2 and
    // 6 of the data area.
    auto fill = [&bytes](ap_octets_t& part, const unsigned char* from, long length, bool always_placed) {
        part.length = length;
        if (length > 0 || always_placed) part.data = bytes;
        if (length > 0) std::memcpy(bytes, from, static_cast<std::size_t>(length));
        bytes += length;
    };
    fill(parts[0], src.psl.buf + 1, p, false);
    fill(parts[1], sad + 1, s, false);
    fill(parts[2], sad + 2 + s, t, false);
    fill(parts[3], sad + 3 + s + t, n, true);
    *dst = {&parts[0], &parts[1], &parts[2], 1, &parts[3]};
    return 0;
}

// Collects the references in a first pass, then copies them into one block. An absent or empty
// value gives three records of length 0, not null pointers.
int load_conn_id(const CodedValue& src, ap_conn_id_t* dst) {
    // Points into the stored bytes; nothing is copied until the total size is known.
    struct Found {
        const unsigned char* bytes = nullptr;
        long length = 0;
    } found[3];
    constexpr long limits[] = {max_user_ref, max_comm_ref, max_addtl_ref};
    constexpr const char* texts[] = {"Length of SS-USER REF %d is too long. Max = %d.",
                                     "Length of COMMON REF %d is too long. Max = %d.",
                                     "Length of ADDITIONAL REF %d is too long. Max = %d."};
    // A part needs at least its code and length octets, so a single octet left at the end stops
    // the walk without an error.
    for (long at = 0; src.buf && at + 2 <= src.len;) {
        std::uint8_t code = src.buf[at];
        long length = src.buf[at + 1];
        if (at + 2 + length > src.len) return refuse(bad_value, "Stored connection identifier is cut short.");
        // Codes 10, 11 and 12 map to places 0, 1 and 2. Any other code is passed over by its
        // length, and when a code repeats the last part wins.
        if (code >= user_ref_code && code <= addtl_ref_code) found[code - user_ref_code] = {src.buf + at + 2, length};
        at += 2 + length;
    }
    for (int i = 0; i < 3; ++i)
        if (found[i].length > limits[i]) return refuse(bad_value, texts[i], found[i].length, limits[i]);
    constexpr std::size_t records = 3 * sizeof(ap_octets_t);
    auto* block = allocate(static_cast<long>(records) + found[0].length + found[1].length + found[2].length);
    if (!block) return refuse(AP_NOMEM, "Out of memory.");
    auto* parts = reinterpret_cast<ap_octets_t*>(block);
    unsigned char* bytes = block + records;
    for (int i = 0; i < 3; ++i) {
        parts[i].length = found[i].length;
        // The zeroed block already gives an empty reference its null data pointer.
        if (found[i].length == 0) continue;
        parts[i].data = bytes;
        std::memcpy(bytes, found[i].bytes, static_cast<std::size_t>(found[i].length));
        bytes += found[i].length;
    }
    *dst = {&parts[0], &parts[1], &parts[2]};
    return 0;
}

namespace {

/// The outcome of a get routine of the context lists, as a converter reports it.
int list_result(int result, const char* out_of_memory, const char* malformed_text) {
    if (result == coded) return 0;
    // The texts go through "%s", so they are printed as they stand and not read as formats.
    return result == no_room ? refuse(AP_NOMEM, "%s", out_of_memory) : refuse(internal_error, "%s", malformed_text);
}

}  // namespace

int load_cdl(const CodedValue& src, ap_cdl_t* dst) {
    *dst = {-1, nullptr};
    if (src.len < 0 || !src.buf) return 0;
    int result = apgcdl(src.buf, src.len, dst);
    // On failure the count and pointer left in `dst` describe what is to be freed. The list then
    // reads as size 0, which differs from the -1 of an absent list.
    if (result != coded) {
        // apfmem takes the address of a void pointer, so the typed pointer is copied into one
        // first.
        void* elements = dst->m_ap_cdl;
        if (elements) apfmem(MemoryKind::definition_list, dst->size_ap_cdl, &elements);
        *dst = {0, nullptr};
    }
    return list_result(result, "Out of memory in getting PCDL from KESTA", "Error in retrieving PCDL from KESTA");
}

int load_cdrl(const CodedValue& src, ap_cdrl_t* dst) {
    *dst = {-1, nullptr};
    if (src.len < 0 || !src.buf) return 0;
    int result = apgcdrl(src.buf, src.len, dst);
    if (result != coded) {
        void* elements = dst->m_ap_cdrl;
        // The kind has to match the element type, since it is what tells apfmem which structures
        // it is freeing.
        if (elements) apfmem(MemoryKind::result_list, dst->size_ap_cdrl, &elements);
        *dst = {0, nullptr};
    }
    return list_result(result, "Out of memory in getting PCDRL from KESTA", "Error in retrieving PCDRL from KESTA");
}

int load_dcn(const CodedValue& src, ap_dcn_t* dst) {
    *dst = {nullptr, nullptr};
    // Length 0 counts as no default context here, which is how code_dcn stores a null one.
    if (src.len <= 0 || !src.buf) return 0;
    int result = apgdc(src.buf, src.len, dst);
    if (result == coded) return 0;
    // The failure may come after one name was built, so each is checked and freed by itself as a
    // single identifier. Both started as null, so one that was never built is skipped.
    for (objid_t** name : {&dst->a_sytx, &dst->t_sytx}) {
        void* memory = *name;
        if (memory) apfmem(MemoryKind::identifiers, 1, &memory);
        *name = nullptr;
    }
    // A malformed default context is reported as a bad value, unlike a malformed context list,
    // which list_result reports as an internal error.
    return result == no_room ? refuse(AP_NOMEM, "Out of memory in getting Default Context from KESTA")
                             : refuse(bad_value, "Error in retrieving Default Context from KESTA");
}

}  // namespace kesta::assoc

/*
 * Converts presentation context lists between the application's structures and a compact octet
 * form in which each item begins with a one-octet length. The put routines write through Output,
 * which checks the room left, and pass the first status other than coded straight up. The get
 * routines walk the list once to check its lengths and count its items, allocate zeroed elements
 * with apgmem, and then build the identifiers with filloid. Identifiers carry a full BER header in
 * the structures but only a length octet in the lists, so each direction strips or rebuilds the
 * header. A get routine that fails midway leaves what it has built in the structure, in a state
 * that apfmem can release.
 */
#include "lib/assoc/context_lists.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

namespace {

constexpr std::uint8_t ber_object_identifier = 0x06;
constexpr std::uint8_t ber_long_length = 0x80;
/// The most length octets that an identifier's long form may have here: its length must fit in a `long`.
constexpr int most_length_octets = 4;
// An item's length is a single octet, so no item can hold more.
constexpr long largest_item = 255;
constexpr long largest_syntax = 127;      ///< the engine reads a syntax's length octet as signed
constexpr long longest_short_form = 127;  ///< of a BER length (X.690 clause 8.1.3.4)
// The form octet, two octets of context identifier, the marker and the length octet of the
// abstract syntax. An item of this size has an empty abstract syntax and nothing behind it.
constexpr long minimum_item = 5;

/// ISO 8650 annex: the abstract syntax of ACSE, 2.2.1.0.1, and its transfer syntax, basic encoding 2.1.1.
constexpr std::array<unsigned char, 6> acse_abstract_syntax{0x06, 0x04, 0x52, 0x01, 0x00, 0x01};
constexpr std::array<unsigned char, 4> acse_transfer_syntax{0x06, 0x02, 0x51, 0x01};
// More than enough for the item put_acse_item writes, which takes 14 octets: length, form, two of
// identifier, marker, 1 + 4 for the abstract syntax, another form octet, and 1 + 2 for the
// transfer syntax.
constexpr long acse_item_room = 56;

/// The octets of one identifier's encoding.
const unsigned char* encoding(const objid_t& objid) {
    // The length alone tells which member of the union is in use. Code that builds or frees an
    // identifier must apply the same comparison, or it would take inline octets for a pointer.
    return objid.length > short_objid_room ? objid.b.long_buf : objid.b.short_buf;
}

/// Where a put routine writes, during one call.
class Output {
public:
    // The buffer is borrowed and never freed here. With a capacity of 0 the pointer may be null,
    // since the first octet is then refused before any write.
    Output(unsigned char* buf, long capacity) : buf_(buf), capacity_(capacity) {}

    long size() const { return next_; }
    unsigned char* data() const { return buf_; }
    // The position is kept, so writing continues behind the octets already there after the buffer
    // has been moved or enlarged.
    void rebase(unsigned char* buf, long capacity) {
        buf_ = buf;
        capacity_ = capacity;
    }

    int putcar(unsigned char octet) {
        if (next_ >= capacity_) return no_room;
        buf_[next_++] = octet;
        return coded;
    }

    // Writes the identifier high octet first, so 300 becomes 0x01 0x2C. A value outside 0 to 65535
    // gets its own status and nothing is written.
    int putcid(long id) {
        if (id < 0 || id > std::numeric_limits<std::uint16_t>::max()) return wide_identifier;
        if (int result = putcar(static_cast<unsigned char>(id >> 8)); result != coded) return result;
        return putcar(static_cast<unsigned char>(id));
    }

    /// The length octet and contents octets of an identifier.
    int putoid(const objid_t* objid) {
        // Drops the BER tag and length and writes a bare length octet instead: 06 04 52 01 00 01
        // goes out as 04 52 01 00 01. A null or badly encoded identifier is malformed.
        const unsigned char* contents = nullptr;
        long length = 0;
        if (!objid || !objid_contents(*objid, &contents, &length) || length > largest_syntax) return malformed;
        // The length octet and the contents are checked together, so an identifier is written
        // whole or not at all.
        if (length + 1 > capacity_ - next_) return no_room;
        buf_[next_++] = static_cast<unsigned char>(length);
        std::memcpy(buf_ + next_, contents, static_cast<std::size_t>(length));
        next_ += length;
        return coded;
    }

    /// Reserves the length octet of an item, to be filled by `end_item`.
    int begin_item(long* start) {
        *start = next_;
        return putcar(0);
    }
    int end_item(long start) {
        // The length octet does not count itself: an item begun at 10 with the next write at 24
        // has length 13.
        long length = next_ - start - 1;
        if (length > largest_item) return malformed;
        buf_[start] = static_cast<unsigned char>(length);
        return coded;
    }

private:
    unsigned char* buf_;
    long capacity_;
    long next_ = 0;
};

// Returns from the enclosing function on the first status other than coded, so it fits only
// functions that return a status and hold nothing that must be released first. The loop wrapper
// makes it a single statement, and the step is evaluated once.
#define KESTA_CODE(step)                                                              \
    do {                                                                              \
        if (int coding_result = (step); coding_result != coded) return coding_result; \
    } while (false)

bool names_acse(const objid_t* objid) {
    // The length is compared before the octets are read. The comparison covers the whole encoding,
    // header included, so the same name written with a long-form length does not match.
    return objid && objid->length == static_cast<long>(acse_abstract_syntax.size()) &&
           std::equal(acse_abstract_syntax.begin(), acse_abstract_syntax.end(), objid->b.short_buf);
}

int put_definition_item(Output& out, const ap_cdl_item_t& item) {
    long start = 0;
    KESTA_CODE(out.begin_item(&start));
    KESTA_CODE(out.putcar(inline_form));
    KESTA_CODE(out.putcid(item.pci));
    KESTA_CODE(out.putcar(abstract_marker));
    KESTA_CODE(out.putoid(item.a_sytx));
    // A context without transfer syntaxes is written with its abstract syntax alone. A positive
    // count with a null array is malformed.
    for (int i = 0; i < item.size_t_sytx; ++i) {
        if (!item.m_t_sytx) return malformed;
        KESTA_CODE(out.putcar(inline_form));
        KESTA_CODE(out.putoid(item.m_t_sytx[i]));
    }
    return out.end_item(start);
}

int put_acse_item(Output& out, long pci) {
    objid_t abstract{}, transfer{};
    abstract.length = acse_abstract_syntax.size();
    std::copy(acse_abstract_syntax.begin(), acse_abstract_syntax.end(), abstract.b.short_buf);
    transfer.length = acse_transfer_syntax.size();
    std::copy(acse_transfer_syntax.begin(), acse_transfer_syntax.end(), transfer.b.short_buf);
    // The identifiers live on this stack frame, which suffices because put_definition_item copies
    // their octets and keeps no pointer.
    objid_t* transfers[] = {&transfer};
    return put_definition_item(out, ap_cdl_item_t{pci, &abstract, 1, transfers});
}

/// The start of item `index` of a definition or result list, or null.
const unsigned char* item_at(const unsigned char* data, long len, int index) {
    long at = 0;
    for (int i = 0; i < index && at < len; ++i) at += data[at] + 1;
    // The position is tested before its length octet is read, and then the whole item must fit, so
    // a caller may read as far as the item's own length says.
    return at < len && at + data[at] + 1 <= len ? data + at : nullptr;
}

/// Counts transfer-syntax entries: marker, length octet, contents; -1 on an overrun. A name of one contents octet
/// (2.1, say) is a name like any other, whoever proposed it.
int comptrs(const unsigned char* data, long len) {
    int count = 0;
    for (long at = 0; at < len; ++count) {
        // A marker in the last octet has no length octet behind it. An entry needs at least two
        // octets, and one with empty contents still counts.
        if (at + 1 >= len) return -1;
        at += 2 + data[at + 1];
        if (at > len) return -1;
    }
    return count;
}

/// Counts items of any length; -1 on an overrun.
int compcil(const unsigned char* data, long len) {
    // Items of length 0 are counted as well, so apgcil has to check each item's size before it
    // reads the fields.
    int count = 0;
    for (long at = 0; at < len; ++count) {
        at += data[at] + 1;
        if (at > len) return -1;
    }
    return count;
}

template <typename Element>
int allocate_elements(MemoryKind kind, int count, int* size, Element** elements) {
    void* memory = nullptr;
    // On failure the count is set to 0, so a later release does not walk elements that were never
    // made. A count of 0 succeeds with a null array.
    if (apgmem(kind, count, &memory) != 0) {
        *size = 0;
        return no_room;
    }
    *elements = static_cast<Element*>(memory);
    *size = count;
    return coded;
}

}  // namespace

bool objid_contents(const objid_t& objid, const unsigned char** contents, long* length) {
    // Two octets are needed before the tag and the first length octet can be read.
    if (objid.length < 2) return false;
    const unsigned char* octets = encoding(objid);
    if (!octets || octets[0] != ber_object_identifier) return false;
    long header = 2;
    long count = octets[1];
    if (octets[1] & ber_long_length) {
        // The long form; 0x80 alone, the indefinite form, has no place in a primitive encoding.
        const int length_octets = octets[1] & ~ber_long_length;
        // The third test makes sure the length octets lie within the encoding before the loop
        // reads them.
        if (length_octets == 0 || length_octets > most_length_octets || objid.length < 2 + length_octets) return false;
        header = 2 + length_octets;
        count = 0;
        // Octets are taken high first: in 06 81 C8 the one length octet gives 200, with a header
        // of 3, so the encoding must be 203 octets long.
        for (int k = 0; k < length_octets; ++k) count = count << 8 | octets[2 + k];
    }
    // The length must match exactly: both a truncated identifier and one with octets left over are
    // refused. The outputs are set only after this test.
    if (header + count != objid.length) return false;
    *contents = octets + header;
    *length = count;
    return true;
}

namespace {

void free_identifier(objid_t* objid) {
    if (!objid) return;
    // The length must still be the one the identifier was built with, as it decides whether there
    // is a separate buffer to free.
    if (objid->length > short_objid_room) std::free(objid->b.long_buf);
    objid->length = 0;
    std::free(objid);
}

}  // namespace

int compabs(const unsigned char* data, long len) {
    int count = 0;
    for (long at = 0; at < len; ++count) {
        // With this minimum the get routines can read offsets 0 to 5 of an item without further
        // checks. The overrun test below guarantees that the rest of the item is there too.
        if (data[at] < minimum_item) return -1;
        at += data[at] + 1;
        if (at > len) return -1;
    }
    return count;
}

// Up to 127 the header is the tag and one length octet. Beyond that one octet is added for each
// octet of the count: 3 in all for 200, 4 for 300.
long objid_header_size(long count) {
    long header = 2;
    if (count > longest_short_form)
        for (long rest = count; rest > 0; rest >>= 8) ++header;
    return header;
}

// The caller must provide objid_header_size(count) octets. A count of 300 gives 06 82 01 2C, high
// octet first.
void put_objid_header(unsigned char* out, long count) {
    out[0] = ber_object_identifier;
    if (count <= longest_short_form) {
        out[1] = static_cast<unsigned char>(count);
        return;
    }
    const long length_octets = objid_header_size(count) - 2;
    out[1] = static_cast<unsigned char>(ber_long_length | length_octets);
    for (long k = 0; k < length_octets; ++k)
        out[2 + k] = static_cast<unsigned char>(count >> (8 * (length_octets - 1 - k)));
}

// Reads a length octet and contents at p and makes an identifier with a full BER header, which the
// caller then owns. On success rest and pos move past what was read; on failure neither they nor
// objid are touched.
int filloid(const unsigned char* p, long* rest, objid_t** objid, long* pos) {
    if (*rest < 1) return malformed;  // not even the identifier's length octet is left
    long count = p[0];
    if (count + 1 > *rest) return malformed;
    auto* made = static_cast<objid_t*>(std::calloc(1, sizeof(objid_t)));
    if (!made) return no_room;
    // The room is worked out for the rebuilt encoding, not for the octets read: 200 octets of
    // contents need 203. That sum decides between the inline buffer and an allocated one.
    long length = objid_header_size(count) + count;
    unsigned char* octets = made->b.short_buf;
    if (length > short_objid_room) {
        made->b.long_buf = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
        if (!made->b.long_buf) {
            std::free(made);
            return no_room;
        }
        octets = made->b.long_buf;
    }
    put_objid_header(octets, count);
    // The contents go directly behind the header, since length less count is the header's size.
    std::memcpy(octets + length - count, p + 1, static_cast<std::size_t>(count));
    made->length = length;
    *objid = made;
    *rest -= count + 1;
    *pos += count + 1;
    return coded;
}

}  // namespace kesta::assoc

using namespace kesta::assoc;

// Allocates count elements of the given kind, all zeroed. The get routines depend on the zeros: an
// element not yet filled has null pointers and zero counts, which apfmem passes over.
extern "C" KESTA_ASSOC_EXPORT int apgmem(int kind, long count, void** memory) {
    std::size_t size = 0;
    switch (static_cast<MemoryKind>(kind)) {
    case MemoryKind::octets: size = 1; break;
    case MemoryKind::identifiers: size = sizeof(objid_t); break;
    case MemoryKind::pointers: size = sizeof(objid_t*); break;
    case MemoryKind::definition_list: size = sizeof(ap_cdl_item_t); break;
    case MemoryKind::result_list: size = sizeof(ap_cdrl_item_t); break;
    case MemoryKind::context_set: size = sizeof(ap_dcs_item_t); break;
    default: return -1;
    }
    if (count < 0) return -1;
    // None is no failure, and makes nothing: ap_free releases the elements of a list only when it counts some.
    if (count == 0) {
        *memory = nullptr;
        return 0;
    }
    *memory = std::calloc(static_cast<std::size_t>(count), size);
    return *memory ? 0 : -1;
}

// Releases an array and what its elements own, then clears the caller's pointer. The count must be
// the number of elements in the array, as nothing else records it.
extern "C" KESTA_ASSOC_EXPORT int apfmem(int kind, long count, void** memory) {
    void* block = *memory;
    switch (static_cast<MemoryKind>(kind)) {
    case MemoryKind::octets:
    // Just the block itself is freed for these kinds; identifiers that a pointer array refers to
    // are not followed.
    case MemoryKind::pointers: break;
    case MemoryKind::identifiers: {
        // These identifiers lie side by side in one block, so only their separate buffers are
        // freed one by one. In the list kinds below each identifier is an allocation of its own
        // and goes through free_identifier.
        auto* objids = static_cast<objid_t*>(block);
        for (long i = 0; objids && i < count; ++i) {
            if (objids[i].length > short_objid_room) std::free(objids[i].b.long_buf);
            objids[i].length = 0;
        }
        break;
    }
    case MemoryKind::definition_list: {
        auto* items = static_cast<ap_cdl_item_t*>(block);
        for (long i = 0; items && i < count; ++i) {
            free_identifier(items[i].a_sytx);
            // The identifiers must be freed before the array that points to them.
            for (int j = 0; items[i].m_t_sytx && j < items[i].size_t_sytx; ++j) free_identifier(items[i].m_t_sytx[j]);
            std::free(items[i].m_t_sytx);
        }
        break;
    }
    case MemoryKind::result_list: {
        auto* items = static_cast<ap_cdrl_item_t*>(block);
        for (long i = 0; items && i < count; ++i) free_identifier(items[i].t_sytx);
        break;
    }
    case MemoryKind::context_set: {
        auto* items = static_cast<ap_dcs_item_t*>(block);
        for (long i = 0; items && i < count; ++i) {
            free_identifier(items[i].a_sytx);
            free_identifier(items[i].t_sytx);
        }
        break;
    }
    // An unknown kind frees nothing and leaves the caller's pointer as it was.
    default: return -1;
    }
    std::free(block);
    *memory = nullptr;
    return 0;
}

// Writes the definition list and adds an item for ACSE if no context names it. On entry len is the
// capacity, on success the size used. The buffer must come from the malloc family and the caller
// must use buf as it stands afterwards, because it may be moved.
extern "C" KESTA_ASSOC_EXPORT int appcdl(const ap_cdl_t* cdl, long* len, unsigned char** buf) {
    // A null buffer counts as having no room, whatever len says.
    Output out(*buf, *buf ? *len : 0);
    bool acse_named = false;
    long smallest = std::numeric_limits<long>::max();
    long largest = std::numeric_limits<long>::min();
    for (int i = 0; i < cdl->size_ap_cdl; ++i) {
        const ap_cdl_item_t& item = cdl->m_ap_cdl[i];
        KESTA_CODE(put_definition_item(out, item));
        smallest = std::min(smallest, item.pci);
        largest = std::max(largest, item.pci);
        acse_named = acse_named || names_acse(item.a_sytx);
    }
    if (!acse_named) {
        long capacity = *len + acse_item_room;
        auto* grown = static_cast<unsigned char*>(std::realloc(*buf, static_cast<std::size_t>(capacity)));
        if (!grown) {
            // A failed realloc leaves the old block allocated, so it is freed here and the
            // caller's pointer cleared. The caller is then left with nothing to release.
            std::free(*buf);
            *buf = nullptr;
            return no_room;
        }
        *buf = grown;
        // The old address may no longer be valid after realloc, so the writer must be given the
        // new one before the next octet.
        out.rebase(grown, capacity);
        // The chosen identifier must not collide with one in the list. Identifiers 3 and 5 leave 1
        // free, so 1 is taken; with 1, 3 and 5 the result is 7. A largest of 65535 would give
        // 65537, which putcid refuses.
        long pci = cdl->size_ap_cdl == 0 || smallest >= 2 ? 1 : largest + 2;
        KESTA_CODE(put_acse_item(out, pci));
    }
    *len = out.size();
    return coded;
}

// Writes one result for each element of cdrl, answering the item at the same position in the
// definition list data. Fewer items than results is malformed.
extern "C" KESTA_ASSOC_EXPORT int appcdrl(const unsigned char* data, long data_len, const ap_cdrl_t* cdrl, long* len,
                                          unsigned char* buf) {
    Output out(buf, *len);
    for (int i = 0; i < cdrl->size_ap_cdrl; ++i) {
        // A copy, so that replacing it with the provider's verdict below leaves the application's
        // list unchanged.
        ap_cdrl_item_t element = cdrl->m_ap_cdrl[i];
        const unsigned char* answered = item_at(data, data_len, i);
        // The item must reach as far as its marker at offset 4, which is read next. The bounds on
        // the result and the reason keep their sum within the bits that apgcdrl takes apart again.
        if (!answered || answered[0] < 4 || element.res < 0 || element.res > 2 || element.prov_rsn < 0 ||
            element.prov_rsn > 3)
            return malformed;
        // The presentation entity's verdict stands (ISO 8823 clause 6.2.2.7: the provider rejects a context).
        if (rejected_by_provider(answered[4]))
            element = {provider_rejection, nullptr, static_cast<long>(answered[4] & verdict_reason)};
        long start = 0;
        KESTA_CODE(out.begin_item(&start));
        KESTA_CODE(out.putcar(inline_form));
        // The context identifier comes from the item being answered, as the result element carries
        // none.
        KESTA_CODE(out.putcar(answered[2]));
        KESTA_CODE(out.putcar(answered[3]));
        // The result goes in the upper half of the octet and the reason in the lower: result 2
        // with reason 1 adds 0x21 to the marker.
        KESTA_CODE(out.putcar(static_cast<unsigned char>(abstract_marker + element.res * 16 + element.prov_rsn)));
        // An empty abstract syntax: the length octet has to be present because apgcdrl uses it to
        // find the transfer syntax.
        KESTA_CODE(out.putcar(0));
        // Without a transfer syntax the item ends here with five octets behind its length, just
        // the minimum that compabs accepts.
        if (element.t_sytx) {
            KESTA_CODE(out.putcar(inline_form));
            KESTA_CODE(out.putoid(element.t_sytx));
        }
        KESTA_CODE(out.end_item(start));
    }
    *len = out.size();
    return coded;
}

// Writes identifier and transfer syntax pairs. No abstract syntax is sent, so the a_sytx of an
// element plays no part.
extern "C" KESTA_ASSOC_EXPORT int appcil(const ap_dcs_t* cil, long* len, unsigned char* buf) {
    Output out(buf, *len);
    for (int i = 0; i < cil->size; ++i) {
        const ap_dcs_item_t& element = cil->dcs[i];
        long start = 0;
        KESTA_CODE(out.begin_item(&start));
        KESTA_CODE(out.putcid(element.pci));
        KESTA_CODE(out.putcar(inline_form));
        KESTA_CODE(out.putoid(element.t_sytx));
        KESTA_CODE(out.end_item(start));
    }
    *len = out.size();
    return coded;
}

// Writes the default context as a single definition item with the context identifier fixed at 0,
// which apgdc requires when it reads one.
extern "C" KESTA_ASSOC_EXPORT int appdc(const ap_dcn_t* dcn, long* len, unsigned char* buf) {
    Output out(buf, *len);
    long start = 0;
    KESTA_CODE(out.begin_item(&start));
    KESTA_CODE(out.putcar(inline_form));
    KESTA_CODE(out.putcid(0));
    KESTA_CODE(out.putcar(abstract_marker));
    KESTA_CODE(out.putoid(dcn->a_sytx));
    KESTA_CODE(out.putcar(inline_form));
    KESTA_CODE(out.putoid(dcn->t_sytx));
    KESTA_CODE(out.end_item(start));
    *len = out.size();
    return coded;
}

// Builds the definition list from its octets. After a failure the elements made so far remain in
// cdl with the full count, and the caller has to release them.
extern "C" KESTA_ASSOC_EXPORT int apgcdl(const unsigned char* data, long len, ap_cdl_t* cdl) {
    int count = compabs(data, len);
    if (count < 0) {
        cdl->size_ap_cdl = 0;
        return malformed;
    }
    KESTA_CODE(allocate_elements(MemoryKind::definition_list, count, &cdl->size_ap_cdl, &cdl->m_ap_cdl));
    long at = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char* item = data + at;
        // For the 14-octet ACSE item, item[0] is 13 and rest is 9. The abstract syntax takes 5,
        // which leaves 4 for the form octet and the 1 + 2 of the transfer syntax.
        long rest = item[0] - 4;  // the octets behind the marker
        at += item[0] + 1;
        if (item[1] != inline_form || !(item[4] & abstract_marker || rejected_by_provider(item[4]))) return malformed;
        ap_cdl_item_t& element = cdl->m_ap_cdl[i];
        element.pci = item[2] * 256 + item[3];
        long pos = 5;
        KESTA_CODE(filloid(item + pos, &rest, &element.a_sytx, &pos));
        // Counting also proves that the entries fill the rest of the item exactly, so the loop
        // below cannot run past its end.
        int transfers = comptrs(item + pos, rest);
        if (transfers < 0) return malformed;
        void* pointers = nullptr;
        if (apgmem(MemoryKind::pointers, transfers, &pointers) != 0) return no_room;
        element.m_t_sytx = static_cast<objid_t**>(pointers);
        for (int j = 0; j < transfers; ++j) {
            // comptrs steps over this octet without looking at it, so its value is checked here.
            if (item[pos] != inline_form) return malformed;
            ++pos;
            --rest;
            KESTA_CODE(filloid(item + pos, &rest, &element.m_t_sytx[j], &pos));
            // The count grows with each identifier made, so that after a failure it covers only
            // those that exist.
            element.size_t_sytx = j + 1;
        }
    }
    return coded;
}

// Builds the result list by position. The context identifiers in the items are not kept, so the
// caller must match results to its own definition list by order.
extern "C" KESTA_ASSOC_EXPORT int apgcdrl(const unsigned char* data, long len, ap_cdrl_t* cdrl) {
    int count = compabs(data, len);
    if (count < 0) {
        cdrl->size_ap_cdrl = 0;
        return malformed;
    }
    KESTA_CODE(allocate_elements(MemoryKind::result_list, count, &cdrl->size_ap_cdrl, &cdrl->m_ap_cdrl));
    long at = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char* item = data + at;
        long size = item[0];
        at += size + 1;
        std::uint8_t result = item[4];
        if (item[1] != inline_form || !(result & abstract_marker)) return malformed;
        ap_cdrl_item_t& element = cdrl->m_ap_cdrl[i];
        // Undoes the packing of appcdrl: low bits of 0x21 give result 2 and reason 1. Values
        // beyond the ranges appcdrl writes are malformed.
        element.res = (result >> 4) & 0x07;
        element.prov_rsn = result & 0x0f;
        if (element.res > 2 || element.prov_rsn > 3) return malformed;
        long rest = size - 5 - item[5];  // behind the skipped abstract syntax
        // A negative rest means that the abstract syntax claims more octets than the item has.
        if (rest < 0) return malformed;
        // No transfer syntax was sent; t_sytx stays null from the zeroed allocation.
        if (rest == 0) continue;
        long pos = 6 + item[5];
        if (item[pos] != inline_form) return malformed;
        ++pos;
        --rest;
        if (rest < 1) return malformed;
        KESTA_CODE(filloid(item + pos, &rest, &element.t_sytx, &pos));
    }
    return coded;
}

extern "C" KESTA_ASSOC_EXPORT int apgcil(const unsigned char* data, long len, ap_dcs_t* cil) {
    int count = compcil(data, len);
    if (count < 0) {
        cil->size = 0;
        return malformed;
    }
    KESTA_CODE(allocate_elements(MemoryKind::context_set, count, &cil->size, &cil->dcs));
    long at = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char* item = data + at;
        long rest = item[0] - 3;  // behind the identifier and the marker
        at += item[0] + 1;
        // compcil lets short items through, so this test must come before the fields are read. It
        // ensures two identifier octets, the marker and a length octet.
        if (rest < 1) return malformed;
        cil->dcs[i].pci = item[1] * 256 + item[2];
        long pos = 4;
        KESTA_CODE(filloid(item + pos, &rest, &cil->dcs[i].t_sytx, &pos));
    }
    return coded;
}

extern "C" KESTA_ASSOC_EXPORT int apgdc(const unsigned char* data, long len, ap_dcn_t* dcn) {
    // The length comes first so that data[4] can be read. The item must fill the input exactly,
    // and its identifier must be 0.
    if (len < minimum_item || data[0] + 1 != len || data[1] != 0 || data[2] != 0 || data[3] != 0 ||
        !(data[4] & abstract_marker))
        return malformed;
    long rest = len - 5;
    long pos = 5;
    KESTA_CODE(filloid(data + pos, &rest, &dcn->a_sytx, &pos));
    // The transfer syntax is mandatory here, so a form octet and a length octet must remain. If
    // this fails, the abstract syntax already made stays in dcn for the caller to release.
    if (rest < 2 || data[pos] != inline_form) return malformed;
    ++pos;
    --rest;
    return filloid(data + pos, &rest, &dcn->t_sytx, &pos);
}

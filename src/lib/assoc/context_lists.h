// The byte forms of presentation context lists, as the presentation entity reads and writes them, to and from the
// structures of the programming interface. The library writes the inline forms with whole object identifiers,
// never registry indexes.
//
//   definition list  per item: L, 00, identifier (2), 80, abstract syntax, then per transfer syntax 00 and it
//   result list      per item: L, 00, identifier (2), 80 + res * 16 + prov_rsn, 00, [00, transfer syntax]
//   identifier list  per item: L, identifier (2), 00, transfer syntax
//   default context  one item: L, 00, 00, 00, 80, abstract syntax, 00, transfer syntax
//
// L counts the octets of the item that follow it; a syntax is its length octet and contents octets.
#pragma once

#include <kesta/assoc.h>
#include <kesta/assoc_internals.h>

#include <cstdint>

namespace kesta::assoc {

/// Results of the coding routines.
enum CodingResult : int {
    coded = AP_CODED,
    no_room = AP_CODING_NO_ROOM,                 ///< the output does not fit, or memory is short
    malformed = AP_CODING_MALFORMED,             ///< a byte form or value the library does not write
    wide_identifier = AP_CODING_WIDE_IDENTIFIER  ///< a context identifier outside 0 to 65535
};

/// Octets of the byte forms: an item or syntax named in full (not by registry index), and the abstract-syntax mark.
inline constexpr std::uint8_t inline_form = 0x00;
inline constexpr std::uint8_t abstract_marker = 0x80;

/// The form octet of a definition-list item that the presentation entity handed up already rejected: 0x20 plus
/// the provider reason (ISO 8823 clause 8.3.2: 0 not specified, 1 abstract syntax not supported, 2 no proposed
/// transfer syntax supported). The item keeps whatever names it carried.
inline constexpr std::uint8_t provider_verdict = 0x20;
inline constexpr std::uint8_t verdict_kind = 0xF0;
inline constexpr std::uint8_t verdict_reason = 0x0F;
constexpr bool rejected_by_provider(std::uint8_t form) {
    return (form & verdict_kind) == provider_verdict;
}
/// The result of a context definition result list for a provider-rejection.
inline constexpr long provider_rejection = 2;

/// An identifier whose whole encoding is at most this long lives in `short_buf`.
inline constexpr long short_objid_room = 12;

/// What `apgmem` allocates and `apfmem` frees.
enum class MemoryKind : int {
    octets = AP_MEM_OCTETS,
    identifiers = AP_MEM_OBJID,          ///< objid_t, length 0
    pointers = AP_MEM_POINTERS,          ///< null pointers
    definition_list = AP_MEM_CDL_ITEMS,  ///< ap_cdl_item_t
    result_list = AP_MEM_CDRL_ITEMS,     ///< ap_cdrl_item_t
    context_set = AP_MEM_DCS_ITEMS       ///< ap_dcs_item_t
};

/// `apgmem` and `apfmem` of the exported interface, by kind.
inline int apgmem(MemoryKind kind, long count, void** memory) {
    return ::apgmem(static_cast<int>(kind), count, memory);
}
inline int apfmem(MemoryKind kind, long count, void** memory) {
    return ::apfmem(static_cast<int>(kind), count, memory);
}

/// Counts the items of a definition or result list, each at least 5 octets after its length; -1 when they do not
/// fill `len` exactly.
int compabs(const unsigned char* data, long len);

/// Builds a new identifier from the length-prefixed contents at `p`, taking them from `*rest` and adding them to
/// `*pos`.
int filloid(const unsigned char* p, long* rest, objid_t** objid, long* pos);

/// The contents octets of an identifier's encoding; false when it is no OBJECT IDENTIFIER encoding.
bool objid_contents(const objid_t& objid, const unsigned char** contents, long* length);

/// The octets that the tag and length of an identifier of `count` contents octets take.
long objid_header_size(long count);

/// Writes the tag and length of an identifier of `count` contents octets at `out`: the short form up to 127, else
/// the long form with as few length octets as the count needs (X.690 clause 8.1.3.5). `objid_header_size` octets.
void put_objid_header(unsigned char* out, long count);

}  // namespace kesta::assoc

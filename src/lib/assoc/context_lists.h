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

#include <cstdint>

namespace kesta::assoc {

/// Results of the coding routines.
enum CodingResult : int {
    coded = 0,
    no_room = 1,         ///< the output does not fit, or memory is short
    malformed = 2,       ///< a byte form or value the library does not write
    wide_identifier = 3  ///< a context identifier outside 0 to 65535
};

/// Octets of the byte forms: an item or syntax named in full (not by registry index), and the abstract-syntax mark.
inline constexpr std::uint8_t inline_form = 0x00;
inline constexpr std::uint8_t abstract_marker = 0x80;

/// An identifier whose whole encoding is at most this long lives in `short_buf`.
inline constexpr long short_objid_room = 12;

/// What `apgmem` allocates and `apfmem` frees.
enum class MemoryKind : int {
    octets = 1,
    identifiers = 2,      ///< objid_t, length 0
    pointers = 3,         ///< null pointers
    definition_list = 4,  ///< ap_cdl_item_t
    result_list = 5,      ///< ap_cdrl_item_t
    context_set = 6       ///< ap_dcs_item_t
};

int apgmem(MemoryKind kind, long count, void** memory);
int apfmem(MemoryKind kind, long count, void** memory);

/// Writes `cdl`, with the ACSE context added unless it names it, into `*buf` of capacity `*len`; `*buf` may be
/// replaced by a larger buffer (null, the old one freed, when memory is short). `*len` becomes the octets written.
int appcdl(const ap_cdl_t* cdl, long* len, unsigned char** buf);

/// Writes the result list `cdrl` that answers the coded definition list `data`, item by item.
int appcdrl(const unsigned char* data, long data_len, const ap_cdrl_t* cdrl, long* len, unsigned char* buf);

/// Writes a context identifier list (the elements' `pci` and `t_sytx`).
int appcil(const ap_dcs_t* cil, long* len, unsigned char* buf);

/// Writes the default context.
int appdc(const ap_dcn_t* dcn, long* len, unsigned char* buf);

/// Build the structures from `len` octets at `data`; on a failure the elements built so far stay for `apfmem`.
int apgcdl(const unsigned char* data, long len, ap_cdl_t* cdl);
int apgcdrl(const unsigned char* data, long len, ap_cdrl_t* cdrl);
int apgcil(const unsigned char* data, long len, ap_dcs_t* cil);
int apgdc(const unsigned char* data, long len, ap_dcn_t* dcn);

/// Counts the items of a definition or result list, each at least 5 octets after its length; -1 when they do not
/// fill `len` exactly.
int compabs(const unsigned char* data, long len);

/// Builds a new identifier from the length-prefixed contents at `p`, taking them from `*rest` and adding them to
/// `*pos`.
int filloid(const unsigned char* p, long* rest, objid_t** objid, long* pos);

/// The contents octets of an identifier's encoding; false when it is no OBJECT IDENTIFIER encoding.
bool objid_contents(const objid_t& objid, const unsigned char** contents, long* length);

}  // namespace kesta::assoc

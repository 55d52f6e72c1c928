// The BER decoder (X.690): decodes one value from an engine buffer into the outputs that a decoding matrix describes.
//
// It supports definite and indefinite lengths, constructed strings, identifiers of up to 4 octets and lengths of up
// to 4 significant octets. Input is read through the decoder's own cursor over the buffer's fragments, which never
// passes the buffer's real end; strings and chain values are copied or cut in one piece, and a value that is skipped
// or kept as ANY is not decoded.
//
// Output forms. Pointer form: the caller passes an array of pointers to its variables; a row's value place is the
// entry at the index base plus the row's `dsmslot` (entering a row adds its `dsmshift` to the base). Record form: the
// caller passes its record; a row's value place is the record pointer plus `dsmslot` (entering a row adds
// `dsmshift` to the pointer). What a place holds, by kind:
//
//     BOOLEAN one octet; INTEGER, CHOICE an int32 (the alternative's 1-based position); REAL a double
//     BIT STRING array   pointers: count (u32), unused bits (u8), octets; record: the three one after the other
//     OCTET STRING, OID  pointers: count (u32), octets; record: the two one after the other
//     chain kinds, ANY   a `kernel::BufferChain`, to which octets are appended (chain kinds) or which receives a
//                        new chain (ANY, rows kept as ANY, SEQUENCE OF and SET OF in the pointer form)
//     SEQUENCE OF, SET OF, record form: counted, a u32 count then elements of `dsmsize` bytes; linked, a pointer to
//                        the first element, each element beginning with the pointer to the next
//
// An OPTIONAL component without DEFAULT has a presence indicator (an int32, 1 present, 0 absent): in the pointer
// form the entry just before the component's first entry, in the record form at the parent's record pointer plus
// `dsmslot` + `dsmshift` - the presence distance. An absent component with a DEFAULT gets its stored encoding decoded.
//
// The decoder calls back into the current entity through its spec hook (exits and the memory request,
// decoder_exits.h) and, while the entity is traced, writes the dump of decoder_trace.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/asn1/syntax.h"
#include "engine/kernel/buffer.h"

namespace kesta::asn1 {

/// Why a decoding failed.
enum class AsnError : std::uint8_t {
    none = 0,
    asneWGHEAD = 1,            ///< An identifier of more than 4 octets; an identifier that no row takes.
    asneWGFORM = 2,            ///< A constructed type sent primitive, or a primitive-only type sent constructed.
    asneWGUNDEF_L = 3,         ///< The indefinite length on a primitive encoding.
    asneWGLSUBLENG = 4,        ///< A definite length past the end of the enclosing contents.
    asneWGBOOL_LENG = 5,       ///< BOOLEAN contents not one octet.
    asneWGNULL_LENG = 6,       ///< NULL contents not empty.
    asneWGBSTR_LENG = 7,       ///< A BIT STRING segment without its unused-bits octet.
    asneINTERM_BSTR_PADD = 8,  ///< A BIT STRING segment after one that had unused bits.
    asneWGSSUBSTRING = 9,      ///< A segment of a constructed string that is not of the string's type.
    asneMISCOMPON = 10,        ///< A mandatory component missing; an empty explicit tag.
    asneWGCOMPON = 11,         ///< A component that no row of the type takes.
    asneWGEOC = 12,            ///< A misplaced end-of-contents, or its absence after the last component.
    asneMISEOC = 13,           ///< The enclosing contents end inside an indefinite-length value.
    asneWGLEOC_LENG = 14,      ///< An end-of-contents whose length octet is not 0.
    asneOVRLENGTH = 15,        ///< A length of more than 4 significant octets, or not below 2^31.
    asneOVRBOUND = 16,         ///< A read, skip or cut past its limit or the input's end; no input.
    asneMAX_IMPL = 17,         ///< An array string reaches its bound; string segments nested too deep.
    asneWGALLOC = 18,          ///< No place for an element; the engine is short of buffers.
    asneWGINT_LENG = 19,       ///< INTEGER contents of 0 or more than 4 octets, or not minimal.
    asneWGPADD = 20,           ///< A BIT STRING unused-bits count above 7.
    asneEXIT = 21,             ///< An exit refused the value.
    asneOVERREAL = 22,         ///< A REAL outside the range of a double.
    asneWGREAL_LENG = 23,      ///< REAL contents too short, or a special value that does not exist.
    asnePRECISION_LOSS = 24,   ///< A REAL mantissa with more bits than a double holds.
    asneDECREAL_NOT_IMP = 25,  ///< A decimal REAL.
    asneMANTISSA_LENG = 26,    ///< A REAL mantissa of more than 20 significant octets.
    asneBAD_MATRIX = 27,       ///< The header row names no output form.
};

/// The name of an error as the trace shows it; "UNKNOWN ERROR" for a code outside the table.
std::string_view error_name(AsnError error);

/// Where the decoder delivers values: the array of pointers (pointer form), or the record (record form).
struct DecoderOutput {
    std::span<void* const> pointers{};
    void* record = nullptr;
};

/// The presence indicator values.
namespace indicator {
inline constexpr std::int32_t absent = 0;
inline constexpr std::int32_t present = 1;
}  // namespace indicator

/// Decodes the value at the front of `chain` as row `root` of `matrix`, reading no further than position `limit`.
/// The caller puts the buffer's cursor at its first octet. On success the value's octets are gone from the chain,
/// which holds what followed them (or nothing); on failure the chain has lost only what was cut into outputs and
/// what came before it. Values decoded before a failure stay in the outputs.
AsnError asndec(std::span<DsmRow> matrix, std::uint32_t root, DecoderOutput output, kernel::BufferChain& chain,
                std::int64_t limit);

/// During an exit: the octet `ahead` places past the decoder's position, without reading it; nothing outside a
/// decoding, past the input's end or while a stored DEFAULT encoding is read.
std::optional<std::uint8_t> decoder_peek(std::size_t ahead);

/// During an exit: the decoder's position, the octets of the value consumed so far (`asnindex`).
std::int64_t decoder_position();

/// Sets a row's mode for one call and puts the previous mode back, unless a caller changed it meanwhile.
class [[nodiscard]] DecodingModePatch {
public:
    DecodingModePatch(std::span<DsmRow> matrix, std::uint32_t row, DecodingMode mode);
    DecodingModePatch(const DecodingModePatch&) = delete;
    DecodingModePatch& operator=(const DecodingModePatch&) = delete;
    ~DecodingModePatch();

private:
    DsmRow& row_;
    DecodingMode mode_;
    DecodingMode saved_;
};

/// Switches a matrix's output form for one call.
class [[nodiscard]] OutputFormPatch {
public:
    OutputFormPatch(std::span<DsmRow> matrix, OutputForm form);
    OutputFormPatch(const OutputFormPatch&) = delete;
    OutputFormPatch& operator=(const OutputFormPatch&) = delete;
    ~OutputFormPatch();

private:
    DsmRow& header_;
    std::uint32_t saved_;
};

}  // namespace kesta::asn1

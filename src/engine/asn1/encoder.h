// The BER encoder (X.690): codes the value of one row of a coding matrix, as the value map describes it, in front of
// a buffer chain.
//
// It writes backwards, the last component first and each contents before its identifier and length, so that every
// length is known when it is written and no octet is moved afterwards. Small items go through a staging area that
// the caller lends; strings above the copy threshold and every chain value go straight into the output chain, which
// links value chains rather than copying them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/asn1/syntax.h"
#include "engine/asn1/value_stack.h"
#include "engine/kernel/buffer.h"

namespace kesta::asn1 {

/// The most octets one staged item takes: a REAL's contents, or an identifier with its length.
inline constexpr std::size_t largest_staged_item = 11;

/// The staging area and copy threshold the generated coders lend.
inline constexpr std::size_t coder_staging_size = 12;
inline constexpr std::size_t coder_copy_threshold = 3;

/// Codes row `root` of `csm` with the values of `cim` in front of `chain`, whose octets stay behind the encoding.
/// `temp` is the staging area (at least `largest_staged_item` octets); strings longer than `copysize` bypass it.
/// False, with `chain` released, when the engine is short of buffers, or when the matrix's stack format is unknown
/// (nothing is then coded and `chain` is left alone). The chains the coder handed over are consumed either way.
[[nodiscard]] bool asncod(std::uint32_t root, std::span<const CsmRow> csm, ValueMap cim, kernel::BufferChain& chain,
                          std::span<std::uint8_t> temp, std::size_t copysize);

/// Makes `row` take a ready-made TLV chain from its stack in place of its own coding, until the guard dies. The
/// matrices are shared: a patch must not outlive the coding it was made for.
class [[nodiscard]] ReadyTlvPatch {
public:
    ReadyTlvPatch(std::span<CsmRow> csm, std::uint32_t row);
    ReadyTlvPatch(const ReadyTlvPatch&) = delete;
    ReadyTlvPatch& operator=(const ReadyTlvPatch&) = delete;
    ~ReadyTlvPatch();

private:
    CsmRow& row_;
    CodingKind saved_;
};

/// `asnytTLV`: saves the row's kind in `saved` and makes it a ready-made TLV row.
void asnytTLV(std::span<CsmRow> csm, std::uint32_t row, CodingKind& saved);
/// `asnrestore`: puts the saved kind back, but only while the row is still a ready-made TLV row.
void asnrestore(std::span<CsmRow> csm, std::uint32_t row, CodingKind saved);

}  // namespace kesta::asn1

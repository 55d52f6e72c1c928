#include "engine/asn1/coder_call.h"

namespace kesta::asn1 {

Decoded decode_pdu(std::span<DsmRow> matrix, std::uint32_t root, std::span<void* const> outputs,
                   kernel::BufferChain& input, std::uint32_t kept) {
    if (!input) return {DecodeStatus::no_input, AsnError::asneOVRBOUND};
    std::optional<DecodingModePatch> keep;
    if (kept != 0) keep.emplace(matrix, kept, DecodingMode::keep_as_any);
    AsnError error = asndec(matrix, root, {.pointers = outputs}, input, input->length);
    if (error != AsnError::none) return {DecodeStatus::refused, error};
    return {};
}

}  // namespace kesta::asn1

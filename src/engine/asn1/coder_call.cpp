#include "engine/asn1/coder_call.h"

namespace kesta::asn1 {

Decoded decode_pdu(std::span<DsmRow> matrix, const PduDecoding& how, std::span<void* const> outputs,
                   kernel::BufferChain& input) {
    if (!input) return no_input;
    std::optional<DecodingModePatch> keep;
    if (how.kept != 0) keep.emplace(matrix, how.kept, DecodingMode::keep_as_any);
    AsnError error = asndec(matrix, how.root, {.pointers = outputs}, input, how.limit.value_or(input->length));
    if (error != AsnError::none) return {DecodeStatus::refused, error};
    return {};
}

}  // namespace kesta::asn1

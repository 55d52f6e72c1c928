// Feeds foreign facility fields and 1980 blocks to the decoders; the first octet says which. Whatever arrives, a
// decode reads only what arrived and what it keeps fits its record.
#include <cstddef>
#include <cstdint>

#include "engine/network/cons/addresses.h"
#include "engine/network/cons/coding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::cons;
    if (size == 0) return 0;
    const kesta::OctetSpan input{data + 1, size - 1};
    Decoded decoded;
    if ((data[0] & 1) == 0) {
        decode_facilities(input, decoded);
    } else {
        std::optional<kesta::OctetSpan> user_data;
        if (decode_block(input, decoded, user_data) == 0 && user_data) {
            if (user_data->data() < input.data() || user_data->data() + user_data->size() > input.data() + input.size())
                __builtin_trap();
        }
    }
    Nsap nsap;
    nsap_from(decoded.extensions.called, {}, nsap);
    nsap_from(decoded.extensions.calling, {}, nsap);
    return 0;
}

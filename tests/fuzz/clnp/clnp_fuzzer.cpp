// Feeds the CLNP header decoder with received PDUs of any content, and the error report's returned header with any
// data; whatever it accepts must stay inside what arrived.
#include "engine/network/clnp/checksum.h"
#include "engine/network/clnp/header_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::network::clnp;
    const kesta::OctetSpan pdu{data, size};
    auto decoded = decode_header(pdu, size);
    if (const auto* header = std::get_if<ClnpHeader>(&decoded)) {
        if (header->header_length >= size || header->data_length() == 0) __builtin_trap();
        if (header->type == PduType::er) (void)returned_header(pdu.subspan(header->header_length));
    }
    (void)returned_header(pdu);
    (void)checksum_verifies(pdu);
    return 0;
}

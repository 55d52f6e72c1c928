// Feeds an arbitrary TCP byte stream to the XOT reader, in pieces whose sizes the data itself gives, and decodes
// every packet it cuts out. A packet that decodes codes back to octets that decode to the same packet.
#include <cstdlib>

#include "platform/drivers/x25/packet.h"

using namespace kesta;
using namespace kesta::xot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetSpan input{data, size};
    XotReader reader;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t piece = std::min<std::size_t>(1 + input[at] % 64, input.size() - at);
        reader.add(input.subspan(at, piece));
        at += piece;
        Octets octets;
        XotReader::Status status;
        while ((status = reader.next(octets)) == XotReader::Status::packet) {
            const auto packet = decode_packet(octets);
            if (!packet) continue;
            const auto again = decode_packet(encode_packet(*packet));
            if (!again || !(*again == *packet)) std::abort();
        }
        if (status == XotReader::Status::broken) return 0;
    }
    return 0;
}

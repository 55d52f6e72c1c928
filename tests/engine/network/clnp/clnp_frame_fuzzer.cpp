// Feeds frames to CLNP inside the class 4 entity. Each frame is a two-octet length, a flags octet (bit 0: it came
// to the group of all end systems; bit 1: the clock ticks after it; bit 2: the frame gets a correct header checksum
// when it has room for one) and its octets. Whatever arrives, the engine does not stop, and the fixture finds every
// pool, buffer and context back at the end.
#include <cstdlib>

#include "base/octet_reader.h"
#include "clnp_fixture.h"
#include "engine/network/clnp/checksum.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::network::clnp::test {
namespace {

class FuzzedFrames : public ClnpTest {
public:
    void TestBody() override {}

    void run_input(OctetSpan input) {
        OctetReader in{input};
        while (in.remaining() >= 3) {
            const std::uint16_t length = *in.u16();
            const std::uint8_t flags = *in.u8();
            Octets frame = to_octets(in.take_up_to(length));
            // A frame brings at least its protocol identifier.
            if (frame.empty()) continue;
            if ((flags & 0x04) != 0 && frame.size() > shortest_pdu && frame[1] > fixed_part_size &&
                frame[1] <= frame.size()) {
                frame[octet::checksum] = frame[octet::checksum + 1] = 0;
                write_checksum(MutableOctetSpan{frame}.first(frame[1]));
            }
            inject(frame, (flags & 0x01) != 0 ? 0x80 : 0);
            if ((flags & 0x02) != 0) tick(3);
        }
        if (stops != 0) std::abort();
    }
};

}  // namespace
}  // namespace kesta::network::clnp::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::network::clnp::test::FuzzedFrames frames;
    frames.run_input({data, size});
    return 0;
}

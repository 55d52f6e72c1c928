// Feeds frames to a configured LAN node whose CLNP routes by ES-IS: hellos and redirects that fill and change its
// tables, PDUs it delivers, answers through the group addresses, or forwards back onto the LAN with a redirect.
// Each frame is a two-octet length, a flags octet (bit 0: it came to the group of all end systems; bit 1: to the
// group of all intermediate systems; bit 2: it came from a second station; bit 3: the timers make a pass of ten
// seconds after it; bit 4: the node's user sends the frame's octets to the peer after it) and its octets. Whatever
// arrives, the engine does not stop, and the fixture finds every pool, buffer and context back at the end.
#include <cstdlib>

#include "../esis_routing_fixture.h"
#include "base/octet_reader.h"

namespace kesta::network::esis::test {
namespace {

/// A node that forwards, redirects, and records what every station tells it.
const std::vector<std::string> forwarding_node{"e2i set 41 100 2 1 255 30 30 30 0302", "e2i res 41 100 2 8 8 8 8",
                                               "e2i laup 41 100 2",
                                               "e2i add xgr 41 100 32767 H# H# 0 2 1 1 0 0 0 H# H#"};

class FuzzedRouting : public EsisRouting {
public:
    void TestBody() override {}

    void run_input(OctetSpan input) {
        configure(forwarding_node);
        OctetReader in{input};
        while (in.remaining() >= 3) {
            const std::uint16_t length = *in.u16();
            const std::uint8_t flags = *in.u8();
            const Octets frame = to_octets(in.take_up_to(length));
            if (frame.empty()) continue;
            const std::uint8_t cast = (flags & 0x01) != 0 ? cast::all_es : (flags & 0x02) != 0 ? cast::all_is : 0;
            inject(frame, (flags & 0x04) != 0 ? far_mac : peer_mac, cast);
            if ((flags & 0x08) != 0) tick(100);
            if ((flags & 0x10) != 0) request(peer_nsap, frame);
        }
        if (stops != 0) std::abort();
    }
};

}  // namespace
}  // namespace kesta::network::esis::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::network::esis::test::FuzzedRouting routing;
    routing.run_input({data, size});
    return 0;
}

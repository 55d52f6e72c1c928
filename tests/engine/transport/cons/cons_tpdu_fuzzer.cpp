// Feeds foreign NSDUs to the transport entity over the connection-mode network service, on an NC in each state of
// its TCs. The first octet picks the state (an NC the peer opened and nothing on it; a class 2, 3 or 4 TC indicated
// or accepted on it; a class 0 or class 2 to 4 TC this side called, CR sent or CC received) and the options; then each
// NSDU is a length octet, a flags octet (bit 0: an N-READY follows it; bit 1: the clock ticks 30 seconds after it; bit
// 2: an N-RESET indication follows) and its octets. Whatever arrives costs at most that NC: the engine does not stop,
// and the fixture finds every pool, buffer and context back at the end.
#include <cstdlib>

#include "base/octet_reader.h"
#include "cons_transport_fixture.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::transport::cons::test {
namespace {

namespace np = kesta::service::network_primitive;

class FuzzedNc : public ConsTransportTest {
public:
    void TestBody() override {}

    void run_input(OctetSpan input) {
        if (input.empty()) return;
        CD_40.flags[0] = input[0] & 0xF0 ? flag0::answer_errors | flag0::network_reset : 0;
        selector_ = input[0];
        chcb* netch = reach(input[0] % 8);
        if (netch == nullptr) return;
        OctetReader in{input.subspan(1)};
        const auto open = [&] { return !closed(netch); };
        while (in.remaining() >= 2 && open()) {
            const std::uint8_t length = *in.u8();
            const std::uint8_t flags = *in.u8();
            const OctetSpan nsdu = in.take_up_to(length);
            data(netch, nsdu);
            if ((flags & 0x01) != 0 && open()) ready(netch);
            if ((flags & 0x04) != 0 && open()) reset(netch);
            if ((flags & 0x02) != 0) tick(30);
        }
        if (stops != 0) std::abort();
    }

private:
    std::uint8_t selector_ = 0;

    chcb* reach(int wanted) {
        if (wanted >= 5) {
            // Bits 3 and 4 of the first octet make this side propose class 4 or class 3.
            CD_40.flags[1] = (selector_ & 0x08) != 0   ? flag1::propose_class4
                             : (selector_ & 0x10) != 0 ? flag1::propose_class3
                                                       : 0;
            chcb* user = connect(wanted == 5 ? 0x00 : 0x21);
            chcb* netch = to_network(np::connect_request).at(0).channel;
            confirm(netch);
            if (wanted == 7) data(netch, hex("0F D5 08 01 12 34 20 C0 01 09 C6 01 01"));
            (void)user;
            return netch;
        }
        chcb* netch = incoming(network_sap_b, nsap_a());
        if (wanted == 0) return netch;
        static constexpr std::uint8_t classes[]{0x20, 0x30, 0x40, 0x40};
        user_answers = wanted != 4;
        data(netch, hex("10 E5 00 00 12 34") + Octets{classes[wanted - 1]} + hex("C0 01 09 C2 02 62 62 C6 01 03"));
        return netch;
    }
};

}  // namespace
}  // namespace kesta::transport::cons::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::transport::cons::test::FuzzedNc nc;
    nc.run_input({data, size});
    return 0;
}

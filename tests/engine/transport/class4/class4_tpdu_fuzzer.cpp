// Feeds foreign TPDUs to class 4 connections in every state. The first octet picks the state the connection is
// brought to (none, CR sent, CR indicated, CC sent, open, open with an ED outstanding, DR sent); then each NSDU is a
// length octet, a flags octet (bit 0: it comes from NSAP A to the accepting side, else from NSAP B to the calling
// side; bit 1: the clock ticks after it) and its octets. Whatever arrives costs at most that connection: the engine
// does not stop, and the fixture finds every pool, buffer and context back at the end.
#include <cstdlib>

#include "base/octet_reader.h"
#include "class4_fixture.h"
#include "engine/kernel/transfer.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::transport::class4::test {
namespace {

using kesta::test::hex;
namespace tp = kesta::service::transport_primitive;

class FuzzedConnection : public Class4Test {
public:
    void TestBody() override {}

    void run_input(OctetSpan input) {
        if (input.empty()) return;
        user_answers = false;
        reach(input[0] % 7);
        OctetReader in{input.subspan(1)};
        while (in.remaining() >= 2) {
            const std::uint8_t length = *in.u8();
            const std::uint8_t flags = *in.u8();
            const OctetSpan nsdu = in.take_up_to(length);
            if ((flags & 0x01) != 0)
                receive(nsdu, nsap_a(), network_sap_b);
            else
                receive(nsdu, nsap_b(), network_sap_a);
            if ((flags & 0x02) != 0) tick(40);
        }
        if (stops != 0) std::abort();
    }

private:
    void reach(int wanted) {
        if (wanted == 0) return;
        if (wanted == 2 || wanted == 3) {
            receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62"), nsap_a(), network_sap_b);
            const std::vector<Delivery> indication = to_user(tp::connect_indication);
            if (wanted == 3 && !indication.empty()) accept(indication.back().channel);
            run();
            return;
        }
        chcb* channel = connect(0xA1);
        if (wanted == 1) return;
        receive(hex("0C D5 08 01 12 34 40 C0 01 09 C6 01 03"), nsap_b(), network_sap_a);
        if (wanted == 5) request(channel, tp::expedited_request, 0, as_octets("urgent"));
        if (wanted == 6) request(channel, tp::disconnect_request);
    }
};

}  // namespace
}  // namespace kesta::transport::class4::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::transport::class4::test::FuzzedConnection connection;
    connection.run_input({data, size});
    return 0;
}

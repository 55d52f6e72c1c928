// Feeds foreign TPDUs, and requests of the connection's user, to class 4 connections in every state. The first octet
// picks the state the connection is brought to (none, CR sent, CR indicated, CC sent, open, open with an ED
// outstanding, DR sent); then each step is a length octet, a flags octet and its octets. An NSDU (flags bit 2 clear)
// comes from NSAP A to the accepting side with bit 0, else from NSAP B to the calling side; a request (bit 2 set) is
// a primitive picked by its first octet, with its second as the parameter octet and the rest as data, on the
// connection's user channel. With bit 1 the clock ticks after the step. Whatever arrives costs at most that
// connection: the engine does not stop, and the fixture finds every pool, buffer and context back at the end.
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
            const OctetSpan step = in.take_up_to(length);
            if ((flags & 0x04) != 0)
                user_request(step);
            else if ((flags & 0x01) != 0)
                receive(step, nsap_a(), network_sap_b);
            else
                receive(step, nsap_b(), network_sap_a);
            if ((flags & 0x02) != 0) tick(40);
        }
        if (stops != 0) std::abort();
    }

private:
    /// A request of the user on its channel: T-CONNECT request and response, T-DATA, T-DISCONNECT, T-READY,
    /// T-EXPEDITED-DATA and T-EXPEDITED-READY.
    void user_request(OctetSpan step) {
        static constexpr std::array<CodeWord, 7> codes{
            tp::connect_request, tp::connect_response,  tp::data_request,           tp::disconnect_request,
            tp::ready_request,   tp::expedited_request, tp::expedited_ready_request};
        if (channel_ == nullptr || step.size() < 2) return;
        // The user has let go of a channel whose connection it was told has ended.
        for (const Delivery& ended : to_user(tp::disconnect_indication))
            if (ended.channel == channel_) channel_ = nullptr;
        if (channel_ == nullptr) return;
        const CodeWord code = codes[step[0] % codes.size()];
        request(channel_, code, step[1], step.subspan(2));
        if (code == tp::disconnect_request) channel_ = nullptr;
    }

    void reach(int wanted) {
        if (wanted == 0) return;
        if (wanted == 2 || wanted == 3) {
            receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62"), nsap_a(), network_sap_b);
            const std::vector<Delivery> indication = to_user(tp::connect_indication);
            if (!indication.empty()) channel_ = indication.back().channel;
            if (wanted == 3 && channel_ != nullptr) accept(channel_);
            run();
            return;
        }
        chcb* channel = connect(0xA1);
        channel_ = channel;
        if (wanted == 1) return;
        receive(hex("0C D5 08 01 12 34 40 C0 01 09 C6 01 03"), nsap_b(), network_sap_a);
        if (wanted == 5) request(channel, tp::expedited_request, 0, as_octets("urgent"));
        if (wanted == 6) {
            request(channel, tp::disconnect_request);
            channel_ = nullptr;
        }
    }

    chcb* channel_ = nullptr;
};

}  // namespace
}  // namespace kesta::transport::class4::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::transport::class4::test::FuzzedConnection connection;
    connection.run_input({data, size});
    return 0;
}

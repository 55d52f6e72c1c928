// Plays the X.25 provider and the network user against CLNP over circuits. The input is a list of steps, each an
// action octet, an argument octet, a length octet and that many octets: a PDU towards the peer or the other DTE,
// a call from one of them with those octets as its user data, and on one of the circuits the carrier holds a
// confirmation, data with those octets, flow control, a reset, a clear with the argument as its cause, or expedited
// data; or a minute of the idle check, or the attachment down and up again. Whatever comes, the engine does not
// stop, and the fixture finds every pool, buffer and channel back at the end.
#include <cstdlib>

#include "base/octet_reader.h"
#include "circuits_fixture.h"

namespace kesta::network::circuits::test {
namespace {

namespace sp = kesta::service::subnetwork_primitive;

enum class Step : std::uint8_t { pdu, call, confirm, data, ready, reset, clear, expedited, minute, down_and_up };
constexpr std::uint8_t step_count = 10;

class FuzzedCircuits : public CircuitsTest {
public:
    FuzzedCircuits() { routes = {{peer_nsap, peer_dte, {}}, {other_nsap, other_dte, hex("00 88 00 05 77 02 03 09")}}; }
    void TestBody() override {}

    void run_input(OctetSpan input) {
        OctetReader in{input};
        while (in.remaining() >= 3) {
            const auto step = static_cast<Step>(*in.u8() % step_count);
            const std::uint8_t argument = *in.u8();
            const OctetSpan octets = in.take_up_to(*in.u8());
            take(step, argument, octets);
        }
        if (stops != 0) std::abort();
    }

private:
    /// The channel of the circuit that `argument` picks among those the carrier holds, or null.
    chcb* circuit_channel(std::uint8_t argument) const {
        std::vector<chcb*> channels;
        if (const AttachmentCircuits* circuits = circuits_of(attachment()))
            for (const auto& destination : circuits->destinations)
                for (const CircuitList* list : {&destination->ready, &destination->busy})
                    for (const auto& circuit : *list)
                        if (circuit->channel) channels.push_back(circuit->channel);
        return channels.empty() ? nullptr : channels[argument % channels.size()];
    }

    void take(Step step, std::uint8_t argument, OctetSpan octets) {
        const bool peer = (argument & 1) == 0;
        if (step == Step::pdu) return request(peer ? peer_nsap : other_nsap, octets.empty() ? hex("01") : octets);
        if (step == Step::call) return (void)incoming_call(peer ? peer_dte : other_dte, octets);
        if (step == Step::minute) return pass_seconds(60);
        if (step == Step::down_and_up) {
            act_as_clnp();
            (void)block().attachment_down(0);
            run();
            (void)block().attachment_up(0, std::nullopt);
            return;
        }
        chcb* channel = circuit_channel(argument);
        if (!channel) return;
        switch (step) {
        case Step::confirm: return confirm(channel);
        case Step::data: return from_x25(channel, sp::data_indication, 0, octets);
        case Step::ready: return from_x25(channel, sp::ready_indication);
        case Step::reset:
            act_as(x25_entity);
            service::xsnrst(channel, argument, 0, sp::reset_indication);
            return run();
        case Step::clear: return clear(channel, argument, 0);
        case Step::expedited: return from_x25(channel, sp::expedited_indication, 0, octets);
        default: return;
        }
    }
};

}  // namespace
}  // namespace kesta::network::circuits::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::network::circuits::test::FuzzedCircuits circuits;
    circuits.run_input({data, size});
    return 0;
}

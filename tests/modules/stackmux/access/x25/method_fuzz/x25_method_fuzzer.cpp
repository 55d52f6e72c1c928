// Feeds the X.25 access method arbitrary NPI messages from the provider, on a listener and two free streams, where
// calls, data, resets and clears carry what a remote DTE sent; between them, the network entity above calls, answers
// the calls it is given, and sends on its circuits. Each record is a kind octet, then a control and a data part, each
// behind its length in two octets. Whatever comes, the engine does not stop, and once every circuit is unlinked the
// fixture finds every pool, buffer and context back.
#include <cstdlib>

#include "../method_fixture.h"
#include "support/fuzz_findings/fuzz_findings.h"
#include "support/fuzz_findings/fuzz_parts.h"

namespace kesta::x25::fixture {
namespace {

/// What the network entity sends on a circuit's channel, by the input's choice.
constexpr kernel::CodeWord network_codes[] = {
    sn::data_request,  sn::ready_request,  sn::expedited_request, sn::expedited_ready_request,
    sn::reset_request, sn::reset_response, sn::disconnect_request};

class Harness : public X25Method {
public:
    void TestBody() override {}

    void feed(OctetSpan input) {
        OctetReader in{input};
        const std::uint8_t shape = in.u8().value_or(0);
        circuits_.push_back(&stream(1 + (shape & 0x03), 128u << (shape >> 2 & 0x03), shape >> 4));
        circuits_.push_back(&stream(0, 128, shape >> 4));
        circuits_.push_back(&stream(0, 256, 0));
        while (auto kind = in.u8()) {
            const auto control = kesta::test::next_part(in);
            const auto data = kesta::test::next_part(in);
            if (!control || !data) break;
            act(*kind, *control, *data);
            if (stops != 0) std::abort();
        }
    }

private:
    void act(std::uint8_t kind, OctetSpan control, OctetSpan data) {
        Circuit& circuit = *circuits_[(kind >> 2) % circuits_.size()];
        switch (kind & 0x03) {
        case 0: {
            const auto type = (kind & 0x80) != 0 ? MessageType::M_PCPROTO : MessageType::M_PROTO;
            up(circuit, message_of(type, Octets(control.begin(), control.end()), Octets(data.begin(), data.end())));
            break;
        }
        case 1: network_calls(kind, control, data); break;
        case 2: network_sends(kind, control, data); break;
        default:
            // The stream's flow control changes; what waited goes on.
            fake(circuit).blocked = (kind & 0x80) != 0;
            deliver(circuit);
            if (kind & 0x40) tick(10);
            break;
        }
        for (Circuit* each : circuits_) sent(*each);
    }

    /// An outgoing call to the address `control` gives, or with bit 7 of `kind` the answer to the last call
    /// indicated: a connect response, or with bit 6 a refusal.
    void network_calls(std::uint8_t kind, OctetSpan control, OctetSpan data) {
        service::SnAddress address = service::absent_sn_address;
        address.assign(control.first(std::min(control.size(), service::SnAddress::capacity)));
        auto user_data = data.empty() ? kernel::BufferChain{} : chain_of(data);
        if ((kind & 0x80) == 0) {
            chcb* channel = open_channel(circuit_sap, network);
            act_as(network);
            service::xsncon(channel, circuit_sap, address, service::absent_sn_address, kind >> 4 & 1, 0,
                            128u << (kind >> 5 & 3), {}, std::move(user_data), sn::connect_request);
        } else {
            chcb* channel = last_indicated();
            if (channel == nullptr) return;
            act_as(network);
            if (kind & 0x40)
                service::xsndis(channel, 0, kind & 0x3F, address, {}, std::move(user_data), sn::disconnect_request);
            else
                service::xsncon(channel, circuit_sap, address, service::absent_sn_address, 0, 0, 128, {},
                                std::move(user_data), sn::connect_response);
        }
        stackmux::ActivateKesta();
    }

    void network_sends(std::uint8_t kind, OctetSpan control, OctetSpan data) {
        const std::vector<chcb*> open = open_channels();
        if (open.empty()) return;
        chcb* channel = open[(kind >> 2) % open.size()];
        const kernel::CodeWord code = network_codes[(kind >> 5) % std::size(network_codes)];
        request(channel, code, control.empty() ? 0 : control[0], Octets(data.begin(), data.end()));
    }

    /// The channel of the last call indicated to the network entity, while it is open.
    chcb* last_indicated() const {
        const auto open = open_channels();
        for (auto delivery = deliveries.rbegin(); delivery != deliveries.rend(); ++delivery)
            if (delivery->code == sn::connect_indication && std::ranges::find(open, delivery->channel) != open.end())
                return delivery->channel;
        return nullptr;
    }

    /// The circuits' channels that are still open: those the network entity called on, and those the method
    /// opened for incoming calls.
    static std::vector<chcb*> open_channels() {
        std::vector<chcb*> open;
        for (const int entity : {network, lower})
            for (chcb* at = kernel::find_entity(entity)->first_channel; at; at = at->next_channel)
                if (at->state() != kernel::ChannelState::released) open.push_back(at);
        return open;
    }

    std::vector<Circuit*> circuits_;
};

}  // namespace
}  // namespace kesta::x25::fixture

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::x25::fixture::Harness harness;
    harness.feed({data, size});
    return 0;
}

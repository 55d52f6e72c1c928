// Feeds the connection-mode network entity what a remote DTE's packets bring: an incoming call, or the confirmation
// of a call the transport made, with facilities and user data of any content; then SN- primitives of the X.25
// provider and N- requests of the transport on that connection, and ticks of the clock. The first octet picks the
// call's direction; each record after the two parts of the call is a kind octet, a value octet and data behind its
// length. Whatever arrives, the engine does not stop, and once both sides have ended the connection and the timers
// have run out, the entity holds no context and the fixture finds every block back.
#include <cstdlib>

#include "../cons_fixture.h"
#include "base/octet_reader.h"
#include "engine/kernel/engine.h"
#include "engine/network/cons/routes.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::cons::test {
namespace {

namespace np = service::network_primitive;
namespace sp = service::subnetwork_primitive;

constexpr CodeWord provider_codes[] = {
    sp::data_indication,  sp::ready_indication, sp::expedited_indication,  sp::expedited_ready_indication,
    sp::reset_indication, sp::reset_confirm,    sp::disconnect_indication, sp::connect_confirm};
constexpr CodeWord transport_codes[] = {np::data_request,           np::ready_request,      np::reset_request,
                                        np::reset_response,         np::expedited_request,  np::expedited_ready_request,
                                        np::qualified_data_request, np::disconnect_request, np::connect_response};

class FuzzedCall : public ConsTest {
public:
    FuzzedCall() { own_routes().add({called_nsap(), dte("51 23 45"), std::nullopt, -1}); }
    void TestBody() override {}

    void run_input(OctetSpan input) {
        OctetReader in{input};
        const auto direction = in.u8();
        const auto facilities = in.length_prefixed();
        const auto user_data = in.length_prefixed();
        if (!direction || !facilities || !user_data) return;
        if (!place_call(*direction, *facilities, *user_data)) return;
        while (in.remaining() >= 2) {
            const std::uint8_t kind = *in.u8();
            const std::uint8_t value = *in.u8();
            const OctetSpan data = in.length_prefixed().value_or(OctetSpan{});
            act(kind, value, data);
        }
        if (stops != 0) std::abort();
        end_everything();
        tick(3000);
        if (stops != 0 || kernel::find_entity(cons_entity)->first_context != nullptr) std::abort();
    }

private:
    /// Bit 0 of `direction`: the call comes in from the remote DTE; else the transport calls and the remote DTE's
    /// confirmation carries the facilities and user data.
    bool place_call(std::uint8_t direction, OctetSpan facilities, OctetSpan user_data) {
        if (direction & 1) {
            x25_ = incoming_call(dte("41 11 10"), facilities, user_data, dte("51 23 45"));
            const auto indications = to_user(np::connect_indication);
            if (!indications.empty()) user_ = indications.back().channel;
        } else {
            user_ = connect(called_nsap(), {}, direction >> 1);
            x25_ = last_x25_channel();
            if (x25_ != nullptr) confirm(x25_, facilities, user_data);
        }
        return x25_ != nullptr;
    }

    void act(std::uint8_t kind, std::uint8_t value, OctetSpan data) {
        switch (kind % 3) {
        case 0: {
            if (!open(x25_)) return;
            const CodeWord code = provider_codes[(kind / 3) % std::size(provider_codes)];
            if (code == sp::connect_confirm)
                confirm(x25_, data);
            else
                from_x25(x25_, code, value, data);
            break;
        }
        case 1: {
            if (!open(user_)) return;
            const CodeWord code = transport_codes[(kind / 3) % std::size(transport_codes)];
            if (code == np::connect_response)
                respond(user_, {}, data);
            else
                from_user(user_, code, value, data);
            break;
        }
        default: tick(1 + kind / 3); break;
        }
    }

    static bool open(chcb* channel) {
        if (channel == nullptr) return false;
        for (const int entity : {x25_entity, transport_entity, cons_entity})
            for (chcb* at = kernel::find_entity(entity)->first_channel; at; at = at->next_channel)
                if (at == channel) return at->state() != kernel::ChannelState::released;
        return false;
    }

    void end_everything() {
        if (open(x25_)) clear(x25_, 0, 0);
        if (open(user_)) from_user(user_, np::disconnect_request);
    }

    chcb* x25_ = nullptr;
    chcb* user_ = nullptr;
};

}  // namespace
}  // namespace kesta::cons::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::cons::test::FuzzedCall call;
    call.run_input({data, size});
    return 0;
}

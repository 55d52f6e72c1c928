// Feeds foreign TSDUs to a session connection in each of its states. The first octet picks the state the
// connection is brought to; then each TSDU is a length octet, a flags octet (bit 0: the T-DATA ends its TSDU,
// bit 1: it comes on the expedited flow) and its octets, none only for a T-DATA that ends its TSDU. Whatever arrives
// costs at most that connection: the engine does not stop, and every pool, buffer and context is back once the
// transport connection is gone. With flags bit 2 the octets are a request of the user instead: the first picks the
// primitive, the next are its parameters, and the rest its user data.
#include <cstdlib>

#include "base/octet_reader.h"
#include "engine/kernel/engine.h"
#include "session_fixture.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;

const Octets duplex_v2_cn = hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 70 72 73");

class FuzzedSession : public SessionTest {
public:
    void TestBody() override {}

    void run_input(OctetSpan input) {
        if (input.empty()) return;
        chcb* transport = reach(input[0] % 8);
        OctetReader in{input.subspan(1)};
        const auto transport_gone = [&] {
            return !to_transport(transport, service::transport_primitive::disconnect_request).empty();
        };
        while (transport != nullptr && in.remaining() >= 2 && !transport_gone()) {
            const std::uint8_t length = *in.u8();
            const std::uint8_t flags = *in.u8();
            const OctetSpan tsdu = in.take_up_to(length);
            if (flags & 0x04) {
                user_request(tsdu);
            } else if (flags & 0x02) {
                deliver_expedited(transport, tsdu);
            } else if (!tsdu.empty() || (flags & 0x01)) {
                // A transport hands over a T-DATA without data only to end a TSDU.
                deliver(transport, tsdu, (flags & 0x01) != 0);
            }
        }
        if (stops != 0) std::abort();
        if (transport != nullptr && !transport_gone()) disconnect_transport(transport);
        tick(200);
        // With the transport connection gone and the timers run out, no session context may be left.
        if (kernel::find_entity(session_entity)->first_context != nullptr) std::abort();
    }

private:
    static constexpr std::array<CodeWord, 29> requests{0x2100, 0x2201, 0x2202, 0x2403, 0x2804, 0x2205, 0x2806, 0x2207,
                                                       0x2208, 0x2209, 0x220A, 0x220B, 0x220C, 0x220D, 0x220E, 0x220F,
                                                       0x2210, 0x2211, 0x2212, 0x2213, 0x2214, 0x2215, 0x2216, 0x2217,
                                                       0x2218, 0x2219, 0x221A, 0x221B, 0x221C};

    /// The user's channel, while the session has not ended it and the user has not either.
    chcb* live_user() const {
        if (user_ == nullptr || user_ended_) return nullptr;
        for (const Delivery& delivery : deliveries) {
            if (delivery.entity == user_entity && delivery.channel == user_ && kernel::is_end(delivery.code)) {
                return nullptr;
            }
        }
        return user_;
    }

    void user_request(OctetSpan octets) {
        chcb* user = live_user();
        if (user == nullptr || octets.size() < 2) return;
        const CodeWord code = requests[octets[0] % requests.size()];
        if (code == service::session_request::connect) return;
        const std::size_t parameter_length = std::min<std::size_t>(octets[1], octets.size() - 2);
        const OctetSpan parameters = octets.subspan(2, parameter_length);
        const OctetSpan data = octets.subspan(2 + parameter_length);
        BufferChain chain2 = session::test::chain_of(data);
        if (chain2 && (octets[0] & 0x80)) chain2->pri1 = service::end_of_tsdu;
        if (kernel::is_end(code)) user_ended_ = true;
        request(user, code, parameters, {}, std::move(chain2));
    }

    chcb* user_ = nullptr;
    bool user_ended_ = false;

    /// Brings a connection to one of its states.
    chcb* reach(int which) {
        switch (which) {
        case 0: return indicate_transport();
        case 1: {
            connect(duplex_request());
            return confirm_transport();
        }
        case 2: return established_duplex().transport;
        case 3: {
            service::SessionConnectFields fields = duplex_request();
            fields.functional_units[0] = 0x87;
            fields.functional_units[1] = 0xC9;
            return established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 07 C9")).transport;
        }
        case 4: {
            service::SessionConnectFields fields = duplex_request();
            fields.functional_units[1] = 0x3A;
            fields.initial_serial = 10;
            return established(fields,
                               hex("0E 17 05 11 13 01 00 16 01 02 17 06 30 30 30 30 31 30 1A 01 00 14 02 00 3A"))
                .transport;
        }
        case 5: return accepted(duplex_v2_cn, duplex_request()).transport;
        case 6: {
            Connection connection = established_duplex();
            request(connection.user, service::session_request::release);
            return connection.transport;
        }
        default: {
            chcb* transport = indicate_transport();
            deliver(transport, duplex_v2_cn);
            return transport;
        }
        }
    }
};

}  // namespace
}  // namespace kesta::session::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::session::test::FuzzedSession session;
    session.run_input({data, size});
    return 0;
}

// Feeds the RFC 1006 method arbitrary messages from TCP, arbitrary requests from the engine and the end of waits
// for a CR, on a listener and two connection streams. Each record of the input names a stream, a kind and its
// octets; whatever arrives, the method must neither fail nor leave a context bound with nothing under way to unbind
// it.
#include <cstdlib>
#include <deque>

#include "base/octet_reader.h"
#include "modules/stackmux/access/rfc1006/fuzz_engine/fuzz_engine.h"
#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

namespace {

using namespace kesta;
using namespace kesta::rfc1006;

struct Stream : TcpStream {
    bool has_queued() const override { return queued; }
    Sent send(TpiMessage, bool may_pass) override { return may_pass && !queued ? Sent::passed : Sent::queued; }
    std::vector<TpiMessage> flush() override {
        queued = false;
        return {};
    }
    void enable_reading() override {}
    bool linked() const override { return true; }
    bool queued = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEngine user;
    Rfc1006Method method{MethodSettings{}, user};
    std::deque<Stream> streams(3);
    std::vector<Rk6Context*> contexts{method.allocate(streams[0], {-1, 1}, 353),
                                      method.allocate(streams[1], {100, 0}, 353),
                                      method.allocate(streams[2], {-1, 0}, 353)};
    OctetReader in{{data, size}};
    while (!in.empty()) {
        const auto head = in.u8();
        const auto body = in.length_prefixed();
        if (!head || !body) break;
        Rk6Context& context = *contexts[(*head & 0x03) % 3];
        streams[(*head & 0x03) % 3].queued = (*head & 0x40) != 0;
        switch ((*head >> 3) & 0x07) {
        case 0: method.from_tcp(context, {true, to_octets(*body), {}}); break;
        case 1: method.from_tcp(context, {false, to_octets(*body), {}}); break;
        case 2: method.from_tcp(context, {false, {}, to_octets(*body)}); break;
        case 3:
            method.connect_request({&user.channels.emplace_back(),
                                    354,
                                    body->empty() ? std::uint8_t{0} : (*body)[0],
                                    body->subspan(0, std::min<std::size_t>(body->size(), 2)),
                                    body->size() >= 4 ? body->last(4) : *body,
                                    {},
                                    {}});
            break;
        case 4: method.data_request(context, to_octets(*body), 0x80); break;
        case 5: method.ready_request(context); break;
        case 6: method.disconnect_request(context); break;
        default:
            // An odd first octet: the oldest wait for a CR runs out.
            if (!body->empty() && ((*body)[0] & 1) != 0) {
                if (!user.waiting_for_cr.empty()) method.cr_overdue(*user.waiting_for_cr.front());
            } else {
                method.channel_released(context);
            }
            break;
        }
    }
    for (const Rk6Context& context : method.contexts()) {
        if (context.state() == ContextState::free && context.bound() && !context.awaiting_unbind()) std::abort();
    }
    return 0;
}

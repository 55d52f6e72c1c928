// Feeds the flow-control module arbitrary OPI messages on one stream: from its application above, and from the
// multiplexer below, which a scripted driver plays. Each record is a kind octet (bit 7: from below, else from above;
// bit 6: high priority; bit 5: the clock moves on after it; bit 4: the multiplexer stops taking messages, or takes
// them again; bit 3: the application reads what waits), then its control and data parts, each behind its length in
// two octets; a data part of length 0 is none. Whatever comes, nothing is read outside a message, and once the
// stream has closed every message block is back.
#include <cstdlib>

#include "modules/flowgate/gate.h"
#include "support/fuzz_findings/fuzz_parts.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using namespace kesta::streams;

class Harness {
public:
    Harness() {
        harness_.add(flowgate::linkage());
        harness_.add(below_);
        user_ = harness_.open("stackmux");
        if (!user_.open() || user_.push("fcgate") != 0) std::abort();
    }

    ~Harness() {
        below_.hold(below_.unit(0), false);
        user_.close(true);
        harness_.advance(100);
        below_.discard_written();
        harness_.registry.close_all();
        if (streams::block_census() != harness_.blocks_at_start()) std::abort();
    }

    void feed(OctetSpan input) {
        OctetReader in{input};
        while (auto kind = in.u8()) {
            const auto control = test::next_part(in);
            const auto data = test::next_part(in);
            if (!control || !data) break;
            const bool high_priority = (*kind & 0x40) != 0;
            if (*kind & 0x10) {
                holding_ = !holding_;
                below_.hold(below_.unit(0), holding_);
            }
            if (*kind & 0x80)
                from_below(*control, *data, high_priority);
            else
                from_above(*control, *data, high_priority);
            harness_.run();
            if (*kind & 0x08) read_all();
            below_.discard_written();
            if (*kind & 0x20) harness_.advance(10);
        }
    }

private:
    void from_above(OctetSpan control, OctetSpan data, bool high_priority) {
        std::optional<Octets> data_part;
        if (!data.empty()) data_part = Octets(data.begin(), data.end());
        user_.put(Octets(control.begin(), control.end()), data_part, high_priority);
    }

    void from_below(OctetSpan control, OctetSpan data, bool high_priority) {
        Message message = message_of(high_priority ? M_PCPROTO : M_PROTO, control);
        if (!data.empty()) linkb(message, message_of(M_DATA, data));
        below_.send_up(below_.unit(0), std::move(message));
    }

    void read_all() {
        for (auto message = user_.get(); message.error == 0 && (message.control || message.data);
             message = user_.get()) {
        }
    }

    test::ScriptedDriver below_{"stackmux"};  // outlives the harness, which closes the streams still open on it
    test::StreamsHarness harness_;
    test::UserStream user_{harness_, nullptr, {}};
    bool holding_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    harness.feed({data, size});
    return 0;
}

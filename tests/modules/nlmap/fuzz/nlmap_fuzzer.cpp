// Feeds the NPI mapping module arbitrary messages on two streams of a played X.25 packet driver: NPI requests from
// the users above, and the driver's messages from below, where calls, data and clears carry what a remote DTE sent.
// Each record is a kind octet (bit 0: which stream; bit 7: from below, else from above; bit 6: high priority; bit
// 5: the clock moves on after it), then its control and data parts, each behind its length in two octets; a data
// part of length 0 is none. Whatever comes, nothing is read outside a message, and once the streams have closed
// every message block is back.
#include <cstdlib>
#include <memory>
#include <vector>

#include "messages/x25_driver.h"
#include "modules/nlmap/nlmap.h"
#include "support/fuzz_findings/fuzz_parts.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using namespace kesta::streams;
namespace xd = x25_driver;

constexpr std::size_t stream_count = 2;

class Harness {
public:
    Harness() {
        harness_.add(nlmap::linkage());
        harness_.add(below_);
        // The driver knows link 3 only, as a configured node would.
        below_.answer_ioctls([](std::uint32_t command, OctetSpan data) {
            test::ScriptedAnswer answer;
            const auto asked = read_padded_record<xd::LinkConfiguration>(data);
            answer.refuse = command != xd::link_configuration_ioctl || asked.link.value() != 3;
            if (!answer.refuse) {
                xd::LinkConfiguration configuration{};
                configuration.link = asked.link;
                configuration.data_unit_size = 1024;
                answer.data = to_octets(octets_of(configuration));
            }
            return answer;
        });
        for (std::size_t which = 0; which < stream_count; ++which) {
            streams_.push_back(std::make_unique<test::UserStream>(harness_.open("x25")));
            if (!streams_.back()->open() || streams_.back()->push("nlmap") != 0) std::abort();
        }
    }

    ~Harness() {
        for (auto& stream : streams_) stream->close(true);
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
            const std::size_t which = *kind & 1;
            if (*kind & 0x80)
                from_below(which, *control, *data, (*kind & 0x40) != 0);
            else
                from_above(which, *control, *data, (*kind & 0x40) != 0);
            harness_.run();
            settle();
            if (*kind & 0x20) harness_.advance(10);
        }
    }

private:
    void from_above(std::size_t which, OctetSpan control, OctetSpan data, bool high_priority) {
        test::UserStream& stream = *streams_[which];
        std::optional<Octets> data_part;
        if (!data.empty()) data_part = Octets(data.begin(), data.end());
        stream.put(Octets(control.begin(), control.end()), data_part, high_priority);
    }

    void from_below(std::size_t which, OctetSpan control, OctetSpan data, bool high_priority) {
        if (which >= below_.units().size() || below_.unit(which).closed) return;
        Message message = message_of(high_priority ? M_PCPROTO : M_PROTO, control);
        if (!data.empty()) linkb(message, message_of(M_DATA, data));
        below_.send_up(below_.unit(which), std::move(message));
    }

    /// Takes what reached the stream heads and the driver.
    void settle() {
        for (auto& stream : streams_)
            for (auto message = stream->get(1024, 4096); message.error == 0; message = stream->get(1024, 4096)) {
            }
        below_.discard_written();
    }

    test::ScriptedDriver below_{"x25"};
    test::StreamsHarness harness_;
    std::vector<std::unique_ptr<test::UserStream>> streams_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    harness.feed({data, size});
    return 0;
}

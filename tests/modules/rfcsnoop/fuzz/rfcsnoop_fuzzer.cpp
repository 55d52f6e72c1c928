// Feeds the RFC 1006 trace multiplexer arbitrary messages on two TCP streams linked under it: TPI primitives and data
// from TCP below, where the data is what a peer sent, and from the stack's multiplexer above, with a trace reader
// taking copies. Each record is a kind octet (bit 0: which connection; bit 7: from TCP, else from above; bit 6: high
// priority; bit 5: the reader reads what waits; bit 4: the message is data alone), then its control and data parts,
// each behind its length in two octets. Whatever comes, nothing is read outside a message, every record a reader
// gets has a whole header, and once the streams have closed every message block is back.
#include <cstdlib>
#include <vector>

#include "modules/rfcsnoop/rfcsnoop.h"
#include "support/fuzz_findings/fuzz_parts.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using namespace kesta::streams;
using test::StreamsHarness;
using test::UserStream;

/// A TCP stream linked under an upper stream of the multiplexer.
struct Tap {
    UserStream upper;
    test::ScriptedUnit* tcp;
};

class Harness {
public:
    Harness() {
        harness_.add(rfcsnoop::rfcsnoop_linkage);
        harness_.add_node("rfcsn", "rfcsnoop", 0, true, NodeAccess::privileged);
        harness_.add(tcp_);
        reader_ = harness_.open("rfcsn", StreamsHarness::privileged);
        if (reader_.ioctl(rfcsnoop::RFCSNOOP_TRACE).error != 0) std::abort();
        for (int tap = 0; tap < 2; ++tap) {
            UserStream upper = harness_.open("rfcsn", StreamsHarness::privileged);
            UserStream lower = harness_.open("tcp", StreamsHarness::privileged);
            test::ScriptedUnit* unit = tcp_.units().back().get();
            if (upper.link(lower).error != 0) std::abort();
            lower.close();
            taps_.push_back({upper, unit});
        }
    }

    ~Harness() {
        harness_.registry.close_all();
        tcp_.discard_written();
        if (block_census() != harness_.blocks_at_start()) std::abort();
    }

    void feed(OctetSpan input) {
        OctetReader in{input};
        while (auto kind = in.u8()) {
            const auto control = test::next_part(in);
            const auto data = test::next_part(in);
            if (!control || !data) break;
            Tap& tap = taps_[*kind & 1];
            const bool high_priority = (*kind & 0x40) != 0;
            const bool data_alone = (*kind & 0x10) != 0;
            if (*kind & 0x80)
                from_tcp(tap, *control, *data, high_priority, data_alone);
            else
                from_above(tap, *control, *data, high_priority, data_alone);
            harness_.run();
            settle(tap, (*kind & 0x20) != 0);
        }
    }

private:
    static void from_above(Tap& tap, OctetSpan control, OctetSpan data, bool high_priority, bool data_alone) {
        std::optional<Octets> control_part;
        if (!data_alone) control_part = Octets(control.begin(), control.end());
        std::optional<Octets> data_part;
        if (!data.empty() || data_alone) data_part = Octets(data.begin(), data.end());
        tap.upper.put(control_part, data_part, high_priority);
    }

    void from_tcp(Tap& tap, OctetSpan control, OctetSpan data, bool high_priority, bool data_alone) {
        Message message =
            data_alone ? message_of(M_DATA, data) : message_of(high_priority ? M_PCPROTO : M_PROTO, control);
        if (!data_alone && !data.empty()) linkb(message, message_of(M_DATA, data));
        tcp_.send_up(*tap.tcp, std::move(message));
    }

    /// Takes what reached the multiplexer's side and TCP, and what the reader was sent if it reads.
    void settle(Tap& tap, bool reader_reads) {
        for (auto message = tap.upper.get(); message.error == 0 && (message.control || message.data);
             message = tap.upper.get()) {
        }
        tcp_.discard_written();
        if (!reader_reads) return;
        for (auto message = reader_.get(256, 65536); message.error == 0 && (message.control || message.data);
             message = reader_.get(256, 65536))
            if (!message.control || message.control->size() != sizeof(rfcsnoop::TraceRecordHeader)) std::abort();
    }

    test::ScriptedDriver tcp_{"tcp"};
    StreamsHarness harness_;
    UserStream reader_{harness_, nullptr, {}};
    std::vector<Tap> taps_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    harness.feed({data, size});
    return 0;
}

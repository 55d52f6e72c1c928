// Feeds the LAN access method whatever the LLC driver could hand up its two streams: DL_UNITDATA_IND with any
// addresses, offsets and data, DL_UDERROR_IND, other primitives and bare data, ordinary or high priority. Between
// them CLNP sends on the attachments, the streams stop and start taking frames, and message blocks run short. Each
// record is a kind octet, then a control and a data part, each behind its length in two octets. Whatever comes, the
// engine does not stop, and once the streams are unlinked and closed every pool, buffer and block is back.
#include <cstdlib>

#include "../lan_fixture.h"
#include "engine/kernel/shortage_retry.h"
#include "platform/streams/allocation_faults.h"
#include "support/fuzz_findings/fuzz_findings.h"
#include "support/fuzz_findings/fuzz_parts.h"

namespace kesta::stackmux::lan_fixture {
namespace {

/// The attachments of the first stream, by the input's first octet; the second stream serves attachment 2 alone.
constexpr std::pair<std::uint8_t, std::uint8_t> first_attachments[]{{0, 1}, {0, none}, {none, 1}, {2, 2}};

class Harness : public LanMethod {
public:
    void TestBody() override {}

    void feed(OctetSpan input) {
        OctetReader in{input};
        const std::uint8_t shape = in.u8().value_or(0);
        switch_on();
        const auto [fla, nla] = first_attachments[shape % std::size(first_attachments)];
        streams_.push_back(&lan_stream(fla, nla));
        streams_.push_back(&lan_stream(2, none));
        while (auto kind = in.u8()) {
            const auto control = test::next_part(in);
            const auto data = test::next_part(in);
            if (!control || !data) break;
            act(*kind, *control, *data);
            if (warned("KESTA CRASH")) std::abort();
            deliveries.clear();
            console.clear();
        }
        // Once blocks are there again, what waited for them goes on.
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        for (int tick = 0; !kernel::retry.pending.empty() && tick < 60 * streams::hz; ++tick) harness.advance(1);
        // As the driver does when the streams are unlinked at the end.
        Message none_needed;
        for (Lctx* stream : streams_) dscLLC.unlink(nullptr, none_needed, *stream);
    }

private:
    void act(std::uint8_t kind, OctetSpan control, OctetSpan data) {
        const std::size_t index = kind >> 2 & 1;
        test::ScriptedUnit& unit = below.unit(index);
        switch (kind & 0x03) {
        case 0: below.send_up(unit, message(kind, control, data)); break;
        case 1: below.send_up(unit, indication(control, data)); break;
        case 2: {
            // CLNP sends each part of the data as a PDU of its own, to the remote address the control part gives.
            const std::uint8_t attachment = control.empty() ? 0 : control[0] % 4;
            const OctetSpan remote = control.empty() ? control : control.subspan(1);
            std::vector<Octets> pdus;
            for (std::size_t at = 0; at < data.size(); at += 1 + kind / 8)
                pdus.push_back(to_octets(data.subspan(at, std::min<std::size_t>(1 + kind / 8, data.size() - at))));
            if (remote.size() < 256) send(attachment, remote, std::move(pdus));
            break;
        }
        default:
            // The stream stops or starts taking frames, message blocks run short or come back, and with bit 5
            // a second passes.
            below.hold(unit, (kind & 0x80) != 0);
            if (kind & 0x40)
                streams::fail_allocations(streams::Allocator::message_blocks, 1 + kind / 8 % 4,
                                          control.empty() ? 0 : control[0]);
            else
                streams::stop_failing_allocations(streams::Allocator::message_blocks);
            if (kind & 0x20) harness.advance(streams::hz);
            break;
        }
        harness.run();
        for (test::ScriptedUnit* each : {&below.unit(0), &below.unit(1)})
            while (below.take(*each)) {
            }
    }

    /// A message of the control part and, when there is data, a data block behind it: M_PROTO, with bit 7 of
    /// `kind` M_PCPROTO, and with bit 6 the whole of it as M_DATA.
    static Message message(std::uint8_t kind, OctetSpan control, OctetSpan data) {
        const auto type = (kind & 0x40) != 0   ? streams::M_DATA
                          : (kind & 0x80) != 0 ? streams::M_PCPROTO
                                               : streams::M_PROTO;
        Message message = streams::message_of(type, control);
        if (!data.empty()) streams::linkb(message, streams::message_of(streams::M_DATA, data));
        return message;
    }

    /// A DL_UNITDATA_IND as the driver builds it, from the MAC addresses at the start of the control part.
    static Message indication(OctetSpan control, OctetSpan data) {
        Octets addresses = to_octets(control.first(std::min<std::size_t>(control.size(), 12)));
        addresses.resize(12, 0);
        const OctetSpan both{addresses};
        return unitdata_indication(both.first(6), both.subspan(6), data);
    }

    std::vector<Lctx*> streams_;
};

}  // namespace
}  // namespace kesta::stackmux::lan_fixture

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    const auto blocks = kesta::streams::block_census();
    {
        kesta::stackmux::lan_fixture::Harness harness;
        harness.feed({data, size});
    }
    if (kesta::streams::block_census() != blocks) std::abort();
    return 0;
}

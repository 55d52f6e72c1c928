// Feeds an LLC stream, bound over an interface stream that the input plays, with frames from the LAN, answers of
// the interface and primitives of the user: each a kind octet (0 frame, 1 interface answer, 2 user primitive, 3
// user primitive with data), then its octets behind their length in two octets. Once the streams have closed, every
// message block is back.
#include "base/octet_reader.h"
#include "messages/dlpi.h"
#include "platform/drivers/llc/llc_driver.h"
#include "support/streams/scripted_driver.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using namespace kesta::dlpi;
using test::StreamsHarness;

constexpr std::uint8_t station[6]{0x02, 0, 0, 0, 0, 0x0A};

template <WireRecord Record>
Octets primitive(const Record& record, OctetSpan behind = {}) {
    Octets octets = to_octets(octets_of(record));
    append(octets, behind);
    return octets;
}

/// Takes whatever came up the LLC stream and down to the interface.
void drain(test::UserStream& llc, test::ScriptedDriver& interface) {
    while (llc.get(400, 4096).error == 0) {
    }
    while (interface.take(*interface.units().back())) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::ScriptedDriver interface {
        "fuzzeth"
    };
    StreamsHarness harness;
    harness.add(llc::llc_driver());
    harness.add_node("llc", "llc", 0, true, streams::NodeAccess::privileged);
    harness.add(interface, streams::NodeAccess::privileged);

    test::UserStream llc = harness.open("llc", StreamsHarness::privileged);
    test::UserStream below = harness.open("fuzzeth", StreamsHarness::privileged);
    const int mux = llc.link(below).value;
    below.close(true);
    test::ScriptedUnit& unit = *interface.units().back();
    DlInfoAck info{};
    info.dl_addr_length = sizeof station;
    info.dl_addr_offset = sizeof info;
    interface.send_up(unit, streams::message_of(streams::M_PCPROTO, primitive(info, station)));
    llc::SubnetworkSetting setting{llc::subnetwork_kind, {}, be32{2}, sbe32{mux}};
    llc.ioctl(llc::LLC_SETSNID, to_octets(octets_of(setting)));
    DlAttachReq attach;
    attach.dl_ppa = 2;
    llc.put(primitive(attach), std::nullopt);
    DlBindReq bind;
    bind.dl_sap = 0xFE;
    bind.dl_service_mode = DL_CLDLS;
    llc.put(primitive(bind), std::nullopt);
    drain(llc, interface);

    OctetReader in{{data, size}};
    while (!in.empty()) {
        auto kind = in.u8();
        auto length = in.u16();
        auto octets = length ? in.take(*length) : std::nullopt;
        if (!kind || !octets) break;
        switch (*kind % 4) {
        case 0: interface.send_up(unit, streams::message_of(streams::M_DATA, *octets)); break;
        case 1: interface.send_up(unit, streams::message_of(streams::M_PCPROTO, *octets)); break;
        case 2: llc.put(to_octets(*octets), std::nullopt); break;
        default: {
            const std::size_t half = octets->size() / 2;
            llc.put(to_octets(octets->first(half)), to_octets(octets->subspan(half)));
        }
        }
        harness.run();
        drain(llc, interface);
    }
    harness.registry.close_all();
    interface.discard_written();
    // Whatever the frames and primitives were, closing the streams leaves no message block behind.
    if (streams::block_census() != harness.blocks_at_start()) std::abort();
    return 0;
}

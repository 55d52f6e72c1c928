// Feeds arbitrary OPI messages, one after the other on one stream, through the checks of the down path: the
// registration's version, the event and service tables, the state table and the data check. An interaction's
// buffers must never take more than their allowance, however the messages are cut.
#include <cstdlib>

#include "base/octet_reader.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/opi/validation.h"

namespace {

using namespace kesta;
using namespace kesta::stackmux::opi;

/// One message of the input: a state and a service to check it in, a header, and the length of its data.
struct Step {
    StateCode state;
    int service;
    kesta::opi::MessageHeader header;
    std::size_t data;
};

std::optional<Step> next_step(OctetReader& in) {
    auto state = in.u16();
    auto service = in.u8();
    auto header = in.record<kesta::opi::MessageHeader>();
    auto data = in.u16();
    if (!state || !service || !header || !data) return std::nullopt;
    return Step{*state, *service, *header, *data};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* octets, std::size_t size) {
    OctetReader in{{octets, size}};
    InteractionRecord stream;
    std::size_t charged1 = 0, charged2 = 0, allowance1 = 0, allowance2 = 0;
    while (auto step = next_step(in)) {
        const auto& header = step->header;
        if (!stream.registered()) {
            auto version = check_registration_version(stream, header.Pi1, header.Pi2);
            if (version.error) continue;
            stream.version = version.version;
            stream.option = version.option;
        }
        auto found = check_opi_event(*stream.version, header.Event, header.Type,
                                     {(step->state & 1) != 0, kesta::opi::is_packet_form(header.Type)});
        if (found.error) continue;
        check_state(step->state, header.Event, header.Type);
        if (header.Type & kesta::opi::message_type::MSG_EVENT) {
            const EventDescriptor* descriptor = found.descriptor;
            if (found.handler == Handler::engine_event) {
                auto row = check_service_event(step->service, header.Event);
                if (row.error) continue;
                descriptor = row.descriptor;
            }
            stream.end();
            stream.begin(header.Event, found.handler, found.variant, *descriptor);
            charged1 = charged2 = 0;
            allowance1 = descriptor->buffer1;
            allowance2 = descriptor->buffer2;
        } else if (!stream.open()) {
            continue;
        }
        if (check_data(stream, step->data, header.Type) != 0) continue;
        const bool buffer1 = (stream.data_flags & data_flag::buffer1_open) != 0;
        stream.charge(step->data);
        (buffer1 ? charged1 : charged2) += step->data;
        if (charged1 > allowance1 || charged2 > allowance2) std::abort();
    }
    return 0;
}

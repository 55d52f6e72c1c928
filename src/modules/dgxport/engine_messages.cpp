#include "modules/dgxport/engine_messages.h"

#include <kesta/opi.h>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "messages/opi.h"

namespace kesta::dgxport {
namespace {

using namespace kesta::opi::message_type;

/// A management request that asks for its answer.
constexpr std::uint16_t acknowledged_request = MSG_OSIPI | MSG_ACK | MSG_EVENT;
/// An interaction of one message, unacknowledged.
constexpr std::uint16_t single_event = MSG_OSIPI | MSG_EVENT;

/// The registration's flags: the selector form that mounts the NSAP, counted, on the SAP (0x80), and the two bits
/// of a registration that takes no incoming connection.
constexpr std::uint16_t registration_flags = OPI_REG_SELECTOR_COUNTED | 0x0006;

constexpr std::uint16_t N_UNITDATA_REQ = 0x2000;
/// Where an N-UNITDATA indication's source NSAP starts: behind the header and the SAP word.
constexpr std::size_t indication_source_at = opi::basic_header_size + 4;

opi::MessageHeader management_header(std::uint16_t event) {
    return {acknowledged_request, event, 0, 0, OPI_VERSION, OPI_OPTION};
}

}  // namespace

Octets registration_message(OctetSpan nsap) {
    Octets message;
    OctetWriter out{message};
    const opi::Registration block{registration_flags, 0, clns_user_sap, connectionless_network, 0};
    out.record(management_header(OPI_REGISTER)).record(block).length_prefixed(nsap);
    return message;
}

Octets deregistration_message() {
    Octets message;
    OctetWriter{message}.record(management_header(OPI_CANCEL_ACKED)).zeros(8);
    return message;
}

UnitdataRequest unitdata_request(OctetSpan destination, OctetSpan source) {
    UnitdataRequest request;
    request.header = {single_event, N_UNITDATA_REQ, 0, 0, 0, 0};
    request.sap = clns_user_sap;
    (void)request.destination.assign(destination);
    (void)request.source.assign(source);
    return request;
}

std::optional<CountedOctets<longest_address>> indication_source(OctetSpan block) {
    OctetReader in{block};
    if (!in.skip(indication_source_at)) return std::nullopt;
    const auto nsap = in.length_prefixed();
    CountedOctets<longest_address> source;
    if (!nsap || !source.assign(*nsap)) return std::nullopt;
    return source;
}

}  // namespace kesta::dgxport

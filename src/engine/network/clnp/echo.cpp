// The network echo of RFC 1139, long-term form: an echo request for a local NSAP is answered with an echo reply
// whose data is the whole request as received; an echo reply for a local NSAP is reported to the operator.
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/service/buffer_octets.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;

/// The first data octets of an echo request: the sequence number of the probe that sent it.
constexpr std::size_t sequence_size = 8;

void reply(ReceivedPdu& request, BufferChain nsdu, int sap) {
    BufferChain data = nsdu ? osiasmb(std::move(request.header_chain), std::move(nsdu))
                            : std::move(request.header_chain);
    const OctetSpan destination = request.header.source.view();
    const Route route = routing().resolve({static_cast<std::uint32_t>(sap), destination, false, nullptr});
    if (route.outcome != Route::Outcome::subnetwork || route.hop.subset == subset::inactive) {
        osirelb(data);
        return;
    }
    HeaderImage header =
        build_header({static_cast<std::uint8_t>(PduType::echo_reply), default_lifetime(), destination,
                      request.header.destination.view(), route.hop.subset >= subset::full, 0});
    Emission out{route.hop, 0};
    (void)send_pdus(std::move(data), header, route.hop, out, static_cast<std::uint8_t>(PduType::echo_reply));
}

/// The sequence number that a reply carries after the request header it returns; 0 when it holds none.
std::int64_t sequence_of(const Octets& data) {
    if (data.size() <= 2) return 0;
    const std::size_t header_length = data[octet::length_indicator];
    if (data.size() < header_length + sequence_size) return 0;
    std::int64_t sequence = 0;
    for (std::size_t i = 0; i < sequence_size; ++i) sequence = sequence << 8 | data[header_length + i];
    return sequence;
}

void report_reply(ReceivedPdu& pdu, BufferChain nsdu) {
    const Octets data = nsdu ? kesta::service::buffer_octets(*nsdu) : Octets{};
    osirelb(nsdu);
    osirelb(pdu.header_chain);
    osibhdr(GLP->kind, GLP->entity_number, 1, 14);
    osiblong(0x10F, sequence_of(data));
    osibbstr(0x602, pdu.header.source.view());
    osibflush(0);
}

}  // namespace

void answer_echo(ReceivedPdu& pdu, BufferChain nsdu, int sap) {
    if (pdu.header.type == PduType::echo_request)
        reply(pdu, std::move(nsdu), sap);
    else
        report_reply(pdu, std::move(nsdu));
}

}  // namespace kesta::network::clnp

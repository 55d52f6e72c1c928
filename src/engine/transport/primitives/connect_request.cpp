/*
 * Turns the T-CONNECT request in GIP into a ConnectRequest and, when it cannot be served, tells
 * the user and writes the operator record. Reading takes the selector prefix off the user data on
 * a long-selector SAP, so a request must be read only once. The reason from refusal_reason is
 * meant for refuse_connect_request, which puts it into both the indication and the cause word.
 */
#include "engine/transport/primitives/connect_request.h"

#include <algorithm>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/interaction_builder.h"
#include "engine/transport/primitives/entity_counters.h"
#include "engine/transport/tpdu/report_items.h"

namespace kesta::transport {

using namespace kernel;
using kernel::GIP;

OctetSpan selector_of(int sap_index) {
    if (sap_at(sap_index) == nullptr) return {};
    const std::uint8_t* selector = osismap(sap_index);
    // Octet 0 holds the length, so the selector starts at octet 1; the span points into the
    // table's storage and copies nothing.
    return {selector + 1, selector[0]};
}

ConnectRequest read_connect_request(BufferChain& data, std::uint8_t default_quality, std::int32_t size) {
    ConnectRequest request;
    request.parameters = kesta::service::parameters_of<kesta::service::TransportConnect>(*GIP);
    const auto& parameters = request.parameters;
    request.network_sap = kestaap(GSAP);
    // Bits 1 to 3 are the quality, and the priority below starts at bit 4: 0x36 gives quality 3
    // and priority 3.
    request.quality = (parameters.qos >> 1) & 0x07;
    if (request.quality == 0) request.quality = default_quality;
    request.priority = static_cast<std::uint16_t>(
        (parameters.qos >> 4) | ((parameters.class_options & kesta::service::transport_option::raised_priority) << 5));
    request.size = size;
    const SapEntry* sap = sap_at(GSAP);
    const bool wildcard = sap != nullptr && sap->has(selector_flag::wildcard);
    request.remote = kesta::service::read_transport_address(parameters.remote);
    // The local address field: an empty string, then the user's TSEL, taken only on a SAP that takes any.
    const OctetSpan local_block{parameters.local.octets};
    const OctetSpan requested_local =
        wildcard ? local_block.subspan(2, std::min<std::size_t>(local_block[1], 32)) : OctetSpan{};
    const OctetSpan remote_tsel = request.remote ? request.remote->tsel : OctetSpan{};
    // An unreadable remote address goes in as an empty TSEL, so a readable prefix still comes off
    // the data although the request is not well formed.
    auto slots = take_selector_prefix(prefix_items::request, sap != nullptr && has_long_selectors(*sap), remote_tsel,
                                      requested_local, data);
    request.well_formed = request.remote && slots;
    if (slots) {
        request.slots = *slots;
    } else {
        (void)request.slots.slot[0].assign(remote_tsel);
        (void)request.slots.slot[1].assign(requested_local);
    }
    request.local_tsel = wildcard ? request.slots.slot[1].view() : selector_of(GSAP);
    return request;
}

std::uint8_t ConnectRequest::refusal_reason(std::int64_t user_data, std::int64_t data_limit) const {
    namespace reason = kesta::service::transport_reason;
    // User data exactly at the limit still gives the local refusal; one octet more makes it an
    // interface error.
    return !well_formed || user_data > data_limit ? reason::interface_error : reason::local_refusal;
}

void refuse_connect_request(BufferChain data, std::uint8_t user_reason, const ConnectRequest& request,
                            const RefusalReport& report) {
    osirelb(data);
    xfer(GCP, user_reason, kesta::service::transport_primitive::disconnect_indication);
    // Quality 3 with priority 2 gives 0x3002. The mask applies after the shift, so it must be
    // given in bits 16 to 23.
    tstatus = (static_cast<std::uint64_t>(request.quality) << 12) | request.priority |
              ((static_cast<std::uint64_t>(request.parameters.class_options) << 16) & report.options_in_status);
    tcause = static_cast<std::uint64_t>(user_reason) << 8;
    osibhdr(GLP->kind, GLP->entity_number, report.record_class, 8);
    const int network_sap = request.network_sap;
    tmbid({0, GCP != nullptr ? GCP->number() : 0, GSAP, request.local_tsel, request.slots.slot[0].view(), network_sap,
           selector_of(network_sap), request.remote ? request.remote->nsap : OctetSpan{}, 0, 0});
    // No connection context was taken, so both references are 0.
    tmbpi(request.size, 0, 0);
    tmbdi(0);
    osibflush(0);
    count_entity16(report.refused_counter);
}

}  // namespace kesta::transport

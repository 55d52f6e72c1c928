// The T-CONNECT request as both transport entities read it: its parameters, its addresses with the long-selector
// prefix of its user data taken off, its quality, priority and the TPDU size proposed; and the refusal of a request
// that cannot be served before a connection context is taken.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/kernel/buffer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/primitives/long_selectors.h"

namespace kesta::transport {

/// The selector of a SAP, without its length octet; empty when the index has no entry.
OctetSpan selector_of(int sap_index);

/// The "Qos" octet of a T-CONNECT indication: the teletex mark in bit 0, the priority's low four bits in bits 4 to 7.
constexpr std::uint8_t indication_qos(std::uint8_t teletex, std::uint16_t priority) {
    constexpr int priority_shift = 4;
    constexpr std::uint8_t priority_bits = 0xF0;
    return static_cast<std::uint8_t>(teletex | ((priority << priority_shift) & priority_bits));
}

/// The TPDU size a CC offers: the accepting side's size rounded up to a multiple of 8 octets, which takes back the
/// header allowances the CR's size was reduced by.
constexpr std::int32_t offered_tpdu_size(std::int32_t size) {
    constexpr std::int32_t multiple_of_eight = 0x7FF8;
    return (size + 7) & multiple_of_eight;
}

/// What a T-CONNECT request asks for.
struct ConnectRequest {
    service::TransportConnect parameters;
    int network_sap = 0;  ///< The parent of the transport SAP.
    std::uint8_t quality = 0;
    std::uint16_t priority = 0;
    std::int32_t size = 0;  ///< The largest TPDU the entity proposes.
    std::optional<service::TransportAddress> remote;
    /// Remote TSEL, local TSEL, QoS part and the user's extra CR parameters.
    SelectorSlots slots;
    OctetSpan local_tsel;  ///< The SAP's own selector, or the user's on a SAP that takes any.
    /// The remote address fits its field (TSEL of at most 32 octets, NSAP of at most 20) and, on a long-selector
    /// SAP, the prefix of the user data could be read.
    bool well_formed = false;

    /// What the request gives a refusal: an interface error (255) when it is malformed or carries more user data
    /// than `data_limit`, else the local refusal (252).
    std::uint8_t refusal_reason(std::int64_t user_data, std::int64_t data_limit) const;
};

/// Reads the request `GIP` on the SAP `GSAP`. `default_quality` stands for a QoS the request does not give; `size`
/// is the TPDU size the entity proposes. A malformed prefix leaves the user data as it was, the slots then hold the
/// TSELs of the address fields, and the request is not well formed.
ConnectRequest read_connect_request(BufferChain& data, std::uint8_t default_quality, std::int32_t size);

/// How an entity reports a T-CONNECT request it refuses.
struct RefusalReport {
    int record_class = 0;
    std::uint64_t options_in_status = 0;  ///< The bits of the class/options octet, moved to bits 16-23, it reports.
    int refused_counter = 0;
};

/// Refuses the request: the data is released, the user told on `GCP` with `user_reason`, the refusal counted and
/// reported.
void refuse_connect_request(BufferChain data, std::uint8_t user_reason, const ConnectRequest& request,
                            const RefusalReport& report);

}  // namespace kesta::transport

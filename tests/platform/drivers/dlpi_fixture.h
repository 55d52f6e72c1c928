// What the tests of /dev/llc share: DLPI primitives as octets, and the answers read back.
#pragma once

#include <optional>

#include "base/octet_reader.h"
#include "base/octets.h"
#include "messages/dlpi.h"
#include "platform/drivers/llc/llc_driver.h"
#include "platform/streams/stream.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {

/// A primitive's octets, with octets behind it.
template <WireRecord Record>
Octets dlpi_primitive(const Record& record, OctetSpan behind = {}) {
    // The record comes first and the octets behind it follow without a gap, so an offset equal to
    // the record's size points at the first of them.
    return to_octets(octets_of(record)) + behind;
}

inline std::int32_t primitive_type(const streams::ReceivedMessage& message) {
    // Messages without a control part, or with fewer than the four octets of the type, give -1. A
    // caller that has matched a real type may therefore dereference the control part.
    if (!message.control || message.control->size() < 4) return -1;
    return *OctetReader{*message.control}.number<std::int32_t>(4);
}

/// The DLPI error of an answer, or -1 when it is no DL_ERROR_ACK or DL_UDERROR_IND.
inline std::int64_t dlpi_error(const streams::ReceivedMessage& message) {
    switch (primitive_type(message)) {
    case dlpi::DL_ERROR_ACK: return read_padded_record<dlpi::DlErrorAck>(*message.control).dl_errno.value();
    case dlpi::DL_UDERROR_IND: return read_padded_record<dlpi::DlUderrorInd>(*message.control).dl_errno.value();
    default: return -1;
    }
}

inline Octets attach_request(std::uint32_t ppa) {
    dlpi::DlAttachReq request;
    request.dl_ppa = ppa;
    return dlpi_primitive(request);
}

inline Octets bind_request(std::uint32_t sap) {
    dlpi::DlBindReq request;
    request.dl_sap = sap;
    // Connectionless service, the mode in which DL_UNITDATA_REQ carries each message with its own
    // destination.
    request.dl_service_mode = dlpi::DL_CLDLS;
    return dlpi_primitive(request);
}

inline Octets multicast_request(std::int32_t type, OctetSpan group) {
    // Enabling and disabling share this layout, so the caller passes the type. The group starts at
    // offset 12, right behind three four-octet fields: a six-octet group gives length 6 and 18
    // octets in all.
    dlpi::DlMulticastReq request{type, be32{static_cast<std::uint32_t>(group.size())}, be32{12}};
    return dlpi_primitive(request, group);
}

/// DL_UNITDATA_REQ to a DLSAP address (MAC address and SAP).
inline Octets unitdata_request(OctetSpan destination) {
    dlpi::DlUnitdataReq request;
    // Seven octets name a MAC address and SAP; with six, the tests expect the frame to go to the
    // sending stream's own SAP.
    request.dl_dest_addr_length = static_cast<std::uint32_t>(destination.size());
    request.dl_dest_addr_offset = sizeof request;
    return dlpi_primitive(request, destination);
}

inline Octets subnetwork_setting(std::uint32_t subnetwork, std::int32_t mux_id) {
    // The multiplexer id is the value that linking the interface returned; it ties the subnetwork
    // number to that link.
    llc::SubnetworkSetting setting{llc::subnetwork_kind, {}, be32{subnetwork}, sbe32{mux_id}};
    return to_octets(octets_of(setting));
}

/// The destination and source DLSAP addresses of a DL_UNITDATA_IND.
struct IndicatedAddresses {
    Octets destination;
    Octets source;
    bool group = false;
};
inline std::optional<IndicatedAddresses> indicated_addresses(const streams::ReceivedMessage& message) {
    if (primitive_type(message) != dlpi::DL_UNITDATA_IND) return std::nullopt;
    auto indication = read_record<dlpi::DlUnitdataInd>(*message.control);
    auto destination = slice(*message.control, indication->dl_dest_addr_offset, indication->dl_dest_addr_length);
    auto source = slice(*message.control, indication->dl_src_addr_offset, indication->dl_src_addr_length);
    // One address that cannot be sliced out voids the whole result, so a single check by the test
    // covers both.
    if (!destination || !source) return std::nullopt;
    return IndicatedAddresses{to_octets(*destination), to_octets(*source), indication->dl_group_address != 0};
}

}  // namespace kesta::test

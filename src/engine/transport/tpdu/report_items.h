// The items that both transport entities add to their connection reports on the operator channel, inside a record
// the caller has opened with the kernel's report header.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/entity.h"

namespace kesta::transport {

/// Who a transport connection is: its numbers, its user's and its network side.
struct ConnectionIdentity {
    std::int32_t connection = 0;
    std::int32_t user_channel = 0;
    std::int32_t user_sap = 0;
    OctetSpan local_tsel;
    OctetSpan remote_tsel;
    std::int32_t network_sap = 0;
    OctetSpan local_nsap;
    OctetSpan remote_nsap;
    std::int32_t network_connection = 0;
    std::int32_t network_channel = 0;
};

/// `tmbid`: the current entity's number, then the connection's identity; gives back the connection number.
std::int32_t tmbid(const ConnectionIdentity& identity);
/// `tmbpi`: the TPDU size, the local and the remote reference and the transport status word; gives back the size.
std::int32_t tmbpi(std::int32_t tpdu_size, std::uint16_t local_reference, std::uint16_t remote_reference);
/// `tmbdi`: the transport cause word; gives back `value`.
std::int32_t tmbdi(std::int32_t value);
/// `tmbsi`: the counters of a connection; gives back the context.
kernel::xcb* tmbsi(kernel::xcb* context);

}  // namespace kesta::transport

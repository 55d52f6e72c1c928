// The link-type block of a configured device: what the daemon sends with ALLOC_MOD before it links the device's
// stream under the stack device.
#pragma once

#include <array>
#include <optional>

#include "lib/config/statements.h"
#include "messages/prelink_block.h"

namespace kesta::config {

/// The link type of a device linked under the stack device; empty for a type that cannot be linked there.
std::optional<messages::LinkType> link_type_of(std::optional<DeviceType> type);

/// An LSAP's octets read as one big-endian number; of more than four, the last four count.
std::uint32_t lsap_number(OctetSpan lsap);

/// What initialising an X.25 stream learned from its provider; zero for what it did not learn.
struct X25Learned {
    std::uint32_t token = 0;
    std::uint32_t nsdu_size = 0;
    std::uint32_t nidu_size = 0;
    std::uint32_t listen_count = 0;
};

using MacAddress = std::array<std::uint8_t, 6>;

messages::TimerPrelink timer_prelink(const DeviceOptions& options);

/// Empty when an attachment slot does not fit its octet.
std::optional<messages::LanPrelink> lan_prelink(const DeviceOptions& options, const MacAddress& mac_address);

messages::Rfc1006Prelink rfc1006_prelink(const DeviceOptions& options, std::uint32_t tidu_size);

/// The local address goes in as the statement wrote it, octets or text, followed by zeros.
messages::X25Prelink x25_prelink(const DeviceOptions& options, const X25Learned& learned);

}  // namespace kesta::config

#include "lib/config/prelink.h"

#include <algorithm>

namespace kesta::config {

using messages::LinkType;

std::optional<LinkType> link_type_of(std::optional<DeviceType> type) {
    if (!type) return std::nullopt;
    switch (*type) {
    case DeviceType::timer: return LinkType::timer;
    case DeviceType::dlpi: return LinkType::lan;
    case DeviceType::ositcp: return LinkType::rfc1006;
    case DeviceType::npi:
    case DeviceType::npiloop: return LinkType::x25;
    default: return std::nullopt;
    }
}

std::uint32_t lsap_number(OctetSpan lsap) {
    std::uint32_t number = 0;
    for (auto octet : lsap) number = number << 8 | octet;
    return number;
}

messages::TimerPrelink timer_prelink(const DeviceOptions& options) {
    messages::TimerPrelink block;
    block.quantum = static_cast<std::uint32_t>(options.quantum.value_or(0));
    return block;
}

std::optional<messages::LanPrelink> lan_prelink(const DeviceOptions& options, const MacAddress& mac_address) {
    constexpr int largest_slot = 255;
    if (options.fla < 0 || options.fla > largest_slot || options.nla < 0 || options.nla > largest_slot)
        return std::nullopt;
    messages::LanPrelink block;
    block.lsap = lsap_number(options.lsap);
    block.board = static_cast<std::uint32_t>(options.board);
    block.fla = static_cast<std::uint8_t>(options.fla);
    block.nla = static_cast<std::uint8_t>(options.nla);
    std::ranges::copy(mac_address, block.mac_address);
    return block;
}

messages::Rfc1006Prelink rfc1006_prelink(const DeviceOptions& options, std::uint32_t tidu_size) {
    messages::Rfc1006Prelink block;
    block.tidu_size = tidu_size;
    block.listen_count = static_cast<std::uint32_t>(std::max(options.conind, 0));
    return block;
}

messages::X25Prelink x25_prelink(const DeviceOptions& options, const X25Learned& learned) {
    messages::X25Prelink block;
    block.token = learned.token;
    block.nsdu_size = learned.nsdu_size;
    block.nidu_size = learned.nidu_size;
    block.listen_count = learned.listen_count;
    auto address = OctetSpan{options.address}.first(std::min(options.address.size(), sizeof block.local_address));
    std::ranges::copy(address, block.local_address);
    return block;
}

}  // namespace kesta::config

#include "engine/transport/primitives/address_criteria.h"

namespace kesta::transport {
namespace {

/// One part of the criterion at `position`; advances it. False when it does not match or is cut short.
bool matches_part(const std::uint8_t* filter, std::size_t total, std::size_t& position, OctetSpan own) {
    if (position > total) return false;
    const std::uint8_t length = filter[position];
    if (length == 0xFF) {
        ++position;
        return true;
    }
    if (position + length > total) return false;
    if (!same_octets(OctetSpan{filter + position + 1, length}, own)) return false;
    position += 1u + length;
    return true;
}

}  // namespace

bool matches_transport_address(const std::uint8_t* filter, OctetSpan tsel, OctetSpan nsap) {
    if (filter == nullptr || filter[0] == 0xFF) return true;
    const std::size_t total = filter[0];
    if (total < 2) return false;
    std::size_t position = 1;
    if (!matches_part(filter, total, position, tsel)) return false;
    if (position > total) return false;
    return matches_part(filter, total, position, nsap);
}

}  // namespace kesta::transport

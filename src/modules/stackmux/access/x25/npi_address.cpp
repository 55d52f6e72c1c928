#include "modules/stackmux/access/x25/npi_address.h"

#include <algorithm>
#include <array>

namespace kesta::x25 {
namespace {

/// The digit at `index` of a semi-octet string whose first digit is in the high semi-octet.
std::uint8_t semi_octet_at(std::span<const std::uint8_t> octets, int index) {
    const std::uint8_t octet = octets[static_cast<std::size_t>(index / 2)];
    return index % 2 == 0 ? static_cast<std::uint8_t>(octet >> 4) : octet & 0x0F;
}

}  // namespace

npi::X25Address KestaToNpi(const PackedDigits* digits, const npi::X25Address& local) {
    npi::X25Address record;
    record.link = local.link;
    if (digits == nullptr) return record;
    record.dte_length = static_cast<std::uint8_t>(digits->count());
    for (int index = 0; index < digits->count(); ++index) {
        const std::uint8_t digit = digits->digit(index);
        record.dte[index / 2] |= index % 2 == 0 ? static_cast<std::uint8_t>(digit << 4) : digit;
    }
    return record;
}

EngineAddress NpiToKesta(const npi::X25Address& record) {
    EngineAddress address;
    const int count = std::min<int>(record.dte_length, npi::most_dte_digits);
    std::array<std::uint8_t, PackedDigits::most_digits> digits{};
    for (int index = 0; index < count; ++index)
        digits[static_cast<std::size_t>(index)] = semi_octet_at(record.dte, index);
    address.digits = *PackedDigits::of(std::span{digits}.first(static_cast<std::size_t>(count)));

    const std::uint8_t extension_count = std::min(record.nsap_length, npi::most_extension_digits);
    const std::size_t extension_octets = (extension_count + 1u) / 2;
    Octets extension{extension_count};
    extension.insert(extension.end(), record.nsap, record.nsap + extension_octets);
    address.extension.assign(extension);
    return address;
}

Octets engine_form(const EngineAddress& address) {
    Octets form = to_octets(address.digits.view());
    append(form, address.extension.with_length());
    form.push_back(0);
    return form;
}

AddressField address_at(OctetSpan primitive, std::int32_t offset, std::int32_t length) {
    if (length == 0) return {};
    if (offset < 0 || length < static_cast<std::int32_t>(sizeof(npi::X25Address)) ||
        !slice(primitive, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)))
        return {false, std::nullopt};
    return {true, read_padded_record<npi::X25Address>(primitive.subspan(static_cast<std::size_t>(offset)))};
}

}  // namespace kesta::x25

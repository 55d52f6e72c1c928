/*
 * Converts addresses between the NPI record and the engine's packed digits with an extension, and
 * finds such records inside a primitive. Counts and offsets from outside are bounded before they
 * are used to read.
 */
#include "modules/stackmux/access/x25/npi_address.h"

#include <algorithm>
#include <array>

#include "base/semi_octets.h"

namespace kesta::x25 {

npi::X25Address KestaToNpi(const PackedDigits* digits, const npi::X25Address& local) {
    npi::X25Address record;
    record.link = local.link;
    if (digits == nullptr) return record;
    // Both forms hold two digits an octet, but the record keeps its count apart, so each digit
    // moves by one semi-octet.
    record.dte_length = static_cast<std::uint8_t>(digits->count());
    for (int index = 0; index < digits->count(); ++index)
        set_semi_octet(record.dte, static_cast<std::size_t>(index), digits->digit(index));
    return record;
}

EngineAddress NpiToKesta(const npi::X25Address& record) {
    EngineAddress address;
    const int count = std::min<int>(record.dte_length, npi::most_dte_digits);
    address.digits = *PackedDigits::of(*semi_octets(record.dte, 0, static_cast<std::size_t>(count)));

    const std::uint8_t extension_count = std::min(record.nsap_length, npi::most_extension_digits);
    // An odd count takes a half-used octet: 5 digits give 3 octets and L = 4. The limit of 40
    // gives 21, the most the extension holds.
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
    // The sign of the offset is tested before the casts, which would turn it into a huge position.
    if (offset < 0 || length < static_cast<std::int32_t>(sizeof(npi::X25Address)) ||
        !slice(primitive, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)))
        return {false, std::nullopt};
    return {true, read_padded_record<npi::X25Address>(primitive.subspan(static_cast<std::size_t>(offset)))};
}

}  // namespace kesta::x25

#include "engine/presentation/acse_context_checks.h"

#include <vector>

#include "base/octet_reader.h"
#include "engine/presentation/context_lists.h"

namespace kesta::presentation {
namespace {

/// The ACSE abstract syntax and the basic encoding rules as length-prefixed names.
constexpr std::uint8_t acse_syntax[] = {0x04, 0x52, 0x01, 0x00, 0x01};
constexpr std::uint8_t ber_syntax[] = {0x02, 0x51, 0x01};

/// One item of a coded list: its octets after the length octet.
struct Item {
    std::uint8_t index = 0;
    std::uint16_t identifier = 0;
    std::uint8_t form = 0;
    OctetSpan rest;  ///< What follows the form or result octet.
};

/// The items of a coded list, or none when one leaves the list or is shorter than an item head.
std::optional<std::vector<Item>> items_of(OctetSpan list) {
    std::vector<Item> items;
    OctetReader reader{list};
    while (!reader.empty()) {
        const auto body = reader.length_prefixed();
        if (!body || body->size() < 4) return std::nullopt;
        OctetReader item{*body};
        Item read;
        read.index = *item.u8();
        read.identifier = *item.u16();
        read.form = *item.u8();
        read.rest = item.rest();
        items.push_back(read);
    }
    return items;
}

constexpr std::uint8_t accepted_result = 0x00;
constexpr std::uint8_t user_rejection = 0x10;

}  // namespace

int valctx(OctetSpan list) {
    const auto items = items_of(list);
    if (!items) return 0;
    int count = 0;
    for (const Item& item : *items)
        if ((item.form & ~context_form::inline_names) == 0) ++count;
    return count;
}

std::optional<int> acscidpos(OctetSpan list, std::uint16_t identifier) {
    const auto items = items_of(list);
    if (!items) return std::nullopt;
    int position = 0;
    for (const Item& item : *items) {
        if (item.identifier == identifier) return position;
        if (item.identifier != 0) ++position;
    }
    return std::nullopt;
}

std::optional<AcseContext> acsCDLCk(OctetSpan list) {
    Octets scanned(list.begin(), list.end());
    Octets found;
    std::uint16_t identifier = 0;

    // By registry row: the item must name the basic encoding rules by row, and nothing else.
    ScanResult by_row = psascan(scanned, acse_abstract_row, {}, found);
    if (by_row == ScanResult::several) return std::nullopt;
    if (by_row == ScanResult::one) {
        if (found.size() != 6 || found[0] != 5 || found[5] != basic_encoding_row) return std::nullopt;
        identifier = static_cast<std::uint16_t>(found[2] << 8 | found[3]);
    }

    // In full: the name, then one transfer-syntax entry naming the basic encoding rules.
    scanned.assign(list.begin(), list.end());
    const ScanResult in_full = psascan(scanned, 0, acse_syntax, found);
    if (in_full == ScanResult::several) return std::nullopt;
    if (in_full == ScanResult::one) {
        if (by_row == ScanResult::one) return std::nullopt;
        const std::size_t head = 5 + sizeof acse_syntax;
        if (found.size() != head + 1 + sizeof ber_syntax) return std::nullopt;
        if (!same_octets(OctetSpan{found}.subspan(head + 1), ber_syntax)) return std::nullopt;
        identifier = static_cast<std::uint16_t>(found[2] << 8 | found[3]);
    }
    if (identifier == 0) return std::nullopt;
    const auto position = acscidpos(list, identifier);
    if (!position) return std::nullopt;
    return AcseContext{identifier, *position};
}

bool acsCxidCk(OctetSpan results, const AcseContext& acse, const ObjectIdRegistry& registry) {
    const auto items = items_of(results);
    if (!items) return false;
    for (std::size_t index = 0; index < items->size(); ++index) {
        const Item& item = (*items)[index];
        if (static_cast<int>(index) != acse.position || (item.identifier != acse.identifier && item.identifier != 0))
            continue;
        OctetReader rest{item.rest};
        if ((item.form & result_octet::inline_names) == 0) {
            if ((item.form & 0xF0) != accepted_result) continue;
            return rest.u8() == basic_encoding_row && registry.is_transfer_syntax(basic_encoding_row);
        }
        if ((item.form & result_octet::result_mask) != accepted_result) continue;
        // The abstract syntax name, then the marker octet of the transfer syntax, then its name.
        if (!rest.length_prefixed() || !rest.u8()) return false;
        const auto name = rest.length_prefixed();
        return name && same_octets(*name, OctetSpan{ber_syntax}.subspan(1));
    }
    return false;
}

Octets buonecdrl(OctetSpan definitions, int position) {
    Octets results;
    const auto items = items_of(definitions);
    if (!items) return results;
    // The position counts the identified contexts, as `acscidpos` gives it.
    int identified = 0;
    for (const Item& item : *items) {
        // The default context (identifier 0) was not proposed in the list the result list answers.
        if (item.identifier == default_context_identifier) continue;
        const bool acse = identified++ == position;
        results.insert(
            results.end(),
            {5, item.index, static_cast<std::uint8_t>(item.identifier >> 8), static_cast<std::uint8_t>(item.identifier),
             acse ? accepted_result : user_rejection, static_cast<std::uint8_t>(acse ? basic_encoding_row : 0)});
    }
    return results;
}

}  // namespace kesta::presentation

/*
 * Builds and reads SN-addresses, a kind octet followed by a packed digit string, and matches an
 * incoming call against the selectors of the SAPs below an X.25 SAP. npisapbld takes the local DTE
 * address off the called digits, then walks the child SAPs in sibling order and stops at the first
 * match. SAPs flagged raw hold typed entry lists, tried by npisufdec; the others hold plain packed
 * digits, tried by plain_selector_match. npisubadd goes the other way and puts a SAP's subaddress
 * in front of a responding address. The SAP table is read, not changed.
 */
#include "modules/stackmux/access/x25/sn_addresses.h"

#include "base/octet_reader.h"
#include "engine/kernel/sap_table.h"

namespace kesta::x25 {
namespace {

/// Types of the entries of a typed entry list.
enum class EntryType : std::uint8_t { whole_address = 0, address_prefix = 1, protocol_identifier = 2 };

struct Entry {
    EntryType type;
    OctetSpan value;
};

/// Calls `visit` for each entry of a length-prefixed list until it answers true; whether one did. An entry that
/// runs past the list ends it.
template <class Visit>
bool each_entry(const std::uint8_t* list, Visit visit) {
    if (list == nullptr) return false;
    OctetReader reader{OctetSpan{list + 1, list[0]}};
    while (auto entry = reader.length_prefixed()) {
        // An entry of length 0 has no type octet to read, so it is skipped and the walk goes on.
        if (entry->empty()) continue;
        if (visit(Entry{static_cast<EntryType>((*entry)[0]), entry->subspan(1)})) return true;
    }
    return false;
}

/// Calls `visit` with a SAP's selector, then with each alias, until it answers true.
template <class Visit>
bool each_selector(const kernel::SapEntry& sap, Visit visit) {
    if (sap.selector != nullptr && visit(sap.selector->prefixed())) return true;
    for (const kernel::SapAlias* alias = sap.aliases; alias != nullptr; alias = alias->next)
        if (alias->selector != nullptr && visit(alias->selector->prefixed())) return true;
    return false;
}

// Takes the length-prefixed form of a selector. A null pointer, a length of 0 and octets that do
// not form a packed string all give nullopt.
std::optional<PackedDigits> plain_digits(const std::uint8_t* prefixed) {
    if (prefixed == nullptr || prefixed[0] == 0) return std::nullopt;
    return PackedDigits::read(OctetSpan{prefixed + 1, prefixed[0]});
}

/// Compares the first `length` octets of two packed strings, count semi-octet included; the padding semi-octet of
/// the remainder's last octet, when it has one, does not count.
bool same_packed_octets(const PackedDigits& remainder, OctetSpan selector) {
    const OctetSpan ours = remainder.view();
    if (selector.size() > ours.size()) return false;
    for (std::size_t index = 0; index < selector.size(); ++index) {
        // The count takes one semi-octet, so an even number of digits leaves the last one unused:
        // 2 digits make 3 semi-octets in 2 octets, and the low half of the second octet is masked
        // out.
        const bool padded = remainder.count() % 2 == 0 && index + 1 == ours.size();
        const std::uint8_t mask = padded ? high_semi_octet : 0xFF;
        if ((ours[index] & mask) != (selector[index] & mask)) return false;
    }
    return true;
}

bool is_x25_subnetwork(const kernel::SapEntry& sap) {
    return sap.service == kernel::service::x25_subnetwork && sap.lower_access == kernel::access_method::x25;
}

/// Tries the plain selectors of an SN-SAP on what remains of the called digits.
bool plain_selector_match(const kernel::SapEntry& sap, PackedDigits& remainder, std::size_t remaining_octets) {
    const bool prefix_mode = sap.has(kernel::selector_flag::wildcard);
    return each_selector(sap, [&](const std::uint8_t* selector) {
        // A selector of length 0 matches a call with no digits left. In prefix mode it also
        // matches a call with digits, and these stay whole because plain_digits then gives nothing
        // to take off.
        const std::size_t length = selector[0];
        if (remaining_octets < length) return false;
        if (!prefix_mode && remaining_octets != length) return false;
        if (!same_packed_octets(remainder, OctetSpan{selector + 1, length})) return false;
        if (prefix_mode) {
            if (auto digits = plain_digits(selector)) npiaddextr(remainder, *digits);
        } else {
            remainder = PackedDigits{};
        }
        return true;
    });
}

}  // namespace

SnAddress sn_address(AddressKind kind, const PackedDigits* digits) {
    const PackedDigits packed = digits != nullptr ? *digits : PackedDigits{};
    // The kind fills the first octet, so its high semi-octet is 0 and kind_of finds the value in
    // the low one.
    Octets octets{static_cast<std::uint8_t>(kind)};
    append(octets, packed.view());
    SnAddress address;
    address.assign(octets);
    return address;
}

AddressKind kind_of(const SnAddress& address) {
    return address.empty() ? AddressKind::none : static_cast<AddressKind>(semi_octet(address.view(), 1));
}

std::optional<PackedDigits> digits_of(const SnAddress& address) {
    if (address.size() <= 1) return PackedDigits{};
    return PackedDigits::read(address.view().subspan(1));
}

bool npisufdec(SnAddress& address, const std::uint8_t* entries, ProtocolIdentifier protocol) {
    // The digits are copied out before the walk, so rewriting the address on a match does not
    // disturb them. When no entry matches, the address is left as it came.
    const auto digits = digits_of(address);
    if (!digits) return false;
    return each_entry(entries, [&](const Entry& entry) {
        switch (entry.type) {
        case EntryType::whole_address: {
            const auto value = PackedDigits::read(entry.value);
            // A call without digits never matches here, and an entry whose value is not a readable
            // packed string is passed over.
            if (entry.value.empty() || digits->count() == 0 || !value || !(*value == *digits)) return false;
            address = sn_address(AddressKind::after_subaddress);
            return true;
        }
        case EntryType::address_prefix: {
            const auto value = PackedDigits::read(entry.value);
            if (entry.value.empty() || !value || digits->view().size() < entry.value.size() ||
                !npiaddbeg(*value, *digits))
                return false;
            // The prefix comes off a copy: entry 12 on called digits 1234 leaves 34, and a prefix
            // equal to all the digits leaves none.
            PackedDigits rest = *digits;
            npiaddextr(rest, *value);
            address = sn_address(AddressKind::after_subaddress, &rest);
            return true;
        }
        case EntryType::protocol_identifier: {
            // An entry without a value stands for a call without user data. Otherwise the first
            // octet of the value must equal the identifier; the digits are then kept, with the
            // kind changed to after_dte.
            const bool matches = entry.value.empty() ? !protocol : protocol && entry.value[0] == *protocol;
            if (!matches) return false;
            address = sn_address(AddressKind::after_dte, &*digits);
            return true;
        }
        }
        return false;
    });
}

PackedDigits local_dte_address(int own_sap) {
    const kernel::SapEntry* sap = kernel::sap_at(own_sap);
    // The SAP's own selector is used here; its aliases are not consulted.
    if (sap == nullptr || sap->selector == nullptr) return {};
    return plain_digits(sap->selector->prefixed()).value_or(PackedDigits{});
}

int npisapbld(SnAddress& called, ProtocolIdentifier protocol, int own_sap) {
    const kernel::SapEntry* own = kernel::sap_at(own_sap);
    auto remainder = digits_of(called);
    if (own == nullptr || !remainder) return -1;
    const PackedDigits local = local_dte_address(own_sap);
    // With local address 123, called digits 12345 become 45. Digits that do not start with the
    // local address go on to the selectors unchanged.
    if (local.count() > 0 && npiaddbeg(local, *remainder)) npiaddextr(*remainder, local);
    called = sn_address(kind_of(called), &*remainder);
    // No digits count as 0 octets, not as the octet that holds the count, so that a selector of
    // length 0 can match.
    const std::size_t remaining_octets = remainder->count() == 0 ? 0 : remainder->view().size();

    for (int index = own->first_child; index >= 0;) {
        const kernel::SapEntry* child = kernel::sap_at(index);
        if (child == nullptr) break;
        if (is_x25_subnetwork(*child)) {
            if (child->has(kernel::selector_flag::raw)) {
                if (each_selector(*child, [&](const std::uint8_t* list) { return npisufdec(called, list, protocol); }))
                    return index;
            } else {
                // Each plain SAP works on its own copy, so a failed try leaves the digits intact
                // for the next sibling.
                PackedDigits rest = *remainder;
                if (plain_selector_match(*child, rest, remaining_octets)) {
                    called = sn_address(AddressKind::after_subaddress, &rest);
                    return index;
                }
            }
        }
        index = child->next_sibling;
    }
    return -1;
}

bool npisubadd(SnAddress& address, int sap) {
    auto digits = digits_of(address);
    if (!digits) return false;
    const kernel::SapEntry* entry = kernel::sap_at(sap);
    // An unknown SAP, like one without a usable subaddress, counts as success and adds no digits.
    if (entry == nullptr) return true;
    bool joined = true;
    const bool typed = entry->has(kernel::selector_flag::raw);
    each_selector(*entry, [&](const std::uint8_t* selector) {
        std::optional<PackedDigits> subaddress;
        if (typed) {
            each_entry(selector, [&](const Entry& item) {
                // Protocol identifier entries carry no digits, so they are passed over until an
                // address entry can be read.
                if (item.value.empty() ||
                    (item.type != EntryType::whole_address && item.type != EntryType::address_prefix))
                    return false;
                subaddress = PackedDigits::read(item.value);
                return subaddress.has_value();
            });
        } else {
            subaddress = plain_digits(selector);
        }
        if (!subaddress) return false;
        // Subaddress 12 in front of digits 34 gives 1234. The walk ends at the first usable
        // subaddress even when the two are too long together; the address then keeps its old
        // value.
        joined = npiaddcat(*subaddress, *digits);
        return true;
    });
    if (joined) address = sn_address(kind_of(address), &*digits);
    return joined;
}

}  // namespace kesta::x25

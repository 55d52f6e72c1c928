// The long-selector convention of T-CONNECT. On a SAP with the long-selector option (option octet 1, bit 0) the
// address fields of the T-CONNECT primitives carry TSELs of at most 16 octets; the rest of a longer TSEL, a QoS part
// and extra TPDU parameters ride at the front of the user data as a sequence of length-prefixed strings, an empty
// string standing for an absent item:
//
//     request      remote TSEL continuation, local TSEL continuation, QoS part, extra CR parameters
//     response     responding TSEL continuation, QoS part, extra CC parameters
//     indication   calling TSEL continuation, called TSEL continuation, QoS part, the CR's kept parameters
//     confirmation an empty string, QoS part, the CC's kept parameters
#pragma once

#include <array>
#include <optional>

#include "base/counted_octets.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/transport_primitives.h"

namespace kesta::transport {

using kernel::BufferChain;
using service::TransportAddressField;

/// The part of a TSEL that travels in an address field on a long-selector SAP.
inline constexpr std::size_t short_tsel_limit = 16;
/// The kept parameters of a CR that an indication can carry.
inline constexpr std::size_t kept_parameters_limit = 64;

/// One address work slot (`addr_slot`): a length octet and up to 32 octets.
using SelectorSlot = CountedOctets<32>;

/// The four address work slots a T-CONNECT request or response is read into. For a request: remote TSEL, local
/// TSEL, QoS part, extra CR parameters; for a response: responding TSEL, QoS part, extra CC parameters.
struct SelectorSlots {
    std::array<SelectorSlot, 4> slot{};
};

/// How many prefix strings each primitive carries.
namespace prefix_items {
inline constexpr int request = 4;
inline constexpr int response = 3;
}  // namespace prefix_items

/// Whether the SAP carries the long-selector option.
bool has_long_selectors(const kernel::SapEntry& sap);

/// `TDecAddr`: puts `first` and `second` into slots 0 and 1 and, on a long-selector SAP, appends the first `count`
/// prefix strings of the user data to the slots and removes them from the data. Empty, with the user data untouched,
/// when the prefix is cut short or would make a slot longer than 32 octets.
std::optional<SelectorSlots> take_selector_prefix(int count, bool long_selectors, OctetSpan first, OctetSpan second,
                                                  BufferChain& user_data);

/// The two address blocks of a T-CONNECT indication.
struct IndicationAddresses {
    TransportAddressField remote;
    TransportAddressField local;
};

/// `MkAdd`: copies the remote and local blocks (a null local block gives two zero octets) and, on a long-selector
/// SAP, cuts their TSELs to 16 octets and puts the indication prefix in front of the user data (a new buffer when
/// there is none). `kept_parameters` are the CR's parameters the entity keeps for its user, at most 64 octets.
/// Empty when no buffer could be had for the prefix; the user data is then untouched.
std::optional<IndicationAddresses> add_selector_prefix(const TransportAddressField& remote,
                                                       const TransportAddressField* local, bool long_selectors,
                                                       OctetSpan kept_parameters, BufferChain& user_data);

/// Puts the confirmation prefix (an empty string, the QoS part and the CC's kept parameters, whole parameters of at
/// most 32 octets) in front of the user data of a T-CONNECT confirmation on a long-selector SAP. False when no buffer
/// could be had; the user data is then untouched.
bool add_confirmation_prefix(OctetSpan kept_parameters, BufferChain& user_data);

}  // namespace kesta::transport

// The PPDUs of an abrupt end (ISO 8823 clauses 6.4 and 8.3.6): the ARU of a user's abort and the ARP of a
// protocol error found here, both carried by S-U-ABORT, and the reading of the one a peer sends.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/object_id_registry.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/presentation/user_data_encoding.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// A reason or event identifier that is absent: left out of the ARP, or none was sent.
inline constexpr std::uint8_t absent_reason = 255;
/// The P-P-ABORT reasons: the peer's presentation entity aborted (ARP), or this entity did.
inline constexpr std::uint8_t peer_provider_abort = 242;
inline constexpr std::uint8_t local_provider_abort = 251;
/// The most octets a version-1 session carries as abort data.
inline constexpr std::size_t longest_version1_abort_data = 9;

/// What the abort PPDUs depend on of the connection.
struct AbortSettings {
    int contexts = 0;                  ///< In the defined context set.
    bool context_management = false;   ///< The functional unit is in use.
    bool simple_pass_through = false;  ///< Simple encoding on a plain presentation connection: data as it is.
    bool x410_mode = false;            ///< The connection speaks X.410-1984: abort data goes up as it is.
    const ListSettings& lists;
    const UserDataSettings& encoding;
    std::optional<OctetSpan> context_list;  ///< The defined context set, to check received values against.
};

/// The user's form of a received Presentation-context-identifier-list (ISO 8823 clause 8.3.4.1), each item in
/// front of the earlier ones: [identifier][registry index], or with full object identifiers the inline form.
/// None when an element does not decode.
struct ReceivedIdentifiers {
    std::optional<Octets> list;
    int count = 0;
    bool unregistered = false;  ///< The registry refused a name the list does not carry inline.
};
ReceivedIdentifiers received_identifier_list(BufferChain elements, const ListSettings& lists);

/// The ARP of a protocol error; a reason outside ISO 8823's 0 to 6 or an event outside 0 to 32 is left out. False
/// when buffers are short.
bool code_arp(std::uint8_t reason, std::uint8_t event, BufferChain& out);

/// The abort text of a version-1 session: length octet and the PDU, or, for a PDU that does not fit, an ARU
/// without anything (A0 00).
Octets version1_abort_text(OctetSpan pdu);

/// The ARU of a user's abort with the user's `CodedIdentifierList` (if any) and user data; what cannot be coded is
/// left out. Empty when buffers are short.
BufferChain pabrq(BufferChain identifier_list, BufferChain user_data, const AbortSettings& settings);

/// What a peer's abort comes to: a P-U-ABORT indication with the identifier list and user data, or a P-P-ABORT
/// indication with its reasons.
struct ReceivedAbort {
    bool user_abort = false;
    BufferChain identifier_list;
    BufferChain user_data;
    std::uint8_t reason = local_provider_abort;
    std::uint8_t provider_reason = absent_reason;
};

/// Reads the abort data of an S-U-ABORT indication: chain 2, or else the length-prefixed text of a version-1
/// session's parameter area.
ReceivedAbort puabid(BufferChain abort_data, OctetSpan text, const AbortSettings& settings);

}  // namespace kesta::presentation

// What the session entity delivers to the presentation entity on a connection's data phase: S-DATA with its
// PPDUs decoded value by value, the aborts, and the flow indications (ISO 8823 clause 7 on the session service).
#pragma once

#include "engine/presentation/connection.h"
#include "engine/presentation/user_data_decoding.h"

namespace kesta::presentation {

/// Handles the current interaction `GIP`, an indication or confirmation of the session entity.
void indication_from_session();

/// A protocol error found in what the peer sent: an ARP with the ISO 8823 abort reason and event identifier goes
/// down (reported as sent) and a P-P-ABORT indication with reason 251 up, and the connection is released. After an
/// interaction that ended the session connection only the P-P-ABORT goes; after a user's request only the ARP.
void abort_for_protocol_error(PstConnection& connection, std::uint8_t reason, std::uint8_t event);

/// What the decoding of the user data of the connection's indications reads.
ReceivedUserData received_settings(PstConnection& connection);

/// The peer sent what does not fit the connection: P-P-ABORT up with reason 251, the personality's abort down unless
/// `code` ended the session connection (for ACSE and ROSE `pdu`, when one is prepared), and the connection is
/// released.
void protocol_fault(PstConnection& connection, kernel::CodeWord code, BufferChain pdu = {});

}  // namespace kesta::presentation

// The operations of the carrier that its files share: the attachments' records, the sending of PDUs over circuits,
// the SN- indication handlers and the clearing of circuits and destinations.
#pragma once

#include "engine/kernel/buffer_chain.h"
#include "engine/network/circuits/records.h"

namespace kesta::network::circuits {

/// The records of an attachment bound to an X.25 SAP, made on first use; null for one without a bound SAP.
AttachmentCircuits* circuits_for(esis::Attachment& attachment);
/// The records of the X.25 SAP's attachment, or null.
AttachmentCircuits* circuits_of_sap(int x25_sap);
/// Forgets every attachment's records, releasing their queues.
void forget_all();

/// The destination whose remote SNPA is `snpa`, or null.
Destination* find_destination(AttachmentCircuits& circuits, OctetSpan snpa);
/// The destination a route cache entry sends through, or null.
Destination* destination_of(const esis::RouteCacheEntry& entry);
/// Makes the entry send through the destination, first among its users.
void link_route(esis::RouteCacheEntry& entry, Destination& destination);
/// `e2xkrc`: the entry no longer sends through its destination.
void unlink_route(esis::RouteCacheEntry& entry);

/// `e2xsdu`: the largest SDU of the attachment's subnetwork type.
std::uint32_t largest_sdu(const esis::Attachment& attachment);

/// `e2xsnd`: PDUs (one or more, chained) towards the route's SNPA. False when they were dropped.
bool send_pdus(AttachmentCircuits& circuits, kernel::BufferChain pdus, OctetSpan snpa, esis::RouteCacheEntry* route);
/// `e2xsnr`: one PDU back to the destination of the current channel's circuit. False when it was dropped.
bool send_back(kernel::BufferChain pdu);
/// `e2xopn`: calls the destination on the circuit, a new record or one whose call ended.
void open_circuit(AttachmentCircuits& circuits, std::unique_ptr<Circuit> circuit, Destination& destination, bool fresh);
/// `e2xcsn`: a busy circuit that became free takes the next queued PDU, else goes to the ready list.
void next_pdu(Circuit& circuit);

/// The SN- indication handlers, with the indication current.
void take_call();               ///< `e2xcon`, on a new channel.
void take_call_confirmation();  ///< `e2xncf`.
void take_data();               ///< `e2xdta`.
void take_ready();              ///< `e2xrdy`.
void take_reset();              ///< `e2xrst`.
void take_disconnect();         ///< `e2xdis`.

/// Takes a circuit out of its destination's lists (`e2xdvc`).
std::unique_ptr<Circuit> detach_circuit(Circuit& circuit);
/// Clears the circuit's call, if it has one, and returns the record to the pool.
void clear_circuit(AttachmentCircuits& circuits, std::unique_ptr<Circuit> circuit);
/// `e2xkrs`: clears a destination with all its circuits and PDUs.
void clear_destination(AttachmentCircuits& circuits, Destination& destination);
/// `e2xtim`: clears the circuits that carried nothing since the last check.
void check_idle(AttachmentCircuits& circuits);
/// `e2xcln`: clears every destination of the attachment.
void clear_attachment(AttachmentCircuits& circuits);

}  // namespace kesta::network::circuits

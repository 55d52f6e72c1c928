// The handlers of the connection-mode network entity and the routines they share. A handler acts on the current
// interaction `GIP` and on the context given, null for the primitives that open a connection (or arrive after it
// ended).
#pragma once

#include <cstdint>

#include "engine/network/cons/cause_mapping.h"
#include "engine/network/cons/context.h"

namespace kesta::cons {

using Handler = void (*)(ConsContext* ctx);

// Where a release comes from: the high octet of the report's origin word.
namespace origin {
inline constexpr std::uint8_t remote = 0x00;
inline constexpr std::uint8_t network = 0x01;
inline constexpr std::uint8_t local = 0x12;  ///< Detected by the entity.
inline constexpr std::uint8_t local_user = 0x13;
inline constexpr std::uint8_t remote_provider = 0x22;
inline constexpr std::uint8_t remote_user = 0x23;
}  // namespace origin

// Outgoing calls (outgoing.cpp).
void pncnrq(ConsContext* ctx);
/// `ngcnrq`: sends the call of the context, trying the next route after a failure when configured; 0 when sent.
int ngcnrq(ConsContext* ctx, int error);

// Incoming calls and establishment (establishment.cpp).
void pncnid(ConsContext* ctx);
void pncnrs(ConsContext* ctx);
void pncncf(ConsContext* ctx);
/// The 1980 block of a qualified SN-DATA outside the data transfer of modes 1 and 4.
void receive_block(ConsContext* ctx, BufferChain data);

// Data transfer, reset and release (data_transfer.cpp, release.cpp).
void pndtrq(ConsContext* ctx);
void pnqdrq(ConsContext* ctx);
void pnrdrq(ConsContext* ctx);
void pnexrq(ConsContext* ctx);
void pnerrq(ConsContext* ctx);
void pnrsrq(ConsContext* ctx);
void pnrsrs(ConsContext* ctx);
void pndirq(ConsContext* ctx);
void pndtid(ConsContext* ctx);
void pnrdid(ConsContext* ctx);
void pnexid(ConsContext* ctx);
void pnerid(ConsContext* ctx);
void pnrsid(ConsContext* ctx);
void pnrscf(ConsContext* ctx);
void pndiid(ConsContext* ctx);

/// `netsnd`: sends the NSDU, or queues it while an SN-DATA is outstanding.
void netsnd(ConsContext* ctx, BufferChain nsdu, std::uint8_t bits);
/// `netnsend`: sends the next queued NSDU; false when the queue was empty.
bool netnsend(ConsContext* ctx);
/// `netpsend`: drops the queue.
void netpsend(ConsContext* ctx);
/// `netabort`: ends the connection: the report, SN-DISCONNECT and N-DISCONNECT where there are channels, and the
/// context released.
void netabort(ConsContext* ctx, std::uint8_t why, std::uint8_t from);
void netimfct();
void netmxfct();
/// Counts a reset on the attachment and the connection.
void count_reset(ConsContext* ctx);
/// Adds one to the event counter `which` of a local attachment (none: nothing is counted).
void count_event(network::esis::Attachment* local, int which);
/// Counts an NSDU of `octets` sent or received.
void count_data(ConsContext* ctx, std::int32_t octets, bool sent);

// Reports (reports.cpp).
/// `netctxsh`: the items of the context into the record being written.
void netctxsh(const ConsContext* ctx, std::uint8_t why, std::uint8_t from, bool with_counters);
/// `netabadm`: the end-of-connection report, once.
void netabadm(ConsContext* ctx, std::uint8_t why, std::uint8_t from);
/// The show record of a context.
void report_shown(const ConsContext* ctx);
/// The "connection established" report.
void report_established(ConsContext* ctx);
/// `netruadm`: an N-CONNECT request refused for want of a context.
void netruadm(OctetSpan calling, OctetSpan called, std::uint16_t option, int channel, std::uint8_t why,
              std::uint8_t from);
/// `netrpadm`: an incoming call refused.
void netrpadm(int sap, int channel, const Nsap& calling, const Nsap& called, const SnAddress& calling_snpa,
              const SnAddress& local_snpa, std::uint8_t why, std::uint8_t from);
/// Raises the entity's peak of contexts in use.
void note_contexts_in_use();

// Shared by the establishment handlers (establishment.cpp).
/// `nglocnt`: the local attachment of a subnetwork SAP in the entity's routing tables, whose counters its calls
/// count into and the "E2I" displays show; null when the tables took no attachment for it.
network::esis::Attachment* local_attachment(int sap);
/// `naf2nsap` for the responding NSAP: the called address extension's; without one, the NSAP of the called DTE
/// address in the plain mode, while the other modes keep the NSAP that was called.
void take_responding_nsap(ConsContext* ctx, const AddressExtension& called);
/// `nqos2dsc`: the QOS of a call or a response, and the context's packet sizes from it.
void prepare_qos(ConsContext* ctx, QosRecord& qos, bool call);
/// The octets of all the buffers of a chain; none for an empty one.
Octets octets_of_chain(const BufferChain& chain);
/// A facility field: the length octet, then the facilities; empty when there are none.
BufferChain facility_field(const Octets& facilities);
/// The NSAP with its length octet in front, as SAP selectors are compared.
OctetSpan prefixed(const Nsap& nsap);
/// Links the context with a new channel, or lets the channel go.
void attach_up(ConsContext* ctx, kernel::chcb* channel);
void attach_down(ConsContext* ctx, kernel::chcb* channel);

}  // namespace kesta::cons

// The presentation entity `LE_60`: the hooks through which the kernel reaches it besides its event routine, the end
// of its connections, and what the stack's assembly needs to put it in the entity list.
#pragma once

#include "engine/kernel/entity.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/connection.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/event_reports.h"
#include "engine/presentation/user_data_encoding.h"

namespace kesta::presentation {

/// `psproc`: every interaction addressed to the entity: registry commands and requests from its users.
void psproc();
/// `psspec`: the start of the entity (`spec_code::start`) and the decoder exits 10 and 11 of the ACSE and ROSE
/// matrices; every other code is returned untouched.
int psspec(int code, void* argument);
/// `psshow`: the show record of the current connection.
void psshow();
/// `pserror`: the operator ends the current connection: a P-P-ABORT indication to the user, an S-U-ABORT request
/// to the session, and the connection is released.
void pserror();
/// `pspurge`: releases the connection with everything it holds; it must not be used afterwards.
void pspurge(PstConnection* connection);
/// Takes the session's channel from the connection, or the user's: what the other entity had sent on it before it
/// takes the refusal, abort or release that goes with it finds no connection and is dropped, rather than read the
/// connection once it has been let go.
kernel::chcb* let_go_of_session(PstConnection& connection);
kernel::chcb* let_go_of_user(PstConnection& connection);

/// Decoder exit 10: refuses the two extreme 32-bit INTEGERs. Exit 11: refuses 255 and more.
bool exit10_accepts(std::int32_t value);
bool exit11_accepts(std::int32_t value);

/// Counts one event (`counter::established` and its kin) in the entity's counter block, and in the connection's
/// when one is given.
void count_event(PstConnection* connection, int index);
void count_entity_event(int index);
/// Adds `amount` to a 32-bit counter of the entity and of the connection.
void count_data(PstConnection* connection, int index, std::int64_t amount);

/// What the list conversions, the user-data encoders and the abort PPDUs read of the entity and the connection.
ListSettings list_settings(PstConnection& connection);
UserDataSettings user_data_settings(const PstConnection& connection);
AbortSettings abort_settings(const PstConnection& connection, const ListSettings& lists,
                             const UserDataSettings& encoding);

/// Whether the session carries long abort data for the entity's own aborts: for ACSE and ROSE the ABRT flag, for
/// presentation the version byte.
bool long_abort_data(const PstConnection& connection);
/// Sends `pdu` down in an S-U-ABORT, which ends the session channel: as a chain when `long_data`, else as the abort
/// text of a version-1 session, nine octets at most, for which a longer PDU gives way to `fallback`.
void abort_session(PstConnection& connection, BufferChain pdu, OctetSpan fallback, bool long_data);
/// The ABRT APDU (ISO 8650 clause 9) that stands in for a longer one on a version-1 session: abort-source service
/// provider for ACSE, service user for ROSE.
OctetSpan short_abrt(const PstConnection& connection);

/// The simple-encoding option of a connection: the entity's flag or that of its presentation SAP.
bool simple_encoding_option(const PstConnection& connection);
/// Whether set-up user data passes without presentation encoding: the option, on a plain presentation SAP.
bool simple_setup_data(const PstConnection& connection);
/// Whether user data of the connection's data phase goes as the user gives it, without presentation encoding: the
/// option, except for ROSE, whose APDUs are always encoded. Expedited data, never encoded, follows it alone.
bool simple_encoding_in_force(const PstConnection& connection);
/// Whether the user frames that data as Simply-encoded-data: only where the defined context set allows that form
/// (ISO 8823 clause 8.4.2); with full encoding the user's octets are the User-data itself.
bool frames_simply(const PstConnection& connection);
/// What identifies the connection in its reports; the spans stay valid while the connection does.
ConnectionIdentity connection_identity(const PstConnection& connection);

/// The entity's configuration as the stack configures it, with the presentation context kind.
kernel::EntityConfiguration presentation_entity_configuration();
/// Gives a configured presentation entity its hooks, its configuration record `CD_60` and its counters.
void attach_presentation_entity(kernel::lecb& entity);

}  // namespace kesta::presentation

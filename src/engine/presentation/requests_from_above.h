// The requests and responses that the users of the presentation entity send down: each is checked against the
// state of its connection, turned into its PPDU and issued as the session primitive that carries it (ISO 8823
// clause 6 and ISO 8823 clause 7's mapping on the session service).
#pragma once

#include "engine/presentation/connection.h"

namespace kesta::presentation {

/// Handles the current interaction `GIP` from a user of SAP `GSAP` on channel `GCP`.
void request_from_above();

/// The fault exit: the user is told of a provider abort unless its primitive ended the connection itself, the
/// session is sent an abort carrying `pdu` (the abort PPDU a handler prepared, or none), and the connection is
/// released.
void abort_both_ways(PstConnection& connection, BufferChain pdu, kernel::CodeWord code);

/// The user data of a data-phase service that carries only user data, encoded once (`onepsc`): simply encoded
/// data needs fewer than two contexts (one without context management), full encoding at least one context (two,
/// or one with context management). Under simple encoding it goes as given. False, with it released, when it is
/// refused.
bool encode_service_data(PstConnection& connection, BufferChain& user_data);

}  // namespace kesta::presentation

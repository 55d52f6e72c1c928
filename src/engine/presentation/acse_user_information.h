// The user information of the ACSE APDUs (ISO 8650: [30] IMPLICIT SEQUENCE OF EXTERNAL): the user data of
// A-ASSOCIATE, A-RELEASE and A-ABORT, one buffer per presentation data value with its `PdvDescriptor` and context
// identifier, coded as EXTERNALs (ISO 8824) whose indirect reference is the presentation context and whose direct
// reference, in the association request, the transfer syntax.
#pragma once

#include <optional>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

using kernel::BufferChain;

struct UserInformationSettings {
    ObjectIdRegistry& registry;
    ConnectionRows& rows;
    bool learning = false;
    /// On an ACSE connection with simple encoding the user codes the whole user-information field.
    bool simple_encoding = false;
    bool full_object_identifiers = false;
};

/// Whether the EXTERNALs name their transfer syntax: only in the association request.
enum class DirectReference : bool { left_out = false, given = true };

/// Replaces the user's data by the EXTERNALs of the user-information field, one after the other; a value without
/// data is left out. False, with everything released, for a choice out of range, a transfer-syntax index that
/// names no transfer syntax, short data, or no buffers.
bool acscusi(BufferChain& data, DirectReference mode, const UserInformationSettings& settings);

/// Replaces the contents of a received user-information field by the values for the user. With the context
/// definition list of an association being set up, each transfer-syntax name is checked against its context and
/// goes up inline or by registry row. False, with everything released, when an EXTERNAL does not decode, has an
/// encoding out of range, names a context not proposed, or a name the registry cannot take.
bool acsdusi(BufferChain& data, std::optional<OctetSpan> proposed_contexts, const UserInformationSettings& settings);

}  // namespace kesta::presentation

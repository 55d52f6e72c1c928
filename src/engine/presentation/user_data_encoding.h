// The encoding of presentation user data (ISO 8823 clause 8.4.2, User-data): the user's chain of buffers, one a
// presentation data value or part of one, each with its `PdvDescriptor`, becomes Simply-encoded-data or
// Fully-encoded-data.
//
// Two encoders: `pscusd` for PPDUs coded whole by the ASN.1 coders, where all the user data is there at once; and
// `pscdta` for P-DATA and the other requests whose user data goes straight into the session data unit, where one
// value may be spread over several requests and the BER headers are written here, indefinite lengths for a value
// that goes on in a later request and definite lengths where it is complete.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// What the encoders read of the entity and the connection.
struct UserDataSettings {
    const ObjectIdRegistry& registry;
    /// A value may name its transfer syntax inline: the entity's or the connection's SAP's full-identifier flag.
    bool full_object_identifiers = false;
};

/// Replaces the user's buffers by the encoded User-data of a PPDU. False when the data cannot be encoded (a
/// transfer-syntax index that does not name a transfer syntax, an inline name without the option, a choice out of
/// range, short data, no buffers); everything is then released and `data` is empty.
bool pscusd(BufferChain& data, const UserDataSettings& settings);

/// Writes the headers and end-of-contents octets of the user data of a data request into its buffers. `saved`
/// receives the descriptor of the request's first buffer, which the connection keeps. Afterwards the first buffer's
/// descriptor holds only `pdv::user_data_ends`, or 0 for a middle part of a value. False when a buffer is not a
/// value of a known choice, an arbitrary value lacks its unused-bits octet, or buffers are short; the request is
/// then released, so that no part of a value is sent.
bool pscdta(BufferChain& request, std::uint16_t& saved);

/// The definite-length octets of a BER length (X.690 clause 8.1.3); a length of 128 or more takes at least two
/// octets after the first, as peers of ours expect: 128 is 82 00 80.
Octets definite_length(std::uint64_t length);

/// The contents octets of a presentation context identifier as an INTEGER: as few as hold it with its sign, so that
/// 0x8000 to 0xFFFF take a leading 00.
Octets context_identifier_contents(std::uint16_t identifier);

}  // namespace kesta::presentation

// The decoding of the User-data of a coded PPDU (CP, CPA, CPR, ARU, AC, ACA, RS, RSA, typed and expedited data
// carried whole): the presentation data values go up one buffer each, with their `PdvDescriptor` and context
// identifier, as the encoders of user_data_encoding.h take them down.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// What the decoding needs to know of the connection and the PPDU.
struct ReceivedUserData {
    int contexts = 0;                 ///< Contexts in the defined context set.
    bool context_management = false;  ///< The context management functional unit is in use.
    bool connect_indication = false;  ///< The PPDU is a CP.
    bool expedited = false;           ///< The PPDU is expedited data, which is always simply encoded.
    /// The `CodedContextList` the context identifiers are checked against; none checks nothing, and leaves the
    /// transfer-syntax names out of the descriptors.
    std::optional<OctetSpan> context_list;
    ObjectIdRegistry* registry = nullptr;  ///< Where transfer-syntax names are registered; needed with a list.
    ConnectionRows* rows = nullptr;
    bool learning = false;
};

/// Replaces the encoded User-data in `data` by the chain of its values. False, with everything released, when the
/// encoding is not a User-data, the form does not suit the connection, a context is not in the list or a
/// transfer-syntax name cannot be registered.
bool psdusd(BufferChain& data, const ReceivedUserData& received);

/// The data of a decoded BIT STRING as the user takes it: the count of unused bits, which the decoder leaves in
/// the first buffer's first word, in front of the bits. Empty when buffers are short.
BufferChain bits_with_count(BufferChain bits);

/// Whether a `CodedContextList` holds the context identifier; `inline_names` then tells whether the item carries
/// its names inline.
bool seamod(std::uint16_t identifier, OctetSpan list, bool& inline_names);

}  // namespace kesta::presentation

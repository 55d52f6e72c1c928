// The ACSE context of an association (ISO 8650 clause 7.1.2): exactly one presentation context for the ACSE
// abstract syntax 2.2.1.0.1 with the basic encoding rules 2.1.1, in which every ACSE APDU travels. These checks find
// it in a `CodedContextList`, tell whether a `CodedResultList` accepted it, count accepted contexts, and build the
// result list with which a responder accepts it alone.
#pragma once

#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

/// Where the ACSE context stands in a definition list.
struct AcseContext {
    std::uint16_t identifier = 0;
    int position = 0;  ///< Its index among the items with an identifier other than 0.
};

/// The number of items whose form or result octet, inline bit aside, is 0 (accepted, or proposed and not rejected
/// by the entity); 0 when the list is malformed.
int valctx(OctetSpan list);

/// The index, among the items whose identifier is not 0, of the first item with the identifier; none when no item
/// has it or the list is malformed.
std::optional<int> acscidpos(OctetSpan list, std::uint16_t identifier);

/// The ACSE context of a definition list: proposed once, by registry row or in full, with the basic encoding
/// rules alone and an identifier other than 0.
std::optional<AcseContext> acsCDLCk(OctetSpan list);

/// Whether a result list accepts the ACSE context with the basic encoding rules.
bool acsCxidCk(OctetSpan results, const AcseContext& acse, const ObjectIdRegistry& registry);

/// A result list for a definition list that accepts the context at `position` with the basic encoding rules and
/// refuses every other one as the user's rejection: one item per proposed context, in order.
Octets buonecdrl(OctetSpan definitions, int position);

}  // namespace kesta::presentation

// The framing of simply encoded data (ISO 8823 clause 8.4.2, Simply-encoded-data ::= [APPLICATION 0] IMPLICIT
// OCTET STRING) and of ACSE user information carried the same way: a header of tag and length in front of the user's
// octets, which the presentation entity writes with the indefinite length and takes off again on receipt.
#pragma once

#include <array>
#include <cstdint>

#include "engine/presentation/chain_editing.h"

namespace kesta::presentation {

/// Identifier and indefinite length of simply encoded user data.
inline constexpr std::array<std::uint8_t, 2> simply_encoded_head{0x40, 0x80};
/// Identifier and indefinite length of the ACSE user-information field, [30] IMPLICIT.
inline constexpr std::array<std::uint8_t, 2> user_information_head{0xBE, 0x80};

/// Frames the user's octets: the two octets of `head` in front, the end-of-contents octets behind. The octets are
/// one value however many buffers hold them, so the chain is joined into its first buffer first.
BufferStatus puthead(BufferChain& chain, std::array<std::uint8_t, 2> head);

/// Takes a header with the identifier `tag` off the user's octets, and for an indefinite length the end-of-contents
/// octets at their end too, the chain joined into its first buffer as for `puthead`. False, leaving the octets as
/// they were, when they do not begin with such a header.
bool cuthead(BufferChain& chain, std::uint8_t tag);

}  // namespace kesta::presentation

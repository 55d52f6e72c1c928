// The builders of the interactions the presentation entity sends up to its users: one per primitive family, each
// filling a parameter block whose layout is shared with the association library across the kernel boundary, and
// linking the segments of its chains in the order that the block's `SegmentMap` octets describe.
//
// `SegmentMap`: an octet of a parameter block that says which segments a buffer chain holds, one bit per segment;
// each segment is one buffer, and absent ones take no place in the chain. Every block starts as zeros, so the octets
// a primitive leaves unnamed read as zero on the other side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/endian.h"
#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/interaction.h"

namespace kesta::presentation {

using kernel::BufferChain;
using kernel::chcb;
using kernel::CodeWord;

/// A length-prefixed string in a field of N octets.
template <std::size_t N>
using StringField = std::array<std::uint8_t, N>;
inline constexpr std::size_t session_address_size = 42;
inline constexpr std::size_t capability_size = 17;
inline constexpr std::size_t selector_field_size = 17;
inline constexpr std::size_t activity_identifier_size = 7;
/// An AP or AE invocation identifier that is absent.
inline constexpr std::int32_t absent_invocation = -1;

/// A length-prefixed string for a field of N octets; a longer string is cut to what the field holds.
template <std::size_t N>
StringField<N> string_field(std::optional<OctetSpan> text) {
    StringField<N> field{};
    if (!text) return field;
    const std::size_t length = std::min({text->size(), N - 1, std::size_t{255}});
    field[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text->begin(), length, field.begin() + 1);
    return field;
}

/// A session address field: session selector, transport selector and network address, each length-prefixed, back
/// to back as `strings` holds them; three empty strings for none. What does not fit the field is left out.
StringField<session_address_size> address_field(std::optional<OctetSpan> strings);

/// `pconT`: the association block of A-ASSOCIATE and P-CONNECT indications and confirmations (and of the requests
/// and responses that come down). Its first 76 octets have the layout of the session connect parameters.
struct AssociationBlock {
    be32 sap;                    ///< "Sap"
    be32 size;                   ///< "Size"
    be32 initial_serial_number;  ///< "Ini Ser Num"
    std::uint8_t initial_tokens = 0;
    std::uint8_t session_service = 0;
    std::uint8_t please_tokens = 0;
    std::array<std::uint8_t, 2> functional_units{};
    StringField<session_address_size> session_address{};
    StringField<capability_size> capability{};
    StringField<selector_field_size> remote_selector{};  ///< "Remote Ps sel"
    std::uint8_t default_abstract_syntax = 0;            ///< Registry index.
    std::uint8_t default_transfer_syntax = 0;
    std::uint8_t requirements = 0;  ///< Presentation requirements: 0x80 context management, 0x40 restoration.
    std::uint8_t chain1_map = 0;
    std::uint8_t chain2_map = 0;
    std::array<std::uint8_t, 2> reserved{};
    sbe32 ap_invocation{absent_invocation};         ///< Calling or responding.
    sbe32 ae_invocation{absent_invocation};         ///< Calling or responding.
    sbe32 called_ap_invocation{absent_invocation};  ///< Indications only.
    sbe32 called_ae_invocation{absent_invocation};
};
static_assert(sizeof(AssociationBlock) == 116);

/// `prefT`: the refusal block of A-ASSOCIATE and P-CONNECT refusal confirmations (and refusing responses).
struct RefusalBlock {
    std::uint8_t session_service = 0;
    std::uint8_t session_reason = 0;  ///< The session refusal reason, read when chain 2 holds no AARE.
    StringField<capability_size> capability{};
    std::uint8_t chain1_map = 0;
    std::uint8_t default_context_result = 0;  ///< 15 when absent.
    std::uint8_t provider_reason = 0;         ///< The presentation provider reason of a CPR; 0 for none.
    std::uint8_t chain2_map = 0;
    std::uint8_t acse_result = 0;
    std::uint8_t acse_source = 0;
    std::uint8_t acse_diagnostic = 0;
    std::array<std::uint8_t, 2> reserved{};
    sbe32 ap_invocation{absent_invocation};
    sbe32 ae_invocation{absent_invocation};
};
static_assert(sizeof(RefusalBlock) == 36);

/// The three segments of chain 1 of an A-ASSOCIATE indication or confirmation, and of a refusal: bits 0x01, 0x02
/// and 0x04 of its map.
struct AssociationSegments {
    BufferChain context_list;   ///< The definition list, or the definition result list.
    BufferChain connection_id;  ///< The session connection identifier.
    BufferChain user_information;
};

/// A-ASSOCIATE indication (0x1100) and confirmation (0x1201): chain 2 holds the ACSE items that
/// `block.chain2_map` describes.
chcb* xcass(chcb* channel, AssociationBlock block, AssociationSegments segments, BufferChain acse_items, CodeWord code);
/// A-ASSOCIATE refusal confirmation (0x1804).
chcb* xcref(chcb* channel, RefusalBlock block, AssociationSegments segments, BufferChain user_data, CodeWord code);

/// P-CONNECT indication and confirmation: chain 1 the context list (0x02) then the session connection identifier
/// (0x01); chain 2 the user data. The ACSE half of the block is left zero.
chcb* xpcon(chcb* channel, AssociationBlock block, BufferChain context_list, BufferChain connection_id,
            BufferChain user_data, CodeWord code);
/// P-CONNECT refusal confirmation; the ACSE half of the block is left zero.
chcb* xpref(chcb* channel, RefusalBlock block, BufferChain result_list, BufferChain connection_id,
            BufferChain user_data, CodeWord code);

/// P-P-ABORT indication (0x1407): "Abt Reason" and "Abt Prot Reason".
chcb* xppabi(chcb* channel, std::uint8_t reason, std::uint8_t protocol_reason, CodeWord code);

/// The pass-through primitives of the session service, at the session's offsets.
chcb* xpuer(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint8_t reason,
            CodeWord code);
chcb* xpper(chcb* channel, BufferChain token_data, std::uint8_t token, CodeWord code);
chcb* xpgtk(chcb* channel, BufferChain user_data, std::uint8_t token, CodeWord code);
chcb* xpptk(chcb* channel, BufferChain token_data, std::uint8_t token, CodeWord code);
chcb* xpcdt(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint8_t acceptance,
            std::array<std::uint8_t, 2> memory, std::optional<OctetSpan> capability, CodeWord code);
chcb* xpmin(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint32_t serial,
            CodeWord code);
chcb* xpacd(chcb* channel, BufferChain data, std::uint8_t token, std::uint8_t reason, CodeWord code);

/// Activity start and resume, resynchronisation.
struct ActivityParameters {
    std::uint8_t token = 0;
    std::uint8_t type = 0;  ///< 0 start or resume; 0x80 to 0x83 a resynchronisation.
    std::uint8_t token_positions = 0;
    std::uint8_t document_type = 0;
    std::array<std::uint8_t, activity_identifier_size> activity{};
    std::optional<OctetSpan> capability;
    std::uint32_t serial = 0;
};
/// Chain 1: `first` (0x02) then `link` (0x01); chain 2 the user data.
chcb* xpacr(chcb* channel, BufferChain link, BufferChain user_data, const ActivityParameters& parameters,
            BufferChain first, CodeWord code);

/// P-ALTER-CONTEXT indication and confirmation: chain 1 the addition list (0x02) then the deletion list (0x01).
chcb* xpalc(chcb* channel, std::uint32_t defined_contexts, BufferChain additions, BufferChain deletions,
            BufferChain user_data, CodeWord code);

/// The parameter block of the registry commands and their answers.
struct RegistryParameters {
    be32 sap;    ///< "Sap"
    be32 index;  ///< "Index": the row number
    std::uint8_t diag = 0;
    std::array<std::uint8_t, 3> reserved{};
};
static_assert(sizeof(RegistryParameters) == 12);

/// The answer to a registry command, sent to the SAP it came from, without a channel.
int xpoid(int sap_index, std::uint8_t diag, std::uint32_t index, BufferChain identifier, CodeWord code);

}  // namespace kesta::presentation

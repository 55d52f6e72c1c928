#include "engine/presentation/upward_builders.h"

#include "base/octet_reader.h"
#include "engine/presentation/chain_editing.h"
#include "engine/service/interaction_builder.h"

namespace kesta::presentation {
namespace {

using service::build;
using service::send;

struct TokenReason {
    std::uint8_t token = 0;
    std::uint8_t reason = 0;
};
struct TokenOnly {
    std::uint8_t token = 0;
};
struct CapabilityData {
    std::uint8_t token = 0;
    std::uint8_t acceptance = 0;
    std::array<std::uint8_t, 2> memory{};
    StringField<capability_size> capability{};
};
static_assert(sizeof(CapabilityData) == 21);
struct SyncPoint {
    std::uint8_t token = 0;
    std::array<std::uint8_t, 3> reserved{};
    be32 serial;
};
static_assert(sizeof(SyncPoint) == 8);
struct Activity {
    std::uint8_t token = 0;
    std::uint8_t type = 0;
    std::uint8_t octet2 = 0;  ///< Token positions of a resynchronisation, else the document type.
    std::array<std::uint8_t, activity_identifier_size> activity{};
    StringField<capability_size> capability{};
    std::uint8_t reserved = 0;
    be32 serial;
    std::uint8_t chain1_map = 0;
    std::array<std::uint8_t, 3> reserved_end{};
};
static_assert(sizeof(Activity) == 36);
struct Alteration {
    be32 defined_contexts;
    std::uint8_t chain1_map = 0;
    std::array<std::uint8_t, 3> reserved{};
};
static_assert(sizeof(Alteration) == 8);
struct ProviderAbort {
    std::uint8_t reason = 0;
    std::uint8_t protocol_reason = 0;
};

constexpr std::uint8_t resynchronize_types = 0x80;

}  // namespace

StringField<session_address_size> address_field(std::optional<OctetSpan> strings) {
    StringField<session_address_size> field{};
    if (!strings) return field;
    OctetReader in{*strings};
    std::size_t at = 0;
    for (int n = 0; n < 3; ++n) {
        const auto text = in.length_prefixed();
        if (!text || at + 1 + text->size() > field.size() - (2 - n)) break;
        field[at] = static_cast<std::uint8_t>(text->size());
        std::ranges::copy(*text, field.begin() + static_cast<std::ptrdiff_t>(at + 1));
        at += 1 + text->size();
    }
    return field;
}

chcb* xcass(chcb* channel, AssociationBlock block, AssociationSegments segments, BufferChain acse_items,
            CodeWord code) {
    BufferChain chain1 = link_segments(
        {{&segments.context_list, 0x01}, {&segments.connection_id, 0x02}, {&segments.user_information, 0x04}},
        block.chain1_map);
    block.reserved = {};
    return send(channel, build(code, block, std::move(chain1), std::move(acse_items)));
}

chcb* xcref(chcb* channel, RefusalBlock block, AssociationSegments segments, BufferChain user_data, CodeWord code) {
    BufferChain chain1 = link_segments(
        {{&segments.context_list, 0x01}, {&segments.connection_id, 0x02}, {&segments.user_information, 0x04}},
        block.chain1_map);
    block.reserved = {};
    return send(channel, build(code, block, std::move(chain1), std::move(user_data)));
}

chcb* xpcon(chcb* channel, AssociationBlock block, BufferChain context_list, BufferChain connection_id,
            BufferChain user_data, CodeWord code) {
    AssociationBlock sent;
    const std::size_t presentation_part = offsetof(AssociationBlock, chain1_map);
    std::copy_n(octets_of(block).begin(), presentation_part, mutable_octets_of(sent).begin());
    sent.chain2_map = 0;
    sent.ap_invocation = sent.ae_invocation = sent.called_ap_invocation = sent.called_ae_invocation = 0;
    BufferChain chain1 = link_segments({{&context_list, 0x02}, {&connection_id, 0x01}}, sent.chain1_map);
    return send(channel, build(code, sent, std::move(chain1), std::move(user_data)));
}

chcb* xpref(chcb* channel, RefusalBlock block, BufferChain result_list, BufferChain connection_id,
            BufferChain user_data, CodeWord code) {
    RefusalBlock sent;
    sent.session_service = block.session_service;
    sent.session_reason = block.session_reason;
    sent.capability = block.capability;
    sent.default_context_result = block.default_context_result;
    sent.provider_reason = block.provider_reason;
    sent.ap_invocation = sent.ae_invocation = 0;
    BufferChain chain1 = link_segments({{&result_list, 0x02}, {&connection_id, 0x01}}, sent.chain1_map);
    return send(channel, build(code, sent, std::move(chain1), std::move(user_data)));
}

chcb* xppabi(chcb* channel, std::uint8_t reason, std::uint8_t protocol_reason, CodeWord code) {
    return send(channel, build(code, ProviderAbort{reason, protocol_reason}));
}

chcb* xpuer(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint8_t reason,
            CodeWord code) {
    return send(channel, build(code, TokenReason{token, reason}, std::move(token_data), std::move(user_data)));
}

chcb* xpper(chcb* channel, BufferChain token_data, std::uint8_t token, CodeWord code) {
    return send(channel, build(code, TokenOnly{token}, std::move(token_data)));
}

chcb* xpgtk(chcb* channel, BufferChain user_data, std::uint8_t token, CodeWord code) {
    return send(channel, build(code, TokenOnly{token}, std::move(user_data)));
}

chcb* xpptk(chcb* channel, BufferChain token_data, std::uint8_t token, CodeWord code) {
    return send(channel, build(code, TokenOnly{token}, std::move(token_data)));
}

chcb* xpcdt(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint8_t acceptance,
            std::array<std::uint8_t, 2> memory, std::optional<OctetSpan> capability, CodeWord code) {
    const CapabilityData block{token, acceptance, memory, string_field<capability_size>(capability)};
    return send(channel, build(code, block, std::move(token_data), std::move(user_data)));
}

chcb* xpmin(chcb* channel, BufferChain token_data, BufferChain user_data, std::uint8_t token, std::uint32_t serial,
            CodeWord code) {
    return send(channel, build(code, SyncPoint{token, {}, serial}, std::move(token_data), std::move(user_data)));
}

chcb* xpacd(chcb* channel, BufferChain data, std::uint8_t token, std::uint8_t reason, CodeWord code) {
    return send(channel, build(code, TokenReason{token, reason}, std::move(data)));
}

chcb* xpacr(chcb* channel, BufferChain link, BufferChain user_data, const ActivityParameters& parameters,
            BufferChain first, CodeWord code) {
    Activity block;
    block.token = parameters.token;
    block.type = parameters.type;
    block.octet2 = (parameters.type & resynchronize_types) != 0 ? parameters.token_positions : parameters.document_type;
    block.activity = parameters.activity;
    block.capability = string_field<capability_size>(parameters.capability);
    block.serial = parameters.serial;
    BufferChain chain1 = link_segments({{&first, 0x02}, {&link, 0x01}}, block.chain1_map);
    return send(channel, build(code, block, std::move(chain1), std::move(user_data)));
}

chcb* xpalc(chcb* channel, std::uint32_t defined_contexts, BufferChain additions, BufferChain deletions,
            BufferChain user_data, CodeWord code) {
    Alteration block{defined_contexts};
    BufferChain chain1 = link_segments({{&additions, 0x02}, {&deletions, 0x01}}, block.chain1_map);
    return send(channel, build(code, block, std::move(chain1), std::move(user_data)));
}

int xpoid(int sap_index, std::uint8_t diag, std::uint32_t index, BufferChain identifier, CodeWord code) {
    const RegistryParameters block{static_cast<std::uint32_t>(sap_index), index, diag};
    return send(sap_index, build(code, block, std::move(identifier)));
}

}  // namespace kesta::presentation

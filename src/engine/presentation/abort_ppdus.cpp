/*
 * Builds and reads the presentation PDUs of an abort. Outgoing, `pabrq` turns the user's
 * identifier list and data into an ARU and drops what cannot be coded, so that an abort can still
 * be sent, while `code_arp` codes a provider abort and `version1_abort_text` fits a finished PDU
 * into a short text. Incoming, `puabid` finds the abort data, tells ARP from ARU by the first
 * octet and leaves the ARU to `read_aru`. Nothing is kept here between calls, but reading an
 * identifier list uses the registry in the caller's settings.
 */
#include "engine/presentation/abort_ppdus.h"

#include "base/octet_reader.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

constexpr std::uint8_t most_abort_reason = 6;  ///< invalid-ppdu-parameter-value
constexpr std::uint8_t most_event = 32;        ///< s-activity-end-confirm
constexpr std::uint8_t arp_tag = ber::tag::sequence;
constexpr std::uint8_t aru_tag = 0xA0;  ///< [0] IMPLICIT SEQUENCE, normal mode
/// The descriptors of simply encoded user data passed through: a first and last part with or without contexts.
constexpr PdvDescriptor simple_data_without_contexts = 0x30;
constexpr PdvDescriptor simple_data_with_contexts = 0x31;

// The limit itself still counts as present: `present(6, 6)` gives 6 and `present(7, 6)` gives
// nothing. `absent_reason` (255) lies above both limits, so it drops out without a test of its
// own.
std::optional<std::int32_t> present(std::uint8_t value, std::uint8_t most) {
    if (value > most) return std::nullopt;
    return value;
}

/// The user data of an ARU, unless it is to be left out; `refused` when it cannot be coded.
std::optional<BufferChain> aru_user_data(BufferChain user_data, bool with_list, const AbortSettings& settings,
                                         bool& refused) {
    if (!user_data) return std::nullopt;
    // Without an identifier list, data may travel only while the context set is empty and context
    // management is off; `read_aru` refuses an ARU that breaks the same rule. This is not a
    // refusal, so `refused` stays false and the ARU is coded without data.
    if (!with_list && (settings.contexts != 0 || settings.context_management)) return std::nullopt;
    if (settings.simple_pass_through) return user_data;
    refused = !pscusd(user_data, settings.encoding);
    if (refused) return std::nullopt;
    return user_data;
}

/// The user's list item for one received context identifier, registered or inline; false when the registry
/// refused a name that the item does not carry inline, which is then given with index 0.
bool append_identifier(Octets& list, const ContextIdentifierDecoded& element, const ListSettings& lists) {
    const OctetSpan name = element.transfer_syntax_name.view();
    Octets image{static_cast<std::uint8_t>(name.size())};
    append(image, name);
    const RegistryAnswer answer = lists.registry.use(image, lists.rows, lists.learning);
    const auto identifier = static_cast<std::uint16_t>(element.context_identifier);
    Octets item;
    // The length counts the octets after it: two for the identifier, one for the index, one for
    // the name's own length, then the name. Identifier 3 with the name 51 01 in row 1 becomes 06
    // 00 03 01 02 51 01.
    if (lists.full_object_identifiers()) item.push_back(static_cast<std::uint8_t>(name.size() + 4));
    item.insert(item.end(), {static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier),
                             static_cast<std::uint8_t>(answer.diag == RegistryDiag::done ? answer.row : 0)});
    if (lists.full_object_identifiers()) append(item, image);
    // Each item goes in front of the earlier ones.
    list.insert(list.begin(), item.begin(), item.end());
    return answer.diag == RegistryDiag::done || lists.full_object_identifiers();
}

bool read_aru(BufferChain& data, const AbortSettings& settings, ReceivedAbort& abort) {
    IdentifierListDecoded aru;
    // Octets left over behind the ARU invalidate the whole PDU.
    if (!DARU(data, aru) || complen(data) != 0) return false;
    const bool with_list = aru.context_identifiers_present != 0;
    if (aru.user_data_present && !with_list && (settings.context_management || settings.contexts != 0)) return false;
    if (with_list) {
        const ReceivedIdentifiers received =
            received_identifier_list(std::move(aru.context_identifiers), settings.lists);
        // From here on `abort` may be partly filled when a later step fails. `puabid` therefore
        // answers a failure with a fresh `ReceivedAbort` and not with this one.
        if (!received.list || make_buffer(abort.identifier_list, *received.list) == BufferStatus::shortage)
            return false;
    }
    if (aru.user_data_present) {
        BufferChain user_data = std::move(aru.user_data);
        if (settings.simple_pass_through) {
            // Passed-through data skips `psdusd`, so its descriptor is set here. No context, or
            // one without context management, gives 0x30; one context with management, or two
            // contexts, gives 0x31.
            if (user_data)
                user_data->pri1 = settings.contexts == 0 || (settings.contexts == 1 && !settings.context_management)
                                      ? simple_data_without_contexts
                                      : simple_data_with_contexts;
        } else {
            const ReceivedUserData received{settings.contexts,
                                            settings.context_management,
                                            false,
                                            false,
                                            settings.context_list,
                                            &settings.lists.registry,
                                            &settings.lists.rows,
                                            settings.lists.learning};
            if (!psdusd(user_data, received)) return false;
        }
        abort.user_data = std::move(user_data);
    }
    abort.user_abort = true;
    return true;
}

}  // namespace

ReceivedIdentifiers received_identifier_list(BufferChain elements, const ListSettings& lists) {
    ReceivedIdentifiers received;
    Octets list;
    // Decoding takes elements off the front until the chain is used up. An element that does not
    // decode returns with `list` unset, whereas a chain that is empty from the start gives a list
    // that is present but empty. A refused name only sets the flag, and the loop goes on.
    while (complen(elements) != 0) {
        ContextIdentifierDecoded element;
        if (!DPsCILe(elements, element)) return received;
        if (!append_identifier(list, element, lists)) received.unregistered = true;
        ++received.count;
    }
    received.list = std::move(list);
    return received;
}

bool code_arp(std::uint8_t reason, std::uint8_t event, BufferChain& out) {
    return CARP({present(reason, most_abort_reason), present(event, most_event)}, out);
}

Octets version1_abort_text(OctetSpan pdu) {
    // The limit applies to the PDU without its length octet: nine octets give a text of ten, and
    // ten octets are replaced by 02 A0 00.
    if (pdu.size() > longest_version1_abort_data) return {0x02, aru_tag, 0x00};
    Octets text{static_cast<std::uint8_t>(pdu.size())};
    append(text, pdu);
    return text;
}

BufferChain pabrq(BufferChain identifier_list, BufferChain user_data, const AbortSettings& settings) {
    IdentifierListParameters aru;
    bool refused = false;
    if (identifier_list) {
        BufferChain elements;
        int count = 0;
        const Octets list = first_buffer_octets(identifier_list);
        identifier_list.reset();
        if (codcil(list, elements, count, settings.lists)) {
            aru.context_identifiers = std::move(elements);
        } else {
            // A list that cannot be coded keeps the user data out too: the next block is skipped
            // and an ARU with neither is coded.
            refused = true;
        }
    }
    if (!refused) {
        aru.user_data = aru_user_data(std::move(user_data), aru.context_identifiers.has_value(), settings, refused);
        // User data that cannot be coded takes the list with it.
        if (refused) aru.context_identifiers.reset();
    }
    BufferChain out;
    if (!CARU(std::move(aru), out)) return {};
    return out;
}

ReceivedAbort puabid(BufferChain abort_data, OctetSpan text, const AbortSettings& settings) {
    ReceivedAbort abort;
    // The text counts only when the chain holds no octets. After the reset, `abort_data` stays
    // null if the text is missing or empty, which the null test further down relies on.
    if (complen(abort_data) == 0) {
        OctetReader reader{text};
        const auto carried = reader.length_prefixed();
        abort_data.reset();
        if (carried && !carried->empty() && make_buffer(abort_data, *carried) == BufferStatus::shortage) return abort;
    }
    // This comes before the look at the first octet because such data is not taken as an ARU or
    // ARP. Even an abort without data is a user abort here, while below it ends as
    // `local_provider_abort`.
    if (settings.x410_mode) {
        abort.user_abort = true;
        abort.user_data = std::move(abort_data);
        return abort;
    }
    if (!abort_data) return abort;
    const std::uint8_t first = buffer_octets(*abort_data, 1)[0];
    if (first == arp_tag) {
        ArpDecoded arp;
        // The reason changes only once the ARP has decoded with nothing left over; until then the
        // default `local_provider_abort` stands, and a malformed ARP is reported that way.
        if (DARP(abort_data, arp) && complen(abort_data) == 0) {
            abort.reason = peer_provider_abort;
            if (arp.provider_reason_present != 0)
                abort.provider_reason = static_cast<std::uint8_t>(arp.provider_reason);
        }
        return abort;
    }
    if (first == aru_tag && read_aru(abort_data, settings, abort)) return abort;
    return ReceivedAbort{};
}

}  // namespace kesta::presentation

/*
 * Translates presentation context lists between packed items and the elements that PPDUs carry:
 * definition lists, result lists and context identifier lists. Outbound functions resolve registry
 * rows to object identifiers, code each element in its own chain and join it to the output.
 * Inbound functions take elements off a chain, turn names into rows or inline names, and write one
 * buffer at the end. The registry in the settings is shared state that a received definition list
 * can change. Received results carry no identifiers, so they are matched by position with the
 * proposal the connection kept.
 */
#include "engine/presentation/context_lists.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/presentation/chain_editing.h"
#include "engine/presentation/ppdu/ppdu_coders.h"

namespace kesta::presentation {
namespace {

using asn1::AsnError;

/// The head of a `CodedContextList` or `CodedResultList` item: the octets after L up to the form or result octet.
struct ItemHead {
    std::uint8_t index = 0;
    std::uint16_t identifier = 0;
    std::uint8_t form = 0;
};
// Index, two identifier octets and form. The length octet is not counted in, so an item with
// nothing after its form octet has length 4.
constexpr std::size_t item_head_size = 4;
/// The most octets an item holds after its length octet.
constexpr std::size_t longest_item = 255;
/// The most octets a result-list item holds after its length octet, as the peer's lists and ours are read.
constexpr std::size_t longest_result_item = 68;

/// The body of the next item (the octets after its length octet), or nothing when it leaves the list.
std::optional<OctetSpan> next_item(OctetReader& list) {
    return list.length_prefixed();
}

// Missing octets read as 0 instead of failing, so callers compare the body with item_head_size
// first. The reader is left at the first octet after the form.
ItemHead head_of(OctetReader& item) {
    ItemHead head;
    head.index = item.u8().value_or(0);
    head.identifier = item.u16().value_or(0);
    head.form = item.u8().value_or(0);
    return head;
}

/// Codes each item of a user's list (the first buffer of `list`) with `code`; false, with `elements` empty, when an
/// item leaves the list or is refused.
template <class Code>
bool code_items(const BufferChain& list, BufferChain& elements, Code code) {
    elements.reset();
    // The bodies given to `code` are views into these octets, which therefore have to live until
    // the loop ends.
    const FirstBufferOctets octets{list};
    OctetReader reader{octets};
    while (!reader.empty()) {
        const auto body = next_item(reader);
        if (!body || !code(*body)) {
            elements.reset();
            return false;
        }
    }
    return true;
}

/// An object identifier image (kind-and-length octet, contents) for the registry.
Octets image_of(bool abstract_syntax, OctetSpan contents) {
    // The length shares this octet with the kind bit, so it is masked to keep the two apart.
    Octets image{static_cast<std::uint8_t>((contents.size() & contents_length_mask) |
                                           (abstract_syntax ? abstract_syntax_kind : 0))};
    append(image, contents);
    return image;
}

bool valid_abstract_syntax(const ObjectIdRegistry& registry, int index) {
    // The bound comes first, so the registry is not asked about a row past its table. The index
    // may come straight from a user's octets.
    return index < registry_rows && registry.is_abstract_syntax(index);
}
bool valid_transfer_syntax(const ObjectIdRegistry& registry, int index) {
    return index < registry_rows && registry.is_transfer_syntax(index);
}

/// Appends one coded element (in its own chain) behind those before it.
bool append_element(BufferChain& elements, BufferChain element) {
    return join(elements, std::move(element)) == BufferStatus::done;
}

bool append_transfer_syntax(BufferChain& names, OctetSpan name) {
    BufferChain coded;
    return CTrSN(name, coded) && append_element(names, std::move(coded));
}

// ---- A user's definition list

/// Codes one `CodedContextList` item into a Context-list element.
bool code_context_item(OctetSpan body, BufferChain& elements, IdentifierParity parity, const ListSettings& settings) {
    // A head alone is not enough here: a proposed context needs at least one transfer syntax
    // behind it.
    if (body.size() < item_head_size + 1) return false;
    OctetReader item{body};
    const ItemHead head = head_of(item);
    // The low bit is compared with the enumerator's number, so the values of IdentifierParity must
    // stay equal to the parity they name.
    if ((head.identifier & 1) != static_cast<int>(parity)) return false;

    OctetSpan abstract_syntax;
    if (head.form == context_form::inline_names && settings.full_object_identifiers()) {
        const auto name = item.length_prefixed();
        if (!name || item.empty()) return false;
        abstract_syntax = *name;
    } else {
        // An inline item without the option names no row.
        const int index = head.index | (head.form & context_form::inline_names);
        if (!valid_abstract_syntax(settings.registry, index)) return false;
        abstract_syntax = settings.registry.contents(index);
    }

    BufferChain names;
    while (!item.empty()) {
        // A non-zero octet is a registry row; zero announces a length and an inline name, which
        // needs the full identifier option. 05 00 03 followed by three octets proposes row 5 and
        // then that three-octet name.
        const std::uint8_t entry = *item.u8();
        if (entry != 0) {
            if (!valid_transfer_syntax(settings.registry, entry)) return false;
            if (!append_transfer_syntax(names, settings.registry.contents(entry))) return false;
            continue;
        }
        const auto name = settings.full_object_identifiers() ? item.length_prefixed() : std::nullopt;
        if (!name || !append_transfer_syntax(names, *name)) return false;
    }
    if (!names) return false;
    BufferChain element;
    if (!CCxLe({head.identifier, abstract_syntax, std::move(names)}, element)) return false;
    return append_element(elements, std::move(element));
}

// ---- A received definition list

/// How a failed decoding ends the conversion: short of resources, or a list that cannot be understood.
ReceivedListVerdict failed_decoding(asn1::Decoded decoded, int count) {
    // Running out of room here is kept apart from a list that does not decode. The abort reason is
    // the same, but the refusal reason tells the two cases apart.
    if (decoded.error == AsnError::asneMAX_IMPL || decoded.error == AsnError::asneWGALLOC)
        return {ReceivedList::out_of_resources, AbortReason::unrecognized_ppdu_parameter,
                RefusalReason::local_limit_exceeded, count};
    return {ReceivedList::invalid, AbortReason::unrecognized_ppdu_parameter, RefusalReason::not_specified, count};
}

/// The registry row of a received name, counted for the connection or learnt; 0 when it is not known.
int registered(const ListSettings& settings, bool abstract_syntax, OctetSpan name) {
    return settings.registry.use(image_of(abstract_syntax, name), settings.rows, settings.learning).row;
}

}  // namespace

bool pckcdl(const BufferChain& list, BufferChain& elements, int& count, IdentifierParity parity,
            const ListSettings& settings) {
    // Counted apart and added at the end, so a list refused at a later item leaves the caller's
    // total unchanged.
    int contexts = 0;
    const bool coded = code_items(list, elements, [&](OctetSpan body) {
        ++contexts;
        return code_context_item(body, elements, parity, settings);
    });
    if (coded) count += contexts;
    return coded;
}

// Each pass takes one element off the chain, settles the form from the abstract syntax, collects
// the transfer syntaxes and writes the packed item. A context that cannot be supported stays in
// the list as a rejected item, so that it can still be answered in its place. Only an element that
// does not decode, breaks a rule or exceeds a limit ends the conversion.
ReceivedListVerdict psdcdl(BufferChain elements, BufferChain& list, IdentifierParity parity,
                           const ListSettings& settings) {
    list.reset();
    // Room for a list of a few items at once, and one item's syntaxes reused from item to item.
    Octets coded;
    coded.reserve(longest_item);
    Octets syntaxes;
    syntaxes.reserve(longest_item);
    ReceivedListVerdict verdict;
    while (complen(elements) != 0) {
        ContextDecoded element;
        const asn1::Decoded decoded = DCxLe(elements, element);
        if (!decoded) return failed_decoding(decoded, verdict.count);

        // Kept wide so that the range is tested on the received value. 65537 would become 1 in the
        // head's 16 bits; identifier_fits remembers that, and the context is rejected further
        // down.
        const std::int64_t identifier = element.context_identifier;
        const bool identifier_fits = identifier >= 0 && identifier <= 0xFFFF;
        ItemHead head{0, static_cast<std::uint16_t>(identifier), context_form::registry};
        syntaxes.clear();
        const OctetSpan abstract_syntax = element.abstract_syntax_name.view();
        // The order of these cases matters. A SAP with the option gets the names inline and the
        // registry is not consulted. Otherwise a known or learnt row is preferred, and the
        // entity's option is only the fallback for a name without a row.
        if (settings.sap_full_object_identifiers) {
            head.form = context_form::inline_names;
        } else if (const int row = registered(settings, true, abstract_syntax); row != 0) {
            head.index = static_cast<std::uint8_t>(row);
        } else if (settings.entity_full_object_identifiers) {
            head.form = context_form::inline_names;
        } else {
            head.form =
                context_form::rejected | static_cast<std::uint8_t>(ProviderReason::abstract_syntax_not_supported);
        }
        if (head.form == context_form::inline_names) {
            syntaxes.push_back(static_cast<std::uint8_t>(abstract_syntax.size()));
            append(syntaxes, abstract_syntax);
        }

        // Once the abstract syntax is rejected, the transfer syntaxes are not decoded and the item
        // consists of its head alone, with length 4.
        const bool abstract_syntax_rejected =
            head.form != context_form::registry && head.form != context_form::inline_names;
        if (!abstract_syntax_rejected) {
            if (complen(element.transfer_syntax_names) == 0)
                return {ReceivedList::invalid, AbortReason::invalid_ppdu_parameter_value, {}, verdict.count};
            while (complen(element.transfer_syntax_names) != 0) {
                ObjectIdentifier name;
                const asn1::Decoded named = DTrSN(element.transfer_syntax_names, name);
                if (!named) return failed_decoding(named, verdict.count);
                if (head.form == context_form::inline_names) {
                    syntaxes.push_back(0x00);
                    syntaxes.push_back(static_cast<std::uint8_t>(name.view().size()));
                    append(syntaxes, name.view());
                } else if (const int row = registered(settings, false, name.view()); row != 0) {
                    // A name without a row is passed over, since the context can still use the
                    // others: one name in row 7 and one unknown leave just 07. The context is
                    // rejected below only when no row is left.
                    syntaxes.push_back(static_cast<std::uint8_t>(row));
                }
            }
            if (!identifier_fits) {
                if (head.form != context_form::inline_names) syntaxes.clear();
                head.form = context_form::rejected | static_cast<std::uint8_t>(ProviderReason::not_specified);
            } else if (head.form == context_form::registry && syntaxes.empty()) {
                head.form =
                    context_form::rejected | static_cast<std::uint8_t>(ProviderReason::transfer_syntaxes_not_supported);
            }
        }
        // Counted before the checks that follow, so a failure there includes the offending item,
        // while a decoding failure above counts only the items before it.
        ++verdict.count;
        if (parity == IdentifierParity::odd && (identifier & 1) == 0)
            return {ReceivedList::invalid, AbortReason::invalid_ppdu_parameter_value, {}, verdict.count};
        // An item whose syntaxes do not fit its length octet is a local limit, not the peer's fault.
        if (item_head_size + syntaxes.size() > longest_item)
            return {ReceivedList::out_of_resources, AbortReason::unrecognized_ppdu_parameter,
                    RefusalReason::local_limit_exceeded, verdict.count};
        coded.push_back(static_cast<std::uint8_t>(item_head_size + syntaxes.size()));
        coded.push_back(head.index);
        coded.push_back(static_cast<std::uint8_t>(head.identifier >> 8));
        coded.push_back(static_cast<std::uint8_t>(head.identifier));
        coded.push_back(head.form);
        append(coded, syntaxes);
    }
    // The buffer is made once, after the last element, so `list` stays empty on each of the
    // earlier returns.
    if (make_buffer(list, coded) == BufferStatus::shortage)
        return {ReceivedList::out_of_resources, AbortReason::unrecognized_ppdu_parameter,
                RefusalReason::local_limit_exceeded, verdict.count};
    return verdict;
}

namespace {

// ---- A user's result list

/// The transfer syntax an acceptance names: a registry row, or a name inline.
std::optional<Octets> accepted_name(OctetReader& item, bool inline_form, const ListSettings& settings) {
    // An inline item continues with a length and the abstract syntax name, then 00, a length and
    // the transfer syntax name. A non-zero octet in place of that 00 selects a registry row, even
    // in the inline form.
    if (inline_form) {
        if (!item.length_prefixed()) return std::nullopt;  // the abstract syntax name, not coded (clause 8.2.2)
    }
    const auto index = item.u8();
    if (!index) return std::nullopt;
    if (*index == 0 && inline_form) {
        const auto name = item.length_prefixed();
        if (!name) return std::nullopt;
        return Octets(name->begin(), name->end());
    }
    if (!valid_transfer_syntax(settings.registry, *index)) return std::nullopt;
    const OctetSpan name = settings.registry.contents(*index);
    return Octets(name.begin(), name.end());
}

bool code_result_item(OctetSpan body, BufferChain& elements, int& accepted, const ListSettings& settings) {
    if (body.size() < item_head_size || body.size() > longest_result_item) return false;
    OctetReader item{body};
    const ItemHead head = head_of(item);
    const bool inline_form = (head.form & result_octet::inline_names) != 0;
    if (inline_form && !settings.full_object_identifiers()) return false;

    ResultElement element;
    element.result = (head.form & result_octet::result_mask) >> result_octet::result_shift;
    // The element only views these octets, so they are declared out here to last until CReLe has
    // coded them.
    std::optional<Octets> name;
    if (element.result == static_cast<int>(ContextResult::acceptance)) {
        name = accepted_name(item, inline_form, settings);
        if (!name) return false;
        element.transfer_syntax_name = OctetSpan{*name};
        ++accepted;
    }
    if ((head.form & result_octet::provider_reason_present) != 0)
        element.provider_reason = head.form & result_octet::reason_mask;
    BufferChain coded;
    return CReLe(element, coded) && append_element(elements, std::move(coded));
}

// ---- A received result list

/// One item of the proposal the connection kept.
struct Proposal {
    ItemHead head;
    // A view into the kept proposal, valid only as long as the octets behind the reader are.
    OctetSpan syntaxes;  ///< What follows the form octet.
    bool inline_form() const { return (head.form & context_form::inline_names) != 0; }
};

std::optional<Proposal> next_proposal(OctetReader& proposal) {
    const auto body = next_item(proposal);
    if (!body || body->size() < item_head_size) return std::nullopt;
    OctetReader item{*body};
    Proposal read{head_of(item), item.rest()};
    return read;
}

/// The registry index or the name, among the proposal's transfer syntaxes, that an acceptance names; nothing when
/// it was not proposed.
struct Accepted {
    // A row when positive, 0 when the choice is given by name, and -1 when the registry does not
    // know the name. The caller answers -1 with a different abort reason than a name that was not
    // proposed.
    int index = 0;
    Octets name;
};
std::optional<Accepted> proposed(const Proposal& proposal, OctetSpan name, const ListSettings& settings) {
    OctetReader syntaxes{proposal.syntaxes};
    if (proposal.inline_form()) {
        // The abstract syntax name comes first in an inline item and is stepped over.
        if (!syntaxes.length_prefixed()) return std::nullopt;
        while (!syntaxes.empty()) {
            const std::uint8_t entry = *syntaxes.u8();
            // An inline proposal can mix rows and inline names, so both are brought to their
            // octets before comparing. The choice is reported by name even when a row proposed it.
            OctetSpan candidate = settings.registry.contents(entry);
            if (entry == 0) {
                const auto inline_name = syntaxes.length_prefixed();
                if (!inline_name) return std::nullopt;
                candidate = *inline_name;
            }
            if (std::ranges::equal(candidate, name)) return Accepted{0, Octets(name.begin(), name.end())};
        }
        return std::nullopt;
    }
    // For proposed rows 03 05, a name in row 5 gives 5, a name in row 4 gives nothing, and a name
    // without a row gives -1.
    const int row = settings.registry.find(false, name);
    if (row == 0) return Accepted{-1, {}};
    if (std::ranges::find(proposal.syntaxes, row) == proposal.syntaxes.end()) return std::nullopt;
    return Accepted{row, {}};
}

// `length` covers the four octets of the head and what the caller appends next. The caller must
// append exactly `length` - 4 octets, or a reader will look for the next item in the wrong place.
void put_head(Octets& coded, std::size_t length, const ItemHead& head, std::uint8_t form) {
    coded.push_back(static_cast<std::uint8_t>(length));
    coded.push_back(head.index);
    coded.push_back(static_cast<std::uint8_t>(head.identifier >> 8));
    coded.push_back(static_cast<std::uint8_t>(head.identifier));
    coded.push_back(form);
}

}  // namespace

bool pckcdrl(const BufferChain& list, BufferChain& elements, int& accepted, const ListSettings& settings) {
    // As in pckcdl, the caller's total grows only when the whole list has been coded.
    int acceptances = 0;
    const bool coded = code_items(
        list, elements, [&](OctetSpan body) { return code_result_item(body, elements, acceptances, settings); });
    if (coded) accepted += acceptances;
    return coded;
}

// Removes a leading result for the default context, which no proposed item stands for. It does so
// only when there is exactly one result more than proposed and the first names the default
// context: with two proposed, three results become two, while two stay as they are. True also
// covers a list left unchanged; false means that the new buffer could not be made.
bool drop_default_context_result(BufferChain& results, int proposed) {
    if (!results) return true;
    const Octets octets = first_buffer_octets(results);
    OctetReader reader{octets};
    std::optional<OctetSpan> leading;
    int items = 0;
    while (!reader.empty()) {
        const auto body = next_item(reader);
        if (!body || body->size() < item_head_size) return true;  // malformed: the coder refuses it
        if (items++ == 0) leading = body;
    }
    if (items != proposed + 1) return true;
    OctetReader item{*leading};
    if (head_of(item).identifier != default_context_identifier) return true;
    // Steps over the length octet and body of the first item. The octets are a copy, so `rest`
    // stays valid when the chain is taken apart next.
    const OctetSpan rest = OctetSpan{octets}.subspan(1 + leading->size());
    std::vector<BufferChain> buffers = take_apart(std::move(results));
    // The first buffer is replaced even when nothing remains, because the list is read from the
    // first buffer and those behind it must not move up.
    const BufferStatus made = rest.empty() ? make_empty_buffer(buffers.front()) : make_buffer(buffers.front(), rest);
    if (made != BufferStatus::done) return false;
    results = put_together(std::move(buffers));
    return true;
}

// One proposal item is consumed for each result, so `proposal` must stand at the first context not
// yet answered. `accepted` and `remaining` are updated as the loop runs: after a failure they show
// the progress up to the failing result, unlike the total in pckcdrl.
ReceivedResults psdcdrl(BufferChain elements, OctetReader& proposal, BufferChain& list, int& accepted, int& remaining,
                        const ListSettings& settings) {
    list.reset();
    const auto fail = [](AbortReason reason) { return ReceivedResults{false, reason}; };
    Octets coded;
    for (; remaining != 0; --remaining) {
        ResultDecoded result;
        if (!DReLe(elements, result)) return fail(AbortReason::unrecognized_ppdu_parameter);
        const auto item = next_proposal(proposal);
        if (!item) return fail(AbortReason::invalid_ppdu_parameter_value);
        const bool reason_present = result.provider_reason_present != 0;
        // A reason outside ISO 8823's four would run into the result bits of the octet the user reads, whatever
        // the result it comes with.
        if (reason_present && (result.provider_reason < 0 ||
                               result.provider_reason > static_cast<int>(ProviderReason::local_limit_exceeded)))
            return fail(AbortReason::invalid_ppdu_parameter_value);
        // The result has not been checked yet at this point. The switch refuses unknown values
        // before the octet is written.
        const std::uint8_t octet = static_cast<std::uint8_t>((result.result << result_octet::result_shift) +
                                                             (reason_present ? result.provider_reason : 0));
        const std::uint8_t form = item->inline_form() ? result_octet::inline_names : 0;
        switch (static_cast<ContextResult>(result.result)) {
        case ContextResult::acceptance: {
            if (reason_present || result.transfer_syntax_name_present == 0)
                return fail(AbortReason::unexpected_ppdu_parameter);
            const auto chosen = proposed(*item, result.transfer_syntax_name.view(), settings);
            if (!chosen) return fail(AbortReason::invalid_ppdu_parameter_value);
            if (chosen->index < 0) return fail(AbortReason::unrecognized_ppdu_parameter);
            if (item->inline_form()) {
                // The 7 is the head's four octets plus three more: an empty abstract syntax name,
                // the zero that marks an inline name, and that name's length. A six-octet name
                // gives length 13. accepted_name reads the same layout.
                put_head(coded, chosen->name.size() + 7, item->head, form | octet);
                coded.insert(coded.end(), {0x00, 0x00, static_cast<std::uint8_t>(chosen->name.size())});
                append(coded, chosen->name);
            } else {
                put_head(coded, 5, item->head, octet);
                coded.push_back(static_cast<std::uint8_t>(chosen->index));
            }
            ++accepted;
            // Goes on with the next result, still counting `remaining` down, and skips the writing
            // of rejections below the switch.
            continue;
        }
        case ContextResult::user_rejection: break;
        case ContextResult::provider_rejection:
            if (!reason_present) return fail(AbortReason::unexpected_ppdu_parameter);
            break;
        default: return fail(AbortReason::invalid_ppdu_parameter_value);
        }
        // An inline rejection keeps the empty abstract syntax name after the head, hence 5; in the
        // registry form the item ends with its head.
        if (item->inline_form()) {
            put_head(coded, 5, item->head, form | octet);
            coded.push_back(0x00);
        } else {
            put_head(coded, 4, item->head, octet);
        }
    }
    // Elements left after the last expected result mean that the peer answered more contexts than
    // were proposed.
    if (complen(elements) != 0) return fail(AbortReason::invalid_ppdu_parameter_value);
    if (make_buffer(list, coded) == BufferStatus::shortage) return fail(AbortReason::unrecognized_ppdu_parameter);
    return {true, AbortReason::unrecognized_ppdu_parameter};
}

bool codcil(OctetSpan list, BufferChain& elements, int& count, const ListSettings& settings) {
    elements.reset();
    count = 0;
    OctetReader reader{list};
    bool refused = false;
    while (!reader.empty() && !refused) {
        // Assumed refused until the end of the pass clears it, so each break below counts as a
        // failure. An empty list skips the loop and succeeds with a count of 0.
        refused = true;
        std::optional<std::uint16_t> identifier;
        std::optional<std::uint8_t> index;
        OctetSpan name;
        if (settings.full_object_identifiers()) {
            const auto body = next_item(reader);
            // Four octets are the identifier, the index and the length of the name, which must be
            // present even when the name is empty. This check is what allows the identifier and
            // index to be used without a test of their own.
            if (!body || body->size() < item_head_size) break;
            OctetReader item{*body};
            identifier = item.u16();
            index = item.u8();
            const auto inline_name = item.length_prefixed();
            if (!inline_name || !item.empty()) break;
            name = *inline_name;
        } else {
            // Without the option, items are three octets with no length in front: 00 03 05 is
            // context 3 with the transfer syntax of row 5.
            identifier = reader.u16();
            index = reader.u8();
            if (!identifier || !index) break;
        }
        // A non-zero index takes precedence over the inline name read above.
        if (*index != 0 || !settings.full_object_identifiers()) {
            // Row 0 stands for no name.
            if (*index >= registry_rows || (*index != 0 && !settings.registry.is_transfer_syntax(*index))) break;
            name = settings.registry.contents(*index);
        }
        BufferChain coded;
        if (!CPsCILe({*identifier, name}, coded) || !append_element(elements, std::move(coded))) break;
        ++count;
        refused = false;
    }
    if (!refused) return true;
    elements.reset();
    count = 0;
    return false;
}

// Looks for an abstract syntax by registry row when `key` is not 0, otherwise by inline name.
// `found` receives a copy of the first match with its length octet. When there is a second match,
// its form octet is overwritten in the caller's list, which is why the span is mutable.
ScanResult psascan(MutableOctetSpan list, std::uint8_t key, OctetSpan name, Octets& found) {
    constexpr std::size_t form_offset = 4;
    // Both offsets count from the item's length octet: index at 1, identifier at 2 and 3, form at
    // 4, then what follows the head.
    constexpr std::size_t name_offset = 5;
    found.clear();
    std::optional<std::size_t> first;
    std::optional<std::size_t> second;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t length = list[at];
        // A malformed item gives none even after a match. Nothing has been written by then,
        // because copying and marking wait until the whole list has been walked.
        if (length < item_head_size || at + 1 + length > list.size()) return ScanResult::none;
        const OctetSpan item = OctetSpan{list}.subspan(at, 1 + length);
        // Offset 5 of an inline item holds the length of its abstract syntax name, so `name` has
        // to begin with its own length octet to match. That also keeps a short name from matching
        // the start of a longer one.
        const bool matches = key != 0
                                 ? item[1] == key
                                 : starts_with(item.subspan(std::min(name_offset, item.size())), name) && !name.empty();
        if (matches && !first) {
            first = at;
        } else if (matches && !second) {
            second = at;
        }
        at += 1 + length;
    }
    if (!first) return ScanResult::none;
    found.assign(list.begin() + static_cast<std::ptrdiff_t>(*first),
                 list.begin() + static_cast<std::ptrdiff_t>(*first + 1 + list[*first]));
    if (!second) return ScanResult::one;
    list[*second + form_offset] = 1;
    return ScanResult::several;
}

}  // namespace kesta::presentation

#include "engine/presentation/user_data_encoding.h"

#include <algorithm>
#include <optional>

#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

using namespace ber;

constexpr std::uint64_t most_length_octets = 8;

bool is_value_choice(PdvChoice choice) {
    return choice == PdvChoice::single_asn1_type || choice == PdvChoice::octet_aligned ||
           choice == PdvChoice::arbitrary;
}

// ---- Whole user data of a PPDU

/// The transfer-syntax name of one value, taken from the front of its data or from the registry.
struct NameChoice {
    bool refused = false;
    std::optional<Octets> name;
};

NameChoice transfer_syntax_name(BufferChain& buffer, PdvDescriptor descriptor, const UserDataSettings& settings) {
    if ((descriptor & pdv::inline_name) != 0 && settings.full_object_identifiers) {
        const Octets length = buffer_octets(*buffer, 1);
        if (length.empty() || length[0] > longest_object_identifier || buffer->length < 1 + length[0])
            return {true, {}};
        Octets name = buffer_octets(*buffer, 1 + length[0]);
        name.erase(name.begin());
        kernel::osiremb(buffer, 1 + length[0]);
        return {false, std::move(name)};
    }
    const int index = transfer_syntax_index_of(descriptor);
    if (index >= registry_rows || settings.registry.is_abstract_syntax(index)) return {true, {}};
    if (index == 0) return {false, std::nullopt};
    if (settings.registry.is_empty(index)) return {true, {}};
    const OctetSpan name = settings.registry.contents(index);
    return {false, Octets(name.begin(), name.end())};
}

/// Codes one buffer as a PDV-list in front of `out`.
bool code_pdv_list(BufferChain buffer, BufferChain& out, const UserDataSettings& settings) {
    const PdvDescriptor descriptor = descriptor_of(*buffer);
    const PdvChoice choice = choice_of(descriptor);
    const std::int32_t identifier = context_identifier_of(*buffer);
    if (!is_value_choice(choice)) return false;
    NameChoice name = transfer_syntax_name(buffer, descriptor, settings);
    if (name.refused) return false;
    if (choice == PdvChoice::arbitrary) {
        // The unused-bits octet leaves the data for the BIT STRING coder, which takes it from the first word.
        if (!buffer || buffer->length < 1) return false;
        const std::uint8_t unused_bits = buffer_octets(*buffer, 1)[0];
        // X.690 clause 8.6.2.3: at most 7 unused bits, and none in an empty string.
        if (unused_bits > most_unused_bits || (buffer->length == 1 && unused_bits != 0)) return false;
        if (buffer->length == 1) {
            if (kernel::nosigetb(buffer, 0, kernel::Placement::room_in_front) == BufferStatus::shortage) return false;
        } else {
            kernel::osiremb(buffer, 1);
        }
        if (buffer) buffer->pri1 = unused_bits;
    }
    PdvListParameters parameters;
    if (name.name) parameters.transfer_syntax_name = OctetSpan{*name.name};
    parameters.context_identifier = identifier;
    parameters.form = static_cast<PdvForm>(choice);
    parameters.data = std::move(buffer);
    BufferChain coded;
    if (!CPDVL(std::move(parameters), coded)) return false;
    out = kernel::osiasmb(std::move(coded), std::move(out));
    return true;
}

}  // namespace

bool pscusd(BufferChain& data, const UserDataSettings& settings) {
    if (!data) return false;
    BufferChain encoded;
    UserDataParameters parameters;
    if (choice_of(descriptor_of(*data)) == PdvChoice::simply_encoded) {
        parameters.form = UserDataForm::simply_encoded;
        parameters.simply_encoded = std::move(data);
    } else {
        std::vector<BufferChain> values = take_apart(std::move(data));
        BufferChain lists;
        // Each list is coded in front of those after it, so the values are taken last first.
        for (auto value = values.rbegin(); value != values.rend(); ++value) {
            if (!code_pdv_list(std::move(*value), lists, settings)) return false;
        }
        parameters.form = UserDataForm::fully_encoded;
        parameters.pdv_lists = std::move(lists);
    }
    if (!CUsD(std::move(parameters), encoded)) return false;
    data = std::move(encoded);
    return true;
}

Octets definite_length(std::uint64_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    Octets digits;
    for (std::uint64_t rest = length; rest != 0 || digits.size() < 2; rest >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest));
    digits.insert(digits.begin(),
                  static_cast<std::uint8_t>(0x80 | std::min<std::uint64_t>(digits.size(), most_length_octets)));
    return digits;
}

Octets context_identifier_contents(std::uint16_t identifier) {
    if (identifier < 0x80) return {static_cast<std::uint8_t>(identifier)};
    if (identifier < 0x8000) return {static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier)};
    return {0x00, static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier)};
}

// ---- User data of a data request

namespace {

/// One presentation data value, or the part of one, that a data request carries: its buffers [begin, end).
struct ValuePart {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool first = false;  ///< It begins the value.
    bool last = false;   ///< It ends the value.
    PdvChoice choice = PdvChoice::simply_encoded;
    std::uint64_t length = 0;
};

void put_length(Octets& octets, bool definite, std::uint64_t length) {
    if (definite) {
        append(octets, definite_length(length));
    } else {
        octets.push_back(indefinite_length);
    }
}

/// The header in front of a part's data: the PDV-list and its data element for a part that begins its value, and
/// a primitive string segment for an octet-aligned or arbitrary value that is not complete in one request.
Octets part_header(const ValuePart& part, std::uint16_t identifier) {
    Octets segment;
    const bool segmented = !(part.first && part.last) && part.choice != PdvChoice::single_asn1_type;
    if (segmented) {
        segment.push_back(part.choice == PdvChoice::octet_aligned ? tag::octet_string : tag::bit_string);
        append(segment, definite_length(part.length));
    }
    if (!part.first) return segment;

    std::uint8_t data_tag = tag::single_asn1_type;
    if (part.choice == PdvChoice::octet_aligned) data_tag = tag::octet_aligned;
    if (part.choice == PdvChoice::arbitrary) data_tag = tag::arbitrary;
    if (segmented) data_tag |= tag::constructed;
    const std::uint64_t data_contents = segment.size() + part.length;

    Octets element{data_tag};
    put_length(element, part.last, data_contents);
    append(element, segment);

    Octets contents{tag::integer};
    const Octets integer = context_identifier_contents(identifier);
    contents.push_back(static_cast<std::uint8_t>(integer.size()));
    append(contents, integer);
    append(contents, element);

    Octets header{tag::sequence};
    put_length(header, part.last, contents.size() + data_contents);
    append(header, contents);
    return header;
}

/// Each BIT STRING segment begins with its count of unused bits (X.690 clause 8.6.2.2).
bool has_unused_bits_octet(const bcb& buffer) {
    const Octets first = buffer_octets(buffer, 1);
    return !first.empty() && first[0] <= most_unused_bits;
}

/// The parts of a request, or nothing when a buffer is not a value of a known choice or an arbitrary part lacks
/// its unused-bits octet.
std::optional<std::vector<ValuePart>> parts_of(const std::vector<BufferChain>& buffers, PdvDescriptor head) {
    std::vector<ValuePart> parts;
    bool first = (head & pdv::first_part) != 0;
    for (std::size_t begin = 0; begin < buffers.size();) {
        ValuePart part{begin, begin, first, false, choice_of(descriptor_of(*buffers[begin])), 0};
        while (part.end < buffers.size() && !part.last) {
            const bcb& buffer = *buffers[part.end++];
            if (choice_of(descriptor_of(buffer)) != part.choice) return std::nullopt;
            part.length += static_cast<std::uint64_t>(std::max(buffer.length, std::int32_t{0}));
            part.last = (descriptor_of(buffer) & pdv::last_part) != 0;
        }
        if (!is_value_choice(part.choice)) return std::nullopt;
        if (part.choice == PdvChoice::arbitrary && !has_unused_bits_octet(*buffers[part.begin])) return std::nullopt;
        parts.push_back(part);
        begin = part.end;
        first = true;
    }
    return parts;
}

bool encode_parts(std::vector<BufferChain>& buffers, PdvDescriptor head) {
    const auto parts = parts_of(buffers, head);
    if (!parts) return false;
    const ValuePart& only = parts->front();
    const bool middle = !only.first && !only.last;
    // A middle part is the whole request: a value goes on through it, so the user data neither begins nor ends.
    const bool begins = (head & pdv::user_data_begins) != 0 && !middle;
    const bool ends = (head & pdv::user_data_ends) != 0 && !middle;
    std::uint64_t total = 0;
    for (const ValuePart& part : *parts) {
        const Octets header = part_header(part, context_identifier_of(*buffers[part.begin]));
        std::size_t end_pairs = part.last && !part.first ? 2 : 0;
        if (part.last && &part == &parts->back() && ends && !begins) ++end_pairs;
        const Octets end_of_contents(2 * end_pairs, 0x00);
        if (put_in_front(buffers[part.begin], header) == BufferStatus::shortage) return false;
        if (put_behind(buffers[part.end - 1], end_of_contents) == BufferStatus::shortage) return false;
        total += header.size() + part.length + end_of_contents.size();
    }
    if (begins) {
        Octets header{tag::fully_encoded_data};
        put_length(header, ends, total);
        if (put_in_front(buffers.front(), header) == BufferStatus::shortage) return false;
    }
    buffers.front()->pri1 = middle ? 0 : head & pdv::user_data_ends;
    return true;
}

}  // namespace

bool pscdta(BufferChain& request, std::uint16_t& saved) {
    if (!request) return true;
    const PdvDescriptor head = descriptor_of(*request);
    if (choice_of(head) == PdvChoice::simply_encoded) {
        request->pri1 = head & pdv::user_data_ends;
        return true;
    }
    saved = head;
    std::vector<BufferChain> buffers = take_apart(std::move(request));
    if (!encode_parts(buffers, head)) return false;
    request = put_together(std::move(buffers));
    return true;
}

}  // namespace kesta::presentation

#include "engine/presentation/acse_user_information.h"

#include <vector>

#include "engine/presentation/acse/acse_coders.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/simple_framing.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

constexpr std::uint8_t user_information_tag = 0xBE;  ///< [30] IMPLICIT, constructed
constexpr PdvDescriptor external_choice_mask = 0x7F;
/// The longest transfer-syntax name one length octet can announce in front of a value's data.
constexpr std::size_t longest_inline_name = 0xFF;

/// Takes a length octet and a name off the front of the data; none when the data is shorter.
std::optional<Octets> take_inline_name(BufferChain& data) {
    const Octets length = data ? buffer_octets(*data, 1) : Octets{};
    if (length.empty() || data->length < 1 + length[0]) return std::nullopt;
    Octets name = buffer_octets(*data, 1 + length[0]);
    name.erase(name.begin());
    kernel::osiremb(data, 1 + length[0]);
    return name;
}

/// Codes one value as an EXTERNAL behind those before it; a value without data is left out.
bool code_external(BufferChain value, BufferChain& externals, DirectReference mode,
                   const UserInformationSettings& settings) {
    const PdvDescriptor descriptor = descriptor_of(*value);
    const int choice = descriptor & external_choice_mask;
    if (choice < 1 || choice > 3) return false;
    ExternalParameters external;
    external.indirect_reference = context_identifier_of(*value);
    external.encoding = static_cast<ExternalEncoding>(choice);

    std::optional<Octets> name;
    if ((descriptor & pdv::inline_name) != 0) {
        // Without full names the name cannot go, and left in front of the data it would go as part of the value.
        if (!settings.full_object_identifiers) return false;
        name = take_inline_name(value);
        if (!name) return false;
    } else if (mode == DirectReference::given) {
        const int index = descriptor >> pdv::index_shift;
        if (index >= registry_rows || settings.registry.is_abstract_syntax(index)) return false;
        if (index != 0 && settings.registry.is_empty(index)) return false;
        // Without a row there is no name to give, so the direct reference is left out.
        if (index != 0) name = to_octets(settings.registry.contents(index));
    }
    if (mode == DirectReference::given && name) {
        BufferChain reference;
        if (make_buffer(reference, *name) == BufferStatus::shortage) return false;
        external.direct_reference = std::move(reference);
    }

    if (static_cast<PdvChoice>(choice) == PdvChoice::arbitrary) {
        const Octets unused_bits = value ? buffer_octets(*value, 1) : Octets{};
        if (unused_bits.empty() || unused_bits[0] > ber::most_unused_bits) return false;
        kernel::osiremb(value, 1);
        if (value) value->pri1 = unused_bits[0];
    } else if (value) {
        value->pri1 = 0;
    }
    if (complen(value) == 0) return true;
    external.data = std::move(value);
    BufferChain coded;
    if (!CEXTERNAL(std::move(external), coded)) return false;
    return join(externals, std::move(coded)) == BufferStatus::done;
}

BufferChain data_of(ExternalDecoded& external) {
    switch (static_cast<ExternalEncoding>(external.encoding)) {
    case ExternalEncoding::single_asn1_type: return std::move(external.single_asn1_type);
    case ExternalEncoding::octet_aligned: return std::move(external.octet_aligned);
    case ExternalEncoding::arbitrary: return bits_with_count(std::move(external.arbitrary));
    }
    return {};
}

/// One received EXTERNAL as the user gets it; false when it is refused.
bool deliver_external(ExternalDecoded& external, std::optional<OctetSpan> proposed,
                      const UserInformationSettings& settings, std::vector<BufferChain>& values) {
    if (external.encoding < 1 || external.encoding > 3) return false;
    const int choice = external.encoding;
    BufferChain data = data_of(external);
    if (complen(data) == 0) return true;  // an EXTERNAL without data carries nothing up
    const auto identifier =
        static_cast<std::uint32_t>(external.indirect_reference_present ? external.indirect_reference : 0);
    PdvDescriptor descriptor = static_cast<PdvDescriptor>(choice);
    if (external.direct_reference_present && proposed) {
        bool inline_names = false;
        if (identifier > 0xFFFF || !seamod(static_cast<std::uint16_t>(identifier), *proposed, inline_names))
            return false;
        const Octets contents = first_buffer_octets(external.direct_reference);
        // A longer name would go with a length octet that says another length, or in the registry another kind.
        if (contents.size() > (inline_names ? longest_inline_name : longest_registered_name)) return false;
        Octets name{static_cast<std::uint8_t>(contents.size())};
        append(name, contents);
        if (inline_names) {
            if (put_in_front(data, name) == BufferStatus::shortage) return false;
            descriptor |= pdv::inline_name;
        } else {
            const RegistryAnswer answer = settings.registry.use(name, settings.rows, settings.learning);
            if (answer.row == 0) return false;
            descriptor |= static_cast<PdvDescriptor>(answer.row << pdv::index_shift);
        }
    }
    data->pri1 = descriptor;
    data->pri2 = static_cast<std::int32_t>(identifier);
    values.push_back(std::move(data));
    return true;
}

}  // namespace

bool acscusi(BufferChain& data, DirectReference mode, const UserInformationSettings& settings) {
    if (settings.simple_encoding) {
        if (data && !cuthead(data, user_information_tag)) {
            data.reset();
            return false;
        }
        return true;
    }
    BufferChain externals;
    for (BufferChain& value : take_apart(std::move(data)))
        if (!code_external(std::move(value), externals, mode, settings)) return false;
    data = std::move(externals);
    return true;
}

bool acsdusi(BufferChain& data, std::optional<OctetSpan> proposed_contexts, const UserInformationSettings& settings) {
    if (settings.simple_encoding) {
        if (data && puthead(data, user_information_head) == BufferStatus::shortage) {
            data.reset();
            return false;
        }
        return true;
    }
    BufferChain input = std::move(data);
    std::vector<BufferChain> values;
    while (complen(input) != 0) {
        ExternalDecoded external;
        if (!DEXTERNAL(input, external) || !deliver_external(external, proposed_contexts, settings, values))
            return false;
    }
    data = put_together(std::move(values));
    return true;
}

}  // namespace kesta::presentation

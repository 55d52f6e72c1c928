#include "engine/presentation/user_data_decoding.h"

#include <vector>

#include "base/octet_reader.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"

namespace kesta::presentation {
namespace {

bool simple_encoding_suits(const ReceivedUserData& received) {
    return received.expedited || received.contexts == 0 ||
           (received.contexts == 1 && !received.context_management && !received.connect_indication);
}

/// Fully-encoded-data names its contexts, so it suits any PPDU but expedited data once a context is defined;
/// Simply-encoded-data is what a single context without context management may use instead.
bool full_encoding_suits(const ReceivedUserData& received) {
    return !received.expedited && received.contexts != 0;
}

/// The data of a decoded value, with the unused-bits octet of an arbitrary value in front again.
BufferChain value_data(PdvListDecoded& value) {
    switch (static_cast<PdvForm>(value.form)) {
    case PdvForm::single_asn1_type: return std::move(value.single_asn1_type);
    case PdvForm::octet_aligned: return std::move(value.octet_aligned);
    case PdvForm::arbitrary: return bits_with_count(std::move(value.arbitrary));
    }
    return {};
}

/// One decoded value as it goes up; false when its context or name is refused, or buffers are short.
bool deliver_value(PdvListDecoded& value, const ReceivedUserData& received, std::vector<BufferChain>& values) {
    const auto identifier = static_cast<std::uint32_t>(value.context_identifier);
    PdvDescriptor descriptor = static_cast<PdvDescriptor>(value.form);
    const bool named = value.transfer_syntax_name_present != 0;
    BufferChain data = value_data(value);
    if (!data) {
        // An empty value goes up as an empty buffer; an arbitrary one always holds its unused-bits count.
        if (value.form == static_cast<int>(PdvForm::arbitrary) || make_empty_buffer(data) != BufferStatus::done)
            return false;
    }
    if (received.context_list) {
        bool inline_names = false;
        if (identifier > 0xFFFF ||
            !seamod(static_cast<std::uint16_t>(identifier), *received.context_list, inline_names))
            return false;
        if (named && inline_names) {
            Octets name{static_cast<std::uint8_t>(value.transfer_syntax_name.view().size())};
            append(name, value.transfer_syntax_name.view());
            if (put_in_front(data, name) == BufferStatus::shortage) return false;
            descriptor |= pdv::inline_name;
        } else if (named) {
            Octets image{static_cast<std::uint8_t>(value.transfer_syntax_name.view().size())};
            append(image, value.transfer_syntax_name.view());
            const RegistryAnswer answer = received.registry->use(image, *received.rows, received.learning);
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

BufferChain bits_with_count(BufferChain bits) {
    const std::uint8_t unused_bits = bits ? static_cast<std::uint8_t>(bits->pri1) : 0;
    if (put_in_front(bits, OctetSpan{&unused_bits, 1}) == BufferStatus::shortage) return {};
    return bits;
}

bool seamod(std::uint16_t identifier, OctetSpan list, bool& inline_names) {
    OctetReader reader{list};
    while (const auto body = reader.length_prefixed()) {
        OctetReader item{*body};
        const auto index = item.u8();
        const auto item_identifier = item.u16();
        const auto form = item.u8();
        if (!index || !item_identifier || !form) return false;
        if (*item_identifier == identifier) {
            inline_names = (*form & context_form::inline_names) != 0;
            return true;
        }
    }
    return false;
}

bool psdusd(BufferChain& data, const ReceivedUserData& received) {
    BufferChain encoded = std::move(data);
    UserDataDecoded user_data;
    if (!DUsD(encoded, user_data) || complen(encoded) != 0) return false;

    if (user_data.form == static_cast<int>(UserDataForm::simply_encoded)) {
        if (!simple_encoding_suits(received)) return false;
        data = std::move(user_data.simply_encoded);
        if (data) data->pri1 = data->pri2 = 0;
        return true;
    }
    if (user_data.form != static_cast<int>(UserDataForm::fully_encoded) || !full_encoding_suits(received)) return false;
    if (received.context_list && (received.registry == nullptr || received.rows == nullptr)) return false;
    std::vector<BufferChain> values;
    while (complen(user_data.pdv_lists) != 0) {
        PdvListDecoded value;
        if (!DPDVL(user_data.pdv_lists, value) || !deliver_value(value, received, values)) return false;
    }
    data = put_together(std::move(values));
    return true;
}

}  // namespace kesta::presentation

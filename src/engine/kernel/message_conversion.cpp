#include "engine/kernel/message_conversion.h"

#include <algorithm>
#include <array>
#include <new>

#include "engine/kernel/engine_memory.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/interaction.h"
#include "engine/kernel/octet_strings.h"

namespace kesta::kernel {
namespace {

static_assert(engine_block_header + sizeof(intcb) == interaction_block_size);

/// Where the parameter area lies inside an interaction.
std::size_t parameter_offset() {
    static const std::size_t offset = [] {
        const intcb probe;
        return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(probe.parameters.data()) -
                                        reinterpret_cast<const std::uint8_t*>(&probe));
    }();
    return offset;
}

std::uint8_t form_flags(std::int32_t parameter_length) {
    return parameter_length <= static_cast<std::int32_t>(short_form_limit) ? interaction_flag::pooled_short
                                                                           : interaction_flag::pooled_long;
}

bool aligned(const std::uint8_t* place) {
    return reinterpret_cast<std::uintptr_t>(place) % alignof(intcb) == 0;
}

/// Where in its data block an interaction for parameters at `parameters` goes: where its parameter area covers
/// them if that lies inside the block, else as near the start, or the end, as the block allows.
std::uint8_t* interaction_place(const streams::DataBlock& data, const std::uint8_t* parameters, std::int32_t length) {
    std::uint8_t* first = data.db_base + engine_block_header;
    std::uint8_t* last = data.db_lim - sizeof(intcb);
    last -= reinterpret_cast<std::uintptr_t>(last) % alignof(intcb);
    if (length == 0) return first;
    const auto at = static_cast<std::size_t>(parameters - data.db_base);
    if (at < engine_block_header + parameter_offset()) return first;
    std::uint8_t* in_place = data.db_base + (at - parameter_offset());
    if (in_place > last) return last;
    return aligned(in_place) ? in_place : first;
}

}  // namespace

bcb* KmxAllocBcb() {
    bcb* buffer = OB_alloc();
    if (buffer == nullptr) return nullptr;
    buffer->magic = buffer_magic;
    return &fill_buffer(*buffer, nullptr, nullptr, 0);
}

void KmxFreeBcb(bcb* buffer) {
    EDB.unlink(*buffer);
    OB_release(buffer);
}

bcb& KmxOsimkb(streams::Message message, bcb& buffer) {
    buffer.length = static_cast<std::int32_t>(streams::message_size(message.get()));
    buffer.last_fragment = message ? &message->last() : nullptr;
    buffer.first_fragment = buffer.cursor_fragment = message.release();
    buffer.cursor = buffer.first_fragment != nullptr ? buffer.first_fragment->b_rptr : nullptr;
    buffer.pri1 = 0;
    buffer.next = nullptr;
    return buffer;
}

bcb* KmxApbuf(bcb* buffer, streams::Message& message, bcb* spare) {
    if (buffer == nullptr) {
        if (!message) return nullptr;
        bcb* wrapper = spare != nullptr ? spare : KmxAllocBcb();
        return wrapper != nullptr ? &KmxOsimkb(std::move(message), *wrapper) : nullptr;
    }
    if (!message) return buffer;
    auto size = static_cast<std::int32_t>(streams::message_size(message.get()));
    streams::MessageBlock* last = buffer->last_fragment;
    if (size > static_cast<std::int32_t>(last->tailroom())) {
        append_fragments(*buffer, std::move(message));
        return buffer;
    }
    for (const streams::MessageBlock* block = message.get(); block != nullptr; block = block->b_cont) {
        Xosicopy(block->b_rptr, last->b_wptr, static_cast<std::int32_t>(block->size()));
        last->b_wptr += block->size();
    }
    buffer->length += size;
    ofrelchainfrag(std::move(message));
    return buffer;
}

intcb* KmxAllocIntcb(std::int32_t parameter_length) {
    void* block = OI_alloc(parameter_length);
    if (block == nullptr) return nullptr;
    auto* interaction = ::new (block) intcb{};
    interaction->magic = interaction_magic;
    interaction->parameter_length() = static_cast<std::uint8_t>(parameter_length);
    interaction->flags = form_flags(parameter_length);
    return interaction;
}

intcb* OI_translate(streams::Message& message, const std::uint8_t* parameters, std::int32_t parameter_length,
                    BufferChain& chain1, BufferChain& chain2) {
    if (!message || message->b_cont != nullptr || message->shared()) return nullptr;
    const streams::DataBlock& data = *message->b_datap;
    if (data.size() < interaction_block_size) return nullptr;
    if (parameter_length < 0 || parameter_length > static_cast<std::int32_t>(parameter_area_size)) return nullptr;
    if (parameter_length > 0 && (parameters < data.db_base || parameters + parameter_length > data.db_lim)) {
        return nullptr;
    }

    std::array<std::uint8_t, parameter_area_size> saved{};
    std::copy_n(parameters, parameter_length, saved.begin());
    std::uint8_t* place = interaction_place(data, parameters, parameter_length);
    auto* interaction = ::new (place) intcb{};
    std::copy_n(saved.begin(), parameter_length, interaction->parameters.begin());
    interaction->magic = interaction_magic;
    interaction->parameter_length() = static_cast<std::uint8_t>(parameter_length);
    interaction->flags = form_flags(parameter_length);
    interaction->chain1 = std::move(chain1);
    interaction->chain2 = std::move(chain2);
    record_engine_block(*message.release(), place);
    return interaction;
}

}  // namespace kesta::kernel

#include "engine/kernel/message_conversion.h"

#include "engine/kernel/engine_memory.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/octet_strings.h"

namespace kesta::kernel {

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

}  // namespace kesta::kernel

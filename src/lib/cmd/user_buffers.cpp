#include "lib/cmd/user_buffers.h"

namespace kesta::cmd {

PropertyPool ubfpool{nullptr, sizeof(usrbufT), 10};
PropertyPool strpool{nullptr, static_cast<std::uint16_t>(local_buffer_size), 5};

usrbufT* new_descriptor() {
    auto* descriptor = static_cast<usrbufT*>(getprp(ubfpool));
    if (descriptor) *descriptor = usrbufT{0, 0, 0, 0, buffer_type::no_buffer, nullptr, nullptr, -1};
    return descriptor;
}

void osixrel(void* buffer, std::intptr_t) {
    if (buffer) relprp(strpool, buffer);
}

bool holds_data(const usrbufT* list) {
    if (!list) return false;
    if (list->type == buffer_type::chain) return list->data != nullptr;
    return list->length != 0 && list->data != nullptr;
}

}  // namespace kesta::cmd

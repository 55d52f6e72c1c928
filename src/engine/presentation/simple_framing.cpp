#include "engine/presentation/simple_framing.h"

namespace kesta::presentation {
namespace {

constexpr std::uint8_t indefinite_length = 0x80;
constexpr std::uint8_t long_form = 0x80;
constexpr std::array<std::uint8_t, 2> end_of_contents{0x00, 0x00};

}  // namespace

BufferStatus puthead(BufferChain& chain, std::array<std::uint8_t, 2> head) {
    chain = kernel::single_buffer(std::move(chain));
    if (put_behind(chain, end_of_contents) == BufferStatus::shortage) return BufferStatus::shortage;
    if (put_in_front(chain, head) == BufferStatus::shortage) {
        // The caller gets its data back as it gave it.
        (void)kernel::osistlb(chain, chain->length - static_cast<std::int32_t>(end_of_contents.size()));
        return BufferStatus::shortage;
    }
    return BufferStatus::done;
}

bool cuthead(BufferChain& chain, std::uint8_t tag) {
    chain = kernel::single_buffer(std::move(chain));
    if (!chain || chain->length < 2) return false;
    const Octets head = buffer_octets(*chain, 2);
    if (head[0] != tag) return false;
    const std::int32_t length = chain->length;
    if (head[1] == indefinite_length) {
        if (length < 4) return false;
        if (kernel::osistlb(chain, length - 2) == BufferStatus::shortage) return false;
        kernel::osiremb(chain, 2);
        return true;
    }
    const std::int32_t header = (head[1] & long_form) != 0 ? 2 + (head[1] & 0x7F) : 2;
    if (length < header) return false;
    kernel::osiremb(chain, header);
    return true;
}

}  // namespace kesta::presentation

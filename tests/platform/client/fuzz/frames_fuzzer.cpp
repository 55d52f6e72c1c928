// Any packet a stranger can send the host reads as a frame within its bounds, or not at all.
#include <cstddef>
#include <cstdint>

#include "platform/client/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::host_link;
    auto frame = parse_frame({data, size});
    if (frame) {
        std::size_t parts = (frame->control ? frame->control->size() : 0) + (frame->data ? frame->data->size() : 0);
        if (sizeof(FrameHeader) + parts != size) __builtin_trap();
        // What reads as a frame is written back the same.
        auto again = encode_frame(frame->header, frame->control, frame->data);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    }
    return 0;
}

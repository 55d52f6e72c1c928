// The reader of report records over any octets: the first octet tells where the first message ends, the rest
// is a second message; every walk must stay inside the messages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/cmd/answers.h"

using namespace kesta::cmd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t split = std::min<std::size_t>(data[0], size - 1);
    std::vector<std::uint8_t> first(data + 1, data + 1 + split), second(data + 1 + split, data + size);
    usrbufT messages[2] = {
        {static_cast<std::int32_t>(first.size()), 0, 0, 0, buffer_type::caller_memory, nullptr, first.data(), -1},
        {static_cast<std::int32_t>(second.size()), 0, 0, 0, buffer_type::caller_memory, nullptr, second.data(), -1},
    };
    bmr_list answer;
    answer.buffers[0] = &messages[0];
    answer.buffers[1] = &messages[1];
    answer.count = 2;
    rewind_answer(answer);
    std::uint8_t area[8];
    for (int records = 0; answer.record && records < 1000; ++records) {
        TlvItem item;
        scan_tlv(answer, 0x8108, &item);
        std::uint16_t tag = 0;
        next_tlv_id(answer, &tag);
        for (int items = 0; items < 1000 && get_next_tlv(answer, &item) == 0; ++items) {
            item.store(area);
            item.number();
        }
        if (get_next_bmr(answer) != 0) break;
    }
    return 0;
}

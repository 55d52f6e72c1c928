#include "lib/cmd/answers.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/cmd/buffer_chains.h"
#include "lib/cmd/connection.h"
#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

using namespace record_octet;

constexpr std::uint8_t filler = 0x40;

/// Where the reading position is.
struct Position {
    int buffer;
    const std::uint8_t* record;
    const std::uint8_t* item;
};

Position saved(const bmr_list& answer) {
    return {answer.current_buffer, answer.record, answer.item};
}

void restore(bmr_list& answer, Position position) {
    answer.current_buffer = position.buffer;
    answer.record = position.record;
    answer.item = position.item;
}

const std::uint8_t* end_of_buffer(const bmr_list& answer) {
    auto octets = buffer_octets(answer.buffers[static_cast<std::size_t>(answer.current_buffer)]);
    return octets.data() + octets.size();
}

/// What lies at an item position.
struct ItemAt {
    enum Kind { item, filler_octet, end_of_record, cut_short } kind;
    TlvItem found;
    const std::uint8_t* next;
};

ItemAt read_item(const std::uint8_t* at, const std::uint8_t* end) {
    if (at >= end) return {ItemAt::cut_short, {}, end};
    if (*at == filler) return {ItemAt::filler_octet, {}, at + 1};
    if ((*at & 0x7F) == 0) return {ItemAt::end_of_record, {}, at + 1};
    if (end - at < 3 || end - at - 3 < at[2]) return {ItemAt::cut_short, {}, end};
    TlvItem found{static_cast<std::uint16_t>((at[0] << 8 | at[1]) & 0x7FFF), OctetSpan{at + 3, at[2]}};
    return {ItemAt::item, found, at + 3 + at[2]};
}

bool tag_matches(const TlvItem& item, std::uint16_t tag) {
    return item.tag == (tag & 0x7FFF);
}

/// Makes the first record of a message current; false when the message cannot hold one.
bool enter_buffer(bmr_list& answer, int index) {
    auto octets = buffer_octets(answer.buffers[static_cast<std::size_t>(index)]);
    if (octets.size() < header_size) return false;
    answer.current_buffer = index;
    answer.record = octets.data();
    answer.item = octets.data() + header_size;
    return true;
}

/// `bsc_get_next_bmr`: one step to the record after the current one, in this message or the next.
int step(bmr_list& answer) {
    if (!answer.record) return 2;
    std::uint8_t flags = answer.record[record_octet::flags];
    bool last_buffer = answer.current_buffer + 1 >= answer.count;
    if (!(flags & (record_flag::another_follows | record_flag::continued)) && last_buffer) return 1;
    if (flags & (record_flag::another_follows | record_flag::continued)) {
        const std::uint8_t* end = end_of_buffer(answer);
        for (const std::uint8_t* at = answer.record + header_size;;) {
            auto here = read_item(at, end);
            if (here.kind == ItemAt::cut_short) break;
            at = here.next;
            if (here.kind != ItemAt::end_of_record) continue;
            if (end - at >= static_cast<std::ptrdiff_t>(header_size)) {
                answer.record = at;
                answer.item = at + header_size;
                return 0;
            }
            break;
        }
    }
    for (int next = answer.current_buffer + 1; next < answer.count; ++next)
        if (enter_buffer(answer, next)) return 0;
    return 2;
}

/// Walks to the next item of the current record and its continuations. The result is that of `get_next_tlv`.
int walk_items(bmr_list& answer, std::optional<std::uint16_t> tag, TlvItem* item, int missing_segment) {
    if (!answer.record) return 1;
    Position start = saved(answer);
    for (;;) {
        auto here = read_item(answer.item, end_of_buffer(answer));
        if (here.kind == ItemAt::item) {
            answer.item = here.next;
            if (!tag || tag_matches(here.found, *tag)) {
                if (item) *item = here.found;
                return 0;
            }
            continue;
        }
        if (here.kind == ItemAt::filler_octet) {
            answer.item = here.next;
            continue;
        }
        if (!(answer.record[record_octet::flags] & record_flag::continued)) {
            restore(answer, start);
            return 1;
        }
        if (step(answer) != 0) {
            std::fputs(translated("MBX Error: Unexpected End of BMR: get_tlv \n"), stderr);
            restore(answer, start);
            return missing_segment;
        }
    }
}

}  // namespace

std::uint32_t TlvItem::number() const {
    std::uint32_t result = 0;
    for (auto octet : value) result = result << 8 | octet;
    return result;
}

std::optional<std::size_t> TlvItem::store(MutableOctetSpan area) const {
    std::uint8_t kind = type();
    if (kind == 2) {
        if (value.size() > area.size()) return std::nullopt;
        std::copy(value.begin(), value.end(), area.begin());
        return value.size();
    }
    if ((kind & 0x07) == 6) {
        if (value.size() + 1 > area.size()) return std::nullopt;
        area[0] = static_cast<std::uint8_t>(value.size());
        std::copy(value.begin(), value.end(), area.begin() + 1);
        return value.size() + 1;
    }
    if ((kind & 0x07) == 4) {
        if (value.empty() || area.empty()) return std::nullopt;
        area[0] = value[0];
        return 1;
    }
    return std::nullopt;
}

OctetSpan buffer_octets(const usrbufT* buffer) {
    if (!buffer || !buffer->data || buffer->length <= 0 || buffer->offset < 0) return {};
    if (buffer->type == buffer_type::chain) {
        const Fcb* fragment = static_cast<const Bcb*>(buffer->data)->first;
        return fragment ? OctetSpan{fragment->base + fragment->start, static_cast<std::size_t>(fragment->length)}
                        : OctetSpan{};
    }
    return {static_cast<const std::uint8_t*>(buffer->data) + buffer->offset, static_cast<std::size_t>(buffer->length)};
}

void rewind_answer(bmr_list& answer) {
    answer.current_buffer = 0;
    answer.record = answer.item = nullptr;
    for (int index = 0; index < answer.count; ++index)
        if (enter_buffer(answer, index)) return;
}

int get_next_bmr(bmr_list& answer) {
    Position start = saved(answer);
    for (;;) {
        int result = step(answer);
        if (result != 0) {
            restore(answer, start);
            return result;
        }
        if (!(answer.record[record_octet::flags] & record_flag::continuation)) return 0;
    }
}

int get_tlv(bmr_list& answer, std::uint16_t tag, TlvItem* item) {
    return walk_items(answer, tag, item, 1);
}

int get_next_tlv(bmr_list& answer, TlvItem* item) {
    return walk_items(answer, std::nullopt, item, 2);
}

int scan_tlv(bmr_list& answer, std::uint16_t tag, TlvItem* item) {
    Position start = saved(answer);
    int result = get_tlv(answer, tag, item);
    restore(answer, start);
    return result;
}

int next_tlv_id(bmr_list& answer, std::uint16_t* tag) {
    Position start = saved(answer);
    TlvItem item;
    int result = get_next_tlv(answer, &item);
    restore(answer, start);
    if (result == 0 && tag) *tag = item.tag;
    return result;
}

void relosibuf(bmr_list& answer) {
    for (auto& slot : answer.buffers)
        if (slot) vqmprv_relusrbuf(answer.transport, std::exchange(slot, nullptr));
    answer.count = 0;
    answer.current_buffer = -1;
    answer.record = answer.item = nullptr;
}

void dump_bmr(const bmr_list& answer) {
    const std::uint8_t* record = answer.record;
    if (!record) return;
    std::printf("\nBuff # %d - BMR (%lx): %2x %2x %2x %2x %2x %2x %2x %2x ", answer.current_buffer,
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(record)), record[0], record[1], record[2],
                record[3], record[4], record[5], record[6], record[7]);
    std::printf("\tFLAGS: ");
    std::uint8_t flags = record[record_octet::flags];
    if (flags & record_flag::another_follows) std::printf("SEQmore ");
    if (flags & record_flag::continued) std::printf("SEGmore ");
    if (flags & record_flag::continuation) std::printf("SEGcont ");
    if (flags & record_flag::end_of_list) std::printf("BMReols ");
    std::printf("\n");
    const std::uint8_t* end = end_of_buffer(answer);
    int printed = 0;
    for (const std::uint8_t* at = answer.item; at < end && (*at & 0x7F) != 0;) {
        auto here = read_item(at, end);
        std::size_t size = here.kind == ItemAt::item ? 3 + here.found.length() : 1;
        if (here.kind == ItemAt::cut_short) size = static_cast<std::size_t>(end - at);
        for (std::size_t i = 0; i < size; ++i) {
            std::printf("%2x ", at[i]);
            if (here.kind != ItemAt::filler_octet && ++printed % 20 == 0) std::printf("\n");
        }
        at += size;
    }
    std::printf("\n");
}

}  // namespace kesta::cmd

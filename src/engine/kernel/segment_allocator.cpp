#include "engine/kernel/segment_allocator.h"

#include <fmt/printf.h>
#include <sanitizer/asan_interface.h>

#include <limits>
#include <new>

#include "engine/kernel/console.h"
#include "engine/kernel/linked_list.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/stop.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/kernel_memory.h"

namespace kesta::kernel {
namespace {

constexpr std::uint16_t area_magic = 0x8801;
constexpr std::uint16_t segment_magic = 0x8802;
constexpr std::uint16_t free_bit = 0x0001;
constexpr std::uint16_t class_bits = 0x0300;
constexpr std::uint16_t high_bits = 0xF000;
constexpr std::uint16_t flag_bits = 0x03FF;
constexpr std::uint32_t granule = 8;
constexpr std::size_t page_size = 4096;
/// The most one allocation may ask for: its granules and both headers still fit an area whose size is 32 bits.
constexpr std::uint32_t largest_request = std::numeric_limits<std::uint32_t>::max() - 2 * page_size;

struct Segment;

/// The header of a page area.
struct alignas(16) PageArea {
    std::uint16_t magic;
    std::uint16_t memory_class;
    std::uint32_t size;  ///< Octets behind this header.
    PageArea* previous;
    PageArea* next;
    Segment* first_segment;
    Segment* last_segment;
};

/// The header in front of the memory of one segment.
struct Segment {
    std::uint16_t magic;
    std::uint16_t flags;  ///< Memory class, plus `free_bit` while free.
    std::uint32_t size;   ///< Octets behind this header.
    Segment* previous;    ///< Links in the free or the used list.
    Segment* next;
    PageArea* area;
    Segment* next_in_area;  ///< Neighbours in address order.
    Segment* previous_in_area;

    std::uint8_t* memory() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(Segment); }
    bool is_free() const { return (flags & free_bit) != 0; }
};

constexpr std::uint32_t header = sizeof(Segment);

LinkedList<PageArea, &PageArea::next, &PageArea::previous> areas;
/// Free and used segments, each on one of the two lists.
using SegmentList = LinkedList<Segment, &Segment::next, &Segment::previous>;
SegmentList free_segments;
SegmentList used_segments;

// Under the address sanitizer, headers are addressable only while an operation of the allocator runs.
#if defined(__SANITIZE_ADDRESS__)
int operations_running = 0;

template <class Action>
void each_header(Action action) {
    for (PageArea* area = areas.head; area != nullptr;) {
        ASAN_UNPOISON_MEMORY_REGION(area, sizeof(PageArea));
        for (Segment* segment = area->first_segment; segment != nullptr;) {
            ASAN_UNPOISON_MEMORY_REGION(segment, sizeof(Segment));
            Segment* next = segment->next_in_area;
            action(segment, sizeof(Segment));
            segment = next;
        }
        PageArea* next = area->next;
        action(area, sizeof(PageArea));
        area = next;
    }
}
#endif

/// Keeps every header addressable for the length of one operation.
class HeaderAccess {
public:
    HeaderAccess() {
#if defined(__SANITIZE_ADDRESS__)
        if (operations_running++ == 0) each_header([](void*, std::size_t) {});
#endif
    }
    ~HeaderAccess() {
#if defined(__SANITIZE_ADDRESS__)
        if (--operations_running == 0)
            each_header([](void* at, std::size_t size) { ASAN_POISON_MEMORY_REGION(at, size); });
#endif
    }
    HeaderAccess(const HeaderAccess&) = delete;
    HeaderAccess& operator=(const HeaderAccess&) = delete;
};

void make_unaddressable(void* at, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(at, size);
}
void make_addressable(void* at, std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(at, size);
}

[[noreturn]] void area_fault(const Segment& segment) {
    internal_fault(fmt::sprintf("DOM memory error (block:%x)", reinterpret_cast<std::uintptr_t>(segment.area)));
}

void check_area(const Segment& segment) {
    if (segment.area == nullptr || segment.area->magic != area_magic) area_fault(segment);
}

/// Places `segment` in its area's address order right behind `before`.
void OsiLinkBseg(Segment& segment, Segment& before) {
    check_area(before);
    segment.previous_in_area = &before;
    segment.next_in_area = before.next_in_area;
    (before.next_in_area != nullptr ? before.next_in_area->previous_in_area : before.area->last_segment) = &segment;
    before.next_in_area = &segment;
}

void OsiUnlinkBseg(Segment& segment) {
    check_area(segment);
    PageArea& area = *segment.area;
    (segment.previous_in_area != nullptr ? segment.previous_in_area->next_in_area : area.first_segment) =
        segment.next_in_area;
    (segment.next_in_area != nullptr ? segment.next_in_area->previous_in_area : area.last_segment) =
        segment.previous_in_area;
}

/// The smallest free segment of the class with room for `size` octets, the first of equal ones, taken off the free
/// list; null when there is none.
Segment* OsiGetFreeSeg(std::uint32_t size, std::uint16_t memory_class) {
    const std::uint16_t wanted = (memory_class & class_bits) | free_bit;
    Segment* best = nullptr;
    for (Segment* segment = free_segments.head; segment != nullptr; segment = segment->next) {
        if (segment->size >= size && (segment->flags & flag_bits) == wanted &&
            (best == nullptr || segment->size < best->size)) {
            best = segment;
        }
    }
    if (best != nullptr) free_segments.unlink(*best);
    return best;
}

void* OsiMemAlloc(std::size_t size) {
    return streams::kmem_alloc(size, streams::KM_NOSLEEP);
}
void OsiMemFree(void* memory, std::size_t size) {
    streams::kmem_free(memory, size);
}

/// A new page area for at least `size` octets, whose one segment is returned, in use.
Segment* OsiCreateSeg(std::uint32_t size, std::uint16_t memory_class) {
    std::size_t pages = (size + sizeof(PageArea) + header + page_size - 1) / page_size;
    std::size_t length = pages * page_size;
    void* memory = OsiMemAlloc(length);
    if (memory == nullptr) return nullptr;
    make_unaddressable(memory, length);
    make_addressable(memory, sizeof(PageArea) + sizeof(Segment));
    auto* area = new (memory) PageArea{area_magic, memory_class, static_cast<std::uint32_t>(length - sizeof(PageArea))};
    auto* segment = new (static_cast<std::uint8_t*>(memory) + sizeof(PageArea))
        Segment{segment_magic, memory_class, static_cast<std::uint32_t>(area->size - header)};
    segment->area = area;
    area->first_segment = area->last_segment = segment;
    areas.append(*area);
    return segment;
}

/// Takes `size` octets of a segment, leaving what is left behind them as a free segment when it can hold a header
/// and a granule.
void OsiGetSeg(Segment& segment, std::uint32_t size) {
    check_area(segment);
    if (segment.size < size) {
        internal_fault(fmt::sprintf("DOM panic (seg:%x seg->s_size:%x nbyte:%x)",
                                    reinterpret_cast<std::uintptr_t>(&segment), segment.size, size));
    }
    if (segment.size >= size + header + granule) {
        std::uint8_t* place = segment.memory() + size;
        make_addressable(place, sizeof(Segment));
        auto* rest =
            new (place) Segment{segment_magic, static_cast<std::uint16_t>(segment.area->memory_class | free_bit),
                                segment.size - size - header};
        rest->area = segment.area;
        free_segments.append(*rest);
        OsiLinkBseg(*rest, segment);
        segment.size = size;
    }
    segment.flags &= static_cast<std::uint16_t>(~free_bit);
    used_segments.append(segment);
}

/// Gives a segment back, merging it with free neighbours; an area left with nothing in use goes to the kernel.
void OsiFreeSeg(Segment& segment) {
    if (segment.area == nullptr || segment.area->magic != area_magic) {
        internal_fault(fmt::sprintf(
            "DOM segmentation fault (seg:%x block:%x[magic:%x])", reinterpret_cast<std::uintptr_t>(&segment),
            reinterpret_cast<std::uintptr_t>(segment.area), segment.area != nullptr ? segment.area->magic : 0));
    }
    if (segment.magic != segment_magic || segment.is_free()) {
        internal_fault(fmt::sprintf("DOM segmentation error (seg:%x[magic:%x flags:%x])",
                                    reinterpret_cast<std::uintptr_t>(&segment), segment.magic, segment.flags));
    }
    used_segments.unlink(segment);

    Segment* freed = &segment;
    bool merged_backward = false;
    if (Segment* before = segment.previous_in_area; before != nullptr && before->is_free()) {
        before->size += segment.size + header;
        OsiUnlinkBseg(segment);
        segment.magic = 0;  // so that freeing it again is caught
        freed = before;
        merged_backward = true;
    }
    if (Segment* after = freed->next_in_area; after != nullptr && after->is_free()) {
        freed->size += after->size + header;
        free_segments.unlink(*after);
        OsiUnlinkBseg(*after);
        after->magic = 0;
    }

    PageArea& area = *freed->area;
    if (area.first_segment != freed || area.last_segment != freed) {
        if (!merged_backward) {
            freed->flags |= free_bit;
            free_segments.append(*freed);
        }
        make_unaddressable(freed->memory(), freed->size);
        return;
    }
    if (merged_backward) free_segments.unlink(*freed);
    OsiUnlinkBseg(*freed);
    areas.unlink(area);
    std::size_t length = area.size + sizeof(PageArea);
    make_addressable(&area, length);
    OsiMemFree(&area, length);
}

Segment& segment_of(const void* memory) {
    return *reinterpret_cast<Segment*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(memory)) - header);
}

}  // namespace

void* OsiMalloc(std::uint32_t size, MemoryClass memory_class, std::uint16_t) {
    if (size > largest_request || streams::allocation_fails(streams::Allocator::sub_allocation)) return nullptr;
    HeaderAccess access;
    const std::uint32_t granted = size / granule * granule + granule;
    const auto class_word = static_cast<std::uint16_t>(memory_class);
    Segment* segment = OsiGetFreeSeg(granted, class_word);
    if (segment == nullptr) segment = OsiCreateSeg(granted, class_word);
    if (segment == nullptr) return nullptr;
    OsiGetSeg(*segment, granted);
    // What was asked for, and one more octet, as promised; the rest of the granule stays unaddressable.
    make_addressable(segment->memory(), size + 1);
    return segment->memory();
}

void* OsiMcalloc(std::uint32_t size, MemoryClass memory_class, std::uint16_t from_block) {
    void* memory = OsiMalloc(size, memory_class, from_block);
    if (memory != nullptr) Xosipad(0, memory, static_cast<std::int32_t>(size));
    return memory;
}

void OsiMfree(void* memory) {
    HeaderAccess access;
    if (memory == nullptr || segment_of(memory).magic != segment_magic) {
        internal_fault(fmt::sprintf("DOM segmentation violation [seg:%x magic:%x]",
                                    reinterpret_cast<std::uintptr_t>(memory) - header,
                                    memory != nullptr ? segment_of(memory).magic : 0));
    }
    OsiFreeSeg(segment_of(memory));
}

void OsiMtfree(std::uint16_t mask) {
    HeaderAccess access;
    for (Segment* segment = used_segments.head; segment != nullptr;) {
        Segment* next = segment->next;
        bool class_matches = (mask & class_bits) == 0 || (mask & class_bits) == (segment->flags & class_bits);
        bool high_matches = (mask & high_bits) == 0 || (mask & high_bits) == (segment->flags & high_bits);
        if (class_matches && high_matches) OsiFreeSeg(*segment);
        segment = next;
    }
}

SegmentCensus segment_census() {
    HeaderAccess access;
    SegmentCensus census;
    for (PageArea* area = areas.head; area != nullptr; area = area->next) ++census.page_areas;
    for (Segment* segment = free_segments.head; segment != nullptr; segment = segment->next) ++census.free_segments;
    for (Segment* segment = used_segments.head; segment != nullptr; segment = segment->next) ++census.used_segments;
    return census;
}

std::uint32_t segment_size(const void* memory) {
    HeaderAccess access;
    return segment_of(memory).size;
}

void reset_segment_lists() {
    areas = {};
    free_segments = {};
    used_segments = {};
}

}  // namespace kesta::kernel

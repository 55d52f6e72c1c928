// DOM memory: a segment allocator on whole pages of kernel memory for what the engine allocates at run time besides
// its buffers and interactions: channels, contexts, their tables, SAP entries, element pools, counter blocks, the PDU
// work area, the operator's blocks and routing tables.
//
// A page area starts with a header and is tiled by segments, each a header in front of the memory handed out.
// Memory is handed out in 8-octet granules from the best-fitting free segment of the same memory class; freed
// neighbours merge at once, and an area with nothing in use goes back to the kernel. Nothing here ever waits.
//
// Under the address sanitizer the headers, free segments and the slack behind each allocation are unaddressable,
// so that an overrun is caught where it happens rather than hidden in the allocator's own memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesta::kernel {

/// Memory classes of DOM memory. The two never share a page area.
enum class MemoryClass : std::uint16_t {
    tables = 0x0100,      ///< The PDU work area, SAP entries, element pools, operator blocks, routing tables.
    connections = 0x0200  ///< Channels, contexts, channel and context tables, counter blocks.
};

/// At least `size` + 1 octets of DOM memory of the class, contents undefined; null when memory is short.
/// `from_block` is always 1: the memory is cut from a page area.
void* OsiMalloc(std::uint32_t size, MemoryClass memory_class, std::uint16_t from_block = 1);
/// The same, with `size` octets cleared.
void* OsiMcalloc(std::uint32_t size, MemoryClass memory_class, std::uint16_t from_block = 1);
/// Returns memory from `OsiMalloc` or `OsiMcalloc`.
void OsiMfree(void* memory);
/// Frees every segment in use whose class bits (0x0300) and high bits (0xF000) match those of the mask that are set;
/// mask 0 frees all.
void OsiMtfree(std::uint16_t mask);

/// What the allocator holds now; tests use it to see that nothing leaked.
struct SegmentCensus {
    std::size_t page_areas = 0;
    std::size_t free_segments = 0;
    std::size_t used_segments = 0;
    friend bool operator==(const SegmentCensus&, const SegmentCensus&) = default;
};
SegmentCensus segment_census();

/// The octets a segment in use holds behind its header, for `memory` from `OsiMalloc`.
std::uint32_t segment_size(const void* memory);

/// Forgets every list without touching memory: the state at module load.
void reset_segment_lists();

}  // namespace kesta::kernel

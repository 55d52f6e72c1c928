// The decoder's calls into the entity it runs for (the current entity `GLP`), through the entity's spec hook:
// decoder exits, which inspect a value right after it is decoded and may refuse it, and the memory request, which
// supplies the elements of linked SEQUENCE OF and SET OF values in the record form.
//
// A hook must not call the decoder: only the decoder's output state is kept across the call.
#pragma once

#include <cstdint>

namespace kesta::asn1 {

/// The spec hook code of the memory request; exit n has code `memory_request` + n.
inline constexpr int memory_request = 50;

/// The parameter block handed to the spec hook.
struct AsnSpecBlock {
    /// 0 on entry. An exit sets it non-zero to refuse the value; the memory request leaves it 0 when it delivered.
    std::int32_t sbanswer = 0;
    /// Exit: the row's value place. Memory request: the address of the pointer that receives the memory.
    void* sbdata = nullptr;
    /// Exit: the row number. Memory request: the number of bytes wanted, which come zero-filled.
    std::uint32_t sbnumber = 0;
};

/// Calls exit `exit` of the current entity for `row`, whose value lies at `place`; the hook's answer (0 accepts).
std::int32_t Xasnexit(std::uint32_t exit, void* place, std::uint32_t row);

/// Asks the current entity for `size` bytes of zero-filled memory, stored through `pointer`; 0 when delivered.
std::int32_t Xasnallocmem(void** pointer, std::uint32_t size);

/// The current entity's trace flag, which decides whether the decoder writes its dump; read at every point where
/// the dump would be written, so that a change takes effect at once. Null when no entity is current.
const std::int16_t* entity_trace_flag();

}  // namespace kesta::asn1

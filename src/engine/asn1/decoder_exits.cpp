#include "engine/asn1/decoder_exits.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"

namespace kesta::asn1 {
namespace {

/// Calls the current entity's spec hook; an entity without one refuses.
std::int32_t call_spec_hook(int code, AsnSpecBlock& block) {
    auto* entity = kernel::GLP;
    if (entity == nullptr || entity->spec == nullptr) return 1;
    entity->spec(code, &block);
    return block.sbanswer;
}

}  // namespace

std::int32_t Xasnexit(std::uint32_t exit, void* place, std::uint32_t row) {
    AsnSpecBlock block{.sbanswer = 0, .sbdata = place, .sbnumber = row};
    return call_spec_hook(memory_request + static_cast<int>(exit), block);
}

std::int32_t Xasnallocmem(void** pointer, std::uint32_t size) {
    AsnSpecBlock block{.sbanswer = 0, .sbdata = pointer, .sbnumber = size};
    return call_spec_hook(memory_request, block);
}

const std::int16_t* entity_trace_flag() {
    return kernel::GLP != nullptr ? &kernel::GLP->trace : nullptr;
}

}  // namespace kesta::asn1

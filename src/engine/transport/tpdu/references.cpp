#include "engine/transport/tpdu/references.h"

namespace kesta::transport {

OctetSpan whole_parameters(OctetSpan parameters, std::size_t limit) {
    std::size_t kept = 0;
    while (kept + 2 <= parameters.size()) {
        const std::size_t next = kept + 2 + parameters[kept + 1];
        if (next > parameters.size() || next > limit) break;
        kept = next;
    }
    return parameters.first(kept);
}

}  // namespace kesta::transport

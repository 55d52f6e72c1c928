// Feeds arbitrary mount requests, as users' binds carry them, to the SAP table of the configured stack: every mount
// that succeeds is taken back, and the table must then hold no dynamic SAP.
#include <cstdlib>
#include <deque>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/sap_table.h"

namespace {

using namespace kesta::kernel;

/// The marked SAPs of the default tree that a user mounts on.
constexpr std::array<int, 8> templates{53, 60, 61, 135, 153, 160, 200, 253};

struct Engine {
    std::deque<lecb> entities;
    std::deque<ConfigurationHead> configurations;

    Engine() {
        KmxInitMem();
        for (const EntityConfiguration& configuration : configured_entities) {
            lecb& entity = entities.emplace_back();
            configure(entity, configuration);
            entity.configuration = &configurations.emplace_back();
            if (entities.size() > 1) entities[entities.size() - 2].next = &entity;
        }
        GCB.first_entity = &entities.front();
        GCB.upper_boundary = &entities.back();
        install_default_sap_tree();
        osiinit();
    }
    ~Engine() {
        release_engine_tables();
        reset_sap_table();
        OsiRelMem();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Engine engine;
    if (size == 0) return 0;
    const int template_index = templates[data[0] % templates.size()];
    const int mode = (data[0] >> 4) % 3;
    const kesta::OctetSpan request{data + 1, size - 1};
    std::vector<int> mounted;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int result = SapLMount(template_index, mode, request);
        if (result >= 0) mounted.push_back(result);
    }
    for (const int index : mounted) SapUmount(index, true);
    const DynamicSapCensus census = dynamic_sap_census();
    if (census.free != census.records) std::abort();
    return 0;
}

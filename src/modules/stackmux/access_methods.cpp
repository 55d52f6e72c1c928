#include "modules/stackmux/access_methods.h"

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

std::array<const AccessMethodDesc*, OsiLamMax> dscamtab{};
std::array<LowerSaps, OsiLamMax> chains{};
/// The SAP after each one in its method's chain of lower SAPs.
std::array<std::int16_t, kernel::sap_table_size> next_lower{};

bool in_range(int number) {
    return number >= 0 && number < OsiLamMax;
}

void warn(std::string_view format, auto... arguments) {
    streams::cmn_err(streams::CE_WARN, format, arguments...);
}

/// The faults of a SAP offered to users (user `LE_80`, not a root).
int check_user_sap(const kernel::SapEntry& sap, int index) {
    const int number = sap.service;
    if (number >= OsiServMax) {
        warn("Service(%d) undefined [sap(%d)]", number, index);
        return 1;
    }
    const ServiceDesc* service = service_desc(number);
    if (service == nullptr) {
        warn("Service(%d) not supported [sap:%d]", number, index);
        return 1;
    }
    switch (sap.upper_access) {
    case kernel::upper_access::programming_interface:
        if (service->down_event_rows != 0) return 0;
        break;
    case kernel::upper_access::service_routine:
        if (service->tpi_family != 0) return 0;
        warn("HAM(%d) not supported [sap:%d serv:%d]", sap.upper_access, index, number);
        return 1;
    default: break;
    }
    warn("HAM(%d) not supported [sap:%d]", sap.upper_access, index);
    return 1;
}

void chain_lower_sap(int method, int index) {
    LowerSaps& chain = chains[static_cast<std::size_t>(method)];
    next_lower[static_cast<std::size_t>(index)] = -1;
    if (chain.last >= 0) next_lower[static_cast<std::size_t>(chain.last)] = static_cast<std::int16_t>(index);
    if (chain.first < 0) chain.first = static_cast<std::int16_t>(index);
    chain.last = static_cast<std::int16_t>(index);
    ++chain.count;
}

/// The faults of a SAP provided by `LE_0`.
int check_lower_sap(const kernel::SapEntry& sap, int index) {
    if (access_method_desc(sap.lower_access) == nullptr) {
        warn("LAM(%d) not supported [sap:%d]", sap.lower_access, index);
        return 1;
    }
    if (sap.state == kernel::sap_state::root) chain_lower_sap(sap.lower_access, index);
    return 0;
}

bool is_entity(const kernel::lecb* entity, int number) {
    return entity != nullptr && entity->entity_number == number;
}

}  // namespace

void install_access_method(int number, const AccessMethodDesc* method) {
    dscamtab.at(static_cast<std::size_t>(number)) = method;
}

const AccessMethodDesc* access_method_desc(int number) {
    return in_range(number) ? dscamtab[static_cast<std::size_t>(number)] : nullptr;
}

const LowerSaps& lower_saps(int number) {
    static const LowerSaps none{};
    return in_range(number) ? chains[static_cast<std::size_t>(number)] : none;
}

int first_lower_sap(int number) {
    return lower_saps(number).first;
}

bool method_has_sap(int number) {
    for (int index = 0; index <= kernel::sapnb; ++index) {
        const kernel::SapEntry* sap = kernel::sap_at(index);
        if (sap != nullptr && sap->lower_access == number && sap->provider == kernel::GCB.first_entity) return true;
    }
    return false;
}

int OsiInitAndCheck() {
    int faults = 0;
    for (int index = 0; index <= kernel::sapnb; ++index) {
        const kernel::SapEntry* sap = kernel::sap_at(index);
        if (sap == nullptr) continue;
        int sap_faults = 0;
        if (is_entity(sap->user, kernel::entity_number::upper_boundary) && sap->state != kernel::sap_state::root)
            sap_faults += check_user_sap(*sap, index);
        if (is_entity(sap->provider, kernel::entity_number::lower_boundary)) sap_faults += check_lower_sap(*sap, index);
        if (sap_faults != 0) ++faults;
    }
    for (int method = 0; method < OsiLamMax; ++method) {
        if (dscamtab[static_cast<std::size_t>(method)] == nullptr || chains[static_cast<std::size_t>(method)].count)
            continue;
        warn("LAM(%d) has no lower SAP", method);
        ++faults;
    }
    return -faults;
}

void forget_lower_saps() {
    chains = {};
}

}  // namespace kesta::stackmux

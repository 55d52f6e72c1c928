#include "engine/kernel/environment.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

const AccessMethodOperations* operations_of(int access_method) {
    return driver.access_method != nullptr ? driver.access_method(access_method) : nullptr;
}

/// Makes the SAP and its access method current and calls the operation `pick` chooses, when there is one. They are
/// made current either way, so that what follows sees the last SAP walked whichever methods have the operation.
template <class Pick>
void call_access_method(int sap_index, int access_method, Pick pick) {
    GSAP = sap_index;
    GAM = access_method;
    const AccessMethodOperations* operations = operations_of(access_method);
    if (operations == nullptr) return;
    if (void (*operation)() = pick(*operations); operation != nullptr) operation();
}

bool served_by_lower_boundary(const SapEntry& sap) {
    return sap.provider != nullptr && sap.provider->entity_number == 0;
}

/// Calls `pick`'s operation for every SAP of the lower boundary that is a root SAP (or that is not), in index order;
/// only for those of one access method when `only` is given.
template <class Pick>
void each_lower_sap(bool roots, Pick pick, int only = access_method::none) {
    for (int index = 0; index <= sapnb; ++index) {
        SapEntry* sap = sap_at(index);
        if (sap == nullptr || !served_by_lower_boundary(*sap) || (sap->state == sap_state::root) != roots) continue;
        if (only != access_method::none && sap->lower_access != only) continue;
        call_access_method(index, sap->lower_access, pick);
    }
}

/// Whether the configuration was checked and the lower access methods switched on since the module was loaded. Done
/// twice, the check would chain the root SAPs again and the LAN method would find a second LAN SAP, so a later start
/// of the lower boundary (the operator's "on" after its "off") only reopens the timer, the one method a stop closes.
bool lower_methods_on = false;

}  // namespace

LowerConnection& lower_connection(xcb& context) {
    return *reinterpret_cast<LowerConnection*>(reinterpret_cast<std::uint8_t*>(&context) + sizeof(xcb));
}

void procih() {
    HILIGIP = GIP;
}
void inhshow() {}
int inhspec(int code, void*) {
    return code;
}

void procib() {
    HILIGIP = GIP;
}

void inlshow() {
    if (GCCP == nullptr) return;
    LowerConnection& connection = lower_connection(*static_cast<xcb*>(GCCP));
    call_access_method(connection.sap_index, connection.access_method,
                       [](const AccessMethodOperations& operations) { return operations.show; });
}

void inlerr() {
    SapEntry* sap = sap_at(GSAP);
    if (sap == nullptr) return;
    call_access_method(GSAP, sap->lower_access,
                       [](const AccessMethodOperations& operations) { return operations.error; });
}

int inlspec(int code, void*) {
    if (code == spec_code::start && lower_methods_on) {
        each_lower_sap(
            true, [](const AccessMethodOperations& operations) { return operations.open; }, access_method::timer);
    } else if (code == spec_code::start) {
        if (driver.check_configuration != nullptr && driver.check_configuration() < 0) {
            osiexit(stop::inconsistent_configuration);
        }
        OsiLienOn();
        lower_methods_on = engine_started();
    } else if (code == spec_code::stop) {
        OsiLienOff(0);
    }
    return code;
}

void forget_lower_methods() {
    lower_methods_on = false;
}

void OsiLienOn() {
    if (!engine_started()) return;
    each_lower_sap(true, [](const AccessMethodOperations& operations) { return operations.open; });
    each_lower_sap(false, [](const AccessMethodOperations& operations) { return operations.on; });
}

void OsiLienOff(int) {
    each_lower_sap(false, [](const AccessMethodOperations& operations) { return operations.off; });
    each_lower_sap(true, [](const AccessMethodOperations& operations) { return operations.close; });
}

}  // namespace kesta::kernel

/*
 * Builds the hosted engine out of statically held entities and takes it apart again. Assembly
 * resets the control block, gives each entity its configuration, chains the entities through their
 * `next` links, then fills the kernel's table of driver operations and runs the SAP tree
 * installer. Teardown walks that same chain to release contexts and channels before it clears the
 * shared tables and the kernel's current pointers. The installer and the reference source are
 * replaceable pointers read during assembly, so a replacement changes nothing in an engine already
 * built.
 */
#include "modules/stackmux/engine_assembly.h"

#include <chrono>
#include <initializer_list>

#include "engine/admin/administration.h"
#include "engine/admin/binary_commands.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/network/circuits/carrier.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/network/cons/context.h"
#include "engine/network/cons/entity.h"
#include "engine/network/cons/esis_routes.h"
#include "engine/network/esis/clnp_routing.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/interface_trace.h"
#include "engine/session/context.h"
#include "engine/session/entity.h"
#include "engine/session/trace.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"
#include "engine/transport/cons/configuration.h"
#include "engine/transport/cons/entity.h"
#include "modules/stackmux/access/lan_lam.h"
#include "modules/stackmux/access/loopback_lam.h"
#include "modules/stackmux/access/rfc1006_lam.h"
#include "modules/stackmux/access/x25_lam.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/engine_lock.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/host/export/module_export.h"

// Switches read when the engine is assembled. 1: DT PDUs between the echo selectors 30 and 31 carry the short-term
// echo of RFC 1139.
KESTA_MODULE_VARIABLE(Osi_RFC1139_Supported, 1, 0, 1)
// 1: every CR over the connection-mode network service carries the priority parameter (code 0x87) and the
// user's extra CR parameters; 0: none does.
KESTA_MODULE_VARIABLE(StackmuxSendPrio, 1, 0, 1)

namespace kesta::stackmux {
namespace {

using kernel::lecb;

// Neither pointer is ever null, because the setters below put the default back when they are given
// null; assembly therefore calls both unchecked.
SapTreeInstaller sap_tree = kernel::install_default_sap_tree;
ReferenceStart reference_start = clock_reference_start;

// An entity together with the configuration head that its `configuration` pointer refers to.
// `make_entity` aims that pointer at the member beside it, so a copy made afterwards would still
// point into the original.
struct BoundaryEntity {
    lecb entity;
    kernel::ConfigurationHead configuration;
};
// These objects have static storage because the chain in `GCB` keeps their addresses after
// assembly returns.
BoundaryEntity lower_boundary;
BoundaryEntity upper_boundary;
lecb cons_entity;
lecb transport_entity;
lecb class4_entity;
lecb session_entity;
lecb presentation_entity;

const kernel::EntityConfiguration& configuration_of(std::int16_t number) {
    for (const auto& configuration : kernel::configured_entities)
        if (configuration.number == number) return configuration;
    // A number that is not configured yields the first row, not an error.
    return kernel::configured_entities.front();
}

void make_entity(BoundaryEntity& boundary, std::int16_t number, kernel::ContextKind contexts) {
    boundary = BoundaryEntity{};
    // Taken by value, so that the context kind set next stays with this entity and leaves the
    // shared row as it was.
    kernel::EntityConfiguration configuration = configuration_of(number);
    configuration.context_kind = contexts;
    kernel::configure(boundary.entity, configuration);
    // `act_for_users` and `act_for_lower_streams` load `GDCP` from this pointer whenever they make
    // a boundary entity current.
    boundary.entity.configuration = &boundary.configuration;
}

/// The connection-mode network entity over X.25, which routes its calls through its ES-IS tables.
void make_cons_entity() {
    // Blanked first because the object outlives each engine: teardown leaves its old `next` link
    // in place.
    cons_entity = lecb{};
    kernel::configure(cons_entity, cons::cons_entity_configuration());
    cons::CD_30.restore_defaults();
    cons::attach_cons_entity(cons_entity);
    cons::set_route_source(&cons::esis_routes());
}

/// The transport entity over the connection-mode network service: classes 0, 2, 3 and 4.
void make_transport_entity(std::uint32_t references_from) {
    transport_entity = lecb{};
    kernel::configure(transport_entity, transport::cons::transport_entity_configuration());
    transport::cons::CD_40.restore_defaults(references_from);
    transport::cons::send_priority = StackmuxSendPrio != 0;
    transport::cons::attach_transport_entity(transport_entity);
}

/// The class 4 transport entity over the connectionless network service, with CLNP and ES-IS inside it.
void make_class4_entity(std::uint32_t references_from) {
    class4_entity = lecb{};
    kernel::configure(class4_entity, transport::class4::class4_entity_configuration());
    transport::class4::CD_41.restore_defaults(references_from);
    network::circuits::attach_carrier();
    transport::class4::attach_class4_entity(class4_entity);
    network::clnp::attach_clnp({Osi_RFC1139_Supported == 1});
    network::esis::attach_esis_routing();
}

void make_session_entity() {
    session_entity = lecb{};
    kernel::configure(session_entity, session::session_entity_configuration());
    session::CD_50.restore_defaults();
    session::attach_session_entity(session_entity);
}

void make_presentation_entity() {
    presentation_entity = lecb{};
    kernel::configure(presentation_entity, presentation::presentation_entity_configuration());
    presentation::CD_60.restore_defaults();
    presentation::attach_presentation_entity(presentation_entity);
    presentation::session_rows = session::ssitf;
}

/// Chains the assembled entities in the order of the configured entities, lowest first.
void link_entities(std::initializer_list<lecb*> assembled) {
    // `link` is the address of the pointer to fill next: first the list head, then the `next` of
    // the entity just placed. The outer loop decides the order, so the order of the arguments does
    // not matter. If 1, 2 and 3 were configured and entities 3 and 1 passed in, 1 would be placed
    // first, 2 would match nothing, and 3 would follow 1. An entity whose number is not configured
    // stays off the chain.
    lecb** link = &kernel::GCB.first_entity;
    for (const auto& configuration : kernel::configured_entities) {
        for (lecb* entity : assembled) {
            if (entity->entity_number != configuration.number) continue;
            *link = entity;
            link = &entity->next;
        }
    }
    *link = nullptr;
}

// Gives the kernel just the engine's part of a method's descriptor, or null when the number has
// none.
const kernel::AccessMethodOperations* engine_operations(int number) {
    const AccessMethodDesc* method = access_method_desc(number);
    return method != nullptr ? &method->engine : nullptr;
}

/// Puts the methods whose presence depends on the SAP table in place, then checks the table against them.
int check_lower_methods() {
    install_loopback_if_configured();
    install_x25_if_configured();
    install_lan_if_configured();
    return check_with_rfc1006();
}

// `type` is a device type, the same key by which the stream entries look up an interface's
// operations.
kernel::TerminateOperation terminate_operation(std::uint16_t type) {
    return PreHiamTab(type).terminate;
}

}  // namespace

// Null brings the default tree back. SAPs already installed stay until the next assembly.
void use_sap_tree(SapTreeInstaller installer) {
    sap_tree = installer != nullptr ? installer : kernel::install_default_sap_tree;
}

void use_reference_start(ReferenceStart source) {
    reference_start = source != nullptr ? source : clock_reference_start;
}

std::uint32_t clock_reference_start() {
    // The finalizer of the SplitMix64 generator: every bit of the reading reaches the low bits of the result, so a
    // clock that counts in microseconds still gives all 32 values of the counter's five bits.
    constexpr std::uint64_t first_multiplier = 0xBF58476D1CE4E5B9;
    constexpr std::uint64_t second_multiplier = 0x94D049BB133111EB;
    auto stirred = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // The shift has to precede the multiplication, since a product's low bits depend on nothing
    // but the low bits of its factors. A reading in whole microseconds is a multiple of 1000,
    // which is 8 times 125, so its three lowest bits are zero and its five lowest could take just
    // 4 values unmixed. The products wrap modulo 2^64, which is defined for unsigned integers.
    stirred = (stirred ^ (stirred >> 30)) * first_multiplier;
    stirred = (stirred ^ (stirred >> 27)) * second_multiplier;
    // The cast keeps the low 32 bits, into which the last shift has folded bits 31 to 62.
    return static_cast<std::uint32_t>(stirred ^ (stirred >> 31));
}

void assemble_engine() {
    // Must come before the linking, which stores the list head in this block; a later reset would
    // lose the chain.
    kernel::GCB = kernel::EngineControl{};
    make_entity(lower_boundary, kernel::entity_number::lower_boundary, kernel::context_kind<Lctx>());
    lower_boundary.entity.event = kernel::procib;
    lower_boundary.entity.show = kernel::inlshow;
    lower_boundary.entity.error = kernel::inlerr;
    lower_boundary.entity.spec = kernel::inlspec;
    // The context kind has to be `AdmCb`: `OsiInitAdmCb` and the hang-up of users cast this
    // entity's contexts to that type without a check.
    make_entity(upper_boundary, kernel::entity_number::upper_boundary, kernel::context_kind<AdmCb>());
    upper_boundary.entity.event = kernel::procih;
    upper_boundary.entity.show = kernel::inhshow;
    upper_boundary.entity.spec = kernel::inhspec;
    make_cons_entity();
    // Read once, so that both transport entities start from the same value.
    const std::uint32_t references_from = reference_start();
    make_transport_entity(references_from);
    make_class4_entity(references_from);
    make_session_entity();
    make_presentation_entity();
    link_entities({&lower_boundary.entity, &cons_entity, &transport_entity, &class4_entity, &session_entity,
                   &presentation_entity, &upper_boundary.entity});
    // User streams reach their entity through this pointer, while lower streams take the head of
    // the chain.
    kernel::GCB.upper_boundary = &upper_boundary.entity;

    // The lock pair is recursive, so a kernel callback that takes it inside an entry just raises
    // the count.
    kernel::driver = kernel::DriverInterface{
        .access_method = engine_operations,
        .check_configuration = check_lower_methods,
        .close_rfc1006_channel = CloseRK6Chn,
        .run_engine = ActivateKesta,
        .terminate_operation = terminate_operation,
        .lock = kmx_lock,
        .unlock = kmx_unlock,
    };
    // The reset comes before the installer, which would otherwise add its SAPs to whatever the
    // table still held.
    kernel::reset_sap_table();
    sap_tree();
}

void disassemble_engine() {
    // NSDUs still being reassembled hold buffers of this engine's memory, which goes with it.
    network::clnp::clear_reassembly();
    network::esis::detach_esis_routing();
    // The walk needs the chain, so `GCB` is not reset until further down. Both inner loops end
    // because each release takes the head off the entity's list.
    for (lecb* entity = kernel::GCB.first_entity; entity != nullptr; entity = entity->next) {
        // Makes the entity being emptied the current one, as closing a stream does before it
        // releases its context.
        kernel::GLP = entity;
        while (kernel::xcb* context = entity->first_context) kernel::osirxcb(context);
        while (kernel::chcb* channel = entity->first_channel) kernel::release_channel(*channel);
    }
    // Both queues are emptied before `osiact` is called, so that it meets no work belonging to the
    // contexts just released.
    kernel::GCB.active = {};
    kernel::GCB.suspended = {};
    kernel::intcb* leaving = nullptr;
    int unused = 0;
    kernel::osiact(&leaving, &unused);
    network::circuits::detach_carrier();
    kernel::release_engine_tables();
    cons::esis_routes().clear();
    kernel::reset_sap_table();
    kernel::reset_timer_wheel();
    kernel::forget_lower_methods();
    admin::forget_sap_count();
    admin::reset_binary_tables();
    forget_lower_saps();
    // If the memory of a running engine survived, the first entry before the next start would find
    // the engine not started and note a stop that never happened.
    forget_engine_state();
    kernel::GCB = kernel::EngineControl{};
    // After the walk `GLP` still names the last entity visited, so it is cleared with the other
    // current pointers.
    kernel::GLP = nullptr;
    kernel::GIP = nullptr;
    kernel::GCP = nullptr;
    kernel::GCCP = nullptr;
    kernel::GDCP = nullptr;
    kernel::LPDUP = nullptr;
    // Cleared after the last kernel call here, so the releases above still find the driver's
    // operations.
    kernel::driver = kernel::DriverInterface{};
    // Left true, this flag would make the next lower read service declare a healthy engine
    // crashed.
    Osiactive = false;
}

}  // namespace kesta::stackmux

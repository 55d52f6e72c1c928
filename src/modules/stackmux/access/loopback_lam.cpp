#include "modules/stackmux/access/loopback_lam.h"

#include <array>
#include <memory>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_unitdata.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::stackmux {
namespace {

namespace sn = service::subnetwork_primitive;

/// The kind of a loop connection context, on the user side of the lower boundary.
constexpr std::int16_t loop_connection = 4;

/// Diagnostics of a refused SN-CONNECT request: no context at all, or no second one or no channel for it.
constexpr std::uint8_t no_context_diagnostic = 227;
constexpr std::uint8_t no_resources_diagnostic = 244;

/// The called address of every loop connection indication: length 2, type 2, no digits.
constexpr std::array<std::uint8_t, 4> loopfrna{2, 2, 0, 0};
/// The selector of the SAP whose unit data comes back.
constexpr std::array<std::uint8_t, 5> loop_address{4, 'L', 'O', 'O', 'P'};

/// What the method keeps in each of the two contexts of a loop connection. However the context ends, its channel
/// no longer names it, so that what still arrives there finds no connection, and the other side forgets it.
struct LoopRecord : InterfaceRecord {
    Lctx* owner = nullptr;
    kernel::chcb* channel = nullptr;
    Lctx* other = nullptr;

    ~LoopRecord() override;
};

LoopRecord& record_of(Lctx& context) {
    return static_cast<LoopRecord&>(*context.method);
}

LoopRecord::~LoopRecord() {
    if (channel != nullptr && channel->provider.context == owner)
        channel->provider.context = channel->provider.entity->configuration;
    if (other != nullptr) record_of(*other).other = nullptr;
}

void as_lower_boundary() {
    kernel::GLP = kernel::GCB.first_entity;
    kernel::GDCP = kernel::GLP != nullptr ? kernel::GLP->configuration : nullptr;
}

/// Takes a context reserved by `ositxcb` and makes it one side of a loop connection on the current SAP.
Lctx& take_context(kernel::chcb* channel) {
    auto& context = *static_cast<Lctx*>(kernel::osigxcb());
    context.connection.kind = loop_connection;
    context.set_sap(static_cast<std::int16_t>(kernel::GSAP));
    const kernel::SapEntry* sap = kernel::sap_at(kernel::GSAP);
    context.connection.access_method = sap != nullptr ? sap->lower_access : kernel::access_method::loopback;
    auto record = std::make_unique<LoopRecord>();
    record->owner = &context;
    record->channel = channel;
    context.method = std::move(record);
    return context;
}

void refuse_connection(kernel::chcb* caller, std::uint8_t diagnostic) {
    service::xsndis(caller, 0, diagnostic, service::absent_sn_address, {}, {}, sn::disconnect_indication);
}

void connect_request(kernel::intcb& request) {
    kernel::chcb* caller_channel = kernel::GCP;
    if (kernel::ositxcb() != 0) {
        refuse_connection(caller_channel, no_context_diagnostic);
        return;
    }
    Lctx& caller = take_context(caller_channel);
    kernel::osiconnect(&caller, caller_channel);
    if (kernel::ositxcb() != 0) {
        kernel::osirxcb(&caller);
        refuse_connection(caller_channel, no_resources_diagnostic);
        return;
    }
    Lctx& callee = take_context(nullptr);
    record_of(caller).other = &callee;
    record_of(callee).other = &caller;
    kernel::chcb* callee_channel = nullptr;
    if (kernel::osicreate(&callee, &callee_channel, kernel::SapSide::provider, kernel::GSAP) != 0) {
        kernel::osirxcb(&callee);
        kernel::osirxcb(&caller);
        refuse_connection(caller_channel, no_resources_diagnostic);
        return;
    }
    as_lower_boundary();
    record_of(callee).channel = callee_channel;
    const auto parameters = service::parameters_of<service::SnConnect>(request);
    service::xsncon(callee_channel, static_cast<std::uint32_t>(kernel::GSAP), service::sn_address(loopfrna.data()),
                    parameters.called, parameters.option, 0, parameters.size.value(), std::move(request.chain2),
                    std::move(request.chain1), sn::connect_indication);
}

/// Turns a request of an established loop connection around to the other side.
void mirror(Lctx& context, kernel::intcb& request) {
    LoopRecord& record = record_of(context);
    if (record.other == nullptr) return;
    Lctx& other = *record.other;
    kernel::chcb* channel = record_of(other).channel;
    switch (request.code_word()) {
    case sn::connect_response: {
        const auto parameters = service::parameters_of<service::SnConnect>(request);
        service::xsncon(channel, static_cast<std::uint32_t>(other.sap()), parameters.called, service::absent_sn_address,
                        parameters.option, 0, parameters.size.value(), std::move(request.chain2),
                        std::move(request.chain1), sn::connect_confirm);
        break;
    }
    case sn::data_request:
        kernel::xferb(channel, std::move(request.chain1), {}, request.parameters[0], sn::data_indication);
        break;
    case sn::ready_request: kernel::xfer(channel, 0, sn::ready_indication); break;
    case sn::expedited_request:
        kernel::xferb(channel, std::move(request.chain1), {}, 0, sn::expedited_indication);
        break;
    case sn::expedited_ready_request: kernel::xfer(channel, 0, sn::expedited_ready_indication); break;
    case sn::reset_request: service::xsnrst(channel, 0, 0, sn::reset_indication); break;
    case sn::reset_response: kernel::xfer(channel, 0, sn::reset_confirm); break;
    case sn::disconnect_request: {
        const auto parameters = service::parameters_of<service::SnDisconnect>(request);
        service::xsndis(channel, parameters.cause, parameters.diagnostic, parameters.responding,
                        std::move(request.chain2), std::move(request.chain1), sn::disconnect_indication);
        kernel::osirxcb(&other);
        kernel::osirxcb(&context);
        break;
    }
    default: break;
    }
}

/// Unit data from the SAP "LOOP" to the remote address "LOOP" comes back to the SAP of that selector, one
/// indication for each buffer of the chain.
void unitdata_request(kernel::intcb& request) {
    const auto parameters = service::parameters_of<service::NetworkUnitdata>(request);
    const std::uint8_t* remote = &parameters.remote.length;
    const int found = kernel::osibuild(kernel::kestaap(kernel::GSAP), remote);
    const std::uint8_t* own = kernel::nsapresolvess(kernel::GSAP) + 1;
    if (found < 0 || !kernel::Xosicmp(remote, loop_address.data()) || !kernel::Xosicmp(own, loop_address.data())) {
        kernel::osirelb(request.chain1);
        return;
    }
    as_lower_boundary();
    kernel::bcb* buffer = request.chain1.release();
    while (buffer != nullptr) {
        kernel::bcb* next = std::exchange(buffer->next, nullptr);
        service::xnudta(static_cast<std::uint32_t>(found), own, kernel::BufferChain{buffer}, 0,
                        service::clns_primitive::unitdata_indication, nullptr);
        buffer = next;
    }
}

}  // namespace

const AccessMethodDesc dscLOOP{
    .name = "LAM_LOOP",
    .down_interaction = OsiLoopBack,
};

void OsiLoopBack() {
    kernel::intcb& request = *kernel::GIP;
    as_lower_boundary();
    switch (request.code_word()) {
    case sn::connect_request: connect_request(request); break;
    case service::clns_primitive::unitdata_request: unitdata_request(request); break;
    default:
        if (Lctx* context = kernel::current_connection<Lctx>();
            context != nullptr && dynamic_cast<LoopRecord*>(context->method.get()) != nullptr)
            mirror(*context, request);
        break;
    }
    // What was not handed on is released here, not left to the interaction's recycling.
    kernel::osirelb(request.chain1);
    kernel::osirelb(request.chain2);
}

void install_loopback_if_configured() {
    const bool configured = method_has_sap(kernel::access_method::loopback);
    install_access_method(kernel::access_method::loopback, configured ? &dscLOOP : nullptr);
}

}  // namespace kesta::stackmux

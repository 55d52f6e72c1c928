#include "modules/stackmux/access/rfc1006_lam.h"

#include <memory>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/access/rfc1006/engine_side.h"
#include "modules/stackmux/access/rfc1006/tcp_queue.h"
#include "platform/host/export/module_export.h"

// The method's module variables, switches read when its first stream is linked: keep-alive on every TCP connection,
// the TPDU size a CR proposes and assumes, and the refusal of sizes above 2048.
KESTA_MODULE_VARIABLE(RFC1006_KeepAlive, 0, 0, 1)
KESTA_MODULE_VARIABLE(RK6_Strict_ISO8073_TpduSzCR, 1, 0, 1)
KESTA_MODULE_VARIABLE(RK6_PduSz_Refuse, 1, 0, 1)

namespace kesta::stackmux {
namespace {

/// What the method keeps of one lower stream.
struct Rk6Record : InterfaceRecord {
    rfc1006::QueueTcpStream stream;
    rfc1006::Rk6Context* context = nullptr;
};

rfc1006::EngineTransportUser engine_side;
std::unique_ptr<rfc1006::Rfc1006Method> method;

rfc1006::Rfc1006Method& the_method() {
    if (!method) {
        const rfc1006::MethodSettings settings{RFC1006_KeepAlive != 0,
                                               {RK6_Strict_ISO8073_TpduSzCR != 0, RK6_PduSz_Refuse != 0}};
        method = std::make_unique<rfc1006::Rfc1006Method>(settings, engine_side);
    }
    return *method;
}

Rk6Record* record_of(const Lctx* stream) {
    return stream != nullptr ? record_as<Rk6Record>(stream->method.get()) : nullptr;
}

rfc1006::Rk6Context* context_of(const Lctx* stream) {
    Rk6Record* record = record_of(stream);
    return record != nullptr ? record->context : nullptr;
}

/// `RK6DownInter`.
void down_interaction() {
    rfc1006::Rk6Context* context = context_of(kernel::current_connection<Lctx>());
    rfc1006::down_interaction(the_method(), context, *kernel::GIP, kernel::GCP, kernel::GSAP);
}

/// `RK6DownService`.
void lower_write_service(streams::Queue* queue) {
    if (rfc1006::Rk6Context* context = context_of(lower_block_of(queue))) {
        rfc1006::write_service(the_method(), *context, queue);
    } else {
        streams::flushq(queue, streams::FLUSHDATA);
    }
}

/// `RK6UpService`.
void lower_read_service(streams::Queue* queue) {
    Rk6Record* record = record_of(lower_block_of(queue));
    if (rfc1006::Rk6Context* context = record != nullptr ? record->context : nullptr) {
        rfc1006::read_service(the_method(), *context, record->stream, queue);
    } else {
        streams::flushq(queue, streams::FLUSHDATA);
    }
}

/// `RK6CTL_ALLOC_MOD`: the stream's connection context, on the method's first SAP.
int allocate(streams::Queue*, streams::Message&, Lctx& stream, OctetSpan prelink) {
    const auto block = read_record<messages::Rfc1006Prelink>(prelink);
    const int lower_sap = first_lower_sap(kernel::access_method::rfc1006);
    kernel::SapEntry* sap = kernel::sap_at(lower_sap);
    if (!block || sap == nullptr) return method_result::refused;  // no SAP of the method to carry connections
    auto record = std::make_unique<Rk6Record>();
    record->context = the_method().allocate(record->stream, rfc1006::link_settings(*block), lower_sap);
    if (record->context == nullptr) return method_result::refused;
    record->context->lower_context = &stream;
    stream.connection.kind = kernel::rfc1006_connection;
    stream.lower_sap_number = static_cast<std::uint16_t>(lower_sap);
    sap->provider_context = &stream;
    stream.method = std::move(record);
    return method_result::done;
}

int link(streams::Queue*, streams::Message&, Lctx& stream) {
    if (Rk6Record* record = record_of(&stream)) record->stream.attach(stream.lower_write_queue);
    return method_result::done;
}

/// `RK6I_UNLINK`: the context is reset and forgotten; the driver releases the lower context.
int unlink(streams::Queue*, streams::Message&, Lctx& stream) {
    if (rfc1006::Rk6Context* context = context_of(&stream)) the_method().unlink(*context);
    if (kernel::SapEntry* sap = kernel::sap_at(stream.lower_sap_number); sap && sap->provider_context == &stream)
        sap->provider_context = nullptr;
    stream.method.reset();
    return method_result::done;
}

}  // namespace

const AccessMethodDesc dscRK6{
    .name = "LAM_RK6",
    .down_interaction = down_interaction,
    .lower_write_service = lower_write_service,
    .lower_read_service = lower_read_service,
    .link = link,
    .unlink = unlink,
    .allocate = allocate,
};

int check_with_rfc1006() {
    install_access_method(kernel::access_method::rfc1006,
                          method_has_sap(kernel::access_method::rfc1006) ? &dscRK6 : nullptr);
    return OsiInitAndCheck();
}

void CloseRK6Chn(kernel::xcb* connection) {
    if (rfc1006::Rk6Context* context = context_of(static_cast<Lctx*>(connection)))
        the_method().channel_released(*context);
}

void forget_rfc1006_contexts() {
    install_access_method(kernel::access_method::rfc1006, nullptr);
    method.reset();
}

}  // namespace kesta::stackmux

#include "modules/stackmux/access/x25_lam.h"

#include <memory>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/subnetwork_trace.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/access/x25/npi_queue.h"
#include "modules/stackmux/access/x25/x25_method.h"
#include "modules/stackmux/control/operator_channel.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

/// The multiplexer's module id in the kernel's trace log, and the level of the method's lines.
constexpr std::uint16_t multiplexer_log_id = 1;
constexpr int trace_level = 9;

/// What the method keeps of one lower stream.
struct X25Record : InterfaceRecord {
    x25::QueueNpiStream* stream = nullptr;  ///< Owned by the circuit.
    x25::Circuit* circuit = nullptr;
};

void log_line(std::string_view line) {
    streams::strlog(multiplexer_log_id, 0, trace_level, streams::SL_ERROR | streams::SL_TRACE, "%s", line);
}

/// The error acknowledgements the method has no use for go to the operator, when its stream takes them.
bool to_operator(streams::Message& message) {
    streams::Queue* queue = OPRCB.block.read_queue;
    if (queue == nullptr || !streams::canputnext(queue)) return false;
    streams::putnext(queue, std::move(message));
    return true;
}

std::unique_ptr<x25::X25Method> method;

x25::X25Method& the_method() {
    return x25_method();
}

X25Record* record_of(const Lctx* stream) {
    return stream != nullptr ? record_as<X25Record>(stream->method.get()) : nullptr;
}

x25::Circuit* circuit_of(const Lctx* stream) {
    X25Record* record = record_of(stream);
    return record != nullptr ? record->circuit : nullptr;
}

/// `npidown`.
void down_interaction() {
    x25::Circuit* circuit = the_method().circuit_of(kernel::GCCP);
    the_method().down(*kernel::GIP, kernel::GCP, kernel::GSAP, circuit);
}

/// `NpiDwSrv`.
void lower_write_service(streams::Queue* queue) {
    if (x25::Circuit* circuit = circuit_of(lower_block_of(queue))) {
        the_method().write_service(*circuit);
    } else {
        streams::flushq(queue, streams::FLUSHDATA);
    }
}

/// `NsuSrvNpi`.
void lower_read_service(streams::Queue* queue) {
    if (x25::Circuit* circuit = circuit_of(lower_block_of(queue))) {
        x25::read_service(the_method(), *circuit, queue);
    } else {
        streams::flushq(queue, streams::FLUSHDATA);
    }
}

void npion() {
    the_method().on(kernel::GSAP);
}

void npifopen() {
    the_method().open(kernel::GSAP);
}

/// `NsuPutNpiI_LINK`, in the allocate slot: the stream's circuit, on the method's own SAP.
int allocate(streams::Queue*, streams::Message&, Lctx& stream, OctetSpan prelink) {
    const auto block = read_record<messages::X25Prelink>(prelink);
    const int own_sap = first_lower_sap(kernel::access_method::x25);
    if (!block || own_sap < 0) return method_result::refused;
    auto queue_stream = std::make_unique<x25::QueueNpiStream>();
    auto record = std::make_unique<X25Record>();
    record->stream = queue_stream.get();
    record->circuit = the_method().allocate(std::move(queue_stream), *block, &stream, own_sap);
    if (record->circuit == nullptr) return method_result::refused;
    stream.lower_sap_number = static_cast<std::uint16_t>(own_sap);
    stream.method = std::move(record);
    return method_result::done;
}

int link(streams::Queue*, streams::Message&, Lctx& stream) {
    if (X25Record* record = record_of(&stream)) record->stream->attach(stream.lower_write_queue);
    return method_result::done;
}

/// `NsuPutNpiI_UNLINK`: the driver releases the context.
int unlink(streams::Queue*, streams::Message&, Lctx& stream) {
    if (x25::Circuit* circuit = circuit_of(&stream)) the_method().unlink(*circuit);
    stream.method.reset();
    return method_result::done;
}

}  // namespace

const AccessMethodDesc dscX25{
    .name = "LAM_X25",
    .engine = {.open = npifopen, .on = npion},
    .down_interaction = down_interaction,
    .lower_write_service = lower_write_service,
    .lower_read_service = lower_read_service,
    .link = link,
    .unlink = unlink,
    .allocate = allocate,
};

x25::X25Method& x25_method() {
    if (!method) method = std::make_unique<x25::X25Method>(log_line, to_operator);
    return *method;
}

void install_x25_if_configured() {
    bool configured = false;
    for (int index = 0; index <= kernel::sapnb && !configured; ++index) {
        const kernel::SapEntry* sap = kernel::sap_at(index);
        configured = sap != nullptr && sap->lower_access == kernel::access_method::x25 &&
                     sap->provider == kernel::GCB.first_entity;
    }
    // No stream is linked before the engine starts, so each start begins with a method that knows none.
    method.reset();
    install_access_method(kernel::access_method::x25, configured ? &dscX25 : nullptr);
    if (configured) service::register_subnetwork_trace();
}

}  // namespace kesta::stackmux

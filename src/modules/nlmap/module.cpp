// The module's life: load and unload, and the push and pop of a stream, which make and release its record.
#include <cerrno>
#include <memory>

#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

using streams::Queue;

constexpr std::size_t high_water = 512;
constexpr std::size_t low_water = 128;

int npiopen(Queue* queue, streams::DeviceNumber*, int, int kind, const streams::Credentials*) {
    if (kind != streams::MODOPEN) return -1;
    // The stream already has its record, so a repeated open keeps it and its state.
    if (queue->q_ptr != nullptr) return 0;
    auto* record = new (std::nothrow) NpiData{};
    if (record == nullptr) return ENOSR;
    record->write_queue = streams::WR(queue);
    snpi_add_module(*record);
    // Both queues must point to the record before qprocson lets the put and service procedures
    // run, because they reach it through q_ptr.
    queue->q_ptr = streams::WR(queue)->q_ptr = record;
    streams::qprocson(queue);
    return 0;
}

int npiclose(Queue* queue, int, const streams::Credentials*) {
    if (queue->q_ptr == nullptr) return 0;
    // Stops the put and service procedures first, so none of them can run on a record that is
    // being taken apart.
    streams::qprocsoff(queue);
    std::unique_ptr<NpiData> record{&record_of(queue)};
    // A buffer call left pending could fire for a queue whose stream is gone. The record itself is
    // freed on return, after it has left the registry.
    for (const streams::BufcallId id : record->bufcalls) streams::unbufcall(id);
    snpi_del_module(*record);
    queue->q_ptr = streams::WR(queue)->q_ptr = nullptr;
    return 0;
}

int npiinit() {
    reset_registry();
    return 0;
}

int npifini() {
    // Unloading is refused with EBUSY while any stream is still registered.
    return npi_keepcnt() != 0 ? EBUSY : 0;
}

constexpr streams::ModuleInfo info{nlmap_id, "nlmap", 0, streams::INFPSZ, high_water, low_water};
constexpr streams::QueueInit read_init{npirput, npirsrv, npiopen, npiclose, &info};
// Open and close are null here because STREAMS takes them from the read side.
constexpr streams::QueueInit write_init{npiwput, npiwsrv, nullptr, nullptr, &info};
constexpr streams::StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr streams::ModuleLinkage module_linkage{
    "nlmap", streams::ModuleKind::module, &table, npiinit, npifini, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const streams::ModuleLinkage& linkage() {
    return module_linkage;
}

}  // namespace kesta::nlmap

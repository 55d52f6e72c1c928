#include "modules/stackmux/stackmux_module.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "engine/kernel/engine_memory.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/access/rfc1006_lam.h"
#include "modules/stackmux/access/timer_method.h"
#include "modules/stackmux/clns_tables.h"
#include "modules/stackmux/control/compat_mode.h"
#include "modules/stackmux/control/daemon_channel.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/engine_lock.h"
#include "modules/stackmux/entries/multiplexer_entries.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

using streams::Queue;

constexpr std::uint16_t module_id = 0;
/// The SAP that `compat_mode` 1 keeps from being mounted.
constexpr int compat_sap = 200;
/// The operator's and the daemon's nodes of instance 0 have these minors (instance × 8 + i).
constexpr int static_nodes = 2;
constexpr int minors_per_instance = 8;
constexpr int character_device = 0x2000;  // S_IFCHR

const streams::DeviceInfo* attached = nullptr;

int stackmuxopen(Queue* queue, streams::DeviceNumber* device, int flag, int sflag,
                 const streams::Credentials* credentials) {
    const std::int32_t minor = KmxOpen(queue, *device, flag, sflag, credentials, device_type::opi);
    if (minor < 0) return ENXIO;
    *device = streams::makedevice(streams::getmajor(*device), static_cast<std::uint32_t>(minor));
    streams::qprocson(queue);
    return 0;
}

int stackmuxclose(Queue* queue, int, const streams::Credentials*) {
    streams::qprocsoff(queue);
    return KmxClose(queue);
}

int stackmuxidentify(streams::DeviceInfo* device) {
    return std::string_view{streams::ddi_get_name(device)} == "stackmux" ? 0 : -1;
}

int stackmuxattach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_ATTACH) return streams::DDI_FAILURE;
    const int instance = streams::ddi_get_instance(device);
    if (streams::ddi_create_minor_node(device, "stackmux", character_device, static_cast<std::uint32_t>(instance),
                                       "ddi_pseudo", streams::CLONE_DEV) != streams::DDI_SUCCESS) {
        streams::ddi_remove_minor_node(device, nullptr);
        return streams::DDI_FAILURE;
    }
    for (int i = 0; i < static_nodes; ++i) {
        const std::string name = fmt::sprintf("stackmux%d", i);
        const auto minor = static_cast<std::uint32_t>(instance * minors_per_instance + i);
        if (streams::ddi_create_minor_node(device, name.c_str(), character_device, minor, "ddi_pseudo", 0) !=
            streams::DDI_SUCCESS)
            return streams::DDI_FAILURE;
    }
    streams::ddi_report_dev(device);
    attached = device;
    streams::mutex_init(&KESTAXLOCK, "stackmuxmutex", streams::MUTEX_DRIVER, nullptr);
    return streams::DDI_SUCCESS;
}

int stackmuxdetach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_DETACH) return streams::DDI_FAILURE;
    streams::ddi_remove_minor_node(device, nullptr);
    streams::mutex_destroy(&KESTAXLOCK);
    attached = nullptr;
    return streams::DDI_SUCCESS;
}

/// The information routine: the device handle once the node is attached, and instance 0 at any time.
int stackmuxgetinfo(streams::DeviceInfoQuery query, streams::DeviceNumber, const streams::DeviceInfo** info,
                    int* instance) {
    return streams::single_instance_info(query, attached, info, instance);
}

int stackmux_init() {
    return Kmxinit();
}

int stackmux_fini() {
    return Kmxrelease();
}

void install_own_access_methods(bool install) {
    install_access_method(kernel::access_method::timer, install ? &dscTIMER : nullptr);
    if (install) return;
    install_access_method(kernel::access_method::loopback, nullptr);
    forget_rfc1006_contexts();
}

}  // namespace

const streams::ModuleInfo KmxInfo{module_id, "kestax", 0, streams::INFPSZ, 4096, 1024};
const streams::ModuleInfo OsipiInfo{module_id, "kestax", 0, streams::INFPSZ, 16384, 128};

namespace {
const streams::QueueInit upper_read{nullptr, Kmxrusrv, stackmuxopen, stackmuxclose, &KmxInfo};
const streams::QueueInit upper_write{Kmxwuput, Kmxwusrv, nullptr, nullptr, &OsipiInfo};
}  // namespace

const streams::QueueInit Kmxwuinit{Kmxwuput, Kmxwusrv, nullptr, nullptr, &KmxInfo};
const streams::QueueInit Kmxrlinit{Kmxrlput, Kmxrlsrv, nullptr, nullptr, &KmxInfo};
const streams::QueueInit Kmxwlinit{nullptr, Kmxwlsrv, nullptr, nullptr, &KmxInfo};

const streams::StreamTab stackmuxinfo{&upper_read, &upper_write, &Kmxrlinit, &Kmxwlinit};

namespace {
/// The ids its traces go by, which its queues' module information (id 0) does not show.
constexpr std::array<std::uint16_t, 2> trace_ids{multiplexer_log, table_query_log};

const MultiplexerEntries entries{
    .open = KmxOpen,
    .close = KmxClose,
    .upper_read_service = Kmxrusrv,
    .info = &KmxInfo,
    .upper_write = &Kmxwuinit,
    .lower_read = &Kmxrlinit,
    .lower_write = &Kmxwlinit,
    .table = &stackmuxinfo,
};
}  // namespace

const streams::ModuleLinkage stackmux_linkage{
    .name = "stackmux",
    .kind = streams::ModuleKind::driver,
    .table = &stackmuxinfo,
    .init = stackmux_init,
    .fini = stackmux_fini,
    .attach = stackmuxattach,
    .detach = stackmuxdetach,
    .depends_on = nullptr,
    .identify = stackmuxidentify,
    .exports = &entries,
    .getinfo = stackmuxgetinfo,
    .log_ids = trace_ids,
};

int Kmxinit() {
    CBG = DriverControl{};
    kernel::KmxInitMem();
    install_own_access_methods(true);
    assemble_engine();
    if (compat_mode == 1) {
        if (kernel::SapEntry* sap = kernel::sap_at(compat_sap)) sap->mount = 0;
    }
    OsiInitKesta();
    if (!OsiOpInit()) {
        streams::cmn_err(streams::CE_WARN, "can't start administration function (memory allocation failed)");
        CBG.start_failed = true;
        return 5;
    }
    OsiDmnInit();
    return 0;
}

int Kmxrelease() {
    CBG.unloading = true;
    if (CBG.open_streams != 0) {
        CBG.unloading = false;
        return EBUSY;
    }
    kernel::KmxCancelRetry();
    OsiOpRelease();
    disassemble_engine();
    install_own_access_methods(false);
    kernel::OsiRelMem();
    return 0;
}

}  // namespace kesta::stackmux

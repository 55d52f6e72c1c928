#include "modules/stackmux/run_loop.h"

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/timer_wheel.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/stream_blocks.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {

bool Osiactive = false;

void report_refusal(const char* routine) {
    if (CBG.crash_state != CrashState::down) return;
    CBG.crash_state = CrashState::down_reported;
    streams::cmn_err(streams::CE_WARN, "[%s]: WARNING KESTA is down, messages from all stack users rejected", routine);
}

namespace {

/// An interaction leaving upward: a connection being set up, and connectionless traffic, go by the SAP's upper
/// access method; the rest to the stream that holds the channel.
void deliver_up() {
    const kernel::CodeWord word = kernel::GIP->code_word();
    if (!kernel::is_set_up(word) && kernel::GCP != nullptr) {
        auto* stream = static_cast<AdmCb*>(kernel::GCCP);
        if (stream != nullptr && static_cast<void*>(stream) != kernel::GDCP && stream->up != nullptr) {
            stream->up(kernel::GCCP);
            return;
        }
    }
    const kernel::SapEntry* sap = kernel::sap_at(kernel::GSAP);
    const int upper = sap != nullptr ? sap->upper_access : -1;
    UpRoutine up = nullptr;
    if (upper == kernel::upper_access::programming_interface) {
        up = PreHiamTab(device_type::opi).up;
    } else if (upper == kernel::upper_access::service_routine) {
        const ServiceDesc* service = service_desc(sap->service);
        up = service != nullptr ? service->up() : nullptr;
    } else {
        streams::cmn_err(streams::CE_WARN, "[ActivateKesta]: SAP(%x) HAM(%x) mismatch", kernel::GSAP, upper);
        return;
    }
    if (up != nullptr) up(kernel::GCCP);
}

/// An interaction leaving downward, to the lower access method of its SAP.
void deliver_down() {
    const kernel::SapEntry* sap = kernel::sap_at(kernel::GSAP);
    kernel::GAM = sap != nullptr ? sap->lower_access : 0;
    const AccessMethodDesc* method = access_method_desc(kernel::GAM);
    if (method != nullptr && method->down_interaction != nullptr && !CBG.engine_down()) {
        method->down_interaction();
        return;
    }
    report_refusal("ActivateKesta");
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
}

/// What is left of a delivered interaction that its receiver did not keep goes back to its pool.
void recycle_delivered() {
    if (kernel::GIP == nullptr) return;
    kernel::check_magic(*kernel::GIP);
    if (kernel::GIP->is_static()) return;
    kernel::recycle(kernel::GIP);
}

}  // namespace

void ActivateKesta() {
    if (Osiactive) return;
    Osiactive = true;
    struct Clear {
        ~Clear() { Osiactive = false; }
    } clear_at_end;
    for (;;) {
        kernel::intcb* leaving = nullptr;
        int unused = 0;
        const int more = kernel::osiact(&leaving, &unused);
        if (leaving == nullptr) {
            if (more == 0) return;
            continue;
        }
        kernel::GIP = leaving;
        if (kernel::travels_up(leaving->code_word())) {
            deliver_up();
        } else {
            deliver_down();
        }
        recycle_delivered();
    }
}

void OsiInitKesta() {
    kernel::settic(kernel::default_tick_index);
    kernel::osiboot();
}

}  // namespace kesta::stackmux

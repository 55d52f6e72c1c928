// A trace source for framewatch's tests: it answers the start-trace ioctl of the LAN source, sends up two LLC2
// records that each carry an ES-IS hello with a record of an unknown type between them, and then hangs up.
#include <sys/stat.h>

#include <array>

#include "messages/stream_ioctls.h"
#include "platform/host/export/module_export.h"

namespace {

using namespace kesta;
using namespace kesta::streams;

constexpr int llc_trace = 'L' << 8 | 7;
constexpr std::uint8_t llc2_record = 202;
constexpr std::uint8_t unknown_record = 77;

// An end system hello of 490001 as LLC type 1 carries it (ISO 9542 clause 9.5).
constexpr std::array<std::uint8_t, 17> hello{0xFE, 0xFE, 0x03, 0x82, 0x0E, 0x01, 0x00, 0x02,
                                              0x00, 0x1E, 0x00, 0x00, 0x01, 0x03, 0x49, 0x00, 0x01};

void send_record(Queue* queue, std::uint8_t type) {
    std::array<std::uint8_t, 16> header{};
    header[1] = type;
    header[8] = 1;  // received
    auto message = message_of(M_PROTO, header);
    if (!message) return;
    linkb(message, message_of(M_DATA, hello));
    qreply(queue, std::move(message));
}

void answer(Queue* queue, Message message, bool positive) {
    auto block = read_record<IoctlBlock>(message->data());
    if (!block) return;
    IoctlBlock answer = *block;
    answer.ioc_count = 0;
    answer.ioc_error = positive ? 0 : EINVAL;
    std::copy_n(octets_of(answer).begin(), sizeof answer, message->b_rptr);
    message->set_type(positive ? M_IOCACK : M_IOCNAK);
    freemsg(unlinkb(message));
    qreply(queue, std::move(message));
}

void write_put(Queue* queue, Message message) {
    if (message->type() != M_IOCTL) return;
    auto block = read_record<IoctlBlock>(message->data());
    bool trace = block && static_cast<int>(block->ioc_cmd) == llc_trace;
    answer(queue, std::move(message), trace);
    if (!trace) return;
    send_record(queue, llc2_record);
    send_record(queue, unknown_record);
    send_record(queue, llc2_record);
    if (auto hangup = allocb(0)) {
        hangup->set_type(M_HANGUP);
        qreply(queue, std::move(hangup));
    }
}

std::uint32_t next_minor = 0;

int open(Queue*, DeviceNumber* device, int, int kind, const Credentials*) {
    if (kind != CLONEOPEN) return ENXIO;
    *device = makedevice(getmajor(*device), ++next_minor);
    return 0;
}

int close(Queue*, int, const Credentials*) {
    return 0;
}

int attach(DeviceInfo* device, int) {
    return ddi_create_minor_node(device, "tracesrc", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

constexpr ModuleInfo info{9003, "tracesrc", 0, INFPSZ, 4096, 1024};
constexpr QueueInit read_init{nullptr, nullptr, open, close, &info};
constexpr QueueInit write_init{write_put, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"tracesrc", ModuleKind::driver, &table, nullptr, nullptr, attach, detach, nullptr};

}  // namespace

KESTA_MODULE_EXPORT(linkage)

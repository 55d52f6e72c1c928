// A multiplexing driver for the host's tests: it echoes what is written to it, takes every link and unlink, and
// drops whatever comes up from below.
#include <sys/stat.h>

#include "messages/stream_ioctls.h"
#include "platform/host/export/module_export.h"

namespace {

using namespace kesta;
using namespace kesta::streams;

// Turns the M_IOCTL message itself into its answer: the block is overwritten in place with no data
// and an error of 0 or EINVAL, the type becomes M_IOCACK or M_IOCNAK, and the blocks chained
// behind are freed before it goes back up. A message too short for a block gets no answer.
void acknowledge(Queue* queue, Message message, bool positive) {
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
    switch (message->type()) {
    case M_IOCTL: {
        auto block = read_record<IoctlBlock>(message->data());
        // Other commands, such as the I_STR ones, are refused with M_IOCNAK.
        bool link = block && (block->ioc_cmd == I_LINK || block->ioc_cmd == I_UNLINK);
        return acknowledge(queue, std::move(message), link);
    }
    case M_FLUSH:
        // The stream's turning point for a flush: one that names the read side goes back up with
        // FLUSHW cleared, so FLUSHRW returns as FLUSHR. A flush of the write side alone ends here,
        // since write_put queues nothing.
        if (message->b_rptr[0] & to_underlying(FLUSHR)) {
            message->b_rptr[0] &= ~to_underlying(FLUSHW);
            return qreply(queue, std::move(message));
        }
        return;
    case M_DATA:
    case M_PROTO:
    case M_PCPROTO: return qreply(queue, std::move(message));
    default: return;
    }
}

void lower_put(Queue*, Message) {}

// Incremented before use, so the first clone gets minor 1; minor 0 belongs to the node that attach
// creates.
std::uint32_t next_minor = 0;

int open(Queue*, DeviceNumber* device, int, int kind, const Credentials*) {
    // The node is created with CLONE_DEV, so each accepted open makes a stream with a minor of its
    // own.
    if (kind != CLONEOPEN) return ENXIO;
    *device = makedevice(getmajor(*device), ++next_minor);
    return 0;
}

int close(Queue*, int, const Credentials*) {
    return 0;
}

int attach(DeviceInfo* device, int) {
    return ddi_create_minor_node(device, "testmux", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int detach(DeviceInfo* device, int) {
    // A null name removes all minor nodes of the device.
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

constexpr ModuleInfo info{9002, "testmux", 0, INFPSZ, 4096, 1024};
// Needs no put procedure: qreply from the write side passes to the queue above this one.
constexpr QueueInit read_init{nullptr, nullptr, open, close, &info};
constexpr QueueInit write_init{write_put, nullptr, nullptr, nullptr, &info};
constexpr QueueInit lower_read_init{lower_put, nullptr, nullptr, nullptr, &info};
constexpr QueueInit lower_write_init{lower_put, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, &lower_read_init, &lower_write_init};
constexpr ModuleLinkage linkage{"testmux", ModuleKind::driver, &table, nullptr, nullptr, attach, detach, nullptr};

}  // namespace

KESTA_MODULE_EXPORT(linkage)

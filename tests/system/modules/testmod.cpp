// A module for the host's tests: it counts the I_STR commands it answers, so that a test sees whether it was loaded
// afresh. Everything else passes through.
#include "messages/stream_ioctls.h"
#include "platform/host/export/module_export.h"

/// How much each answer adds to the count; the settings may change it.
KESTA_MODULE_VARIABLE(testmod_step, 1, 0, 100)

namespace {

using namespace kesta;
using namespace kesta::streams;

/// The command it answers with its count.
constexpr std::uint32_t count_command = 1;

/// Starts at 0 with every load.
int answered = 0;

void write_put(Queue* queue, Message message) {
    if (message->type() == M_IOCTL) {
        auto block = read_record<IoctlBlock>(message->data());
        if (block && block->ioc_cmd == count_command) {
            answered += testmod_step;
            IoctlBlock answer = *block;
            answer.ioc_rval = answered;
            answer.ioc_count = 0;
            std::copy_n(octets_of(answer).begin(), sizeof answer, message->b_rptr);
            message->set_type(M_IOCACK);
            freemsg(unlinkb(message));
            return qreply(queue, std::move(message));
        }
    }
    putnext(queue, std::move(message));
}

void read_put(Queue* queue, Message message) {
    putnext(queue, std::move(message));
}

int open(Queue*, DeviceNumber*, int, int kind, const Credentials*) {
    return kind == MODOPEN ? 0 : ENXIO;
}

int close(Queue*, int, const Credentials*) {
    return 0;
}

constexpr ModuleInfo info{9001, "testmod", 0, INFPSZ, 4096, 1024};
constexpr QueueInit read_init{read_put, nullptr, open, close, &info};
constexpr QueueInit write_init{write_put, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"testmod", ModuleKind::module, &table, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

KESTA_MODULE_EXPORT(linkage)

// Engine service events on an OPI stream. Until the interface carries interactions to and from the layers, a
// stream refuses every engine event with `OPI_ERR` 23, and what the engine sends up a stream is released there.
#include "engine/kernel/engine.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/down_path.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {

using namespace streams;
using namespace kesta::opi;

int OsiDwInter(Message message, AdmCb& stream, int) {
    const EventCode event = read_padded_record<MessageHeader>(message->data()).Event;
    streams::strlog(1, 1, 8, SL_ERROR, "[OsiDwInter]: engine event %x not served on this stream\n", event);
    OpiErrUp(std::move(message), stream, OPI_E_EVENT, event);
    return 3;
}

void OsiPiUp(void*) {
    if (kernel::intcb* interaction = kernel::GIP) {
        interaction->chain1.reset();
        interaction->chain2.reset();
    }
}

}  // namespace kesta::stackmux::opi

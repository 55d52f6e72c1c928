// Engine service events on an OPI stream.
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

}  // namespace kesta::stackmux::opi

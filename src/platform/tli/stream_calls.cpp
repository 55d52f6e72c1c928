#include "platform/tli/stream_calls.h"

#include <fcntl.h>
#include <kesta/streams.h>

namespace kesta::tli {

const StreamCalls platform_stream_calls{
    str_open,
    str_close,
    str_putmsg,
    str_getmsg,
    [](int descriptor, int request, int argument) { return str_ioctl(descriptor, request, argument); },
    str_poll,
    fstat,
    [](int descriptor) { return fcntl(descriptor, F_GETFL); },
};

const StreamCalls* stream_calls = &platform_stream_calls;

}  // namespace kesta::tli

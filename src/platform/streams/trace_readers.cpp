/*
 * Sends the head its new limits as a message travelling up the read side.
 */
#include "platform/streams/trace_readers.h"

#include "messages/stream_ioctls.h"
#include "platform/streams/message_block.h"

namespace kesta::streams {

void make_trace_reader_head(Queue* read) {
    StreamOptions options{};
    // Only fields flagged here take effect; the zeroed others change nothing at the head.
    options.so_flags = SO_HIWAT | SO_LOWAT;
    options.so_hiwat = trace_reader_high_water;
    options.so_lowat = trace_reader_low_water;
    if (Message setting = message_of(M_SETOPTS, octets_of(options))) putnext(read, std::move(setting));
}

}  // namespace kesta::streams

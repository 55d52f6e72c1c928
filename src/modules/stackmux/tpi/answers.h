// The acknowledgements the transport provider sends up a TPI stream, built in the request's own block where it is
// large enough and in a new, zeroed one where it is not.
#pragma once

#include <cstdint>
#include <span>

#include "modules/stackmux/tpi/tpi_stream.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::tpi {

/// `OsiTpiReuse`: the message's first block made an M_PCPROTO answer of `length` zeroed octets, at its block's base;
/// a new block when its own is too small or shared. Null when none could be had; the message is then untouched.
streams::Message reuse_for_answer(streams::Message& message, std::size_t length);

/// `OsiTpiOkAck`: T_OK_ACK for `primitive`.
bool send_ok_ack(streams::Queue* queue, streams::Message message, std::int32_t primitive);
/// `OsiTpiErrorAck`: T_ERROR_ACK; false (the message kept by the caller) when no block could be had.
bool send_error_ack(streams::Queue* queue, streams::Message& message, std::int32_t primitive,
                    kesta::tpi::TliError error, std::int32_t unix_error = 0);
/// `OsiTpiOkMgmtAck`: T_OPTMGMT_ACK with the option record; false when no block could be had.
bool send_optmgmt_ack(streams::Queue* queue, streams::Message& message, const TpiOptions& options, std::int32_t flags);
/// `OsiTpiOkBindAck`: T_BIND_ACK with the bound address; false when no block could be had.
bool send_bind_ack(streams::Queue* queue, streams::Message& message, std::span<const std::uint8_t> address,
                   std::int32_t conind_number);

/// The 44-octet T_INFO_ACK of the stream, as T_INFO_ACK and inside T_CAPABILITY_ACK.
kesta::tpi::TInfoAck info_of(const AdmCb& stream);

/// The name of a primitive in the provider's trace lines.
const char* primitive_name(std::int32_t primitive);

/// Writes a trace line of the provider.
template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, streams::SL_TRACE, format, arguments...);
}

}  // namespace kesta::stackmux::tpi

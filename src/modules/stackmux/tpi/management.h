// The provider's management primitives: bind, unbind, option management, information and capability.
//
// Each handler of a user's request consumes the message (answered, passed on or freed) and returns true, or keeps
// it on the stream's write queue for the buffer-shortage retry and returns false; `origin` says whether it runs
// from the write put procedure or from the write service, which decides where a kept message goes.
#pragma once

#include <cstdint>
#include <span>

#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/tpi/tpi_stream.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::tpi {

/// Where a handler runs from: the write put procedure, or the write service retrying a kept request.
enum class Origin : std::uint16_t {
    put_procedure = static_cast<std::uint16_t>(kernel::BC_PUT),
    write_service = static_cast<std::uint16_t>(kernel::BC_SRV),
};

/// Keeps a request for the retry of a block of `size` octets; always false, the handler's "kept" result.
bool keep_for_retry(AdmCb& stream, streams::Message message, std::size_t size, Origin origin);

/// What an option check finds.
enum class OptionCheck {
    none,       ///< No options.
    malformed,  ///< Shorter than the record, or not inside the request.
    refused,    ///< T_CHECK: a requested size above 32768 or odd.
    accepted,   ///< The record, adjusted for T_NEGOTIATE, is in `checked`.
};

/// `OsiTpiCheckOption`: checks the option part of a request; `options` is the part as the request's offsets give
/// it, empty when it does not lie inside the request.
OptionCheck check_options(std::int32_t length, std::span<const std::uint8_t> options, bool negotiate,
                          TpiOptions& checked);

/// The bytes `length` at `offset` of the request's first block, or empty when they do not lie inside it.
std::span<const std::uint8_t> part_of(const streams::Message& message, std::int32_t offset, std::int32_t length);

/// `OsiTpiOptMgmtReq`, `OsiTpiBindReq`, `OsiTpiUnbindReq`.
bool OsiTpiOptMgmtReq(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);
bool OsiTpiBindReq(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);
bool OsiTpiUnbindReq(streams::Queue* queue, streams::Message message, AdmCb& stream, Origin origin);
/// `OsiTpiInfoReq`: writes T_INFO_ACK into `answer` (at least 44 octets) and sends it.
void OsiTpiInfoReq(streams::Queue* queue, streams::Message answer, AdmCb& stream);
/// `OsiTpiCapabilityReq`.
void OsiTpiCapabilityReq(streams::Queue* queue, streams::Message message, AdmCb& stream);

}  // namespace kesta::stackmux::tpi

// The transport provider's frame on a TPI stream: the record's life (open, reset, close), the fatal error of a
// user who breaks the interface, the down entry that dispatches every message the user writes, and the write
// service that runs requests kept for a buffer shortage.
#pragma once

#include <cstdint>

#include "engine/kernel/sap_table.h"
#include "modules/stackmux/tpi/tpi_stream.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::tpi {

/// The SAP index of a stream that is bound to none: one past the highest.
inline constexpr std::int16_t unbound_sap = kernel::sapnb + 1;

/// `OsiTpiOpen`: makes the stream's record, with its acceptor id.
void OsiTpiOpen(AdmCb& stream);
/// `OsiTpiClean`: releases the stream's connection, binding and indications; its state becomes `final_state`
/// (TS_UNBND, `stream_state::in_error` or `stream_state::closed`).
void OsiTpiClean(AdmCb& stream, std::uint32_t final_state);
/// `OsiTpiFatal`: the user broke the interface: the stream is reset and stopped with M_ERROR (EPROTO).
void OsiTpiFatal(streams::Queue* queue, streams::Message message, AdmCb& stream);

/// `Trs_Tpi_down`: takes every M_DATA, M_PROTO and M_PCPROTO message the user writes.
void Trs_Tpi_down(streams::Queue* queue, streams::Message message, AdmCb& stream);
/// `Tpiwusrv`: runs the requests kept on the write queue when buffers return.
void Tpiwusrv(streams::Queue* write_queue);

/// `HiamTPI`.
extern const HiamOps HiamTPI;

/// Makes the provider the interface of the TPI family; the multiplexer's module does so when it is loaded.
void install_transport_provider_interface();

}  // namespace kesta::stackmux::tpi

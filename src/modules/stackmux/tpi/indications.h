// The transport interactions that reach the provider from the engine (`Trs_Tpi_up`), and the connection-mode
// indications built from them: T_CONN_IND for a listener, T_CONN_CON for the requesting stream, T_DISCON_IND.
#pragma once

#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/tpi/tpi_stream.h"

namespace kesta::stackmux::tpi {

/// `Trs_Tpi_up`: the up routine of the transport service; `context` is the channel's user-side context, the
/// stream that owns the connection (unused for a connect indication and unit data).
void Trs_Tpi_up(void* context);

/// `OsiTpiCONID`, `OsiTpiCONCF`: the connect indication on the SAP `GSAP`, the confirmation on the stream.
void OsiTpiCONID();
void OsiTpiCONCF(AdmCb& stream);
/// `OsiTpiDISID`: the disconnect indication on `GCP`; false when it was held for buffers.
bool OsiTpiDISID(AdmCb& stream);

/// Numbers connect indications from the start again, as at load: the first gets 2.
void reset_connect_sequence();

/// `Tpi_term`: delivers the disconnect indications held for buffers, oldest first, as far as blocks can be had; the
/// rest wait for the next retry.
void Tpi_term(kernel::RetryRegistration& registration);

/// Whether a disconnect indication of the stream's own connection (`sequence` -1) or of its outstanding indication
/// `sequence` is held for buffers.
bool disconnection_held(const AdmCb& stream, std::int32_t sequence);
/// Forgets the disconnect indication held for buffers of the connection or indication `sequence` names: the user's
/// own request has ended that already, and the indication delivered afterwards would reach a stream that knows
/// nothing of it.
void drop_held_disconnection(AdmCb& stream, std::int32_t sequence);
/// Forgets every disconnect indication held for buffers, when the stream's record is reset.
void drop_held_disconnections(AdmCb& stream);

}  // namespace kesta::stackmux::tpi

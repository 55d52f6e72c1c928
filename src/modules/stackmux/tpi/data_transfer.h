// The data phase of a TPI connection: normal and expedited TSDUs going down as T-DATA and T-EXPEDITED-DATA requests,
// each on one readiness of the transport entity (QW_RDY, QW_EXRDY), and T_DATA_IND and T_EXDATA_IND coming up, each
// answered by one readiness request once it leaves the provider's read queue.
#pragma once

#include "modules/stackmux/tpi/management.h"

namespace kesta::stackmux::tpi {

/// The most octets an expedited TSDU holds, all its fragments together.
inline constexpr std::size_t expedited_limit = 16;

/// `OsiTpiDta`: a plain M_DATA message, one whole TSDU.
void OsiTpiDta(streams::Queue* queue, streams::Message message, AdmCb& stream);
/// `OsiTpiDataAndExpReq`: T_DATA_REQ or T_EXDATA_REQ.
void OsiTpiDataAndExpReq(streams::Queue* queue, streams::Message message, AdmCb& stream, bool expedited);

/// `OsiTpiDTAID`: a T-DATA or T-EXPEDITED-DATA indication on the stream's connection.
void OsiTpiDTAID(AdmCb& stream);
/// `OsiTpiRDYID`, `OsiTpiEXRID`: the transport entity can take one more normal or expedited TSDU.
void OsiTpiRDYID(AdmCb& stream);
void OsiTpiEXRID(AdmCb& stream);
/// `OsiTpiTransfert`: sends queued TSDUs as far as the readinesses allow, expedited ones first.
void OsiTpiTransfert(AdmCb& stream);

/// The data-transfer part of the write service: sends the requests kept on the write queue that the readinesses
/// allow; false when the service must end at once.
bool send_kept_data(streams::Queue* queue, AdmCb& stream);
/// `Tpirusrv`: passes the indications waiting on the read queue up as the user takes them, each with its readiness.
void Tpirusrv(streams::Queue* read_queue);

}  // namespace kesta::stackmux::tpi

// The connectionless service of `cltsdev` streams: T_UNITDATA_REQ sent to the stream's SAP as a T-UNITDATA
// request, T_UNITDATA_IND built from the T-UNITDATA indications of the SAP, and T_UDERROR_IND for a request whose
// destination is no transport address.
#pragma once

#include "modules/stackmux/tpi/management.h"

namespace kesta::stackmux::tpi {

/// The most octets one unit of data holds.
inline constexpr std::size_t unitdata_limit = 32768;
/// Indications kept for a user that does not read; later ones are discarded.
inline constexpr std::size_t unitdata_backlog = 100;

/// ERROR_type of T_UDERROR_IND: the destination address is invalid.
inline constexpr std::int32_t bad_destination = 1;

/// `OsiTpiUnitdataReq`.
void OsiTpiUnitdataReq(streams::Queue* queue, streams::Message message, AdmCb& stream);
/// `OsiTpiUDErrorInd`: answers the request with T_UDERROR_IND.
void OsiTpiUDErrorInd(streams::Queue* queue, streams::Message request, std::int32_t error_type);
/// Hands the T-UNITDATA indication `GIP` of the SAP `GSAP` to the connectionless stream bound to its TSEL.
void deliver_unitdata();
/// `OsiTpiUDTID`: delivers the indication to the stream.
void OsiTpiUDTID(AdmCb& stream);

}  // namespace kesta::stackmux::tpi

// The defined context set (ISO 8822 clause 6.2.2), derived from the stored context lists of an endpoint.
#pragma once

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// The set of the definition list: each context with its first transfer syntax. 0, or -1 with ap_errno set.
int pcdl_dcs(const ApEnvironment& env, ap_dcs_t* dcs);

/// The set of the contexts the result list accepted, each with the transfer syntax it accepted.
int pcdrl_dcs(const ApEnvironment& env, ap_dcs_t* dcs);

}  // namespace kesta::assoc

// Attribute values between the structures of the programming interface and the engine's byte forms kept in the
// environment. A store leaves the field as it was when it refuses; a load allocates only what the caller frees
// with ap_free.
#pragma once

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// Limits of the engine's forms of a presentation address and of a session connection identifier.
inline constexpr long max_p_selector = 8, max_s_selector = 16, max_t_selector = 32, max_nsap = 20;
inline constexpr long max_session_address = 71;
inline constexpr long max_user_ref = 64, max_comm_ref = 16, max_addtl_ref = 4;

// Each returns 0, or -1 with ap_errno set and the reason in the detail.
int store_objid(const objid_t* src, CodedValue& dst);
int store_any(const any_t* src, CodedValue& dst);
int store_paddr(const ap_paddr_t* src, CodedAddress& dst);
int store_conn_id(const ap_conn_id_t* src, CodedValue& dst);
int store_cdl(const ap_cdl_t* src, CodedValue& dst);
int store_cdrl(const ap_cdrl_t* src, CodedValue& dst, const CodedValue& pcdl);
int store_dcn(const ap_dcn_t* src, CodedValue& dst);
FunctionalUnits store_sfu(unsigned long bits);

int load_objid(const CodedValue& src, objid_t* dst);
int load_any(const CodedValue& src, any_t* dst);
int load_paddr(const CodedAddress& src, ap_paddr_t* dst);
int load_conn_id(const CodedValue& src, ap_conn_id_t* dst);
int load_cdl(const CodedValue& src, ap_cdl_t* dst);
int load_cdrl(const CodedValue& src, ap_cdrl_t* dst);
int load_dcn(const CodedValue& src, ap_dcn_t* dst);
unsigned long load_sfu(FunctionalUnits units);

/// Releases a stored value or address and leaves it empty.
void release(CodedValue& value);
void release(CodedAddress& address);

}  // namespace kesta::assoc

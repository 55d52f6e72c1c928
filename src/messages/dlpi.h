// The data link provider interface of the LLC streams, connectionless service: the fixed part of each primitive
// at the front of an M_PROTO or M_PCPROTO block, addresses at their offsets behind it, data in the M_DATA blocks
// that follow. Fields are big-endian 32-bit words unless said otherwise.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::dlpi {

/// dl_primitive.
enum Primitive : std::int32_t {
    DL_INFO_REQ = 0,
    DL_BIND_REQ = 1,
    DL_UNBIND_REQ = 2,
    DL_INFO_ACK = 3,
    DL_BIND_ACK = 4,
    DL_ERROR_ACK = 5,
    DL_OK_ACK = 6,
    DL_UNITDATA_REQ = 7,
    DL_UNITDATA_IND = 8,
    DL_UDERROR_IND = 9,
    DL_ATTACH_REQ = 11,
    DL_DETACH_REQ = 12,
    DL_ENABMULTI_REQ = 29,
    DL_DISABMULTI_REQ = 30,
};

/// dl_service_mode.
enum ServiceMode : std::uint16_t { DL_CODLS = 0x01, DL_CLDLS = 0x02, DL_ACLDLS = 0x04 };

/// dl_errno of DL_ERROR_ACK and DL_UDERROR_IND.
enum DlError : std::uint32_t {
    DL_BADSAP = 0x00,
    DL_BADADDR = 0x01,
    DL_ACCESS = 0x02,
    DL_OUTSTATE = 0x03,
    DL_SYSERR = 0x04,  ///< dl_unix_errno tells more.
    DL_BADDATA = 0x06,
    DL_UNSUPPORTED = 0x07,
    DL_BADPPA = 0x08,
    DL_BADPRIM = 0x09,
    DL_NOADDR = 0x0F,
    DL_NOTINIT = 0x10,
    DL_UNDELIVERABLE = 0x11,
    DL_NOTENAB = 0x14,
};

/// dl_current_state of DL_INFO_ACK.
enum DlState : std::uint32_t {
    DL_UNBOUND = 0x00,
    DL_IDLE = 0x03,
    DL_UNATTACHED = 0x04,
};

/// DL_INFO_ACK's dl_mac_type, dl_provider_style and dl_version.
inline constexpr std::uint32_t DL_CSMACD = 0x00;
inline constexpr std::uint32_t DL_STYLE2 = 0x0900;
inline constexpr std::uint32_t DL_VERSION_2 = 0x02;

/// A primitive without parameters: DL_INFO_REQ, DL_UNBIND_REQ, DL_DETACH_REQ.
struct DlPrimitiveOnly {
    sbe32 dl_primitive;
};

struct DlAttachReq {
    sbe32 dl_primitive{DL_ATTACH_REQ};
    be32 dl_ppa;
};

struct DlBindReq {
    sbe32 dl_primitive{DL_BIND_REQ};
    be32 dl_sap;
    be32 dl_max_conind;
    be16 dl_service_mode;
    be16 dl_conn_mgmt;
    be32 dl_xidtest_flg;
};

struct DlBindAck {
    sbe32 dl_primitive{DL_BIND_ACK};
    be32 dl_sap;
    be32 dl_addr_length;
    be32 dl_addr_offset;
    be32 dl_max_conind;
    be32 dl_xidtest_flg;
};

/// DL_ENABMULTI_REQ and DL_DISABMULTI_REQ.
struct DlMulticastReq {
    sbe32 dl_primitive;
    be32 dl_addr_length;
    be32 dl_addr_offset;
};

struct DlOkAck {
    sbe32 dl_primitive{DL_OK_ACK};
    sbe32 dl_correct_primitive;
};

struct DlErrorAck {
    sbe32 dl_primitive{DL_ERROR_ACK};
    sbe32 dl_error_primitive;
    be32 dl_errno;
    be32 dl_unix_errno;
};

struct DlInfoAck {
    sbe32 dl_primitive{DL_INFO_ACK};
    be32 dl_max_sdu;
    be32 dl_min_sdu;
    be32 dl_addr_length;
    be32 dl_mac_type;
    be32 dl_reserved;
    be32 dl_current_state;
    sbe32 dl_sap_length;  ///< Positive: the SAP follows the physical address in a DLSAP address.
    be32 dl_service_mode;
    be32 dl_qos_length;
    be32 dl_qos_offset;
    be32 dl_qos_range_length;
    be32 dl_qos_range_offset;
    be32 dl_provider_style;
    be32 dl_addr_offset;
    be32 dl_version;
    be32 dl_brdcst_addr_length;
    be32 dl_brdcst_addr_offset;
    be32 dl_growth;
};

struct DlUnitdataReq {
    sbe32 dl_primitive{DL_UNITDATA_REQ};
    be32 dl_dest_addr_length;
    be32 dl_dest_addr_offset;
    be32 dl_priority_min;
    be32 dl_priority_max;
};

struct DlUnitdataInd {
    sbe32 dl_primitive{DL_UNITDATA_IND};
    be32 dl_dest_addr_length;
    be32 dl_dest_addr_offset;
    be32 dl_src_addr_length;
    be32 dl_src_addr_offset;
    be32 dl_group_address;
};

struct DlUderrorInd {
    sbe32 dl_primitive{DL_UDERROR_IND};
    be32 dl_dest_addr_length;
    be32 dl_dest_addr_offset;
    be32 dl_unix_errno;
    be32 dl_errno;
};

static_assert(WireRecord<DlAttachReq> && sizeof(DlAttachReq) == 8 && sizeof(DlBindReq) == 20);
static_assert(sizeof(DlBindAck) == 24 && sizeof(DlMulticastReq) == 12 && sizeof(DlOkAck) == 8);
static_assert(sizeof(DlErrorAck) == 16 && sizeof(DlUnitdataReq) == 20 && sizeof(DlUnitdataInd) == 24);
static_assert(sizeof(DlUderrorInd) == 20 && sizeof(DlInfoAck) == 76 && sizeof(DlPrimitiveOnly) == 4);

}  // namespace kesta::dlpi

// The network provider interface between the X.25 access method and the NPI mapping module: the fixed part of each
// primitive at the front of an M_PROTO or M_PCPROTO block, addresses and quality-of-service records at their offsets
// behind it, user data in the M_DATA blocks that follow. Every field is a big-endian 32-bit word.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::npi {

/// PRIM_type.
enum Primitive : std::int32_t {
    N_CONN_REQ = 0,
    N_CONN_RES = 1,
    N_DISCON_REQ = 2,
    N_DATA_REQ = 3,
    N_EXDATA_REQ = 4,
    N_INFO_REQ = 5,
    N_BIND_REQ = 6,
    N_UNBIND_REQ = 7,
    N_UNITDATA_REQ = 8,
    N_OPTMGMT_REQ = 9,
    N_CONN_IND = 11,
    N_CONN_CON = 12,
    N_DISCON_IND = 13,
    N_DATA_IND = 14,
    N_EXDATA_IND = 15,
    N_INFO_ACK = 16,
    N_BIND_ACK = 17,
    N_ERROR_ACK = 18,
    N_OK_ACK = 19,
    N_UNITDATA_IND = 20,
    N_UDERROR_IND = 21,
    N_DATACK_REQ = 23,
    N_DATACK_IND = 24,
    N_RESET_REQ = 25,
    N_RESET_IND = 26,
    N_RESET_RES = 27,
    N_RESET_CON = 28,
};

/// CONN_flags.
enum ConnectionFlag : std::int32_t { REC_CONF_OPT = 0x01, EX_DATA_OPT = 0x02 };
/// BIND_flags.
enum BindFlag : std::int32_t { DEFAULT_LISTENER = 0x01, TOKEN_REQUEST = 0x02 };
/// DATA_xfer_flags; the third carries the X.25 qualifier (Q) bit.
enum DataFlag : std::int32_t { N_MORE_DATA_FLAG = 0x01, N_RC_FLAG = 0x02, N_QUALIFIER_FLAG = 0x04 };

struct NConnReq {
    sbe32 PRIM_type{N_CONN_REQ};
    sbe32 DEST_length;
    sbe32 DEST_offset;
    sbe32 CONN_flags;
    sbe32 QOS_length;
    sbe32 QOS_offset;
};

struct NConnRes {
    sbe32 PRIM_type{N_CONN_RES};
    sbe32 TOKEN_value;
    sbe32 RES_length;
    sbe32 RES_offset;
    sbe32 SEQ_number;
    sbe32 CONN_flags;
    sbe32 QOS_length;
    sbe32 QOS_offset;
};

struct NDisconReq {
    sbe32 PRIM_type{N_DISCON_REQ};
    sbe32 DISCON_reason;
    sbe32 RES_length;
    sbe32 RES_offset;
    sbe32 SEQ_number;
};

/// N_DATA_REQ and N_DATA_IND.
struct NData {
    sbe32 PRIM_type;
    sbe32 DATA_xfer_flags;
};

/// The primitives that carry nothing but their type: N_EXDATA_REQ, N_INFO_REQ, N_UNBIND_REQ, N_DATACK_REQ,
/// N_RESET_RES, N_EXDATA_IND, N_DATACK_IND, N_RESET_CON.
struct NPrimitiveOnly {
    sbe32 PRIM_type;
};

struct NBindReq {
    sbe32 PRIM_type{N_BIND_REQ};
    sbe32 ADDR_length;
    sbe32 ADDR_offset;
    sbe32 CONIND_number;
    sbe32 BIND_flags;
};

struct NBindAck {
    sbe32 PRIM_type{N_BIND_ACK};
    sbe32 ADDR_length;
    sbe32 ADDR_offset;
    sbe32 CONIND_number;
    sbe32 TOKEN_value;
};

struct NOptmgmtReq {
    sbe32 PRIM_type{N_OPTMGMT_REQ};
    sbe32 QOS_length;
    sbe32 QOS_offset;
    sbe32 OPTMGMT_flags;
};

struct NResetReq {
    sbe32 PRIM_type{N_RESET_REQ};
    sbe32 RESET_reason;
};

struct NConnInd {
    sbe32 PRIM_type{N_CONN_IND};
    sbe32 DEST_length;
    sbe32 DEST_offset;
    sbe32 SRC_length;
    sbe32 SRC_offset;
    sbe32 SEQ_number;
    sbe32 CONN_flags;
    sbe32 QOS_length;
    sbe32 QOS_offset;
};

struct NConnCon {
    sbe32 PRIM_type{N_CONN_CON};
    sbe32 RES_length;
    sbe32 RES_offset;
    sbe32 CONN_flags;
    sbe32 QOS_length;
    sbe32 QOS_offset;
};

struct NDisconInd {
    sbe32 PRIM_type{N_DISCON_IND};
    sbe32 DISCON_orig;
    sbe32 DISCON_reason;
    sbe32 RES_length;
    sbe32 RES_offset;
    sbe32 SEQ_number;
};

struct NInfoAck {
    sbe32 PRIM_type{N_INFO_ACK};
    sbe32 NSDU_size;
    sbe32 ENSDU_size;
    sbe32 CDATA_size;
    sbe32 DDATA_size;
    sbe32 ADDR_size;
    sbe32 ADDR_length;
    sbe32 ADDR_offset;
    sbe32 QOS_length;
    sbe32 QOS_offset;
    sbe32 QOS_range_length;
    sbe32 QOS_range_offset;
    sbe32 OPTIONS_flags;
    sbe32 NIDU_size;
    sbe32 SERV_type;
    sbe32 CURRENT_state;
    sbe32 PROVIDER_type;
};

struct NResetInd {
    sbe32 PRIM_type{N_RESET_IND};
    sbe32 RESET_orig;
    sbe32 RESET_reason;
};

struct NOkAck {
    sbe32 PRIM_type{N_OK_ACK};
    sbe32 CORRECT_prim;
};

struct NErrorAck {
    sbe32 PRIM_type{N_ERROR_ACK};
    sbe32 ERROR_prim;
    sbe32 NPI_error;
    sbe32 UNIX_error;
};

static_assert(WireRecord<NConnReq> && sizeof(NConnReq) == 24 && sizeof(NConnRes) == 32);
static_assert(sizeof(NDisconReq) == 20 && sizeof(NData) == 8 && sizeof(NPrimitiveOnly) == 4);
static_assert(sizeof(NBindReq) == 20 && sizeof(NBindAck) == 20 && sizeof(NOptmgmtReq) == 16);
static_assert(sizeof(NResetReq) == 8 && sizeof(NConnInd) == 36 && sizeof(NConnCon) == 24);
static_assert(sizeof(NDisconInd) == 24 && sizeof(NInfoAck) == 68 && sizeof(NResetInd) == 12);
static_assert(sizeof(NOkAck) == 8 && sizeof(NErrorAck) == 16);

}  // namespace kesta::npi

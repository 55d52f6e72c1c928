// The transport provider interface: the primitives that cross a TPI stream, each the fixed part at the front of
// an M_PROTO or M_PCPROTO block, with addresses and options at their offsets behind it and user data in the M_DATA
// blocks that follow. Every field is a big-endian 32-bit word.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::tpi {

/// PRIM_type. The version 2 codes of bind, option management and connect response sit beside the older ones.
enum Primitive : std::int32_t {
    T_CONN_REQ = 0,
    O_T_CONN_RES = 1,
    T_DISCON_REQ = 2,
    T_DATA_REQ = 3,
    T_EXDATA_REQ = 4,
    T_INFO_REQ = 5,
    O_T_BIND_REQ = 6,
    T_UNBIND_REQ = 7,
    T_UNITDATA_REQ = 8,
    O_T_OPTMGMT_REQ = 9,
    T_ORDREL_REQ = 10,
    T_CONN_IND = 11,
    T_CONN_CON = 12,
    T_DISCON_IND = 13,
    T_DATA_IND = 14,
    T_EXDATA_IND = 15,
    T_INFO_ACK = 16,
    T_BIND_ACK = 17,
    T_ERROR_ACK = 18,
    T_OK_ACK = 19,
    T_UNITDATA_IND = 20,
    T_UDERROR_IND = 21,
    T_OPTMGMT_ACK = 22,
    T_ORDREL_IND = 23,
    T_ADDR_REQ = 24,
    T_ADDR_ACK = 25,
    T_BIND_REQ = 26,
    T_OPTMGMT_REQ = 27,
    T_CONN_RES = 28,
    T_CAPABILITY_REQ = 30,
    T_CAPABILITY_ACK = 31,
};

/// TLI_error of a T_ERROR_ACK.
enum TliError : std::int32_t {
    TBADADDR = 1,
    TBADOPT = 2,
    TACCES = 3,
    TBADF = 4,
    TNOADDR = 5,
    TOUTSTATE = 6,
    TBADSEQ = 7,
    TSYSERR = 8,
    TLOOK = 9,
    TBADDATA = 10,
    TBUFOVFLW = 11,
    TFLOW = 12,
    TNODATA = 13,
    TNODIS = 14,
    TNOUDERR = 15,
    TBADFLAG = 16,
    TNOREL = 17,
    TNOTSUPPORT = 18,
    TSTATECHNG = 19,
};

/// CURRENT_state of a T_INFO_ACK.
enum State : std::int32_t {
    TS_UNBND = 0,
    TS_WACK_BREQ = 1,
    TS_WACK_UREQ = 2,
    TS_IDLE = 3,
    TS_WACK_OPTREQ = 4,
    TS_WACK_CREQ = 5,
    TS_WCON_CREQ = 6,
    TS_WRES_CIND = 7,
    TS_WACK_CRES = 8,
    TS_DATA_XFER = 9,
    TS_WIND_ORDREL = 10,
    TS_WREQ_ORDREL = 11,
    TS_WACK_DREQ6 = 12,
    TS_WACK_DREQ7 = 13,
    TS_WACK_DREQ9 = 14,
    TS_WACK_DREQ10 = 15,
    TS_WACK_DREQ11 = 16,
};

/// SERV_type.
enum ServiceType : std::int32_t { T_COTS = 1, T_COTS_ORD = 2, T_CLTS = 3 };

/// MGMT_flags of option management, and the status of each option in an answer.
enum ManagementFlag : std::int32_t {
    T_NEGOTIATE = 0x04,
    T_CHECK = 0x08,
    T_DEFAULT = 0x10,
    T_SUCCESS = 0x20,
    T_FAILURE = 0x40,
    T_CURRENT = 0x80,
};

/// CAP_bits1 of the capability exchange.
enum CapabilityBit : std::int32_t { TC1_INFO = 0x01, TC1_ACCEPTOR_ID = 0x02 };

/// A size in a T_INFO_ACK: no limit, or the service is not offered.
inline constexpr std::int32_t T_INFINITE = -1;
inline constexpr std::int32_t T_INVALID = -2;

struct TConnReq {
    sbe32 PRIM_type{T_CONN_REQ};
    sbe32 DEST_length;
    sbe32 DEST_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
};

/// T_CONN_RES and O_T_CONN_RES.
struct TConnRes {
    sbe32 PRIM_type{T_CONN_RES};
    sbe32 ACCEPTOR_id;
    sbe32 OPT_length;
    sbe32 OPT_offset;
    sbe32 SEQ_number;
};

struct TDisconReq {
    sbe32 PRIM_type{T_DISCON_REQ};
    sbe32 SEQ_number;
};

/// T_DATA_REQ, T_EXDATA_REQ, T_DATA_IND and T_EXDATA_IND.
struct TData {
    sbe32 PRIM_type;
    sbe32 MORE_flag;
};

/// The requests that carry nothing but their type: T_INFO_REQ, T_UNBIND_REQ, T_ORDREL_REQ, T_ORDREL_IND,
/// T_ADDR_REQ.
struct TPrimitiveOnly {
    sbe32 PRIM_type;
};

/// T_BIND_REQ and O_T_BIND_REQ.
struct TBindReq {
    sbe32 PRIM_type{T_BIND_REQ};
    sbe32 ADDR_length;
    sbe32 ADDR_offset;
    sbe32 CONIND_number;
};

struct TBindAck {
    sbe32 PRIM_type{T_BIND_ACK};
    sbe32 ADDR_length;
    sbe32 ADDR_offset;
    sbe32 CONIND_number;
};

struct TUnitdataReq {
    sbe32 PRIM_type{T_UNITDATA_REQ};
    sbe32 DEST_length;
    sbe32 DEST_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
};

/// T_OPTMGMT_REQ, O_T_OPTMGMT_REQ and T_OPTMGMT_ACK.
struct TOptmgmt {
    sbe32 PRIM_type;
    sbe32 OPT_length;
    sbe32 OPT_offset;
    sbe32 MGMT_flags;
};

struct TConnInd {
    sbe32 PRIM_type{T_CONN_IND};
    sbe32 SRC_length;
    sbe32 SRC_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
    sbe32 SEQ_number;
};

struct TConnCon {
    sbe32 PRIM_type{T_CONN_CON};
    sbe32 RES_length;
    sbe32 RES_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
};

struct TDisconInd {
    sbe32 PRIM_type{T_DISCON_IND};
    sbe32 DISCON_reason;
    sbe32 SEQ_number;
};

struct TInfoAck {
    sbe32 PRIM_type{T_INFO_ACK};
    sbe32 TSDU_size;
    sbe32 ETSDU_size;
    sbe32 CDATA_size;
    sbe32 DDATA_size;
    sbe32 ADDR_size;
    sbe32 OPT_size;
    sbe32 TIDU_size;
    sbe32 SERV_type;
    sbe32 CURRENT_state;
    sbe32 PROVIDER_flag;
};

struct TErrorAck {
    sbe32 PRIM_type{T_ERROR_ACK};
    sbe32 ERROR_prim;
    sbe32 TLI_error;
    sbe32 UNIX_error;
};

struct TOkAck {
    sbe32 PRIM_type{T_OK_ACK};
    sbe32 CORRECT_prim;
};

struct TUnitdataInd {
    sbe32 PRIM_type{T_UNITDATA_IND};
    sbe32 SRC_length;
    sbe32 SRC_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
};

struct TUderrorInd {
    sbe32 PRIM_type{T_UDERROR_IND};
    sbe32 DEST_length;
    sbe32 DEST_offset;
    sbe32 OPT_length;
    sbe32 OPT_offset;
    sbe32 ERROR_type;
};

struct TAddrAck {
    sbe32 PRIM_type{T_ADDR_ACK};
    sbe32 LOCADDR_length;
    sbe32 LOCADDR_offset;
    sbe32 REMADDR_length;
    sbe32 REMADDR_offset;
};

struct TCapabilityReq {
    sbe32 PRIM_type{T_CAPABILITY_REQ};
    sbe32 CAP_bits1;
};

struct TCapabilityAck {
    sbe32 PRIM_type{T_CAPABILITY_ACK};
    sbe32 CAP_bits1;
    TInfoAck INFO_ack;
    sbe32 ACCEPTOR_id;
};

/// The header of one option in an option management request or answer; its value follows.
struct TOptionHeader {
    sbe32 level;
    sbe32 name;
    sbe32 length;  ///< Of the value alone.
};

inline constexpr std::int32_t SOL_SOCKET = 0xFFFF;
inline constexpr std::int32_t SO_KEEPALIVE = 8;

/// The IPv4 socket address that TCP's addresses are: family, port, address, and eight zero octets.
struct InetAddress {
    be16 family{2};  ///< AF_INET.
    be16 port;
    std::uint8_t address[4]{};
    std::uint8_t zero[8]{};
};

static_assert(WireRecord<TConnReq> && sizeof(TConnReq) == 20);
static_assert(WireRecord<TConnRes> && sizeof(TConnRes) == 20);
static_assert(sizeof(TDisconReq) == 8 && sizeof(TData) == 8 && sizeof(TPrimitiveOnly) == 4);
static_assert(sizeof(TBindReq) == 16 && sizeof(TBindAck) == 16 && sizeof(TOptmgmt) == 16);
static_assert(sizeof(TConnInd) == 24 && sizeof(TConnCon) == 20 && sizeof(TDisconInd) == 12);
static_assert(sizeof(TInfoAck) == 44 && sizeof(TErrorAck) == 16 && sizeof(TOkAck) == 8);
static_assert(sizeof(TUnitdataReq) == 20 && sizeof(TUnitdataInd) == 20 && sizeof(TUderrorInd) == 24);
static_assert(sizeof(TAddrAck) == 20 && sizeof(TCapabilityReq) == 8 && sizeof(TCapabilityAck) == 56);
static_assert(sizeof(TOptionHeader) == 12 && WireRecord<InetAddress> && sizeof(InetAddress) == 16);

}  // namespace kesta::tpi

/* The programming interface of the stack multiplexer: the messages that a program exchanges with the engine on a
 * stream of the clone node, the events they carry and the blocks of the management requests.
 *
 * Every message is a control part that begins with the 12-octet header below, optionally followed by data parts. In
 * the packet form two 32-bit identifiers follow the header; the parameter block of the interaction comes next, to the
 * end of the control part. Every field is big-endian: use opi_get16, opi_get32, opi_put16 and opi_put32 rather
 * than a cast.
 *
 * A stream first registers (OPI_REGISTER, or OPI_OPERATOR_REGISTER to operate the engine, for privileged users)
 * with OPI_VERSION in Pi1 and OPI_OPTION in Pi2; every later registration on the stream repeats the same two words. */
#ifndef KESTA_OPI_H
#define KESTA_OPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Offsets of the header fields. */
#define OPI_TYPE 0         /* u16: the bits OPI_MSG_... */
#define OPI_EVENT 2        /* u16: the event of the interaction */
#define OPI_BLN1 4         /* u16, up: octets of buffer 1 not yet sent, this message's segment included */
#define OPI_BLN2 6         /* u16, up: the same for buffer 2 */
#define OPI_PI1 8          /* u16: version code, first tag word of a segment, or result code of an answer */
#define OPI_PI2 10         /* u16: option number, second tag word, or the event an answer acknowledges */
#define OPI_DESTINATION 12 /* u32, packet form: the receiver's identifier of the addressed context */
#define OPI_SOURCE 16      /* u32, packet form: the sender's own identifier of it */

#define OPI_HEADER_SIZE 12
#define OPI_PACKET_HEADER_SIZE 20

/* Bits of the Type field. */
#define OPI_MSG_OSIPI 0x8000  /* always set */
#define OPI_MSG_PKT 0x4000    /* packet form: the two identifiers follow the header */
#define OPI_MSG_ACK 0x2000    /* down: acknowledgement requested; up: positive answer */
#define OPI_MSG_NAK 0x1000    /* up: negative answer */
#define OPI_MSG_EVENT 0x0800  /* first message of an interaction; carries the parameter block */
#define OPI_MSG_DESTR 0x0400  /* down: discard what is pending on the context first (first message only) */
#define OPI_MSG_MORE 0x0020   /* more messages of the same interaction follow */
#define OPI_MSG_BUF2 0x0010   /* the data of this message starts (up: belongs to) buffer 2 */
#define OPI_MSG_FRAG 0x0008   /* down: the data continues the last segment */
#define OPI_MSG_OPTION 0x0007 /* the interaction option; always 0 */

/* Bits of an engine event code: set-up, data phase, abrupt end, orderly end; none of them is connectionless. The low
 * six bits are the primitive number. */
#define OPI_EVENT_CONNECT 0x0100
#define OPI_EVENT_DATA_PHASE 0x0200
#define OPI_EVENT_ABORT 0x0400
#define OPI_EVENT_RELEASE 0x0800
#define OPI_EVENT_PRIMITIVE 0x003F
#define OPI_EVENT_FLOW_MARK 0x0080 /* set by the flow-control module on a data request it paces */

/* Management requests. */
#define OPI_DEREGISTER 0x4421
#define OPI_STARTED_QUERY 0x4222
#define OPI_REGISTER 0x4141
#define OPI_CANCEL 0x4242       /* answered by OPI_CANCEL_DONE or OPI_CANCEL_FAILED */
#define OPI_CANCEL_ACKED 0x4243 /* answered by OPI_ACK when asked */
#define OPI_MODIFY 0x4244
#define OPI_STATUS 0x4245
#define OPI_GIVE 0x4246
#define OPI_GET 0x4247
#define OPI_OPERATOR_REGISTER 0x4161
#define OPI_OPERATOR_CANCEL 0x4262
#define OPI_OPERATOR_MODIFY 0x4263
#define OPI_OPERATOR_CANCEL_ACKED 0x4264
#define OPI_OPERATOR_STATUS 0x4265
#define OPI_OPERATOR_TEXT 0x4266
#define OPI_OPERATOR_TEXT_SIZE 256 /* octets of an operator text at most, its terminating NUL included */
#define OPI_OPERATOR_BINARY 0x4267

/* Management answers. */
#define OPI_ACK 0x8223
#define OPI_NACK 0x8424
#define OPI_ERR 0x8422 /* Pi1 the error, Pi2 the refused event; always 12 octets */
#define OPI_STARTED 0x8225
#define OPI_DEREGISTERED 0x8226
#define OPI_RG_CNF 0x8243
#define OPI_RG_REF 0x8842
#define OPI_RG_CAP 0x8441 /* the driver cancelled the registration */
#define OPI_MODIFY_DONE 0x8244
#define OPI_MODIFY_FAILED 0x8245
#define OPI_CANCEL_DONE 0x8246
#define OPI_CANCEL_FAILED 0x8247
#define OPI_STATUS_DONE 0x8248
#define OPI_STATUS_FAILED 0x8249
#define OPI_GIVE_DONE 0x824A
#define OPI_GIVE_FAILED 0x824B
#define OPI_GET_DONE 0x824C
#define OPI_GET_FAILED 0x824D
#define OPI_OPERATOR_CANCEL_DONE 0x8266
#define OPI_OPERATOR_CANCEL_FAILED 0x8267

/* Flow control between the flow-control module and the session entity. */
#define OPI_READY_REQUEST 0x2218
#define OPI_EXPEDITED_READY_REQUEST 0x221B
#define OPI_READY_INDICATION 0x121A

/* The version and option a stream registers with. */
#define OPI_VERSION 0x0020
#define OPI_OPTION 1

/* The registration block, the parameter block of OPI_REGISTER: offsets from the parameter start (octet 12, or 20 in
 * the packet form), then the selector to the end of the control part. */
#define OPI_REG_FLAGS 0    /* u16 */
#define OPI_REG_SAP 4      /* i32: the SAP asked for; -1 for any */
#define OPI_REG_SERVICE 8  /* i32: the service number */
#define OPI_REG_MAXIMUM 12 /* i32, packet form: the most incoming connections it takes */
#define OPI_REG_SELECTOR 16
#define OPI_REG_ANY_SAP (-1)

#define OPI_REG_LISTEN 0x01 /* basic form: incoming connections allowed */
/* The address is mounted shared with other registrations that set this bit too; in the packet form such
 * registrations also share the SAP. */
#define OPI_REG_PACKET_MARK 0x08
/* The form of the selector, the rest of the control part: a list of length-prefixed selectors, highest layer first
 * (for ACSE: PSEL, SSEL, TSEL, NSAP). */
#define OPI_REG_SELECTOR_FORM 0xF0
#define OPI_REG_SELECTOR_SAP 0x10     /* the SAP that OPI_REG_SAP names; the selector is not read */
#define OPI_REG_SELECTOR_ADDRESS 0x20 /* the SAP the selectors find below the network SAP of the NSAP; none mounted */
#define OPI_REG_SELECTOR_RAW 0x40     /* mounted; its last item, one octet, names a network SAP; 81 octets at most */
#define OPI_REG_SELECTOR_COUNTED 0x80 /* mounted on a SAP of the service (OPI_REG_SAP, or the first that takes it) */

/* Answers to OPI_REGISTER: the SAP index (u32) at this offset from the parameter start, octet 12 of a basic answer
 * and octet 24 of a packet one; the rest of the request's block follows as it was. */
#define OPI_REG_ANSWER_SAP 0
#define OPI_REG_PACKET_ANSWER_SAP 4
#define OPI_REG_ANSWER_SIZE 20
#define OPI_REG_PACKET_ANSWER_SIZE 56

/* OPI_MODIFY: the new maximum (u16) at octet 24 of the message in both forms; OPI_STATUS changes nothing. Their
 * answers hold the current incoming, the maximum and the limit as u16 words from octet 12 of a basic answer and
 * octet 24 of a packet one. */
#define OPI_MODIFY_VALUE 24

/* OPI_GIVE and OPI_GET, packet form only: octets of the message. */
#define OPI_GIVE_CONNECTION 24  /* u32: the driver's identifier of the connection; 0: by user identifier */
#define OPI_GIVE_NEW_USER_ID 28 /* u32 */
#define OPI_GIVE_USER_ID 32     /* u32: its current user identifier */
#define OPI_GIVE_STREAM 40      /* u64: the minor that may take it (give), that gave it (get) */
#define OPI_GIVE_ANY_STREAM 0xFF00

/* The error codes in Pi1 of OPI_ERR, of a registration refusal or of an abort sent up. A registration refusal may
 * also carry the SAP binding's own code, from 30 to 67. */
enum opi_error {
    OPI_E_NO_MEMORY = 2,
    OPI_E_NO_BUFFER = 3,
    OPI_E_PRIORITY = 9,
    OPI_E_PROTOCOL = 11,
    OPI_E_VERSION = 12,
    OPI_E_OPTION = 13,
    OPI_E_INTERACTION = 14,
    OPI_E_MULTIPLE_VERSIONS = 15,
    OPI_E_SIZE = 22,
    OPI_E_EVENT = 23,
    OPI_E_PENDING = 25,
    OPI_E_SUITE = 26,
    OPI_E_SAP = 35,
    OPI_E_NO_ENTITY = 36,
    OPI_E_ADDRESS = 37,
    OPI_E_CONGESTION = 38,
    OPI_E_BUFFERS_SHORT = 59,
    OPI_E_INCOMING = 60,
    OPI_E_SELECTOR = 67,
    OPI_E_TYPE = 70,
    OPI_E_PACKET_FORM = 73,
    OPI_E_BASIC_FORM = 74,
    OPI_E_DESTR_IN_SUITE = 75,
    OPI_E_PREEMPTIVE_ACK = 76,
    OPI_E_DATA_TYPE = 80,
    OPI_E_BUFFER1 = 82,
    OPI_E_BUFFER2 = 83,
    OPI_E_BUFFER1_ONE_SEGMENT = 84,
    OPI_E_BUFFER2_ONE_SEGMENT = 85,
    OPI_E_BUFFER1_CHAIN = 86,
    OPI_E_BUFFER2_CHAIN = 87,
    OPI_E_BUFFER1_LENGTH = 88,
    OPI_E_BUFFER2_LENGTH = 89,
    OPI_E_FRAGMENT = 90,
    OPI_E_REGISTRATION_ID = 100,
    OPI_E_CONNECTION_ID = 101,
    OPI_E_NOT_GIVEN = 102,
    OPI_E_MAXIMUM_INCOMING = 103,
    OPI_E_UNKNOWN_STREAM = 104,
    OPI_E_OTHER_SAP = 105,
    OPI_E_OPERATORS = 110,
    OPI_E_OPERATOR_PRIVILEGE = 111,
    OPI_E_OPERATOR_MODE = 112,
    OPI_E_WAITING = 131
};

/* Reading and writing the big-endian fields of a message. */
static inline uint16_t opi_get16(const unsigned char* at) {
    return (uint16_t)(at[0] << 8 | at[1]);
}
static inline uint32_t opi_get32(const unsigned char* at) {
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}
static inline void opi_put16(unsigned char* at, uint16_t value) {
    at[0] = (unsigned char)(value >> 8);
    at[1] = (unsigned char)value;
}
static inline void opi_put32(unsigned char* at, uint32_t value) {
    at[0] = (unsigned char)(value >> 24);
    at[1] = (unsigned char)(value >> 16);
    at[2] = (unsigned char)(value >> 8);
    at[3] = (unsigned char)value;
}

#ifdef __cplusplus
}
#endif

#endif

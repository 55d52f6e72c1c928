/*
 * Builds the acknowledgements a TPI request gets and the figures that describe a stream to its
 * user. Each sender obtains a zeroed M_PCPROTO from reuse_for_answer, writes the fixed record at
 * its start, puts any variable part straight behind it and replies on the request's queue. When no
 * block can be had, the sender returns false before anything has gone up. The senders that take
 * the request by reference then leave it with the caller, who can keep it for a retry.
 */
#include "modules/stackmux/tpi/answers.h"

#include <algorithm>
#include <array>

#include "modules/stackmux/tpi/unitdata.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;

/// The largest TIDU of every stream.
constexpr std::int32_t tidu_size = 32768;
constexpr std::int32_t expedited_size = 16;
// info_of only reports this size and the next; the requests are checked against connect_data_limit
// and disconnect_data_limit, so the two pairs have to change together.
constexpr std::int32_t connect_data_size = 32;
constexpr std::int32_t disconnect_data_size = 64;

/// The TPI names of primitives 0 to 30.
constexpr std::array<const char*, 31> primitive_names{
    "T_CONN_REQ",      "O_T_CONN_RES", "T_DISCON_REQ",   "T_DATA_REQ",      "T_EXDATA_REQ",  "T_INFO_REQ",
    "O_T_BIND_REQ",    "T_UNBIND_REQ", "T_UNITDATA_REQ", "O_T_OPTMGMT_REQ", "T_ORDREL_REQ",  "T_CONN_IND",
    "T_CONN_CON",      "T_DISCON_IND", "T_DATA_IND",     "T_EXDATA_IND",    "T_INFO_ACK",    "T_BIND_ACK",
    "T_ERROR_ACK",     "T_OK_ACK",     "T_UNITDATA_IND", "T_UDERROR_IND",   "T_OPTMGMT_ACK", "T_ORDREL_IND",
    "T_ADDR_REQ",      "T_ADDR_ACK",   "T_BIND_REQ",     "T_OPTMGMT_REQ",   "T_CONN_RES",    "T_UNUSED",
    "T_CAPABILITY_REQ"};

}  // namespace

Message zeroed_block(std::size_t size, MessageType type) {
    Message block = allocb(size, BPRI_MED);
    if (!block) return {};
    std::fill_n(block->b_wptr, size, 0);
    block->b_wptr += size;
    block->set_type(type);
    return block;
}

Message reuse_for_answer(Message& message, std::size_t length) {
    Message answer;
    // A shared block must not be overwritten, since another message still refers to the same
    // octets. The comparison is with the capacity of the whole data block, not with the request's
    // length: a 20-octet request in a 64-octet block can take a 44-octet answer.
    if (message->shared() || message->b_datap->size() < length) {
        answer = allocb(length, BPRI_MED);
        if (!answer) return {};
        // The request is given up only once the new block exists, which is what leaves it
        // untouched on failure.
        freemsg(std::exchange(message, {}));
    } else {
        answer = std::exchange(message, {});
    }
    // Nothing of the request survives in the answer's octets.
    answer->b_rptr = answer->b_datap->db_base;
    answer->b_wptr = answer->b_rptr + length;
    std::fill(answer->b_rptr, answer->b_wptr, 0);
    answer->set_type(M_PCPROTO);
    return answer;
}

// The message comes by value, so a caller that gets false has no request left to keep for a retry.
bool send_ok_ack(Queue* queue, Message message, std::int32_t primitive) {
    auto answer = reuse_for_answer(message, sizeof(TOkAck));
    if (!answer) return false;
    TOkAck ack;
    ack.CORRECT_prim = primitive;
    write_at(*answer, 0, ack);
    qreply(queue, std::move(answer));
    return true;
}

bool send_error_ack(Queue* queue, Message& message, std::int32_t primitive, TliError error, std::int32_t unix_error) {
    auto answer = reuse_for_answer(message, sizeof(TErrorAck));
    if (!answer) return false;
    TErrorAck ack;
    ack.ERROR_prim = primitive;
    ack.TLI_error = error;
    ack.UNIX_error = unix_error;
    write_at(*answer, 0, ack);
    qreply(queue, std::move(answer));
    return true;
}

bool send_optmgmt_ack(Queue* queue, Message& message, const TpiOptions& options, std::int32_t flags) {
    auto answer = reuse_for_answer(message, sizeof(TOptmgmt) + sizeof(TpiOptions));
    if (!answer) return false;
    TOptmgmt ack;
    ack.PRIM_type = T_OPTMGMT_ACK;
    ack.OPT_length = static_cast<std::int32_t>(sizeof(TpiOptions));
    ack.OPT_offset = static_cast<std::int32_t>(sizeof(TOptmgmt));
    ack.MGMT_flags = flags;
    write_at(*answer, 0, ack);
    write_at(*answer, sizeof ack, options);
    qreply(queue, std::move(answer));
    return true;
}

bool send_bind_ack(Queue* queue, Message& message, std::span<const std::uint8_t> address, std::int32_t conind_number) {
    auto answer = reuse_for_answer(message, sizeof(TBindAck) + address.size());
    if (!answer) return false;
    TBindAck ack;
    ack.ADDR_length = static_cast<std::int32_t>(address.size());
    ack.ADDR_offset = static_cast<std::int32_t>(sizeof(TBindAck));
    ack.CONIND_number = conind_number;
    write_at(*answer, 0, ack);
    // The request's octets are zeroed or freed by now, so the address must not be a view into the
    // request itself.
    std::ranges::copy(address, answer->b_rptr + sizeof ack);
    qreply(queue, std::move(answer));
    return true;
}

TInfoAck info_of(const AdmCb& stream) {
    const bool connectionless = is_connectionless(stream);
    TInfoAck info;
    info.TSDU_size = connectionless ? static_cast<std::int32_t>(unitdata_limit) : T_INFINITE;
    info.ETSDU_size = connectionless ? T_INVALID : expedited_size;
    info.CDATA_size = connectionless ? T_INVALID : connect_data_size;
    info.DDATA_size = connectionless ? T_INVALID : disconnect_data_size;
    info.ADDR_size = static_cast<std::int32_t>(transport_address_size);
    info.OPT_size = static_cast<std::int32_t>(sizeof(TpiOptions));
    info.TIDU_size = tidu_size;
    info.SERV_type = connectionless ? T_CLTS : T_COTS;
    info.CURRENT_state = static_cast<std::int32_t>(stream.state);
    info.PROVIDER_flag = 0;
    return info;
}

// The primitive's number is the index into the table, so the order of the names matters: 8 gives
// T_UNITDATA_REQ, 30 gives T_CAPABILITY_REQ, and 31 or -1 gives UNKNOWN.
const char* primitive_name(std::int32_t primitive) {
    if (primitive < 0 || static_cast<std::size_t>(primitive) >= primitive_names.size()) return "UNKNOWN";
    return primitive_names[static_cast<std::size_t>(primitive)];
}

}  // namespace kesta::stackmux::tpi

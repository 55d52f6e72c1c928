// The connectionless TPI module "dgxport": pushed by a user on a stream of the clns node, it offers the
// connectionless transport provider interface (T_CLTS) above and speaks the multiplexer's programming interface
// (OPI) below, as a user of the connectionless network service on the SAP that the default SAP tree keeps for it.
//
//     user        T_BIND_REQ       T_UNBIND_REQ     T_UNITDATA_REQ       T_OPTMGMT_REQ (MIB_CLNS)
//     dgxport       |   ^ T_BIND_ACK  |   ^ T_OK_ACK   |   ^ T_UNITDATA_IND   |   ^ T_OPTMGMT_ACK
//     multiplexer  0x4141 / RG_CNF   0x4243 / OPI_ACK  0x2000 / 0x1000        M_CTL table query and answer
//
// The bound NSAP is the source of every datagram the user sends. A request or answer that finds no memory for what
// it must send waits on its queue, and a buffer callback runs the queue's service procedure again once memory is
// back; what waits holds back what follows it on its queue, so that the user sees the answers in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/counted_octets.h"
#include "messages/tpi.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"
#include "platform/streams/registry.h"
#include "platform/streams/scheduler.h"

namespace kesta::dgxport {

/// The module id the module logs under, and the sub-id and level of its traces.
inline constexpr std::uint16_t dgxport_id = 18;
inline constexpr std::uint16_t trace_sub_id = 1;
inline constexpr int trace_level = 9;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(dgxport_id, trace_sub_id, trace_level, streams::SL_TRACE, format, arguments...);
}

/// The longest NSAP that a bind or a destination may give: what the network service's address fields hold.
inline constexpr std::size_t longest_address = 41;

/// Option management on the CLNS MIB (RFC 1238): its level, and the names of its two tables.
inline constexpr std::int32_t MIB_CLNS = 0;
inline constexpr std::int32_t CLNP_ROUTE_ENTRY = 1;
inline constexpr std::int32_t CLNP_NET_TO_MEDIA_ENTRY = 2;

/// The control block of one stream, which both queues point to.
struct StreamRecord {
    tpi::State state = tpi::TS_UNBND;
    /// The PRIM_type of the user's latest primitive: the ERROR_prim of an answer that matches no request.
    std::int32_t last_primitive = 0;
    /// The NSAP of the bind: the source address of every datagram.
    CountedOctets<longest_address> own_address;
    /// A message of one side that found no memory, and what will run that side's service procedure again.
    struct Waiting {
        streams::Message message;
        streams::BufcallId bufcall = 0;
        streams::TimeoutId timeout = 0;  ///< When not even the buffer callback could be registered.
    };
    Waiting read_waiting;
    Waiting write_waiting;
};

inline StreamRecord& record_of(streams::Queue* queue) {
    return *static_cast<StreamRecord*>(queue->q_ptr);
}

/// `valid_states_tb`: whether a primitive, or an answer of the engine named by the primitive it becomes, is
/// allowed in a state.
bool check_tpi_state(std::int32_t primitive, tpi::State state);

/// What a handler did with its message: consumed it, or left it to be tried again once a block of `wanted` octets
/// can be had.
struct Handled {
    std::size_t wanted = 0;
    bool retry() const { return wanted != 0; }
};
inline constexpr Handled consumed{};
constexpr Handled retry_once(std::size_t size) {
    return {size == 0 ? 1 : size};
}

/// `tpi_error`: frees the message and sends T_ERROR_ACK up: with `putnext` from the read queue, with `qreply`
/// from the write queue. Without a block for it the message is kept for a retry.
Handled tpi_error(streams::Queue* queue, streams::Message& message, std::int32_t primitive, tpi::TliError tli_error,
                  int unix_error = 0);

// The write side: the user's requests (requests.cpp).
Handled handle_request(streams::Queue* queue, streams::Message& message);
Handled clns_bind(streams::Queue* queue, streams::Message& message);
Handled clns_unbind(streams::Queue* queue, streams::Message& message);
Handled clns_udata_req(streams::Queue* queue, streams::Message& message);
Handled clns_optmgmt_req(streams::Queue* queue, streams::Message& message);

// The read side: what the multiplexer sends up (answers.cpp).
Handled handle_answer(streams::Queue* queue, streams::Message& message);
Handled clns_bind_ack(streams::Queue* queue, streams::Message& message);
Handled clns_ok_ack(streams::Queue* queue, streams::Message& message);
Handled clns_udata_ind(streams::Queue* queue, streams::Message& message);
Handled clns_optmgmt_ack(streams::Queue* queue, streams::Message& message);

/// The module's linkage: "dgxport", pushed on clns streams.
const streams::ModuleLinkage& linkage();

}  // namespace kesta::dgxport

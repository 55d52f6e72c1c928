// The NPI mapping module "nlmap": pushed on a stream of the X.25 packet driver, it offers the network provider
// interface (a connection-mode network service) above and speaks the driver's message interface below.
//
// One record a stream holds the NPI state of its one circuit or listen. The registry of every stream gives out
// tokens, by which a listener hands an incoming call to another stream, and keeps two streams from listening for the
// same calls. The host runs every queue procedure on one thread, so the records need no lock of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/octets.h"
#include "messages/npi.h"
#include "messages/npi_x25.h"
#include "platform/streams/queue.h"
#include "platform/streams/registry.h"
#include "platform/streams/scheduler.h"

namespace kesta::nlmap {

/// NPI states.
enum class NpiState : std::int32_t {
    NS_UNBND = 0,
    NS_WACK_BREQ = 1,
    NS_WACK_UREQ = 2,
    NS_IDLE = 3,
    NS_WCON_CREQ = 6,
    NS_WRES_CIND = 7,
    NS_DATA_XFER = 9,
    NS_WCON_RREQ = 10,
    NS_WRES_RIND = 11,
    NS_WACK_DREQ6 = 12,
    NS_WACK_DREQ9 = 14,
    NS_WACK_DREQ10 = 15,
    NS_WACK_DREQ11 = 16,
};

/// NPI_error values.
enum NpiError : std::int32_t {
    NBADADDR = 1,
    NACCESS = 3,
    NOUTSTATE = 6,
    NSYSERR = 8,
    NBADDATA = 10,
    NBOUND = 19,
    NBADQOSTYPE = 21,
    NBADTOKEN = 22,
};

/// Error numbers an M_ERROR carries.
inline constexpr std::uint8_t EINVAL_error = 22;
inline constexpr std::uint8_t EPROTO_error = 71;

/// Listen flags.
namespace listen_flag {
inline constexpr std::uint8_t registered = 0x01;
inline constexpr std::uint8_t renew_after_call = 0x04;  ///< The listener accepted a call on its own stream.
inline constexpr std::uint8_t renewing = 0x08;
}  // namespace listen_flag

/// The link of an unbound stream.
inline constexpr std::int8_t no_link = 32;
/// The most user data of a call, acceptance or clear.
inline constexpr std::size_t most_user_data = 128;

/// QOS_type of the quality-of-service selection record.
inline constexpr std::int32_t QOS_CONN_SEL = 0x106;
inline constexpr std::int32_t QOS_CONN_RANGE = 0x105;
inline constexpr std::int32_t QOS_CONN_IND = 0x101;

/// The type-0x106 selection record and the tail of the last connect primitive's X.25 record.
struct ConnectionQos {
    sbe32 type;
    sbe32 source_throughput_target;
    sbe32 source_throughput_minimum;
    sbe32 destination_throughput_target;
    sbe32 destination_throughput_minimum;
    sbe32 transit_delay_target;
    sbe32 transit_delay_maximum;
    sbe32 further[7];  ///< Establishment delay to release failure probability.
    sbe32 protection;
    sbe32 priority;
    sbe32 maximum_cost;
    std::uint8_t extension[288]{};
};
static_assert(WireRecord<ConnectionQos> && sizeof(ConnectionQos) == 356);
inline constexpr std::size_t selection_record_size = 68;

/// `def_qos`.
ConnectionQos default_qos();

/// `npidata`: the record of one stream.
struct NpiData {
    streams::Queue* write_queue = nullptr;
    NpiState state = NpiState::NS_UNBND;
    std::uint8_t listen_flags = 0;
    std::int8_t link = no_link;
    bool permanent_circuit = false;
    /// The bind's address, the calling address of every call; none when the bind gave none.
    std::optional<npi::X25Address> bind_address;
    std::int32_t saved_address_length = 0;  ///< ADDR_length of the bind, rounded up to a multiple of 4.
    streams::Message pending_answer;        ///< N_BIND_ACK or N_OK_ACK until the driver answers.
    streams::Message listen_copy;           ///< The listen with its data, to renew it.
    std::uint32_t token = 0;
    std::int32_t indications_outstanding = 0;
    bool expedited_pending = false;
    std::int32_t default_receipt_confirmation = 0;
    bool receipt_confirmation = false;
    std::int32_t confirmations_from_network = 0;
    std::int32_t confirmations_to_network = 0;
    ConnectionQos requested_qos{};  ///< All zero until an N_OPTMGMT_REQ.
    ConnectionQos connection_qos = default_qos();
    std::vector<streams::BufcallId> bufcalls;
    /// The write service waits for buffers: the request at the head of its queue found none, and a buffer callback
    /// will run the service again.
    bool write_waits_for_buffers = false;

    bool listening() const { return (listen_flags & listen_flag::registered) != 0; }
    /// A reset, of either end, ends every confirmation owed both ways (ISO 8208, the reset procedure): the sequence
    /// numbers start again at 0, and an acknowledgement of data from before it would confirm data received since.
    void end_confirmations() { confirmations_from_network = confirmations_to_network = 0; }
};

inline NpiData& record_of(streams::Queue* queue) {
    return *static_cast<NpiData*>(queue->q_ptr);
}

// The registry of every stream the module is on.

void snpi_add_module(NpiData& record);
void snpi_del_module(NpiData& record);
/// A new token for the record, which keeps it; the first after load is 1.
std::uint32_t snpi_next_token(NpiData& record);
NpiData* snpi_findtoken(std::uint32_t token);
/// Whether a stream listens with exactly this listen data.
bool snpi_listen_exists(OctetSpan data);
/// The streams on the registry (`npi_keepcnt`).
std::int32_t npi_keepcnt();
/// Forgets the token counter (load).
void reset_registry();

// Acknowledgements and blocks.

/// Sends N_OK_ACK for `primitive` up, in the request's block when it is large enough.
void snpi_ok_ack(streams::Queue* write_queue, streams::Message request, std::int32_t primitive);
/// Sends N_ERROR_ACK up, likewise.
void npi_error_ack(streams::Queue* write_queue, streams::Message request, std::int32_t primitive, NpiError error,
                   std::int32_t unix_error = 0);
/// Turns a message into M_ERROR with that error number and sends it back the way it came (`qreply`).
void reply_error(streams::Queue* queue, streams::Message message, std::uint8_t error);
/// Re-enables `queue` once a block of `size` octets can be had. For the write queue, once: its service waits for
/// that and serves nothing until then.
void retry_when_available(streams::Queue* queue, std::size_t size);
/// A block of `content`; when none can be had, a buffer call re-enables `queue` and the result is empty.
streams::Message snpi_getblk(streams::Queue* queue, OctetSpan content,
                             streams::MessageType type = streams::MessageType::M_PROTO);
/// Makes `message` hold `content` alone in its first block, in place when it fits, else in a new block; empty when
/// none could be had (a buffer call then re-enables `queue`).
streams::Message reuse_block(streams::Queue* queue, streams::Message message, OctetSpan content,
                             streams::MessageType type);

/// What a request handler did with the message.
enum class Handled { consumed, retry };

// The write side.
void npiwput(streams::Queue* queue, streams::Message message);
void npiwsrv(streams::Queue* queue);
Handled npi_do_w_msg(streams::Queue* queue, streams::Message& message);

Handled snpi_bind_req(streams::Queue* queue, streams::Message& message);
Handled snpi_unbind_req(streams::Queue* queue, streams::Message& message);
Handled snpi_optmgmt_req(streams::Queue* queue, streams::Message& message);
Handled snpi_info_req(streams::Queue* queue, streams::Message& message);
Handled snpi_conn_req(streams::Queue* queue, streams::Message& message);
Handled snpi_conn_res(streams::Queue* queue, streams::Message& message);
Handled snpi_discon_req(streams::Queue* queue, streams::Message& message);
Handled snpi_data_req(streams::Queue* queue, streams::Message& message);
Handled snpi_exdata_req(streams::Queue* queue, streams::Message& message);
Handled snpi_datack_req(streams::Queue* queue, streams::Message& message);
Handled snpi_reset_req(streams::Queue* queue, streams::Message& message);
Handled snpi_reset_res(streams::Queue* queue, streams::Message& message);

// The read side.
void npirput(streams::Queue* queue, streams::Message message);
void npirsrv(streams::Queue* queue);
Handled npi_do_r_msg(streams::Queue* queue, streams::Message& message);
/// N_INFO_ACK from the driver's link configuration (null when the query was refused).
void snpi_n_ia(streams::Queue* read_queue, streams::Message answer, bool accepted);

/// A request's address field: the record when it lies wholly inside the request; `valid` false when not.
struct AddressField {
    bool valid = true;
    std::optional<npi::X25Address> record;
};
AddressField address_field(OctetSpan control, std::int32_t offset, std::int32_t length);
/// The octets of a request's QOS field, when it lies inside the request.
std::optional<OctetSpan> qos_field(OctetSpan control, std::int32_t offset, std::int32_t length);

/// Logs a warning at the kernel's warning level.
void warn(std::string_view text);
/// The module id the module logs under.
inline constexpr std::uint16_t nlmap_id = 207;

const streams::ModuleLinkage& linkage();

}  // namespace kesta::nlmap

// The X.25 access method: the SN- service of the engine over X.25 virtual circuits, each X.25 stream linked below
// the multiplexer carrying one circuit at a time, and speaking NPI through the mapping module above the packet
// driver. The stream bound with a listen count is the listener: it receives the incoming calls, and hands each to
// a free stream, whose N_CONN_RES it sends on the caller's behalf.
//
// The method reaches each stream's write side through `NpiStream`, so that it does no I/O itself; the engine it
// serves is reached through the kernel's channels and the subnetwork builders.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <fmt/printf.h>

#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/interaction.h"
#include "messages/npi_x25.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/access/x25/digit_strings.h"
#include "modules/stackmux/access/x25/sn_addresses.h"
#include "platform/streams/message_block.h"

namespace kesta::x25 {

/// The lower write side of one X.25 stream.
class NpiStream {
public:
    virtual ~NpiStream() = default;
    /// Whether messages wait on the write queue.
    virtual bool has_queued() const = 0;
    /// Whether a driver is below the write queue.
    virtual bool linked() const = 0;
    /// Whether the stream below takes a message now (canputnext).
    virtual bool can_pass() const = 0;
    virtual void pass(streams::Message message) = 0;   ///< putnext
    virtual void queue(streams::Message message) = 0;  ///< putq
    virtual streams::Message take_queued() = 0;        ///< getq; null when none waits
    virtual void put_back(streams::Message message) = 0;
    /// Frees what waits on the write queue.
    virtual void flush() = 0;
    /// Schedules the read service, so that the indications that wait are delivered.
    virtual void enable_reading() = 0;
};

/// `x25_state`.
enum class CircuitState : std::int32_t {
    available = 1,
    listener = 2,
    in_use = 4,   ///< A call being set up or established.
    closing = 5,  ///< N_DISCON_REQ sent; its acknowledgement frees the stream.
    failed = 6,   ///< The engine was told of a local failure; the provider's answer frees the stream.
    unlinked = 7,
};

/// The most user data of a call or its acceptance (X.25 clause 6.16.2: fast select).
inline constexpr std::size_t most_call_user_data = 128;
/// The largest SN-DATA the method takes, whatever the provider's NSDU size.
inline constexpr std::uint32_t method_nsdu_size = 8192;

/// The kind of lower connection an X.25 circuit is, on the user side of the lower boundary.
inline constexpr std::int16_t subnetwork_connection = 4;

/// The option octet of SN-DATA: delivery confirmation asked for (the X.25 D bit), qualified data (the Q bit).
namespace sn_data_option {
inline constexpr std::uint8_t d_bit = 0x01;
inline constexpr std::uint8_t q_bit = 0x02;
}  // namespace sn_data_option

/// `link_options`: bit 0 permits receipt confirmation; bits 0 and 1 leave SN-READY to the write side.
inline constexpr std::uint32_t receipt_confirmation_permitted = 0x01;
inline constexpr std::uint32_t ready_withheld = 0x03;

/// One linked X.25 stream and the circuit it carries.
struct Circuit {
    kernel::xcb* lower_context = nullptr;  ///< The lower boundary's context of the stream, which channels name.
    std::unique_ptr<NpiStream> stream;
    int own_sap = -1;  ///< The method's own SAP.
    CircuitState state = CircuitState::available;
    std::uint32_t token = 0;
    std::uint32_t seq_number = 0;  ///< Of the incoming call this stream answers; 0 when none.
    std::uint32_t nsdu_size = method_nsdu_size;
    std::uint32_t nidu_size = 0;
    std::uint32_t link_options = 0;
    Circuit* listener = nullptr;  ///< Whose stream carries the incoming call not yet accepted.
    bool recv_ready = true;
    bool exp_ready = true;
    bool ack_pending = false;
    /// The N_CONN_RES that hands this stream its call went down the listener's stream and awaits its
    /// acknowledgement there: until then the stream has no call, and what the engine sends on it waits here.
    bool awaiting_acceptance = false;
    kernel::BufferChain pending_data;  ///< Pieces of an NSDU received with the more-data flag.
    npi::X25Address local_address;
    kernel::chcb* channel = nullptr;  ///< To the network entity above; null when none.
    /// On the listener: the streams whose N_CONN_RES awaits its acknowledgement, oldest first, with the call's
    /// sequence number.
    std::deque<std::pair<Circuit*, std::uint32_t>> accepting;

    int number() const { return lower_context != nullptr ? lower_context->number : 0; }
};

/// What the read service does with the message it gave the method.
enum class ReadResult { consumed, put_back };

class X25Method {
public:
    /// `log` receives every line; `to_operator` is offered the error acknowledgements the method has no use for
    /// and answers whether it took them.
    X25Method(std::function<void(std::string_view)> log, std::function<bool(streams::Message&)> to_operator);

    // The driver's operations.

    /// `NsuPutNpiI_LINK`, the allocate operation: the circuit of a stream linked with the block; null when the
    /// block is refused (an NIDU size of 0, which no data could be cut into).
    Circuit* allocate(std::unique_ptr<NpiStream> stream, const messages::X25Prelink& block, kernel::xcb* lower_context,
                      int own_sap);
    /// `NsuPutNpiI_UNLINK`: the stream leaves; the circuit is forgotten.
    void unlink(Circuit& circuit);
    /// `npion`, for an SN-SAP at engine start.
    void on(int sap_index);
    /// `npifopen`, for the method's own SAP at engine start.
    void open(int own_sap);
    /// The circuit of a lower context, or null.
    Circuit* circuit_of(const void* lower_context);
    const std::list<Circuit>& circuits() const { return circuits_; }

    /// `npidown`: an interaction the engine sends down on an SN-SAP; its chains are consumed. `circuit` is the one
    /// the channel names, null for a new connection.
    void down(kernel::intcb& interaction, kernel::chcb* channel, int sap_index, Circuit* circuit);
    /// `NpiDwSrv`: passes on what flow control held back.
    void write_service(Circuit& circuit);
    /// One message of `NsuSrvNpi`.
    ReadResult from_provider(Circuit& circuit, streams::Message& message);

    /// The local DTE address `npion` recorded for an SN-SAP.
    PackedDigits sap_dte_address(int sap_index) const;

private:
    // Requests (x25_requests.cpp).
    void connect_request(kernel::intcb& interaction, kernel::chcb* channel, int sap_index);
    void connect_response(Circuit& circuit, kernel::intcb& interaction, int sap_index);
    void disconnect_request(Circuit& circuit, kernel::intcb& interaction, int sap_index);
    void data_request_checked(Circuit& circuit, kernel::intcb& interaction, int sap_index);
    void ready_request(Circuit& circuit);
    void reset_request(Circuit& circuit);
    std::optional<SnAddress> complete_responding(const SnAddress& address, int sap_index, const char* request,
                                                 kernel::chcb* channel);

    void send_connect_request(Circuit& circuit, const PackedDigits& called, std::uint8_t option, const Octets& qos,
                              kernel::BufferChain user_data);
    bool send_connect_response(Circuit& circuit, const SnAddress& responding, std::uint8_t option, const Octets& qos,
                               kernel::BufferChain user_data);
    void send_disconnect_request(Circuit& circuit, std::int32_t reason, const PackedDigits* responding,
                                 std::uint32_t sequence, kernel::BufferChain user_data);
    void send_data_request(Circuit& circuit, kernel::BufferChain data, std::uint8_t option);
    void send_expedited_request(Circuit& circuit, kernel::BufferChain data);
    /// N_DATACK_REQ, ahead of the data that waits for flow control.
    void send_acknowledgement(Circuit& circuit);
    /// A primitive of one block; `overtaking` sends it at once, past what waits and flow control.
    void send_simple(Circuit& circuit, std::int32_t primitive, std::int32_t reason, const char* name,
                     bool overtaking = false);
    /// SN-EXP-READY and SN-READY to the engine, as they are due, once messages have left the write queue.
    void tell_readiness(Circuit& circuit, bool ready, bool expedited_ready);
    /// Sends on the stream at once when nothing waits and the stream below takes it, else queues it.
    void send(Circuit& target, streams::Message message);
    /// Whether a message may go down the circuit's stream now: the stream takes it, and the stream has its call.
    bool may_pass(const Circuit& circuit) const { return !circuit.awaiting_acceptance && circuit.stream->can_pass(); }

    // Indications (x25_indications.cpp).
    ReadResult from_protocol_message(Circuit& circuit, streams::Message& message);
    ReadResult from_priority_message(Circuit& circuit, streams::Message& message);
    void connect_indication(Circuit& listener, streams::Message& message);
    void connect_confirm(Circuit& circuit, streams::Message& message);
    void disconnect_indication(Circuit& circuit, streams::Message& message);
    ReadResult data_indication(Circuit& circuit, streams::Message& message);
    ReadResult expedited_indication(Circuit& circuit, streams::Message& message);
    void reset_indication(Circuit& circuit, OctetSpan control);
    /// A reset, of either end: drops the pieces of a unit and the acknowledgement owed for data before it.
    void end_flow(Circuit& circuit);
    void ok_acknowledged(Circuit& circuit, OctetSpan control);
    void error_acknowledged(Circuit& circuit, streams::Message& message);
    void refuse_call(Circuit& listener, std::int32_t reason, const PackedDigits* called, std::uint32_t sequence);

    // Shared.
    Circuit* npigxcb();
    void release(Circuit& circuit);
    void indicate_disconnect(Circuit& circuit, std::uint8_t diagnostic, std::uint8_t cause = 0,
                             const SnAddress& responding = service::absent_sn_address, kernel::BufferChain data = {});
    void fail(Circuit& circuit, std::uint8_t diagnostic);
    void forget(Circuit& circuit);

    template <class... Arguments>
    void log(const char* format, const Arguments&... arguments) {
        if (log_) log_(fmt::sprintf(format, arguments...));
    }

    std::function<void(std::string_view)> log_;
    std::function<bool(streams::Message&)> to_operator_;
    std::list<Circuit> circuits_;
    std::map<int, PackedDigits> sap_dte_addresses_;
};

/// The data of a message's M_DATA blocks as an engine buffer, without copying; empty when there are none or no
/// buffer could be had. The blocks leave the message.
kernel::BufferChain data_buffer(streams::Message& message);

}  // namespace kesta::x25

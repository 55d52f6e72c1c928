// The RFC 1006 access method: ISO transport class 0 over TCP, one transport connection on each TCP stream linked
// below the multiplexer, and one stream, the listener, that receives TCP's connection indications.
//
// The method speaks TPI to TCP and the transport service to the engine; both are reached through ports, so that
// the method itself does no I/O. `TcpStream` is the lower write side of one linked stream; `TransportUser` is the
// engine side: the channel of each connection, the SAP tree and the transport builders.
//
// A call into the port may run the engine, which may call the method again at once (a T-READY request, the release
// of a channel): every context is consistent before the method calls out, and read again afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/octets.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/timer_wheel.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/access/rfc1006/class0_receiver.h"
#include "modules/stackmux/access/rfc1006/tpkt.h"
#include "modules/stackmux/access/rfc1006/tsdu_octets.h"

namespace kesta::rfc1006 {

/// One TPI message: the control part of an M_PROTO (or, when `priority`, M_PCPROTO) block, and the data behind it.
/// Without a control part it is a bare M_DATA.
struct TpiMessage {
    bool priority = false;
    Octets control;
    Octets data;
};

/// How a message went to TCP.
enum class Sent { passed, queued, no_buffer };

/// The lower write side of one TCP stream.
class TcpStream {
public:
    virtual ~TcpStream() = default;
    /// Whether messages wait on the write queue for flow control.
    virtual bool has_queued() const = 0;
    /// Passes the message to TCP when `may_pass` and flow control allow (putnext), else queues it (putq).
    virtual Sent send(TpiMessage message, bool may_pass) = 0;
    /// Sends a message as `send` does, whose control part is `control` and whose data is `head` followed by
    /// `tail`: a DT's header and its slice of the TSDU. A stream over STREAMS queues makes its data blocks from the
    /// two where they lie.
    virtual Sent send_data(OctetSpan control, OctetSpan head, const TsduSlice& tail, bool may_pass) {
        Octets data;
        data.reserve(head.size() + tail.length);
        append(data, head);
        append(data, gathered(tail));
        return send(TpiMessage{false, to_octets(control), std::move(data)}, may_pass);
    }
    /// Discards what waits on the write queue and gives it back, oldest first.
    virtual std::vector<TpiMessage> flush() = 0;
    /// Lets the read queue run again (qenable).
    virtual void enable_reading() = 0;
    /// Whether octets of the byte stream from TCP wait on the read queue, not yet given to the method.
    virtual bool data_waiting() const { return false; }
    /// Keeps the message from TCP whose octets the method reads where they lie, until `release_input`; false when
    /// there is none that can be kept.
    virtual bool keep_input() { return false; }
    /// The message kept by `keep_input` is read no more.
    virtual void release_input() {}
    /// Whether TCP is still below the stream.
    virtual bool linked() const = 0;
};

class Rk6Context;

/// What the method asks of the engine.
class TransportUser {
public:
    virtual ~TransportUser() = default;
    /// The transport SAP below the method's SAP whose selector is `tsel`; empty when none.
    virtual std::optional<int> find_called(int lower_sap, OctetSpan tsel) = 0;
    /// Opens a channel on the SAP for the context and sets its `channel`; false when none could be had.
    virtual bool open_channel(Rk6Context& context, int sap_index) = 0;
    /// The selector of a transport SAP, the calling TSEL when a request names none.
    virtual Octets sap_selector(int sap_index) = 0;
    virtual void connect_indication(Rk6Context& context, const event::ConnectIndication& indication) = 0;
    virtual void connect_confirm(Rk6Context& context, const event::ConnectConfirm& confirm) = 0;
    virtual void data_indication(Rk6Context& context, Octets data, bool end_of_tsdu) = 0;
    /// T-READY indication: a T-DATA request has been passed to TCP.
    virtual void ready_indication(Rk6Context& context) = 0;
    /// T-DISCONNECT indication on a channel no context serves any more: the channel is the engine's to release.
    virtual void disconnect_indication(kernel::chcb* channel, std::uint8_t reason) = 0;
    /// The context now serves its `channel`: the channel's provider side names it.
    virtual void attach(Rk6Context& context) = 0;
    /// The context no longer serves `channel`: the channel must not name it any more.
    virtual void detach(Rk6Context& context, kernel::chcb* channel) = 0;
    /// The context took a TCP connection from the listener, or refused its indicated CR with a DR: unless
    /// `stop_cr_wait` comes first, the method's `cr_overdue` for it follows `seconds` later.
    virtual void start_cr_wait(Rk6Context& context, int seconds) = 0;
    /// The context no longer waits for a CR; nothing when it does not.
    virtual void stop_cr_wait(Rk6Context& context) = 0;
    virtual void log(std::string_view line) = 0;
    /// The same for a line made for the log, which it may take over rather than copy.
    virtual void log_made(std::string line) { log(line); }
    /// Whether trace lines, those that are not events, are wanted now: one that is not is not formatted either.
    virtual bool tracing() const { return true; }
};

/// How the method's log lines that are events begin: those are logged whatever the trace filter says, the others
/// are traces.
inline constexpr std::string_view event_prefix = "[RK6]: ";

/// `Rk6State`.
enum class ContextState : int { free = 1, listener = 2, reserved = 4, closing = 5, stale = 7 };

/// The module settings of the method.
struct MethodSettings {
    bool keep_alive = false;  ///< `RFC1006_KeepAlive`: every bind is followed by a keep-alive option request.
    Class0Settings class0;
};

/// The link-type block fields the method reads.
struct LinkSettings {
    std::int32_t tidu_size = -1;  ///< The most TCP takes in one T_DATA_REQ; -1 for no limit.
    std::int32_t listen_count = 0;
};

/// The fields of the daemon's link-type block for a stream of this method.
inline LinkSettings link_settings(const messages::Rfc1006Prelink& block) {
    return {static_cast<std::int32_t>(block.tidu_size.value()), static_cast<std::int32_t>(block.listen_count.value())};
}

/// The TCP port of ISO transport over TCP (RFC 1006 clause 5).
inline constexpr std::uint16_t iso_tsap_port = 102;

/// How long a TCP connection taken from the listener has to bring a CR that is accepted before it is closed, so
/// that connections that never send one (or stop within it, or stay after the DR for an unknown TSEL) cannot keep
/// the pool's streams from callers. A caller sends its CR as soon as TCP has connected (RFC 1006 clause 5); the
/// time is the transport entity's own default supervision of a connection's set-up. A peer whose indicated CR was
/// refused with a DR has as long to close TCP, as it should at once, before the method closes it.
inline constexpr int cr_wait_seconds = 60;

/// A connection context: one linked TCP stream, and the transport connection it carries.
class Rk6Context : private Class0Host {
public:
    Rk6Context(class Rfc1006Method& method, TcpStream& stream, int number, int lower_sap);

    int number() const { return number_; }
    ContextState state() const { return state_; }
    std::int32_t sequence() const { return sequence_; }
    const std::array<std::uint8_t, 4>& peer_address() const { return peer_address_; }
    const Class0Receiver& receiver() const { return receiver_; }
    int transport_sap() const { return transport_sap_; }
    bool bound() const { return bound_; }
    bool awaiting_unbind() const { return awaiting_unbind_; }
    /// `Rk6Flags`, as the traces show them.
    std::uint8_t flags() const;

    /// The engine's channel of the connection; null when there is none. Set by the engine side.
    kernel::chcb* channel = nullptr;
    /// The lower boundary's connection context of the stream, which the channel's provider side names.
    kernel::xcb* lower_context = nullptr;
    /// The engine's timer of the wait for a CR. Set by the engine side.
    kernel::timcb cr_timer;

    /// The wait for a CR has run out (`Rfc1006Method::cr_overdue`).
    void cr_overdue();

private:
    friend class Rfc1006Method;

    bool has_channel() const override { return channel != nullptr; }
    std::optional<int> find_called(OctetSpan tsel) override;
    bool open_channel(int sap_index) override;
    int context_number() const override { return number_; }
    int context_state() const override { return static_cast<int>(state_); }
    std::uint8_t context_flags() const override { return flags(); }
    std::string channel_label() const override;
    void log(std::string_view line) override;
    void log_made(std::string line) override;
    bool tracing() const override;
    bool keep_input() override { return stream_.keep_input(); }
    void release_input() override { stream_.release_input(); }

    /// Back to the values of a fresh context; what TCP still holds of it stays recorded.
    void reset_fields();
    /// Makes `listener` (or none) the one whose connection indication the context answers.
    void answer_for(Rk6Context* listener);
    /// The listener's T_CONN_RES for `accepted` now awaits its acknowledgement.
    void await_acknowledgement(Rk6Context& accepted, std::int32_t sequence);
    /// The oldest T_CONN_RES awaiting its acknowledgement on the listener is answered: the context and sequence.
    std::pair<Rk6Context*, std::int32_t> acknowledge_oldest();
    /// No T_CONN_RES of the listener awaits its acknowledgement any longer.
    void forget_unacknowledged();

    Rfc1006Method& method_;
    TcpStream& stream_;
    int number_;
    int lower_sap_;
    ContextState state_ = ContextState::free;
    std::int32_t sequence_ = -1;  ///< Of the connection indication this context answers.
    std::int32_t tidu_size_ = -1;
    Rk6Context* listener_ = nullptr;  ///< Until the T_CONN_RES of an accepted connection is sent.
    /// On the listener: the accepted contexts whose T_CONN_RES awaits its acknowledgement, oldest first.
    std::deque<std::pair<Rk6Context*, std::int32_t>> unacknowledged_;
    // What lets an unlink forget the context without a look at every other: the contexts whose `listener_` it is,
    // and the listeners whose `unacknowledged_` name it, once for each time they do.
    std::unordered_set<Rk6Context*> offered_;
    std::vector<Rk6Context*> awaited_by_;
    std::list<Rk6Context>::iterator position_;  ///< Its place in the method's contexts.
    Class0Receiver receiver_;
    Octets waiting_cr_;  ///< The CR of an outgoing connection, until TCP has connected.
    bool bound_ = false;
    bool bind_outstanding_ = false;
    bool unbind_owed_ = false;  ///< Reset while bound or binding: unbind before the context is used again.
    bool awaiting_unbind_ = false;
    bool tcp_connected_ = false;
    bool tcp_confirmed_ = false;  ///< T_CONN_CON was received.
    std::array<std::uint8_t, 4> peer_address_{};
    int transport_sap_ = -1;
};

/// What the engine's T-CONNECT request gives the method.
struct ConnectRequest {
    kernel::chcb* channel = nullptr;
    int sap_index = 0;
    std::uint8_t class_options = 0;
    OctetSpan remote_tsel;
    OctetSpan remote_nsap;
    OctetSpan local_tsel;
    Octets user_data;
};

/// What the read service does with the message it took.
enum class ReadResult { consumed, put_back };

class Rfc1006Method {
public:
    Rfc1006Method(const MethodSettings& settings, TransportUser& user);

    // The driver's operations on linked streams.

    /// `ALLOC_MOD`: a new context for a TCP stream; empty when the block is refused (TIDU size 0).
    Rk6Context* allocate(TcpStream& stream, const LinkSettings& link, int lower_sap);
    /// I_UNLINK: the context is reset and forgotten.
    void unlink(Rk6Context& context);
    /// The engine released the channel of a connection (`CloseRK6Chn`).
    void channel_released(Rk6Context& context);

    // The down interaction.

    /// T-CONNECT request: a context takes it on and is attached to the channel, or a T-DISCONNECT indication
    /// refuses it (reason 255 or 252).
    void connect_request(ConnectRequest request);
    void connect_response(Rk6Context& context, Octets user_data);
    /// T-DATA request: the TSDU's octets are read during the call, where they lie.
    void data_request(Rk6Context& context, const TsduOctets& data, std::uint8_t eot);
    void data_request(Rk6Context& context, const Octets& data, std::uint8_t eot) {
        data_request(context, TsduOctets{data}, eot);
    }
    void ready_request(Rk6Context& context);
    void disconnect_request(Rk6Context& context);

    // The lower services.

    /// One message from TCP, taken by the read service.
    ReadResult from_tcp(Rk6Context& context, TpiMessage message);
    /// What TCP sends up of the byte stream, read where it lies: the data of a T_DATA_IND, or of a bare M_DATA
    /// (`bare`), taken as `from_tcp` takes the message.
    ReadResult stream_data_from_tcp(Rk6Context& context, OctetSpan data, bool bare);
    /// The write service passed on a T_DATA_REQ that ended a T-DATA request.
    void data_drained(Rk6Context& context);

    /// The context's wait for a CR ran out: a connection that still waits for one, or whose peer has not closed TCP
    /// after the DR that refused its CR, is closed and its context freed.
    void cr_overdue(Rk6Context& context);

    const MethodSettings& settings() const { return settings_; }
    MethodSettings& settings() { return settings_; }
    ReferenceCounter& references() { return references_; }
    TransportUser& user() { return user_; }
    const std::list<Rk6Context>& contexts() const { return contexts_; }

private:
    Rk6Context* take_context();
    void free_context(Rk6Context& context);
    void release(Rk6Context& context);
    /// A TCP request as the traces name it: the routine that sends it, and the primitive that its failure names.
    struct TcpRequest {
        const char* routine;
        const char* primitive;
    };
    static const TcpRequest bind_tcp_request, connect_tcp_request, capability_tcp_request, data_tcp_request,
        disconnect_tcp_request, unbind_tcp_request;

    void mark_stale(Rk6Context& context, const TcpRequest& request);
    void indicate_disconnect(Rk6Context& context, std::uint8_t reason, const char* routine);
    void carry_out(Rk6Context& context, Class0Events events);

    /// The trace line of a TCP request's entry, made when traces are wanted.
    void trace_entry(const Rk6Context& context, const TcpRequest& request) {
        trace_entry(context, request, user_.tracing());
    }
    /// The same, made when `traced`: for a caller that has asked already.
    void trace_entry(const Rk6Context& context, const TcpRequest& request, bool traced);
    Sent send_control(Rk6Context& context, TcpStream& stream, TpiMessage message, const TcpRequest& request);
    /// Logs an event that names a peer's IPv4 address, its last three octets on lines of their own.
    void log_peer_address(int number, std::string_view event, const std::array<std::uint8_t, 4>& address,
                          std::size_t indent);
    bool bind_request(Rk6Context& context);
    bool connect_tcp(Rk6Context& context);
    bool capability_request(Rk6Context& context);
    bool connect_response_tcp(Rk6Context& context, std::int32_t acceptor);
    /// Sends `head` followed by `tail` to TCP, in slices of the TIDU size; a T-READY indication follows when
    /// `notify` and nothing waited for flow control. `traced` tells whether its trace lines are wanted.
    bool data_tcp(Rk6Context& context, OctetSpan head, const TsduSlice& tail, bool notify, bool traced);
    bool data_tcp(Rk6Context& context, const Octets& data, bool notify) {
        return data_tcp(context, data, {}, notify, user_.tracing());
    }
    void disconnect_tcp(Rk6Context& context, std::int32_t sequence);
    bool unbind_request(Rk6Context& context);
    void send_dr(Rk6Context& context, std::uint8_t reason);
    void send_cc(Rk6Context& context, Octets user_data);
    void send_dt(Rk6Context& context, const TsduOctets& data, std::uint8_t eot);

    void bind_acknowledged(Rk6Context& context);
    void capability_acknowledged(Rk6Context& context, const TpiMessage& message);
    void connect_indication_tcp(Rk6Context& listener, const TpiMessage& message);
    void disconnect_indication_tcp(Rk6Context& context, const TpiMessage& message);
    void error_acknowledged(Rk6Context& context, const TpiMessage& message);
    void ok_acknowledged(Rk6Context& context, const TpiMessage& message);
    void orderly_release(Rk6Context& context);
    void connected(Rk6Context& context);
    ReadResult data_from_tcp(Rk6Context& context, OctetSpan data);
    /// The traces of a TCP disconnection that unbinds the context's stream, in the state the indication came in.
    void trace_unbind_on_disconnection(const Rk6Context& context, const char* state);
    /// The acknowledgement, T_OK_ACK or T_ERROR_ACK, of a T_DISCON_REQ.
    void disconnect_acknowledged(Rk6Context& context, const char* acknowledgement);

    bool serving(const Rk6Context& context, kernel::CodeWord event);

    template <class... Arguments>
    void log(const char* format, Arguments... arguments);
    /// A trace line, made when `traced`: a caller that makes a run of them, as a TSDU's DTs do, asks once whether
    /// traces are wanted.
    template <class... Arguments>
    void trace(bool traced, const char* format, Arguments... arguments);
    /// The event line "[RK6]: LOG ctx#N: " and the pieces of `what` of the context numbered N: the lines that every
    /// connection's set-up and end log whatever the trace filter says, made without a format.
    void log_context_event(int number, std::initializer_list<std::string_view> what);
    void log_context_event(int number, std::string_view what) { log_context_event(number, {what}); }
    /// A trace line whose first argument is the context's channel label: the label, like the line, is made only
    /// when traces are wanted.
    template <class... Arguments>
    void trace_channel(const char* format, const Rk6Context& context, Arguments... arguments);

    MethodSettings settings_;
    TransportUser& user_;
    ReferenceCounter references_;
    std::list<Rk6Context> contexts_;
    int next_number_ = 1;
    /// The emptied storage of the last events carried out, for the next decoding pass of any context: each TCP
    /// message or T-READY would otherwise allocate a list of its own.
    Class0Events spare_events_;
};

}  // namespace kesta::rfc1006

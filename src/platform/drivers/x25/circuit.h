// One virtual call of the X.25 packet layer (ITU-T X.25 clauses 4 and 6, ISO 8208), as XOT carries it on one TCP
// connection: call set-up and clearing, data transfer with windows and flow control, interrupts and resets, and
// the timers on calls, resets and clears (X.25 Table 5-2: T21, T22, T23, with the retransmission counts R22 and
// R23), on incoming calls that wait for their user's answer (T11, the time-limit X.25 gives the network side of a
// call that it offers), and on interrupts that wait for their confirmation (ISO 8208's T26).
//
// The circuit does no I/O and keeps no clock: it is given packets, its user's requests and the time, and answers
// with the packets to send and the events for its user.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/drivers/x25/packet.h"

namespace kesta::xot {

/// Time in tenths of a second.
using Tenths = std::uint64_t;

struct CircuitSettings {
    Modulo modulo = Modulo::eight;
    std::uint8_t window = 2;            ///< Until the call negotiates other windows (X.25 clause 7.2.2.2: 2).
    std::size_t packet_size = 128;      ///< The most data octets in one packet, until the call negotiates others.
    Tenths call_timer = 2000;           ///< T21.
    Tenths incoming_call_timer = 1800;  ///< T11: an incoming call neither accepted nor refused by then is cleared.
    Tenths reset_timer = 1800;          ///< T22.
    Tenths clear_timer = 1800;          ///< T23.
    /// T26 (ISO 8208 gives 180 s): an interrupt still unconfirmed by then resets the call.
    Tenths interrupt_timer = 1800;
    /// R22: how often a reset request that T22 finds unconfirmed is sent again before the call is cleared (ISO 8208
    /// gives 1).
    std::uint8_t reset_retransmissions = 1;
    /// R23: how often a clear request that T23 finds unconfirmed is sent again before the channel is taken as free
    /// (ISO 8208 gives 1).
    std::uint8_t clear_retransmissions = 1;
};

/// The call phase (X.25 Annex B, states p1 to p7).
enum class CallState {
    ready,          ///< p1: no call.
    calling,        ///< p2: our call request waits for its acceptance.
    called,         ///< p3: an incoming call waits for our acceptance.
    data_transfer,  ///< p4.
    clearing,       ///< p6: our clear request waits for its confirmation.
};

/// The reset phase within data transfer (ISO 8208 states d1 to d3).
enum class ResetState {
    flow_ready,       ///< d1.
    resetting,        ///< d2: our reset request waits for its confirmation.
    reset_indicated,  ///< d3: the peer's reset request waits for ours.
};

/// What the circuit tells its user.
struct CircuitEvent {
    enum class Kind {
        incoming_call,
        call_connected,
        data,
        data_acknowledged,  ///< Our data sent with the D-bit has been confirmed.
        interrupt,
        interrupt_confirmed,
        reset_indication,
        reset_confirmation,  ///< Also after a reset collision.
        clear_indication,    ///< The call is over; the circuit is ready again.
        clear_confirmation,
    };
    Kind kind;
    Packet packet;  ///< The packet that caused it, when there is one.
};

/// Causes and diagnostics of the clears and resets the circuit makes itself (X.25 clause 5.2.3, Annex E).
namespace circuit_diagnostic {
inline constexpr std::uint8_t invalid_ps = 1;
inline constexpr std::uint8_t invalid_pr = 2;
inline constexpr std::uint8_t packet_too_long = 39;
inline constexpr std::uint8_t timer_expired = 48;
inline constexpr std::uint8_t call_timer = 49;  ///< Time expired for the call: T21, or T11 for one offered.
inline constexpr std::uint8_t reset_timer = 51;
/// Time expired for an interrupt request (ISO 8208's DTE diagnostics: T26).
inline constexpr std::uint8_t interrupt_timer = 145;
inline constexpr std::uint8_t malformed = 33;
inline constexpr std::uint8_t invalid_format_identifier = 40;
inline constexpr std::uint8_t connection_lost = 0;
/// A packet type invalid for the state: 20 to 26 for call states p1 to p7, 27 to 29 for reset states d1 to d3.
inline constexpr std::uint8_t invalid_for_p1 = 20;
inline constexpr std::uint8_t invalid_for_p2 = 21;
inline constexpr std::uint8_t invalid_for_p3 = 22;
inline constexpr std::uint8_t invalid_for_p4 = 23;
inline constexpr std::uint8_t invalid_for_d1 = 27;
inline constexpr std::uint8_t invalid_for_d3 = 29;
inline constexpr std::uint8_t reject_not_subscribed = 37;
inline constexpr std::uint8_t unauthorized_interrupt_confirmation = 43;
inline constexpr std::uint8_t unauthorized_interrupt = 44;
}  // namespace circuit_diagnostic
namespace circuit_cause {
inline constexpr std::uint8_t dte_originated = 0;
inline constexpr std::uint8_t out_of_order = 0x09;
inline constexpr std::uint8_t local_procedure_error = 0x13;
inline constexpr std::uint8_t remote_procedure_error = 0x11;
/// The resetting cause field of the reset packets (X.25 clause 5.4.3) codes its causes apart from the clearing cause
/// field (clause 5.2.3): 0x13 names no resetting cause.
inline constexpr std::uint8_t reset_local_procedure_error = 0x05;
}  // namespace circuit_cause

class Circuit {
public:
    /// A circuit whose clock reads `now`, so that its first timer runs from then.
    Circuit(std::uint16_t channel, CircuitSettings settings, Tenths now = 0);

    std::uint16_t channel() const { return channel_; }
    Modulo modulo() const { return settings_.modulo; }
    CallState call_state() const { return call_; }
    ResetState reset_state() const { return reset_; }
    const CircuitSettings& settings() const { return settings_; }
    bool window_open() const;
    /// The packet size and window of each direction, as the call negotiated them.
    std::size_t sending_packet_size() const { return sending_size_; }
    std::size_t receiving_packet_size() const { return receiving_size_; }
    std::uint8_t sending_window() const { return sending_window_; }
    std::size_t queued_packets() const { return waiting_.size(); }
    /// Whether data waits in the circuit, outside the window or for the reset under way.
    bool holds_data() const { return !waiting_.empty(); }
    /// Whether the user's next unit of data is taken now. It is not while data waits in the circuit, so that what
    /// the circuit holds stays bounded by one unit beyond its window, nor while the call waits for its acceptance
    /// (data flows only in data transfer, state p4 of X.25 Annex B): its user keeps it until then.
    bool takes_data() const { return waiting_.empty() && call_ != CallState::calling; }
    /// Whether the user's next interrupt is taken now: not while its last one waits for its confirmation, since a
    /// DTE has one interrupt unconfirmed at a time (X.25 clause 6.8), nor before the call is connected. Its user
    /// keeps it, and what it sends after it, until then.
    bool takes_interrupt() const { return !interrupt_pending_ && call_ != CallState::calling; }
    /// How often the flow has been restarted (a reset, a clear), each time discarding what waited.
    std::uint32_t flow_restarts() const { return flow_restarts_; }

    // The user's requests.
    void call(Packet request);
    void accept(Packet acceptance);
    void clear(std::uint8_t cause, std::uint8_t diagnostic, Octets user_data = {});
    /// A unit of data, cut into packets of the packet size; the last carries `more` (an M-bit sequence that goes on).
    /// Data sent while a reset indication waits for the user's answer is overtaken by that reset; data sent after
    /// it waits until the reset is done. So do interrupts. Data the circuit does not take (`takes_data`) before
    /// its call is connected, or after it ended, is not sent.
    void send_data(OctetSpan data, bool more, bool delivery_confirmation, bool qualifier);
    /// An interrupt asked while the circuit does not take one (`takes_interrupt`) is not sent.
    void interrupt(Octets data);
    void confirm_interrupt();
    /// Resets the call. Asked while the peer's reset waits for its confirmation, the request crosses it and the
    /// reset is done at once; asked while a reset of the circuit's own is under way, it is confirmed with that one.
    void reset(std::uint8_t cause, std::uint8_t diagnostic);
    /// The user's answer to a reset indication: to the peer's reset, its confirmation; to the circuit's own, which
    /// the peer confirms, only the user's leave to send again.
    void confirm_reset();
    /// The user has taken data sent with the D-bit.
    void acknowledge_data();
    /// While busy the circuit withholds RR, and the peer's window closes.
    void set_receiver_busy(bool busy);

    // The peer and the clock.
    void received(OctetSpan packet);
    /// The TCP connection is gone.
    void connection_lost();
    void tick(Tenths now);

    /// What to send, oldest first, and what to tell the user.
    std::vector<Packet> take_packets() { return std::exchange(outgoing_, {}); }
    std::vector<CircuitEvent> take_events() { return std::exchange(events_, {}); }
    /// Whether the TCP connection has served its call and may be closed.
    bool finished() const { return finished_; }

private:
    /// Takes the packet and window sizes of a call's facilities (X.25 clauses 7.2.2.1 and 7.2.2.2): the first
    /// octet of each is the direction towards the caller.
    void negotiate(OctetSpan facilities);
    /// Whether the user's data and interrupts are taken now (sent, or held until the reset under way is done).
    bool may_send() const;
    void handle(const Packet& packet);
    void handle_data_transfer(const Packet& packet);
    void handle_data(const Packet& packet);
    bool acknowledge_up_to(std::uint8_t pr);
    void send_waiting();
    void send_ready();
    void clear_locally(std::uint8_t cause, std::uint8_t diagnostic);
    /// Sends a clear request and waits for its confirmation (p6) under T23.
    void request_clear(std::uint8_t cause, std::uint8_t diagnostic, Octets user_data = {});
    /// Clears the call for a packet its state does not expect.
    void refuse_packet(const Packet& packet, std::uint8_t diagnostic);
    /// Clears the call for a procedure error of the peer's; before any call, without telling the user.
    void refuse(std::uint8_t diagnostic);
    void reset_locally(std::uint8_t cause, std::uint8_t diagnostic);
    /// Sends a reset request and waits for its confirmation (d2) under T22.
    void request_reset(std::uint8_t cause, std::uint8_t diagnostic);
    /// Makes `request` the one under way, which its timer sends again as often as `retransmissions` says.
    void await_confirmation(Packet request, std::uint8_t retransmissions, Tenths timer);
    /// The timer of the request under way ran out: sends the request again and runs the timer anew, unless no
    /// retransmission is left; whether it did.
    bool repeat_request(Tenths timer);
    /// The reset is done (d1): what the user sent meanwhile goes.
    void reset_done();
    /// Sets the data transfer phase's variables as a call begins them.
    void begin_flow();
    /// Begins the flow anew, discarding what waited (a reset or a clear).
    void restart_flow();
    void end_call(CircuitEvent::Kind kind, Packet packet);
    Packet packet_of(PacketType type) const;
    /// Sends the user's interrupt, under T26.
    void send_interrupt(Packet interrupt);
    void send(Packet packet) { outgoing_.push_back(std::move(packet)); }
    void tell(CircuitEvent::Kind kind, Packet packet = {}) { events_.push_back({kind, std::move(packet)}); }
    std::uint8_t next(std::uint8_t number) const;
    std::uint8_t distance(std::uint8_t from, std::uint8_t to) const;

    std::uint16_t channel_;
    CircuitSettings settings_;
    bool caller_ = false;
    std::size_t sending_size_;
    std::size_t receiving_size_;
    std::uint8_t sending_window_;
    std::uint8_t receiving_window_;   ///< How many packets the peer may send beyond our last P(R).
    bool window_negotiated_ = false;  ///< Whether the call's facilities named the windows.
    CallState call_ = CallState::ready;
    ResetState reset_ = ResetState::flow_ready;
    std::uint8_t vs_ = 0;            ///< Send state variable V(S): the P(S) of the next data packet.
    std::uint8_t vr_ = 0;            ///< Receive state variable V(R): the P(S) expected next.
    std::uint8_t va_ = 0;            ///< The lowest P(S) the peer has not yet acknowledged.
    std::uint8_t acknowledged_ = 0;  ///< The P(R) last sent to the peer.
    bool peer_busy_ = false;
    bool receiver_busy_ = false;
    bool confirmation_owed_ = false;            ///< A data packet with the D-bit waits for the user's acknowledgement.
    std::optional<std::uint8_t> confirmed_at_;  ///< Our D-bit packet's P(S), until the peer acknowledges it.
    bool interrupt_pending_ = false;            ///< Our interrupt waits for its confirmation.
    bool interrupt_owed_ = false;               ///< The peer's interrupt waits for our user's confirmation.
    bool local_reset_ = false;         ///< The reset under way is the circuit's own, after a fault of the peer's.
    bool local_clear_ = false;         ///< Likewise the clear; the user was told when it began.
    std::deque<Packet> waiting_;       ///< Data packets outside the window, or held while our reset waits.
    std::uint32_t flow_restarts_ = 0;  ///< `flow_restarts()`.
    bool reset_answer_owed_ = false;   ///< The user has a reset indication it has not answered.
    Packet unconfirmed_request_;       ///< Our reset or clear request under way, sent again when its timer runs out.
    std::uint8_t retransmissions_left_ = 0;
    std::optional<Packet> held_interrupt_;  ///< The user's interrupt, sent once our reset is confirmed.
    Tenths now_ = 0;
    std::optional<Tenths> deadline_;
    std::optional<Tenths> interrupt_deadline_;  ///< T26, while our interrupt is on its way or unconfirmed.
    std::vector<Packet> outgoing_;
    std::vector<CircuitEvent> events_;
    bool finished_ = false;
};

}  // namespace kesta::xot

#include "platform/drivers/x25/circuit.h"

#include <algorithm>

namespace kesta::xot {

Circuit::Circuit(std::uint16_t channel, CircuitSettings settings, Tenths now)
    : channel_(channel),
      settings_(settings),
      sending_size_(settings.packet_size),
      receiving_size_(settings.packet_size),
      sending_window_(settings.window),
      receiving_window_(settings.window),
      now_(now) {}

void Circuit::negotiate(OctetSpan facilities) {
    constexpr std::uint8_t packet_size_code = 0x42;
    constexpr std::uint8_t window_size_code = 0x43;
    constexpr std::uint8_t marker = 0x00;
    constexpr std::uint8_t smallest_size = 4;  // 16 octets
    constexpr std::uint8_t largest_size = 12;  // 4096 octets
    const auto size_of = [&](std::uint8_t code) { return std::size_t{1} << code; };
    const std::uint8_t largest_window = static_cast<std::uint8_t>(static_cast<int>(settings_.modulo) - 1);
    for (std::size_t at = 0; at < facilities.size();) {
        const std::uint8_t facility = facilities[at];
        if (facility == marker) break;  // the DTE facilities behind it negotiate nothing here
        const std::size_t length =
            facility < 0xC0 ? (facility >> 6) + 1u : (at + 1 < facilities.size() ? facilities[at + 1] + 1u : 1u);
        if (at + 1 + length > facilities.size()) break;
        const std::uint8_t towards_caller = facilities[at + 1];
        const std::uint8_t towards_called = length > 1 ? facilities[at + 2] : 0;
        const std::uint8_t sending = caller_ ? towards_called : towards_caller;
        const std::uint8_t receiving = caller_ ? towards_caller : towards_called;
        if (facility == packet_size_code && sending >= smallest_size && sending <= largest_size &&
            receiving >= smallest_size && receiving <= largest_size) {
            sending_size_ = size_of(sending);
            receiving_size_ = size_of(receiving);
        } else if (facility == window_size_code) {
            if (sending >= 1 && sending <= largest_window) sending_window_ = sending;
            if (receiving >= 1 && receiving <= largest_window) {
                receiving_window_ = receiving;
                window_negotiated_ = true;
            }
        }
        at += 1 + length;
    }
}

std::uint8_t Circuit::next(std::uint8_t number) const {
    return static_cast<std::uint8_t>((number + 1) % static_cast<int>(settings_.modulo));
}

std::uint8_t Circuit::distance(std::uint8_t from, std::uint8_t to) const {
    const int modulo = static_cast<int>(settings_.modulo);
    return static_cast<std::uint8_t>(((to - from) % modulo + modulo) % modulo);
}

bool Circuit::window_open() const {
    return distance(va_, vs_) < sending_window_;
}

Packet Circuit::packet_of(PacketType type) const {
    Packet packet;
    packet.type = type;
    packet.modulo = settings_.modulo;
    packet.channel = channel_;
    return packet;
}

void Circuit::restart_flow() {
    begin_flow();
    ++flow_restarts_;
}

void Circuit::begin_flow() {
    vs_ = vr_ = va_ = acknowledged_ = 0;
    waiting_.clear();
    peer_busy_ = false;
    confirmation_owed_ = false;
    confirmed_at_.reset();
    interrupt_pending_ = false;
    interrupt_deadline_.reset();
    interrupt_owed_ = false;
    held_interrupt_.reset();
}

// The user's requests.

void Circuit::call(Packet request) {
    if (call_ != CallState::ready) return;
    request.type = PacketType::call_request;
    request.modulo = settings_.modulo;
    request.channel = channel_;
    caller_ = true;
    negotiate(request.facilities);
    send(std::move(request));
    call_ = CallState::calling;
    deadline_ = now_ + settings_.call_timer;
}

void Circuit::accept(Packet acceptance) {
    if (call_ != CallState::called) return;
    acceptance.type = PacketType::call_accepted;
    acceptance.modulo = settings_.modulo;
    acceptance.channel = channel_;
    negotiate(acceptance.facilities);
    send(std::move(acceptance));
    call_ = CallState::data_transfer;
    reset_ = ResetState::flow_ready;
    deadline_.reset();
    begin_flow();
}

void Circuit::clear(std::uint8_t cause, std::uint8_t diagnostic, Octets user_data) {
    if (call_ == CallState::clearing) return;
    if (call_ == CallState::ready) {
        // Nothing to clear: the user still learns that it is done.
        tell(CircuitEvent::Kind::clear_confirmation);
        return;
    }
    request_clear(cause, diagnostic, std::move(user_data));
    local_clear_ = false;
}

void Circuit::request_clear(std::uint8_t cause, std::uint8_t diagnostic, Octets user_data) {
    Packet request = packet_of(PacketType::clear_request);
    request.cause = cause;
    request.diagnostic = diagnostic;
    request.has_diagnostic = true;
    request.has_addresses = !user_data.empty();
    request.user_data = std::move(user_data);
    restart_flow();
    call_ = CallState::clearing;
    await_confirmation(std::move(request), settings_.clear_retransmissions, settings_.clear_timer);
}

void Circuit::send_data(OctetSpan data, bool more, bool delivery_confirmation, bool qualifier) {
    if (!may_send()) return;
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(sending_size_, data.size() - at);
        Packet packet = packet_of(PacketType::data);
        packet.user_data = to_octets(data.subspan(at, piece));
        at += piece;
        const bool last = at == data.size();
        packet.m = !last || more;
        packet.d = last && delivery_confirmation;
        packet.q = qualifier;
        waiting_.push_back(std::move(packet));
    } while (at < data.size());
    send_waiting();
}

bool Circuit::may_send() const {
    // Until the user has answered a reset indication, what it sends was sent before it knew of the reset, which
    // discards it as it discards what is in transit; the indication told the user so. A DTE sends neither data nor
    // interrupts while its reset request waits (ISO 8208 clause 8, state d2): what the user sends after its
    // answer waits for the reset to be done.
    return call_ == CallState::data_transfer && reset_ != ResetState::reset_indicated && !reset_answer_owed_;
}

void Circuit::interrupt(Octets data) {
    if (!may_send() || interrupt_pending_) return;
    Packet packet = packet_of(PacketType::interrupt);
    packet.user_data = std::move(data);
    if (packet.user_data.empty()) packet.user_data.push_back(0);
    packet.user_data.resize(std::min(packet.user_data.size(), most_interrupt_data));
    interrupt_pending_ = true;
    if (reset_ == ResetState::resetting) {
        held_interrupt_ = std::move(packet);
    } else {
        send_interrupt(std::move(packet));
    }
}

void Circuit::send_interrupt(Packet interrupt) {
    send(std::move(interrupt));
    interrupt_deadline_ = now_ + settings_.interrupt_timer;
}

void Circuit::confirm_interrupt() {
    if (call_ != CallState::data_transfer || !interrupt_owed_) return;
    interrupt_owed_ = false;
    send(packet_of(PacketType::interrupt_confirmation));
}

void Circuit::reset(std::uint8_t cause, std::uint8_t diagnostic) {
    if (call_ != CallState::data_transfer) return;
    // A request in place of an answer to an indication answers it: the user now waits for a confirmation.
    reset_answer_owed_ = false;
    local_reset_ = false;
    // One request is under way already. Was it the circuit's own, the user's request crossed its indication and
    // now waits for the same confirmation; a second request would only be taken as another reset.
    if (reset_ == ResetState::resetting) return;
    if (reset_ == ResetState::reset_indicated) {
        // The peer's reset still waits for our confirmation: a request in its place is a reset collision (ISO 8208
        // clause 7; X.25 clause 4.4.3), after which neither side sends or awaits a confirmation: the request goes,
        // and the reset is done.
        request_reset(cause, diagnostic);
        reset_done();
        tell(CircuitEvent::Kind::reset_confirmation);
        return;
    }
    request_reset(cause, diagnostic);
}

void Circuit::request_reset(std::uint8_t cause, std::uint8_t diagnostic) {
    Packet request = packet_of(PacketType::reset_request);
    request.cause = cause;
    request.diagnostic = diagnostic;
    request.has_diagnostic = true;
    restart_flow();
    reset_ = ResetState::resetting;
    await_confirmation(std::move(request), settings_.reset_retransmissions, settings_.reset_timer);
}

void Circuit::await_confirmation(Packet request, std::uint8_t retransmissions, Tenths timer) {
    send(request);
    unconfirmed_request_ = std::move(request);
    retransmissions_left_ = retransmissions;
    deadline_ = now_ + timer;
}

bool Circuit::repeat_request(Tenths timer) {
    if (retransmissions_left_ == 0) return false;
    --retransmissions_left_;
    send(unconfirmed_request_);
    deadline_ = now_ + timer;
    return true;
}

void Circuit::reset_done() {
    reset_ = ResetState::flow_ready;
    deadline_.reset();
    // An interrupt is sent outside the window, ahead of the data (X.25 clause 6.8).
    if (held_interrupt_) send_interrupt(*std::exchange(held_interrupt_, std::nullopt));
    send_waiting();
}

void Circuit::confirm_reset() {
    if (call_ != CallState::data_transfer) return;
    reset_answer_owed_ = false;
    if (reset_ != ResetState::reset_indicated) return;
    send(packet_of(PacketType::reset_confirmation));
    reset_done();
}

void Circuit::acknowledge_data() {
    if (!confirmation_owed_) return;
    confirmation_owed_ = false;
    send_ready();
}

void Circuit::set_receiver_busy(bool busy) {
    if (receiver_busy_ == busy) return;
    receiver_busy_ = busy;
    send_ready();
}

void Circuit::send_ready() {
    if (call_ != CallState::data_transfer || reset_ != ResetState::flow_ready || confirmation_owed_) return;
    Packet ready = packet_of(receiver_busy_ ? PacketType::receive_not_ready : PacketType::receive_ready);
    ready.pr = vr_;
    acknowledged_ = vr_;
    send(std::move(ready));
}

void Circuit::send_waiting() {
    if (reset_ != ResetState::flow_ready) return;
    while (!waiting_.empty() && window_open() && !peer_busy_) {
        Packet packet = std::move(waiting_.front());
        waiting_.pop_front();
        packet.ps = vs_;
        // Data carries the acknowledgement too, except of a packet whose confirmation the user still owes.
        packet.pr = confirmation_owed_ ? acknowledged_ : vr_;
        acknowledged_ = packet.pr;
        if (packet.d) confirmed_at_ = vs_;
        vs_ = next(vs_);
        send(std::move(packet));
    }
}

// The peer and the clock.

void Circuit::received(OctetSpan octets) {
    const auto packet = decode_packet(octets);
    if (!packet) {
        // Before any call the circuit has no channel of its own: its clear goes on the one the packet names.
        if (call_ == CallState::ready && octets.size() >= 2)
            channel_ = static_cast<std::uint16_t>((octets[0] & 0x0F) << 8 | octets[1]);
        if (!finished_ && call_ != CallState::clearing) refuse(circuit_diagnostic::malformed);
        return;
    }
    handle(*packet);
}

namespace {

/// Packets that say nothing of a call's state: restarts and diagnostics belong to the whole interface, which XOT
/// does not carry.
bool outside_call(PacketType type) {
    return type == PacketType::restart_request || type == PacketType::restart_confirmation ||
           type == PacketType::diagnostic;
}

}  // namespace

void Circuit::refuse_packet(const Packet& packet, std::uint8_t diagnostic) {
    if (!outside_call(packet.type)) refuse(diagnostic);
}

void Circuit::refuse(std::uint8_t diagnostic) {
    if (call_ != CallState::ready) return clear_locally(circuit_cause::local_procedure_error, diagnostic);
    // No call is there to tell its user of: the clear only answers the peer, and ends the connection.
    request_clear(circuit_cause::local_procedure_error, diagnostic);
    local_clear_ = true;
}

void Circuit::handle(const Packet& packet) {
    // What follows the end of the call on its connection is not answered: the connection is closed with it.
    if (finished_) return;
    if (packet.type == PacketType::restart_request) {
        if (call_ != CallState::ready) end_call(CircuitEvent::Kind::clear_indication, packet);
        return;
    }
    switch (call_) {
    case CallState::ready:
        // The call, and whatever answers what came in its place, goes on the channel the peer chose.
        channel_ = packet.channel;
        if (packet.type == PacketType::clear_request) {
            send(packet_of(PacketType::clear_confirmation));
            finished_ = true;
            return;
        }
        if (packet.type != PacketType::call_request) return refuse_packet(packet, circuit_diagnostic::invalid_for_p1);
        // The caller's format identifier sets the numbering of the whole call (X.25 clause 7.1.1; extended packet
        // sequence numbering, clause 6.2): XOT has no subscription to agree it otherwise.
        settings_.modulo = packet.modulo;
        caller_ = false;
        negotiate(packet.facilities);
        call_ = CallState::called;
        deadline_ = now_ + settings_.incoming_call_timer;
        tell(CircuitEvent::Kind::incoming_call, packet);
        return;
    case CallState::calling:
        if (packet.type == PacketType::call_accepted) {
            // What the called DTE answers is what holds; without facilities the call's own stand.
            negotiate(packet.facilities);
            call_ = CallState::data_transfer;
            reset_ = ResetState::flow_ready;
            deadline_.reset();
            begin_flow();
            tell(CircuitEvent::Kind::call_connected, packet);
        } else if (packet.type == PacketType::clear_request) {
            send(packet_of(PacketType::clear_confirmation));
            end_call(CircuitEvent::Kind::clear_indication, packet);
        } else if (packet.type != PacketType::call_request) {
            // A call of the peer's crossing ours is a collision, which our call wins as a DCE would settle it.
            refuse_packet(packet, circuit_diagnostic::invalid_for_p2);
        }
        return;
    case CallState::called:
        if (packet.type == PacketType::clear_request) {
            send(packet_of(PacketType::clear_confirmation));
            end_call(CircuitEvent::Kind::clear_indication, packet);
        } else {
            refuse_packet(packet, circuit_diagnostic::invalid_for_p3);
        }
        return;
    case CallState::data_transfer: return handle_data_transfer(packet);
    case CallState::clearing:
        // A clear request of the peer crossing ours confirms it (X.25 clause 4.5.2: clear collision).
        if (packet.type == PacketType::clear_confirmation || packet.type == PacketType::clear_request)
            end_call(local_clear_ ? CircuitEvent::Kind::clear_indication : CircuitEvent::Kind::clear_confirmation,
                     packet);
        return;
    }
}

void Circuit::handle_data_transfer(const Packet& packet) {
    switch (packet.type) {
    case PacketType::clear_request:
        send(packet_of(PacketType::clear_confirmation));
        return end_call(CircuitEvent::Kind::clear_indication, packet);
    case PacketType::reset_request:
        if (reset_ == ResetState::resetting) {
            // Crossed resets (X.25 clause 4.4.3): each side's request confirms the other's.
            if (!local_reset_) tell(CircuitEvent::Kind::reset_confirmation, packet);
            return reset_done();
        }
        // The peer's request again, before our user has confirmed the first: the reset under way answers it.
        if (reset_ == ResetState::reset_indicated) return;
        restart_flow();
        reset_ = ResetState::reset_indicated;
        reset_answer_owed_ = true;
        tell(CircuitEvent::Kind::reset_indication, packet);
        return;
    case PacketType::reset_confirmation:
        if (reset_ == ResetState::flow_ready)
            return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_for_d1);
        if (reset_ == ResetState::reset_indicated) {
            // A confirmation of no reset of ours, while the peer's waits for our answer (ISO 8208, the table of the
            // reset states: d3): the circuit resets in its turn. The indication the user has not yet answered
            // stands for this reset too, which the peer's confirmation ends without a word to the user.
            request_reset(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_for_d3);
            local_reset_ = true;
            return;
        }
        if (!local_reset_) tell(CircuitEvent::Kind::reset_confirmation, packet);
        return reset_done();
    case PacketType::call_request:
    case PacketType::call_accepted:
    case PacketType::clear_confirmation: return refuse_packet(packet, circuit_diagnostic::invalid_for_p4);
    default: break;
    }
    if (reset_ != ResetState::flow_ready) return;  // d2 and d3 discard the rest (X.25 clause 4.4)
    const bool numbered = packet.type == PacketType::data || packet.type == PacketType::receive_ready ||
                          packet.type == PacketType::receive_not_ready || packet.type == PacketType::reject;
    if (numbered && packet.modulo != settings_.modulo)
        return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_format_identifier);
    switch (packet.type) {
    case PacketType::data: return handle_data(packet);
    case PacketType::reject:
        // Retransmission on reject is an optional user facility, which no call here agrees to.
        return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::reject_not_subscribed);
    case PacketType::receive_ready:
    case PacketType::receive_not_ready:
        if (!acknowledge_up_to(packet.pr))
            return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_pr);
        peer_busy_ = packet.type == PacketType::receive_not_ready;
        return send_waiting();
    case PacketType::interrupt:
        // One interrupt at a time each way (X.25 clause 6.8).
        if (interrupt_owed_)
            return reset_locally(circuit_cause::reset_local_procedure_error,
                                 circuit_diagnostic::unauthorized_interrupt);
        interrupt_owed_ = true;
        return tell(CircuitEvent::Kind::interrupt, packet);
    case PacketType::interrupt_confirmation:
        if (!interrupt_pending_)
            return reset_locally(circuit_cause::reset_local_procedure_error,
                                 circuit_diagnostic::unauthorized_interrupt_confirmation);
        interrupt_pending_ = false;
        interrupt_deadline_.reset();
        return tell(CircuitEvent::Kind::interrupt_confirmed, packet);
    default: return;
    }
}

void Circuit::handle_data(const Packet& packet) {
    if (packet.user_data.size() > receiving_size_)
        return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::packet_too_long);
    // In sequence, and within the window that our last P(R) opened. A call that named no window may be one whose
    // ends agreed a larger one by subscription (X.25 clause 7.1.2), which this end cannot know: it is held only to
    // the largest window of its numbering, which still bounds what a peer can send unacknowledged.
    const std::uint8_t window =
        window_negotiated_ ? receiving_window_ : static_cast<std::uint8_t>(static_cast<int>(settings_.modulo) - 1);
    if (packet.ps != vr_ || distance(acknowledged_, packet.ps) >= window)
        return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_ps);
    if (!acknowledge_up_to(packet.pr))
        return reset_locally(circuit_cause::reset_local_procedure_error, circuit_diagnostic::invalid_pr);
    vr_ = next(vr_);
    if (packet.d) confirmation_owed_ = true;
    tell(CircuitEvent::Kind::data, packet);
    const std::uint8_t before = acknowledged_;
    send_waiting();
    if (acknowledged_ == before && !receiver_busy_) send_ready();
}

bool Circuit::acknowledge_up_to(std::uint8_t pr) {
    if (distance(va_, pr) > distance(va_, vs_)) return false;
    if (confirmed_at_ && distance(va_, *confirmed_at_) < distance(va_, pr)) {
        confirmed_at_.reset();
        tell(CircuitEvent::Kind::data_acknowledged);
    }
    va_ = pr;
    return true;
}

void Circuit::clear_locally(std::uint8_t cause, std::uint8_t diagnostic) {
    Packet indication = packet_of(PacketType::clear_request);
    indication.cause = cause;
    indication.diagnostic = diagnostic;
    indication.has_diagnostic = true;
    tell(CircuitEvent::Kind::clear_indication, indication);
    clear(cause, diagnostic);
    local_clear_ = true;
}

void Circuit::reset_locally(std::uint8_t cause, std::uint8_t diagnostic) {
    Packet indication = packet_of(PacketType::reset_request);
    indication.cause = cause;
    indication.diagnostic = diagnostic;
    indication.has_diagnostic = true;
    tell(CircuitEvent::Kind::reset_indication, indication);
    request_reset(cause, diagnostic);
    local_reset_ = true;
    reset_answer_owed_ = true;
}

void Circuit::end_call(CircuitEvent::Kind kind, Packet packet) {
    // After a clear of our own making the user has been told already.
    if (!(local_clear_ && call_ == CallState::clearing)) tell(kind, std::move(packet));
    call_ = CallState::ready;
    reset_ = ResetState::flow_ready;
    restart_flow();
    deadline_.reset();
    local_clear_ = false;
    finished_ = true;
}

void Circuit::connection_lost() {
    if (call_ == CallState::ready) {
        finished_ = true;
        return;
    }
    Packet indication = packet_of(PacketType::clear_request);
    indication.cause = circuit_cause::out_of_order;
    indication.diagnostic = circuit_diagnostic::connection_lost;
    indication.has_diagnostic = true;
    end_call(
        call_ == CallState::clearing ? CircuitEvent::Kind::clear_confirmation : CircuitEvent::Kind::clear_indication,
        indication);
}

void Circuit::tick(Tenths now) {
    now_ = now;
    if (interrupt_deadline_ && now >= *interrupt_deadline_) {
        // T26 ran out: the interrupt or its confirmation was lost, and the call is reset, which ends the wait for
        // it (ISO 8208, T26). Its user hears of this reset as of any other the circuit makes, and answers it.
        interrupt_deadline_.reset();
        return reset_locally(circuit_cause::dte_originated, circuit_diagnostic::interrupt_timer);
    }
    if (!deadline_ || now < *deadline_) return;
    deadline_.reset();
    if (call_ == CallState::calling || call_ == CallState::called) {
        // The call was not answered in time, by the peer (T21) or by our user (T11): the circuit clears it, and
        // the user hears of it as a clear (of an offered call: its withdrawal).
        clear_locally(circuit_cause::dte_originated, circuit_diagnostic::call_timer);
    } else if (call_ == CallState::data_transfer && reset_ == ResetState::resetting) {
        // T22 ran out: the request goes again, R22 times, and a reset that is never confirmed ends the call
        // (ISO 8208 clause 8, T22 and R22; X.25 clause 4.4.4).
        if (!repeat_request(settings_.reset_timer))
            clear_locally(circuit_cause::dte_originated, circuit_diagnostic::reset_timer);
    } else if (call_ == CallState::clearing) {
        // T23 ran out: the request goes again, R23 times; a clear that is never confirmed leaves the channel free
        // all the same (ISO 8208, T23 and R23), and its user learns that the clear is done.
        if (repeat_request(settings_.clear_timer)) return;
        Packet expiry = packet_of(PacketType::clear_confirmation);
        expiry.diagnostic = circuit_diagnostic::timer_expired;
        end_call(CircuitEvent::Kind::clear_confirmation, expiry);
    }
}

}  // namespace kesta::xot

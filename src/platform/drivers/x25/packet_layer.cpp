#include "platform/drivers/x25/packet_layer.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "platform/drivers/x25/facility_block.h"

namespace kesta::xot {
namespace {

namespace xd = x25_driver;

/// Clearing causes the driver gives itself (X.25 clause 5.2.3).
constexpr std::uint8_t not_obtainable = 0x0D;
constexpr std::uint8_t out_of_order = 0x09;
/// The attach of a permanent circuit is refused: XOT carries virtual calls only.
constexpr std::int32_t no_permanent_circuits = 6;  // ENXIO
constexpr std::int32_t bad_listen = 22;            // EINVAL
/// The logical channels of outgoing calls (X.25 clause 6.2: LCN 0 is kept for restart and diagnostic packets).
constexpr std::uint16_t first_channel = 1;
constexpr std::uint16_t last_channel = 0x0FFF;
/// The largest unit a user may hand down in one data message; the circuit cuts it into packets.
constexpr std::uint16_t unit_size = 4096;

template <WireRecord Layout>
std::optional<Layout> layout_of(const DriverMessage& message) {
    if (message.control.size() < sizeof(Layout)) return std::nullopt;
    return read_padded_record<Layout>(message.control);
}

template <WireRecord Layout>
DriverMessage message_of(const Layout& layout, Octets data = {}) {
    return {to_octets(octets_of(layout)), std::move(data)};
}

bool starts_with_digits(const std::vector<std::uint8_t>& digits, const Octets& prefix) {
    return prefix.size() <= digits.size() && std::equal(prefix.begin(), prefix.end(), digits.begin());
}

/// The semi-octet digits of a listen's address part.
Octets unpacked(OctetSpan packed, std::size_t count) {
    Octets digits;
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint8_t octet = packed[index / 2];
        digits.push_back(index % 2 == 0 ? octet >> 4 : octet & 0x0F);
    }
    return digits;
}

/// The called address extension of a call (ITU-T X.25 Annex G: facility 0xC9 among the DTE facilities).
std::optional<Octets> called_extension(OctetSpan facilities) {
    constexpr std::uint8_t called_extension_code = 0xC9;
    OctetReader in{facilities};
    bool dte_facilities = false;
    while (!in.empty()) {
        const std::uint8_t facility = *in.u8();
        const std::size_t fixed = facility < 0xC0 ? (facility >> 6) + 1u : 0;
        const auto parameters = fixed != 0 ? in.take(fixed) : in.length_prefixed();
        if (!parameters) return std::nullopt;
        if (facility == 0 && !parameters->empty() && (*parameters)[0] == 0x0F) dte_facilities = true;
        if (dte_facilities && facility == called_extension_code && !parameters->empty()) {
            const std::size_t count = (*parameters)[0] & 0x3F;
            if ((count + 1) / 2 > parameters->size() - 1) return std::nullopt;
            return unpacked(parameters->subspan(1), count);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> digits_of(const npi::X25Address& address) {
    const std::size_t count = std::min<std::size_t>(address.dte_length, npi::most_dte_digits);
    const Octets digits = unpacked(address.dte, count);
    return {digits.begin(), digits.end()};
}

PacketLayer::PacketLayer(PacketLayerSettings settings, PacketLayerHost& host)
    : PacketLayer(std::vector{std::move(settings)}, host) {}

PacketLayer::PacketLayer(std::vector<PacketLayerSettings> links, PacketLayerHost& host)
    : links_(std::move(links)), host_(host) {
    if (links_.empty()) links_.emplace_back();
}

npi::X25Address PacketLayer::address_of(const Call& call, const std::vector<std::uint8_t>& digits) const {
    npi::X25Address address;
    address.link = static_cast<std::uint32_t>(links_[call.link].link);
    const std::size_t count = std::min(digits.size(), std::size_t{npi::most_dte_digits});
    address.dte_length = static_cast<std::uint8_t>(count);
    for (std::size_t index = 0; index < count; ++index)
        address.dte[index / 2] |= static_cast<std::uint8_t>(index % 2 == 0 ? digits[index] << 4 : digits[index]);
    return address;
}

/// The link a call goes out on: the one its called address names, or the only one there is, whatever it names.
std::optional<std::size_t> PacketLayer::link_of(const npi::X25Address& called) const {
    if (links_.size() == 1) return 0;
    for (std::size_t index = 0; index < links_.size(); ++index)
        if (static_cast<std::uint32_t>(links_[index].link) == called.link) return index;
    return std::nullopt;
}

std::optional<std::string> PacketLayer::route(std::size_t link, const std::vector<std::uint8_t>& called) const {
    std::optional<std::string> peer;
    std::size_t longest = 0;
    for (const auto& [prefix, address] : links_[link].routes) {
        Octets digits;
        for (char digit : prefix) digits.push_back(static_cast<std::uint8_t>(digit - '0'));
        if (!starts_with_digits(called, digits) || (peer && digits.size() <= longest)) continue;
        peer = address;
        longest = digits.size();
    }
    return peer;
}

PacketLayer::Call* PacketLayer::call_of_unit(UnitId unit) {
    for (Call& call : calls_)
        if (!call.ended && call.unit == unit && (call.accepted || call.circuit.call_state() != CallState::called))
            return &call;
    return nullptr;
}

PacketLayer::Call* PacketLayer::call_by_id(std::uint32_t id) {
    for (Call& call : calls_)
        if (!call.ended && call.id == id) return &call;
    return nullptr;
}

PacketLayer::Call* PacketLayer::call_of_connection(ConnectionId connection) {
    for (Call& call : calls_)
        if (!call.ended && call.connection == connection) return &call;
    return nullptr;
}

PacketLayer::Busy::~Busy() {
    if (--layer.busy_ == 0) layer.calls_.remove_if([](const Call& call) { return call.ended; });
}

// From the streams.

void PacketLayer::from_unit(UnitId unit, const DriverMessage& message) {
    if (message.control.size() < sizeof(xd::Header)) return;
    const std::uint8_t type = message.control[0];
    const std::uint8_t command = message.control[1];
    if (type == xd::control) {
        switch (command) {
        case xd::N_Xlisten: return listen(unit, message);
        case xd::N_Xcancel:
            listens_.erase(unit);
            return host_.up(unit, message_of(xd::Result{xd::control, xd::N_Xcancel, {}, 0}));
        case xd::N_CI: return call(unit, message);
        case xd::N_CC: return accept(unit, message);
        case xd::N_DI: return clear(unit, message);
        case xd::N_PVC_ATTACH: {
            xd::PvcAttach answer = layout_of<xd::PvcAttach>(message).value_or(xd::PvcAttach{});
            answer.result = no_permanent_circuits;
            return host_.up(unit, message_of(answer));
        }
        case xd::N_PVC_DETACH: return host_.up(unit, message_of(xd::Result{xd::control, xd::N_PVC_DETACH, {}, 0}));
        default: break;
        }
    }
    Call* call = call_of_unit(unit);
    if (call == nullptr) return;
    Circuit& circuit = call->circuit;
    if (type == xd::control && command == xd::N_RI && message.control.size() >= sizeof(xd::Reset)) {
        circuit.reset(0, read_padded_record<xd::Reset>(message.control).diagnostic);
    } else if (type == xd::control && command == xd::N_RC) {
        circuit.confirm_reset();
    } else if (type == xd::data_class && command == xd::N_Data) {
        const auto header = layout_of<xd::Data>(message);
        if (!header) return;
        circuit.send_data(message.data, header->more != 0, header->setdbit != 0, header->qualifier != 0);
    } else if (type == xd::data_class && command == xd::N_DAck) {
        circuit.acknowledge_data();
    } else if (type == xd::data_class && command == xd::N_EData) {
        circuit.interrupt(message.data);
    } else if (type == xd::data_class && command == xd::N_EAck) {
        circuit.confirm_interrupt();
    }
    carry_out(*call);
}

void PacketLayer::listen(UnitId unit, const DriverMessage& message) {
    auto header = layout_of<xd::Listen>(message);
    if (!header) {
        // Cut short of its layout, it is refused like a listen whose data cannot be read: its user waits for it.
        xd::Listen refused;
        refused.result = bad_listen;
        return host_.up(unit, message_of(refused));
    }
    Listen registered;
    registered.backlog = header->backlog.value();
    OctetReader in{message.data};
    bool valid = true;
    const auto user_part = in.u8();
    if (user_part == xd::given_user_data) {
        const auto user_data = in.length_prefixed();
        valid = user_data.has_value();
        if (user_data) registered.user_data = to_octets(*user_data);
    } else {
        valid = user_part == xd::any_user_data;
    }
    const auto address_part = in.u8();
    if (valid && address_part == xd::given_address) {
        const auto kind = in.u8();
        const auto count = in.u8();
        const auto digits = count ? in.take((*count + 1u) / 2) : std::nullopt;
        valid = kind && digits && (*kind == xd::dte_address_kind || *kind == xd::nsap_address_kind);
        if (valid) registered.address = std::pair{*kind, unpacked(*digits, *count)};
    } else {
        valid = valid && address_part == xd::any_address;
    }
    header->result = valid ? 0 : bad_listen;
    if (valid) listens_[unit] = std::move(registered);
    host_.up(unit, message_of(*header));
}

void PacketLayer::answer_clear(UnitId unit, std::uint32_t id, std::uint8_t cause) {
    xd::Clear clear;
    clear.originator = xd::network_origin;
    clear.cause = cause;
    clear.connection_id = id;
    host_.up(unit, message_of(clear));
}

void PacketLayer::call(UnitId unit, const DriverMessage& message) {
    const auto request = layout_of<xd::Call>(message);
    // Every call is answered, by its acceptance or a clear.
    if (!request) return answer_clear(unit, 0, not_obtainable);
    const std::vector<std::uint8_t> called = digits_of(request->called);
    const std::vector<std::uint8_t> calling = digits_of(request->calling);
    // X.121 addresses are decimal (X.121 clause 7): semi-octets above 9 cannot be sent.
    const auto decimal = [](const std::vector<std::uint8_t>& digits) {
        return std::ranges::all_of(digits, [](std::uint8_t digit) { return digit <= 9; });
    };
    if (!decimal(called) || !decimal(calling)) return answer_clear(unit, 0, not_obtainable);
    const auto link = link_of(request->called);
    const auto peer = link ? route(*link, called) : std::nullopt;
    const auto connection = peer ? host_.connect(*peer) : std::nullopt;
    if (!connection) return answer_clear(unit, 0, not_obtainable);
    Call& call = calls_.emplace_back(Call{next_id_++,
                                          connection,
                                          unit,
                                          false,
                                          false,
                                          Circuit{free_channel(), links_[*link].circuit, now_},
                                          {},
                                          now_,
                                          *link});
    Packet packet;
    packet.called = called;
    packet.calling = calling;
    packet.facilities = call_facilities(*request);
    packet.user_data = message.data;
    packet.d = request->receipt_confirmation != 0;
    call.circuit.call(std::move(packet));
    carry_out(call);
}

void PacketLayer::accept(UnitId unit, const DriverMessage& message) {
    const auto acceptance = layout_of<xd::Accept>(message);
    if (!acceptance) return answer_clear(unit, 0, out_of_order);
    Call* call = call_by_id(acceptance->connection_id.value());
    if (call == nullptr || call->accepted || call->circuit.call_state() != CallState::called)
        return answer_clear(unit, acceptance->connection_id.value(), out_of_order);
    // A listener that accepts a call itself has spent its listen: the stream carries that one call, and its user
    // listens again when the call ends. Calls meanwhile go to other listens, or are cleared.
    if (call->unit == unit) listens_.erase(unit);
    // The stream that accepts carries the circuit from now on (the listener handed the call over).
    call->unit = unit;
    call->accepted = true;
    Packet packet;
    packet.facilities = accept_facilities(*acceptance);
    packet.user_data = message.data;
    packet.has_addresses = !packet.facilities.empty() || !packet.user_data.empty();
    call->circuit.accept(std::move(packet));
    carry_out(*call);
}

void PacketLayer::clear(UnitId unit, const DriverMessage& message) {
    // A clear cut short of its layout still clears the stream's call, and is answered: what it lacks reads as 0.
    const auto request = read_padded_record<xd::Clear>(message.control);
    const std::uint32_t id = request.connection_id.value();
    Call* call = id != 0 ? call_by_id(id) : call_of_unit(unit);
    if (call != nullptr && call->unit != unit) call = nullptr;
    if (call == nullptr || call->circuit.call_state() == CallState::ready) {
        // Nothing left to clear: the user still hears that the clear is done.
        host_.up(unit, message_of(xd::Header{xd::control, xd::N_DC}));
        return;
    }
    // A listener's refusal of an unaccepted call is not answered.
    const bool refusal = !call->accepted && call->circuit.call_state() == CallState::called;
    call->clear_owed = !refusal;
    call->circuit.clear(request.cause, request.diagnostic, message.data);
    carry_out(*call);
}

void PacketLayer::unit_closed(UnitId unit) {
    const Busy busy{*this};
    listens_.erase(unit);
    for (Call& call : calls_) {
        if (call.ended || call.unit != unit) continue;
        call.unit = -1;
        call.clear_owed = false;
        call.circuit.clear(0, 0);
    }
    for (Call& call : calls_)
        if (call.unit == -1) carry_out(call);
}

bool PacketLayer::takes_data(UnitId unit) {
    Call* call = call_of_unit(unit);
    if (call == nullptr || call->circuit.takes_data()) return true;
    call->writer_waits = Call::Held::data;
    return false;
}

bool PacketLayer::takes_interrupt(UnitId unit) {
    Call* call = call_of_unit(unit);
    if (call == nullptr || call->circuit.takes_interrupt()) return true;
    call->writer_waits = Call::Held::interrupt;
    return false;
}

void PacketLayer::release_writer(Call& call) {
    // What a reset or clear discarded in the circuit was sent before it, and so is all that waits on the stream:
    // held back, or let go but not yet taken from its queue.
    using Held = Call::Held;
    const std::uint32_t restarts = call.circuit.flow_restarts();
    const bool discarded = restarts != call.flow_seen || (call.ended && call.writer_waits != Held::nothing);
    call.flow_seen = restarts;
    const bool taken_now = (call.writer_waits == Held::data && call.circuit.takes_data()) ||
                           (call.writer_waits == Held::interrupt && call.circuit.takes_interrupt());
    if (!discarded && !taken_now) return;
    const bool waited = std::exchange(call.writer_waits, Held::nothing) != Held::nothing;
    if (call.unit < 0) return;
    if (discarded) host_.discard_data(call.unit);
    if (waited) host_.ready_for_data(call.unit);
}

void PacketLayer::set_unit_busy(UnitId unit, bool busy) {
    if (Call* call = call_of_unit(unit)) {
        call->circuit.set_receiver_busy(busy);
        carry_out(*call);
    }
}

// From the network.

void PacketLayer::connection_opened(ConnectionId connection, std::size_t link) {
    const auto silent = [](const Call& call) {
        return !call.ended && call.unit < 0 && call.circuit.call_state() == CallState::ready;
    };
    // Calls are kept in the order they came, so the first silent one is the oldest.
    if (static_cast<std::size_t>(std::ranges::count_if(calls_, silent)) >= most_silent_connections)
        end(*std::ranges::find_if(calls_, silent));
    if (link >= links_.size()) link = 0;
    calls_.emplace_back(
        Call{next_id_++, connection, -1, false, false, Circuit{0, links_[link].circuit, now_}, {}, now_, link});
}

void PacketLayer::from_network(ConnectionId connection, OctetSpan octets) {
    Call* call = call_of_connection(connection);
    if (call == nullptr) return;
    call->reader.add(octets);
    Octets packet;
    XotReader::Status status;
    while ((status = call->reader.next(packet)) == XotReader::Status::packet) {
        host_.trace(links_[call->link].link, true, packet);
        call->circuit.received(packet);
    }
    if (status == XotReader::Status::broken) call->circuit.connection_lost();
    carry_out(*call);
}

void PacketLayer::connection_closed(ConnectionId connection) {
    Call* call = call_of_connection(connection);
    if (call == nullptr) return;
    call->connection.reset();
    call->circuit.connection_lost();
    carry_out(*call);
}

void PacketLayer::tick(Tenths now) {
    const Busy busy{*this};
    now_ = now;
    for (Call& call : calls_) {
        if (call.ended) continue;
        // A peer that connects must call within the call timer, or its connection is closed.
        const bool silent = call.unit < 0 && call.circuit.call_state() == CallState::ready &&
                            now >= call.opened + links_[call.link].circuit.call_timer;
        if (silent) {
            end(call);
        } else {
            call.circuit.tick(now);
            carry_out(call);
        }
    }
}

std::optional<xd::LinkConfiguration> PacketLayer::link_configuration(std::int32_t link) const {
    if (std::ranges::none_of(links_, [&](const PacketLayerSettings& served) { return served.link == link; }))
        return std::nullopt;
    xd::LinkConfiguration configuration{};
    configuration.link = link;
    configuration.long_interrupts = 1;
    configuration.data_unit_size = unit_size;
    configuration.flags = xd::long_call_data;
    return configuration;
}

// The circuit's work.

/// Each circuit has a channel number of its own, so that a trace of the link tells the calls apart; an incoming
/// call keeps the number its caller chose.
std::uint16_t PacketLayer::free_channel() const {
    for (std::uint16_t channel = first_channel; channel < last_channel; ++channel)
        if (std::ranges::none_of(calls_,
                                 [&](const Call& call) { return !call.ended && call.circuit.channel() == channel; }))
            return channel;
    return last_channel;
}

void PacketLayer::send_packets(Call& call) {
    for (const Packet& packet : call.circuit.take_packets()) {
        if (!call.connection) continue;
        const Octets octets = encode_packet(packet);
        host_.trace(links_[call.link].link, false, octets);
        host_.send(*call.connection, xot_frame(octets));
    }
}

void PacketLayer::carry_out(Call& call) {
    if (call.ended) return;
    const Busy busy{*this};
    send_packets(call);
    // Before the user hears of a reset or clear, the data it sent before that is gone.
    release_writer(call);
    for (const CircuitEvent& happened : call.circuit.take_events()) {
        // A stream that answered an event may have ended the call.
        if (call.ended) return;
        event(call, happened);
    }
    if (call.ended) return;
    // What the events made the circuit send.
    send_packets(call);
    release_writer(call);
    if (call.circuit.finished() || (call.circuit.call_state() == CallState::ready && !call.connection)) end(call);
}

void PacketLayer::end(Call& call) {
    if (call.ended) return;
    const Busy busy{*this};
    call.ended = true;
    release_writer(call);
    if (auto connection = std::exchange(call.connection, std::nullopt)) host_.close(*connection);
}

void PacketLayer::event(Call& call, const CircuitEvent& happened) {
    using Kind = CircuitEvent::Kind;
    const Packet& packet = happened.packet;
    if (happened.kind == Kind::incoming_call) return incoming_call(call, packet);
    if (call.unit < 0) return;
    switch (happened.kind) {
    case Kind::call_connected: {
        xd::Accept accepted;
        accepted.connection_id = call.id;
        accepted.responding = address_of(call, packet.called);
        accepted.qos_valid = 1;
        take_accept_facilities(packet.facilities, accepted);
        return host_.up(call.unit, message_of(accepted, packet.user_data));
    }
    case Kind::data: {
        const xd::Data header{xd::data_class, xd::N_Data, packet.m, packet.d, packet.q};
        return host_.up(call.unit, message_of(header, packet.user_data));
    }
    case Kind::data_acknowledged: return host_.up(call.unit, message_of(xd::Header{xd::data_class, xd::N_DAck}));
    case Kind::interrupt:
        return host_.up(call.unit, message_of(xd::Header{xd::data_class, xd::N_EData}, packet.user_data));
    case Kind::interrupt_confirmed: return host_.up(call.unit, message_of(xd::Header{xd::data_class, xd::N_EAck}));
    case Kind::reset_indication: {
        const std::uint8_t originator = packet.cause == 0 ? xd::user_origin : xd::network_origin;
        const xd::Reset reset{xd::control, xd::N_RI, originator, packet.diagnostic, packet.cause, packet.diagnostic};
        return host_.up(call.unit, message_of(reset));
    }
    case Kind::reset_confirmation: {
        const std::uint8_t confirmation[xd::reset_confirmation_size] = {xd::control, xd::N_RC, 0, 0};
        return host_.up(call.unit, {Octets(std::begin(confirmation), std::end(confirmation)), {}});
    }
    case Kind::clear_indication: {
        xd::Clear clear;
        clear.originator = packet.cause == 0 ? xd::user_origin : xd::network_origin;
        clear.reason = packet.diagnostic;
        clear.cause = packet.cause;
        clear.diagnostic = packet.diagnostic;
        clear.connection_id = call.id;
        clear.responding = address_of(call, packet.called);
        // A call cleared while it still waits for its acceptance is withdrawn from the listener, by its number.
        call.clear_owed = false;
        return host_.up(call.unit, message_of(clear, packet.user_data));
    }
    case Kind::clear_confirmation:
        if (call.clear_owed) host_.up(call.unit, message_of(xd::Header{xd::control, xd::N_DC}));
        call.clear_owed = false;
        return;
    default: return;
    }
}

void PacketLayer::incoming_call(Call& call, const Packet& packet) {
    // A listen for this call's address or user data goes before one for every call.
    std::optional<UnitId> listener;
    bool specific = false;
    for (const auto& [unit, registered] : listens_) {
        if (registered.user_data && !starts_with(packet.user_data, *registered.user_data)) continue;
        if (registered.address) {
            const auto& [kind, digits] = *registered.address;
            const auto extension = called_extension(packet.facilities);
            const bool matches = kind == xd::dte_address_kind ? starts_with_digits(packet.called, digits)
                                                              : extension && *extension == digits;
            if (!matches) continue;
        }
        const bool this_specific = registered.address || registered.user_data;
        if (!listener || (this_specific && !specific)) {
            listener = unit;
            specific = this_specific;
        }
    }
    if (!listener) {
        call.circuit.clear(not_obtainable, 0);
        return;
    }
    call.unit = *listener;
    xd::Call up;
    up.connection_id = call.id;
    up.qos_valid = 1;
    up.called = address_of(call, packet.called);
    up.calling = address_of(call, packet.calling);
    up.receipt_confirmation = packet.d ? 2 : 0;
    take_call_facilities(packet.facilities, up);
    host_.up(*listener, message_of(up, packet.user_data));
}

}  // namespace kesta::xot

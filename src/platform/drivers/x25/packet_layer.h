// The packet layer of /dev/x25 without its sockets and streams: the driver's message interface on each stream,
// one XOT connection a virtual call, the listens that receive incoming calls, and the routes that carry
// outgoing ones.
//
// Calls get an identifier unique in the driver. An incoming call goes up on the stream whose listen matches it;
// its acceptance normally comes on another stream, which the circuit then belongs to. Every clear of a user's
// is answered with a clear confirmation, also after a collision or the loss of the connection.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messages/x25_driver.h"
#include "platform/drivers/x25/circuit.h"

namespace kesta::xot {

using UnitId = int;
using ConnectionId = int;

/// One message of the driver's interface: its first block (M_PROTO) and the data behind it.
struct DriverMessage {
    Octets control;
    Octets data;
};

/// What the packet layer asks of its surroundings.
class PacketLayerHost {
public:
    virtual ~PacketLayerHost() = default;
    /// Opens a TCP connection to an XOT peer ("address:port"); empty when it cannot even be tried.
    virtual std::optional<ConnectionId> connect(const std::string& peer) = 0;
    virtual void send(ConnectionId connection, OctetSpan octets) = 0;
    virtual void close(ConnectionId connection) = 0;
    /// Sends a message up a stream: the stream receives every message it is sent, in order, however long it takes
    /// room or memory; while it waits for either, it should hold the peer back (`set_unit_busy`).
    virtual void up(UnitId unit, DriverMessage message) = 0;
    /// The circuit of a stream whose data or interrupt was held back (`PacketLayer::takes_data`,
    /// `PacketLayer::takes_interrupt`) takes it again: what waits on the stream goes down, oldest first.
    virtual void ready_for_data(UnitId /*unit*/) {}
    /// A reset or clear discarded the data the stream's circuit held; the data the stream's user sent before it,
    /// which may still wait on the stream, goes with it. `ready_for_data` follows if the stream held data back.
    virtual void discard_data(UnitId /*unit*/) {}
    /// Shows a packet of a link, without its XOT header, to whoever traces: one sent or one received.
    virtual void trace(std::int32_t /*link*/, bool /*received*/, OctetSpan /*packet*/) {}
};

/// One link: the numbers its addresses carry, where its calls go, and how its circuits begin.
struct PacketLayerSettings {
    std::int32_t link = 0;
    /// Called-address prefixes (digits) and the peer of each; the longest matching prefix routes a call.
    std::map<std::string, std::string> routes;
    CircuitSettings circuit;
};

/// Links, listens and calls are the layer's: a listen takes calls of every link, and a call goes out on the link its
/// called address names (or on the only one there is).
class PacketLayer {
public:
    PacketLayer(PacketLayerSettings settings, PacketLayerHost& host);
    /// At least one link.
    PacketLayer(std::vector<PacketLayerSettings> links, PacketLayerHost& host);

    /// A message a stream's user sent down.
    void from_unit(UnitId unit, const DriverMessage& message);
    /// The stream is closed: its circuit is cleared and its listen cancelled.
    void unit_closed(UnitId unit);
    /// Whether the stream's circuit takes a unit of data now. It does not while it holds data of its own beyond the
    /// window or for a reset, or while its call waits for its acceptance; the stream then keeps its user's data,
    /// which the host is told to send (or discard) when that ends.
    bool takes_data(UnitId unit);
    /// Likewise for an interrupt: the circuit takes none while its last one is unconfirmed, or before its call is
    /// connected.
    bool takes_interrupt(UnitId unit);
    /// Whether the stream above takes more: while it does not, the peer is held back (RNR).
    void set_unit_busy(UnitId unit, bool busy);

    /// Connections of peers that have not yet brought their call. A new one past them closes the oldest, so that
    /// connections that never call can neither take every descriptor of the host before their call timers close
    /// them nor keep out a peer that calls at once.
    static constexpr std::size_t most_silent_connections = 128;

    /// A peer opened a connection to the listening port of a link (its index among the links).
    void connection_opened(ConnectionId connection, std::size_t link = 0);
    void from_network(ConnectionId connection, OctetSpan octets);
    void connection_closed(ConnectionId connection);
    /// The layer's clock, in tenths of a second: every timer of a call runs from the time it was last given, so the
    /// host gives it the time before the first call as well.
    void tick(Tenths now);

    /// The link configuration of a link, as the ioctl answers it; empty for an unknown link.
    std::optional<x25_driver::LinkConfiguration> link_configuration(std::int32_t link) const;

    std::size_t calls() const { return calls_.size(); }

private:
    struct Listen {
        std::int32_t backlog = 0;
        std::optional<Octets> user_data;                         ///< Empty: any.
        std::optional<std::pair<std::uint8_t, Octets>> address;  ///< Kind and digits; empty: any.
    };
    struct Call {
        std::uint32_t id = 0;
        std::optional<ConnectionId> connection;
        UnitId unit = -1;         ///< The stream the call is on: the caller, the listener, then the acceptor.
        bool accepted = false;    ///< An incoming call's acceptance came.
        bool clear_owed = false;  ///< The user cleared: a clear confirmation goes up when the clear is done.
        Circuit circuit;
        XotReader reader;
        Tenths opened = 0;     ///< When a peer's connection came, to close it if no call follows.
        std::size_t link = 0;  ///< Its index among the links.
        /// The call is over. A stream answering from inside the layer's own call up (a put may come straight
        /// back) can end it while the layer still works on it, so it is removed only once the layer is idle.
        bool ended = false;
        /// What the stream holds back until the circuit takes it (`takes_data`, `takes_interrupt`).
        enum class Held { nothing, data, interrupt } writer_waits = Held::nothing;
        std::uint32_t flow_seen = 0;  ///< The circuit's flow restarts when the stream was last told of them.
    };
    /// The layer at work while it lives: calls that end meanwhile are removed when the outermost goes.
    struct Busy {
        explicit Busy(PacketLayer& layer) : layer(layer) { ++layer.busy_; }
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        PacketLayer& layer;
    };

    void listen(UnitId unit, const DriverMessage& message);
    void call(UnitId unit, const DriverMessage& message);
    void accept(UnitId unit, const DriverMessage& message);
    void clear(UnitId unit, const DriverMessage& message);
    void answer_clear(UnitId unit, std::uint32_t id, std::uint8_t cause);
    void carry_out(Call& call);
    void send_packets(Call& call);
    std::uint16_t free_channel() const;
    void event(Call& call, const CircuitEvent& event);
    void incoming_call(Call& call, const Packet& packet);
    void end(Call& call);
    /// Lets the stream of a call that holds data back send it, and discards what waits on the stream after a reset or
    /// clear.
    void release_writer(Call& call);
    Call* call_of_unit(UnitId unit);
    Call* call_by_id(std::uint32_t id);
    Call* call_of_connection(ConnectionId connection);
    std::optional<std::size_t> link_of(const npi::X25Address& called) const;
    std::optional<std::string> route(std::size_t link, const std::vector<std::uint8_t>& called) const;
    npi::X25Address address_of(const Call& call, const std::vector<std::uint8_t>& digits) const;

    std::vector<PacketLayerSettings> links_;
    PacketLayerHost& host_;
    std::map<UnitId, Listen> listens_;
    std::list<Call> calls_;
    int busy_ = 0;  ///< How deep the layer's work in progress is nested.
    std::uint32_t next_id_ = 1;
    Tenths now_ = 0;
};

/// The digits of an address record's DTE address.
std::vector<std::uint8_t> digits_of(const npi::X25Address& address);

}  // namespace kesta::xot

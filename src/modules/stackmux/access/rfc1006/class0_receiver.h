// The receiving side of ISO 8073 class 0 over TCP (RFC 1006): TPKTs are gathered from the TCP byte stream across
// any number of messages, CR, CC, DT and DR are checked and decoded, and the user data of a TSDU is gathered from
// its DTs.
//
// The receiver does no I/O. It answers each call with the events its owner is to carry out, in order: indications
// to the engine, a DR to send, the closing of the TCP connection. Its own state is complete before it answers, so
// whatever the owner's carrying out sets off, a T-READY or a release included, finds it consistent.
//
// Flow control towards the engine: after a T-DATA indication nothing more is delivered until `ready`. While not
// ready, `receive` refuses the message, which the owner keeps on its queue.
//
// The octets of a message are decoded where they lie. What is left of them when a TSDU has gone up waits for the
// T-READY where it lies too, when the owner can keep the message (`Class0Host::keep_input`); a TPKT that the end of a
// message cuts is copied, to be joined with the next. The user data of a TSDU is joined from its DTs in room of the
// TSDU's length, as far as its DTs are in hand, and goes up in that room.
//
// A decoding pass runs over the octets in hand: those given, and those the owner says wait behind them. Held data
// of an unfinished TSDU goes up at the high water mark only at the end of a pass, so a TSDU whose end is already
// in hand goes up whole, and one whose end has not come goes up in parts; a TSDU longer than one indication
// carries goes up in parts of that length.
//
// A part that goes up at the end of a DT without EOT leaves its last octet held. A peer may end its TSDU with an
// empty DT (ISO 8073 allows a DT without user data), and an indication without data would carry that end to no
// user above the transport, whose data units end with the octets that end them: the octet held goes up with it.
// Nothing else waits: the part still goes up at the high water mark or the longest indication, and the octet waits
// only for the DT that the peer owes to go on with its TSDU or end it.
#pragma once

#include <fmt/printf.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/octets.h"

namespace kesta::rfc1006 {

/// The module settings that shape the TPDU size of a connection.
struct Class0Settings {
    /// `RK6_Strict_ISO8073_TpduSzCR`: a CR proposes 2048, and one without the parameter is taken as 2048.
    bool strict_cr_size = true;
    /// `RK6_PduSz_Refuse`: a CR or CC naming a size above 2048 is refused.
    bool refuse_large_sizes = true;
};

/// An event line of a connection, "[RK6]: LOG ctx#N: " and its text, joined without a format.
std::string context_event_line(int number, std::initializer_list<std::string_view> what);

/// What the receiver asks of the connection context that owns it.
class Class0Host {
public:
    virtual ~Class0Host() = default;
    /// Whether the engine holds a channel for the connection.
    virtual bool has_channel() const = 0;
    /// The transport SAP whose selector is the called TSEL; empty when there is none.
    virtual std::optional<int> find_called(OctetSpan tsel) = 0;
    /// Opens the channel on that SAP for this connection; false when none could be had.
    virtual bool open_channel(int sap_index) = 0;
    /// The connection's name in log lines: its context number.
    virtual int context_number() const = 0;
    /// Its state and flags (`Rk6State`, `Rk6Flags`) in trace lines.
    virtual int context_state() const { return 0; }
    virtual std::uint8_t context_flags() const { return 0; }
    /// Its channel in log lines, as "chan#0x%x/sap#%d".
    virtual std::string channel_label() const = 0;
    /// Writes one trace or log line.
    virtual void log(std::string_view line) = 0;
    /// The same for a line made for the log, which it may take over rather than copy.
    virtual void log_made(std::string line) { log(line); }
    /// Whether trace lines are wanted now, asked at the start of each pass: one that is not is not made either.
    virtual bool tracing() const { return true; }
    /// Keeps the octets last given to `receive` where they lie, until `release_input`; false when it cannot, and
    /// what the receiver still needs of them is copied.
    virtual bool keep_input() { return false; }
    /// The octets kept by `keep_input` are no longer read.
    virtual void release_input() {}
};

namespace event {
/// A CR was accepted: T-CONNECT indication on the channel just opened.
struct ConnectIndication {
    int sap_index = 0;
    Octets calling_tsel;
    Octets called_tsel;
    Octets user_data;
    std::uint32_t size = 0;  ///< The TPDU size less 3.
};
/// A CC arrived: T-CONNECT confirmation.
struct ConnectConfirm {
    Octets user_data;
    std::uint32_t size = 0;
};
/// A TSDU, or a part of one held too long: T-DATA indication.
struct DataIndication {
    Octets data;
    bool end_of_tsdu = false;
};
/// T-DISCONNECT indication; the channel is gone once it is given.
struct DisconnectIndication {
    bool refused = false;  ///< The receiver refused a TPDU; otherwise the peer sent a DR.
};
/// A DR is to be sent to the peer.
struct SendDr {
    std::uint8_t reason = 0;
};
/// The TCP connection is to be closed: with the sequence number of a connection indication still unanswered, or
/// without one.
struct CloseTcp {
    bool refuse_indication = false;
};
}  // namespace event

using Class0Event = std::variant<event::ConnectIndication, event::ConnectConfirm, event::DataIndication,
                                 event::DisconnectIndication, event::SendDr, event::CloseTcp>;
using Class0Events = std::vector<Class0Event>;

/// Bits of `Rk6Flags`, the context's flags as the traces show them.
namespace context_flag {
inline constexpr std::uint8_t awaiting_cr = 0x02;
inline constexpr std::uint8_t awaiting_cc = 0x04;
inline constexpr std::uint8_t owing_cc = 0x08;
inline constexpr std::uint8_t held = 0x10;
inline constexpr std::uint8_t bound = 0x20;
inline constexpr std::uint8_t tcp_confirmed = 0x40;  ///< T_CONN_CON was received.
inline constexpr std::uint8_t end_of_tsdu = 0x80;
}  // namespace context_flag

/// Which TPDUs the connection accepts now.
enum class Class0Phase {
    idle,           ///< No connection yet: DT and DR only, and a DT finds no channel.
    awaiting_cr,    ///< `RK6_WAITCR`: the TCP connection came from the listener.
    awaiting_cc,    ///< `RK6_WAITCC`: our CR went out.
    owing_cc,       ///< `RK6_OWECC`: a CR was indicated; the engine's answer is awaited.
    data_transfer,  ///< DT and DR.
    closed,         ///< Refused or ended: whatever else arrives is dropped.
};

/// Held user data reaching this many octets at the end of a decoding pass is delivered before its TSDU ends.
inline constexpr std::size_t high_water_mark = 1500;
/// The most user data one T-DATA indication carries, even of a TSDU whose end is in hand: the layers above pass a
/// fragment up as one primitive, whose interface counts its octets in 16 bits.
inline constexpr std::size_t longest_indication = 0xFFFF;

class Class0Receiver {
public:
    Class0Receiver(const Class0Settings& settings, Class0Host& host);

    /// The TCP connection was accepted: a CR is awaited.
    void await_cr();
    /// Our CR proposing `tpdu_size` was sent: a CC is awaited.
    void await_cc(std::uint32_t tpdu_size);
    /// The engine answered the indication; the CC goes out and data transfer begins.
    void accept();
    /// The connection is ending: what is pending is dropped, and so is whatever arrives.
    void close();
    /// Back to a fresh connection: nothing pending, ready, TPDU size 2048.
    void reset();

    /// Decodes the data of one TCP message; `more_in_hand` when more octets of the byte stream wait behind it, for
    /// the next call. Empty when not ready: the message was not taken. The events are given in the storage of `room`,
    /// a list its owner has carried out before, so that a pass need not allocate one.
    std::optional<Class0Events> receive(OctetSpan data, bool more_in_hand = false, Class0Events room = {});
    /// The engine's T-READY: delivery may go on with what is pending, and `more_in_hand` and `room` as for `receive`.
    Class0Events ready(bool more_in_hand = false, Class0Events room = {});

    Class0Phase phase() const { return phase_; }
    bool is_ready() const { return ready_; }
    /// The receiver's share of the context's flags that the traces show: `RK6_WAITCR`, `RK6_WAITCC`, `RK6_OWECC`,
    /// `RK6_HELD` and `RK6_EOT`.
    std::uint8_t flags() const;
    std::uint32_t tpdu_size() const { return tpdu_size_; }
    std::uint16_t peer_reference() const { return peer_reference_; }
    /// Octets received and not yet delivered: held user data and undecoded octets.
    std::size_t pending() const { return held_.size() + undecoded().size(); }

private:
    enum class Flow { next, stop };
    struct Header;

    OctetSpan undecoded() const { return in_place_ ? *in_place_ : OctetSpan{pending_}.subspan(start_); }
    void consume(std::size_t count);
    void append_undecoded(OctetSpan data);
    /// At the end of a pass: what is left undecoded of octets decoded where they lay waits where it lies while no
    /// more is delivered until the T-READY and the host keeps it; otherwise it is copied for the next pass.
    void keep_in_place_rest();
    /// The user data of the current TSDU that the octets in hand still hold: the rest of the current DT and of the
    /// DTs behind it, up to the one that ends the TSDU, at most one indication's worth.
    std::size_t tsdu_in_hand() const;
    void decode(Class0Events& events, bool more_in_hand);
    Flow take_dt_data(Class0Events& events);
    Flow decode_cr(Class0Events& events, const Header& header);
    Flow decode_cc(Class0Events& events, const Header& header);
    Flow decode_dt(Class0Events& events, const Header& header);
    Flow decode_dr(Class0Events& events, const Header& header);
    std::optional<std::uint32_t> cr_size(std::uint8_t code);
    void deliver(Class0Events& events, bool end_of_tsdu, std::string_view why);
    /// Delivers what is held as a part of the TSDU, not its end; at the end of a DT the last octet stays held.
    void deliver_part(Class0Events& events, std::string_view why);
    void keep(Class0Events& events, bool more_in_hand = false);
    Flow refuse(Class0Events& events);
    void drop_pending();
    void log(std::string_view line) { host_.log(line); }
    /// A trace line, formatted only when traces are wanted.
    template <class... Arguments>
    void trace(const char* format, const Arguments&... arguments) {
        if (tracing_) host_.log_made(fmt::sprintf(format, arguments...));
    }
    /// A trace line without arguments.
    void trace_line(std::string_view line) {
        if (tracing_) host_.log(line);
    }
    template <class... Arguments>
    void error(const char* format, Arguments... arguments);
    /// An event line of the connection, which has no argument but its context number.
    void log_event(std::string_view what) { host_.log_made(context_event_line(host_.context_number(), {what})); }

    Class0Settings settings_;
    Class0Host& host_;
    Class0Phase phase_ = Class0Phase::idle;
    Octets pending_;  ///< Received octets; those before `start_` are decoded.
    std::size_t start_ = 0;
    /// During a pass over a message that found nothing pending, and while the host keeps it: its octets not yet
    /// decoded, read where they lie.
    std::optional<OctetSpan> in_place_;
    bool input_kept_ = false;    ///< The host keeps the octets of `in_place_` (`Class0Host::keep_input`).
    Octets held_;                ///< User data of an incomplete TSDU; never empty at a DT's end inside one.
    std::size_t dt_remain_ = 0;  ///< User data of the current DT still to come.
    bool eot_ = false;           ///< The current DT ends its TSDU.
    bool ready_ = true;
    /// Whether trace lines are wanted, asked of the host once at the start of each pass: a pass of a TSDU of 16 KB
    /// has some thirty trace points, and nothing in a pass changes what the log keeps.
    bool tracing_ = false;
    std::uint32_t tpdu_size_ = 2048;
    std::uint16_t peer_reference_ = 0;
};

}  // namespace kesta::rfc1006

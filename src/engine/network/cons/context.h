// The network connection context `cons_xcb`, its states and X.25 modes, and the configuration record `CD_30` of
// the connection-mode network entity.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/network/cons/addresses.h"
#include "engine/network/cons/coding.h"

namespace kesta::network::esis {
struct Attachment;
}

namespace kesta::cons {

using kernel::BufferChain;

/// Where a network connection stands. States below `data` count as set-up.
enum class State : std::int32_t {
    calling = 2,      ///< Call sent; or, in the 1980 modes, call connected and the peer's connect confirm awaited.
    indicated = 3,    ///< N-CONNECT indication given, the response awaited.
    calling_80 = 4,   ///< Mode 3: call sent; the connect block waits to be sent once it is connected.
    accepted_80 = 5,  ///< Mode 3, incoming: the call accepted at once, the caller's connect block awaited.
    data = 6,
    resetting = 7,  ///< The user's reset sent, its confirmation awaited.
    reset_indicated = 8,
    clearing_80 = 9,  ///< 1980 modes: disconnect block sent, the clearing of the call awaited.
};

/// How the network service rides on the call.
enum class Mode : std::uint8_t {
    none = 0,
    plain = 1,           ///< No CONS facilities; NSAPs from the DTE addresses.
    block_in_call = 2,   ///< X.25 (1980): connect block in the call user data, with fast select.
    block_in_data = 3,   ///< X.25 (1980): call user data 84 2D 00, connect blocks as qualified data.
    dte_facilities = 4,  ///< X.25 (1984): the CCITT-specified DTE facilities.
};

/// Bits of the context's flags.
namespace context_flag {
inline constexpr std::uint8_t initiated = 0x01;
inline constexpr std::uint8_t ready_owed = 0x10;        ///< The user sent data and is owed an N-READY indication.
inline constexpr std::uint8_t data_outstanding = 0x20;  ///< One SN-DATA awaits its SN-READY.
inline constexpr std::uint8_t reported = 0x40;          ///< The end-of-connection report was written.
inline constexpr std::uint8_t responding_address = 0x80;
}  // namespace context_flag

/// Bits of the connection's option word.
namespace option_bit {
inline constexpr std::uint16_t expedited = 0x0001;
inline constexpr std::uint16_t qualified_data = 0x0002;
inline constexpr std::uint16_t receipt_confirmation = 0x8000;  ///< The D-bit; never passed to the user.
inline constexpr std::uint16_t user_options = expedited | qualified_data;
}  // namespace option_bit

/// Bits of the SN-DATA value octet.
namespace data_bit {
inline constexpr std::uint8_t delivery_confirmation = 0x01;
inline constexpr std::uint8_t qualified = 0x02;
}  // namespace data_bit

/// Counters of the attachment of a call: 32-bit data counters and 16-bit event counters.
namespace counter {
inline constexpr int packets_sent = 0;
inline constexpr int octets_sent = 1;
inline constexpr int packets_received = 2;
inline constexpr int octets_received = 3;
inline constexpr int resets = 0;
inline constexpr int established = 1;
inline constexpr int set_up_failures = 2;
inline constexpr int normal_releases = 3;
inline constexpr int abnormal_releases = 4;
inline constexpr int peak_contexts = 0;  ///< Of the entity.
}  // namespace counter

/// An NSDU that waits for SN-READY, with its SN-DATA value octet.
struct QueuedNsdu {
    BufferChain nsdu;
    std::uint8_t bits = 0;
};

/// `cons_xcb`: one network connection, mapped onto one X.25 virtual call.
struct ConsContext : kernel::xcb {
    State state = State::calling;
    std::uint8_t flags = 0;
    Mode mode = Mode::none;
    std::uint8_t profile = 0;  ///< The `profile_bit` features allowed for the call.
    std::int16_t upper_sap = -1;
    std::int16_t lower_sap = -1;
    kernel::chcb* up = nullptr;    ///< To the N-user.
    kernel::chcb* down = nullptr;  ///< To the X.25 subnetwork service.
    std::uint16_t option = 0;
    Nsap calling_nsap;
    Nsap called_nsap;  ///< The responding NSAP after a confirmation that carries one.
    SnAddress calling_snpa = service::absent_sn_address;
    SnAddress called_snpa = service::absent_sn_address;
    kernel::timcb connect_timer;
    BufferChain user_data;  ///< N-CONNECT user data kept for the call attempts.
    std::deque<QueuedNsdu> send_queue;
    std::optional<QosRecord> kept_qos;  ///< The QOS of an incoming call, kept for the response.
    kernel::timcb block_timer;          ///< The 1980 connect or disconnect time-out.
    BufferChain pending_block;          ///< The mode 3 connect block, sent once the call is connected.
    std::int32_t receive_packet_size = 128;
    std::int32_t send_packet_size = 128;
    /// The local attachment of the routing tables that the call uses, whose counters it counts into; null when
    /// none.
    network::esis::Attachment* attachment = nullptr;
    int route_cookie = 0;  ///< Where a next-route search continues.
    /// The route lookup has run for this context, so a retry continues behind `route_cookie`.
    bool routed = false;

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    void set(std::uint8_t flag, bool on = true) {
        flags = static_cast<std::uint8_t>(on ? flags | flag : flags & ~flag);
    }
    bool in_set_up() const { return state < State::data; }
    bool in_1980_mode() const { return mode == Mode::block_in_call || mode == Mode::block_in_data; }
};

/// Indexes of the values of `CD_30`, in label order.
namespace setting {
inline constexpr int npdu_size = 0;           ///< "NPDU size (256*n)"
inline constexpr int pool_gri = 1;            ///< "Pool grcbs (*10)"
inline constexpr int pool_route_cache = 2;    ///< "Pool rccbs (*10)"
inline constexpr int pool_route_records = 3;  ///< "Pool recbs (*10)"
inline constexpr int connect_time = 4;        ///< "Time-out cnx (*10s)"
inline constexpr int block_connect_time = 5;  ///< "Time-out cnx x25-80 (*10s)"
inline constexpr int block_clear_time = 6;    ///< "Time-out dcn x25-80 (*10s)"
inline constexpr int packet_size = 7;         ///< "Def x25 pkt size (2**n)"
inline constexpr int count = 8;
}  // namespace setting

/// Bit of the second flag octet: a failed or refused call is tried again over the next route.
inline constexpr std::uint8_t next_route_flag = 0x80;

/// `CD_30`: the configuration record of the connection-mode network entity.
struct ConsConfiguration : kernel::ConfigurationHead {
    std::array<std::uint8_t, setting::count> values{8, 3, 3, 3, 30, 25, 20, 7};
    std::array<std::uint8_t, 2> flag_octets{0x01, 0x00};
    kernel::EntitySettings shown;

    // Derived at start; a value of 0 selects the default.
    bool started = false;
    std::uint32_t npdu_size = 2048;
    std::array<std::uint32_t, 3> pool_sizes{32, 32, 32};
    std::int64_t connect_time = 3000;  ///< In the timer's tenths of a second.
    std::int64_t block_connect_time = 2500;
    std::int64_t block_clear_time = 2000;
    /// By subnetwork SAP: the SAP whose children receive its incoming calls. A line without network SAPs of its
    /// own shares those of the line before it that has some.
    std::map<int, int> line_groups;
    /// Moves the routing tables' timers on while the entity runs.
    kernel::timcb routing_timer;

    ConsConfiguration();
    /// The values and flags as shipped, nothing derived.
    void restore_defaults();
    /// Derives the sizes and times from the values.
    void derive();
    bool next_route() const { return (flag_octets[1] & next_route_flag) != 0; }
    std::int32_t default_packet_size() const { return std::int32_t{1} << values[setting::packet_size]; }
    /// The SAP under which the network SAPs of an incoming call on `sap` stand.
    int group_of(int sap) const;
};

extern ConsConfiguration CD_30;

}  // namespace kesta::cons

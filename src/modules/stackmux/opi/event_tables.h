// What an OPI stream accepts: the version table `OpiVers` with its option table `OpiVopt` and event table `OpiVedw`,
// and the tables of the engine events that a user of each service may send down. The tables are constant.
#pragma once

#include <cstdint>
#include <span>

#include "messages/opi.h"

namespace kesta::stackmux::opi {

using kesta::opi::EventCode;

/// Bits of an event descriptor's filter word.
namespace filter {
inline constexpr std::uint16_t engine_service = 0x8000;  ///< Checked against the service's own table instead.
inline constexpr std::uint16_t basic_form = 0x4000;
inline constexpr std::uint16_t packet_form = 0x2000;
inline constexpr std::uint16_t static_stream = 0x1000;  ///< Allowed on the operator and daemon minors.
inline constexpr std::uint16_t buffer1_segments = 0x0800;
inline constexpr std::uint16_t buffer2_segments = 0x0400;
inline constexpr std::uint16_t fragments = 0x0200;      ///< A segment may go on over several messages.
inline constexpr std::uint16_t high_priority = 0x0020;  ///< The first message may be M_PCPROTO.
inline constexpr std::uint16_t preemptive = 0x0010;     ///< As M_PCPROTO it is handed to the engine at once.
}  // namespace filter

/// `OpiEvtDesc`: what one event may carry. A code of 0 marks an absent variant or an empty service row.
struct EventDescriptor {
    EventCode code = 0;
    std::uint32_t minimum = 0;  ///< Octets of parameter block at least.
    std::uint16_t filter = 0;
    std::uint16_t buffer1 = 0;  ///< Octets of buffer 1 (parameter segments) allowed.
    std::uint16_t buffer2 = 0;  ///< Octets of buffer 2 (user data) allowed.
};

/// The routine a slot of the event table hands its message to.
enum class Handler : std::uint8_t {
    none,
    deregister,        ///< `OsiDesRq`
    started_query,     ///< `OsiOstRq`
    engine_event,      ///< `OsiDwInter`
    registration,      ///< `OsiRgRq`
    cancel,            ///< `OsiRgCau`
    status,            ///< `OsiRgSta`
    give,              ///< `OsiRgGiv`
    get,               ///< `OsiRgGet`
    operator_request,  ///< `OsiOpRq`
    operator_message,  ///< `OsiOpMsgRq`
};

/// A slot of `OpiVedw`: the event, its handler and one descriptor per interaction option.
struct EventSlot {
    EventCode code = 0;
    Handler handler = Handler::none;
    std::span<const EventDescriptor> variants;
};

/// A row of `OpiVopt`: the header octets every message of the option has at least, in each form.
struct OptionEntry {
    std::uint16_t code = 0;
    std::uint16_t basic_header = 0;
    std::uint16_t packet_header = 0;

    std::uint16_t header_minimum(bool packet) const { return packet ? packet_header : basic_header; }
};

/// A row of `OpiVers`. Empty rows have no options and no events.
struct VersionEntry {
    std::uint16_t code = 0;  ///< Version in bits 4-15, sub-version in bits 0-3.
    std::span<const OptionEntry> options;
    std::span<const EventSlot> events;
};

/// Every event whose code has this bit is looked up under one slot.
inline constexpr EventCode any_engine_event = 0x4240;
/// The slot of an event is its low octet less this.
inline constexpr std::uint16_t first_slot_event = 0x20;

/// `OpiVers`: indexed by the version number.
std::span<const VersionEntry> versions();

/// The table of the engine events a user of a service may send down; empty when OPI users cannot use it.
std::span<const EventDescriptor> service_down_events(int service);

/// The service numbers with OPI down tables.
namespace service {
inline constexpr int cons = 1;
inline constexpr int clns = 2;
inline constexpr int presentation = 6;
inline constexpr int transport = 7;
inline constexpr int session = 8;
inline constexpr int acse = 28;
inline constexpr int rose = 29;
}  // namespace service

}  // namespace kesta::stackmux::opi

// The checks the down path runs on every OPI message: the registration's version and option, the event lookup in
// the version's event table (`OsiChkOpiEvt`) and in the service's own table (`OsiChkVqmEvt`), and the data-part
// check (`OsiCheckDta`) with the interaction record it keeps between the messages of one interaction.
#pragma once

#include <cstdint>

#include "modules/stackmux/opi/event_tables.h"

namespace kesta::stackmux::opi {

/// An OPI error code (`KESTAerrors` index), 0 for none.
using ErrorCode = std::uint16_t;

/// The bits of `flgdta` that say which buffer the interaction is filling; the rest is the descriptor's filter.
namespace data_flag {
inline constexpr std::uint16_t buffer1_open = 0x0002;
inline constexpr std::uint16_t buffer2_open = 0x0004;
inline constexpr std::uint16_t buffers_open = 0x000F;
}  // namespace data_flag

/// What a stream or context keeps of the interaction being assembled, besides the engine blocks.
struct InteractionRecord {
    const VersionEntry* version = nullptr;  ///< Fixed by the first accepted registration.
    const OptionEntry* option = nullptr;
    EventCode event = 0;  ///< 0 while no interaction is open.
    Handler handler = Handler::none;
    std::uint8_t variant = 0;
    std::uint16_t buffer1_left = 0;
    std::uint16_t buffer2_left = 0;
    std::uint16_t data_flags = 0;  ///< `flgdta`

    bool registered() const { return version != nullptr && option != nullptr; }
    bool open() const { return event != 0; }
    /// Opens an interaction with its descriptor (`OsiPiDown`'s recording step).
    void begin(EventCode code, Handler routine, std::uint8_t option_index, const EventDescriptor& descriptor);
    /// `OsiInterEnd`: forgets the interaction; the version and option stay.
    void end();
    /// Takes a segment's growth off the allowance of the buffer being filled.
    void charge(std::size_t octets);
};

/// The outcome of a registration's version and option words (`Pi1`, `Pi2`).
struct VersionCheck {
    ErrorCode error = 0;
    const VersionEntry* version = nullptr;
    const OptionEntry* option = nullptr;
};

/// Checks a registration: on a stream without one, the version and option must be known (12, 13); on a registered
/// stream they must be exactly the stream's (15).
VersionCheck check_registration_version(const InteractionRecord& stream, std::uint16_t pi1, std::uint16_t pi2);

/// Where a message is and what form it takes: the parts of the stream that the lookup filters on.
struct MessageSite {
    bool static_stream = false;  ///< The operator or daemon minor (context number 0).
    bool packet = false;         ///< `MSG_PKT`
};

/// The result of an event lookup.
struct EventLookup {
    ErrorCode error = 0;  ///< 14, 23, 73 or 74; the down path answers every one with 23.
    Handler handler = Handler::none;
    std::uint8_t variant = 0;
    const EventDescriptor* descriptor = nullptr;
};

/// `OsiChkOpiEvt`: the slot, handler and descriptor of an event under the stream's version.
EventLookup check_opi_event(const VersionEntry& version, EventCode event, std::uint16_t type, MessageSite site);

/// `OsiChkVqmEvt`: the row of an engine event in its service's table; error 23 when the service does not take it.
EventLookup check_service_event(int service, EventCode event);

/// `OsiCheckDta`: checks a message's data against the interaction and opens buffer 1 or 2 in its record.
/// `data_octets` is the length of all of the message's data blocks.
ErrorCode check_data(InteractionRecord& record, std::size_t data_octets, std::uint16_t type);

}  // namespace kesta::stackmux::opi
